#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "toolkit/encodable_value.h"

class QNetworkAccessManager;

namespace toolkit {
class BinaryMessenger;
class MethodChannel;
}  // namespace toolkit

namespace host {

// The stand-in for the other system's update framework, on "quorvane/updater": it reads
// the feed and offers the newest signed https release above this build by pointing the
// user at its download page. It never downloads or installs anything.
class UpdaterPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannelName = "quorvane/updater";

    // What the user sees: a text and, for an offer, the page to open.
    struct Message {
        QString text;
        std::optional<QUrl> downloadPage;
    };
    using Presenter = std::function<void(const Message&)>;

    // presenter: default shows a message box whose "Open download page" opens the page.
    UpdaterPlugin(toolkit::BinaryMessenger& messenger, QString versionText, Presenter presenter = {},
                  QObject* parent = nullptr);
    ~UpdaterPlugin() override;

    const QString& feedUrl() const { return feedUrl_; }
    void setFeedTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    QCoro::Task<toolkit::EncodableValue> handle(std::string method, toolkit::EncodableValue arguments);

    static void showMessageBox(const Message& message);

private:
    QCoro::Task<void> check(bool inBackground);

    std::unique_ptr<toolkit::MethodChannel> channel_;
    QString versionText_;
    Presenter presenter_;
    QString feedUrl_;
    QNetworkAccessManager* network_;
    std::chrono::milliseconds timeout_{8000};
};

}  // namespace host
