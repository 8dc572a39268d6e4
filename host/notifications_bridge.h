#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "toolkit/encodable_value.h"

namespace toolkit {
class BinaryMessenger;
class MethodChannel;
}  // namespace toolkit

namespace host {

// The host's end of "quorvane/notifications" over the desktop's notification server
// (org.freedesktop.Notifications on the given bus). There is no push service on Linux:
// "configured" is always false and no token ever arrives. A click on one of our
// notifications marks the inbox open as pending, raises the window and sends "openInbox".
class NotificationBridge : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannelName = "quorvane/notifications";
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr int kServerTimeoutMs = 2000;

    // activate raises the program's window.
    NotificationBridge(toolkit::BinaryMessenger& messenger, QDBusConnection connection,
                       std::function<void()> activate, QObject* parent = nullptr);
    ~NotificationBridge() override;

    // The most recently made bridge, or null.
    static NotificationBridge* shared();

    bool pendingInboxOpen() const { return pendingInboxOpen_; }

    // The five-entry status map; "authorized" when a server answers.
    QCoro::Task<toolkit::EncodableValue> status();
    // Shows a notification; its clicks open the inbox. The server's id, or 0 when none answered.
    QCoro::Task<quint32> notify(QString title, QString body);

private Q_SLOTS:
    void onActionInvoked(quint32 id, const QString& actionKey);

private:
    QCoro::Task<bool> serverAnswers();

    QDBusConnection connection_;
    std::function<void()> activate_;
    std::unique_ptr<toolkit::MethodChannel> channel_;
    QSet<quint32> ours_;
    bool pendingInboxOpen_ = false;
};

}  // namespace host
