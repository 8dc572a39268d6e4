/*
 * Answers method calls about updates: one stores the feed address, the other fetches the feed,
 * picks an offer and passes a text to the presenter. The handler set in the constructor leads to
 * handle(), which awaits check(). The address has to be set before a check can fetch anything. A
 * background check shows only an offer, while one asked for by the user also reports that checks
 * are off, that the program is up to date or, as an exception, that the feed could not be read.
 */
#include "host/updater_plugin.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>

#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"
#include "vantlo/services/service_settings.h"
#include "vantlo/update/bounded_http.h"
#include "vantlo/update/required_update.h"

namespace host {

using toolkit::EncodableValue;

UpdaterPlugin::UpdaterPlugin(toolkit::BinaryMessenger& messenger, QString versionText, Presenter presenter,
                             QObject* parent)
    : QObject(parent),
      channel_(std::make_unique<toolkit::MethodChannel>(kChannelName, messenger)),
      versionText_(std::move(versionText)),
      presenter_(presenter ? std::move(presenter) : Presenter(showMessageBox)),
      network_(new QNetworkAccessManager(this)) {
    QPointer<UpdaterPlugin> self(this);
    // A plain lambda that returns handle()'s task, not a coroutine itself, so its capture need not
    // outlive the call.
    channel_->setMethodCallHandler([self](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
        if (!self) throw toolkit::MissingPluginException("No implementation for " + call.method);
        return self->handle(std::move(call.method), std::move(call.arguments));
    });
}

UpdaterPlugin::~UpdaterPlugin() { channel_->setMethodCallHandler({}); }

// Taken by value: the coroutine keeps its own copies for as long as it runs, and map points into
// them.
QCoro::Task<EncodableValue> UpdaterPlugin::handle(std::string method, EncodableValue arguments) {
    const toolkit::EncodableMap* map = arguments.map();
    if (method == "setFeedURL") {
        const EncodableValue* url = map ? map->find(EncodableValue("feedURL")) : nullptr;
        if (url == nullptr || url->string() == nullptr) {
            throw toolkit::MissingPluginException("setFeedURL needs feedURL");
        }
        feedUrl_ = QString::fromStdString(*url->string());
        co_return EncodableValue();
    }
    if (method == "checkForUpdates") {
        const EncodableValue* background = map ? map->find(EncodableValue("inBackground")) : nullptr;
        // A missing or non-boolean flag counts as false, so the user gets an answer.
        co_await check(background != nullptr && background->is<bool>() && background->get<bool>());
        co_return EncodableValue();
    }
    throw toolkit::MissingPluginException("No implementation for " + method);
}

QCoro::Task<void> UpdaterPlugin::check(bool inBackground) {
    QPointer<UpdaterPlugin> self(this);
    if (feedUrl_.isEmpty() || !vantlo::ServiceSettings::isUsableHost(feedUrl_)) {
        if (!inBackground) {
            presenter_({QStringLiteral("Update checks are off: no update address is set."), std::nullopt});
        }
        co_return;
    }
    // Moved from locals: g++ 12 destroys the temporaries of a co_await expression twice.
    QNetworkRequest request{QUrl(feedUrl_)};
    std::optional<QByteArray> noBody;
    const vantlo::BoundedAnswer answer =
        co_await vantlo::sendBounded(*network_, std::move(request), std::move(noBody), vantlo::kMaxFeedBytes, timeout_);
    // The plugin can be deleted while the request is under way, so no member may be touched before
    // this test.
    if (!self) co_return;
    if (!answer.ok() || answer.status != 200) {
        if (inBackground) co_return;
        throw toolkit::PlatformException("UPDATE_CHECK_FAILED", std::string("Could not read the update feed"));
    }
    const auto build = vantlo::buildNumberOf(versionText_);
    // Without a build number there is nothing to compare the feed with, and so no offer.
    const auto offer =
        build ? vantlo::newestOfferedUpdate(answer.body, *build, vantlo::systemVersion()) : std::nullopt;
    if (offer) {
        presenter_({QStringLiteral("Quorvane %1 is available.").arg(offer->shortVersion), QUrl(offer->link)});
    } else if (!inBackground) {
        presenter_({QStringLiteral("Quorvane is up to date."), std::nullopt});
    }
}

void UpdaterPlugin::showMessageBox(const Message& message) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Software update"), message.text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (message.downloadPage) {
        QPushButton* open = box->addButton(QStringLiteral("Open download page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        // Copied, since the message may be gone by the time the button is clicked.
        const QUrl page = *message.downloadPage;
        QObject::connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
    } else {
        box->addButton(QMessageBox::Ok);
    }
    box->setWindowModality(Qt::NonModal);
    // show() returns at once, so the check ends without waiting for the user; the box deletes
    // itself on closing.
    box->show();
    box->raise();
}

}  // namespace host
