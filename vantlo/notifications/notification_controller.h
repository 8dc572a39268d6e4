#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/json_util.h"
#include "toolkit/provider_container.h"

class QNetworkAccessManager;

namespace toolkit {
class BinaryMessenger;
class MethodChannel;
}  // namespace toolkit

namespace vantlo {

class FileSecureKV;
class SharedCompletion;

// The application's registration at the maker's notification service and the in-app
// inbox. Learns permission and push details from the host's bridge, registers once (the
// record is kept in the key-value file), then on every sync reports the registration and
// fetches the inbox. With no service address (setting "notifications/serviceUrl") a sync
// only reads the host's status. Listeners hear `changed` after every sync and flag change.
class NotificationController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannelName = "quorvane/notifications";
    static constexpr const char* installationKey = "notification-installation";
    static constexpr const char* unavailableText = "Messages are temporarily unavailable. Try again shortly.";
    static constexpr const char* serviceUrlKey = "notifications/serviceUrl";
    static constexpr std::chrono::milliseconds syncInterval{60'000};
    static constexpr std::chrono::milliseconds requestTimeout{15'000};
    static constexpr qint64 maxAnswerBytes = 1024 * 1024;

    // serviceUrl: scheme and host of the service; empty or unusable means no requests.
    NotificationController(std::shared_ptr<FileSecureKV> kv, toolkit::BinaryMessenger& messenger, QString serviceUrl,
                           QObject* parent = nullptr);
    ~NotificationController() override;

    // The address from the program's settings ("" when unset).
    static QString serviceUrlFromSettings();

    QCoro::Task<void> start();
    QCoro::Task<void> sync();
    QCoro::Task<void> enable();
    void openPendingInbox();
    void dispose();

    const QString& permission() const { return permission_; }
    bool configured() const { return configured_; }
    bool registering() const { return registering_; }
    const std::optional<QString>& error() const { return error_; }
    const std::vector<QVariantMap>& messages() const { return messages_; }
    bool pendingInboxOpen() const { return pendingInboxOpen_; }
    bool serviceConfigured() const { return !serviceUrl_.isEmpty(); }

    // Shows the inbox; true when it is (or already was) shown.
    std::function<bool()> inboxOpener;

    // Tests shorten the request time-out.
    void setRequestTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runSync();
    QCoro::Task<quorvane::Json> post(QString path, quorvane::Json body);
    QCoro::Task<void> syncDetached();

    std::shared_ptr<FileSecureKV> kv_;
    std::unique_ptr<toolkit::MethodChannel> channel_;
    QString serviceUrl_;
    QNetworkAccessManager* network_;
    QTimer timer_;
    std::chrono::milliseconds timeout_ = requestTimeout;
    QString permission_ = QStringLiteral("notDetermined");
    bool configured_ = false;
    bool registering_ = false;
    std::optional<QString> error_;
    std::vector<QVariantMap> messages_;
    bool pendingInboxOpen_ = false;
    std::shared_ptr<SharedCompletion> running_;
    bool disposed_ = false;
};

// Empty (null) until start-up injects the controller.
inline const toolkit::Provider<NotificationController> notificationControllerProvider{
    .name = "notificationControllerProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::shared_ptr<NotificationController>(); },
};

}  // namespace vantlo
