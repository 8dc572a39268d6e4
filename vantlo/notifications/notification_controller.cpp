/*
 * Keeps the notification inbox up to date by asking the host for its permission state over a
 * method channel and, when a service address is set, exchanging JSON with that service. A timer,
 * calls from the host and enable() all lead to sync(), which lets overlapping callers share one
 * run. That run updates the permission, messages and error, then emits changed(). Coroutines hold
 * a QPointer to the controller and check it after a wait before touching members, since the object
 * may be destroyed meanwhile. A request to open the inbox is remembered in a flag until an opener
 * accepts it.
 */
#include "vantlo/notifications/notification_controller.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>
#include <QStringDecoder>
#include <QSysInfo>

#include <stdexcept>

#include "toolkit/method_channel.h"
#include "vantlo/services/secure_kv.h"
#include "vantlo/services/service_settings.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/update/bounded_http.h"

namespace vantlo {

using quorvane::Json;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

const EncodableValue* entry(const EncodableMap& map, const char* key) { return map.find(EncodableValue(key)); }

// Absent and null entries both become JSON null. A value of any kind not handled here throws,
// which ends the sync run with the error text set.
Json toJson(const EncodableValue* value) {
    if (value == nullptr || value->isNull()) return nullptr;
    if (const std::string* text = value->string()) return *text;
    if (const bool* flag = value->getIf<bool>()) return *flag;
    if (value->isInteger()) return value->integerValue();
    if (value->isNumber()) return value->numberValue();
    throw std::runtime_error("unexpected value from the notification bridge");
}

// Goes through text because the two JSON types are unrelated. Anything but an object would come
// out as an empty map, which is why runSync checks each message first.
QVariantMap toVariantMap(const Json& object) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.dump())).object().toVariantMap();
}

// Sent without waiting; the bridge's answer does not matter.
QCoro::Task<void> acknowledge(QPointer<NotificationController> owner, toolkit::MethodChannel* channel) {
    try {
        std::string method = "acknowledgeInboxOpen";
        // The channel belongs to the controller, so the pointer may be used only while the owner
        // still exists.
        if (owner) co_await channel->invokeMethod(std::move(method));
    } catch (...) {
    }
}

// Answers the host after the sync has finished. Methods other than these two get an empty value
// and have no effect.
QCoro::Task<EncodableValue> answerHost(QPointer<NotificationController> controller, toolkit::MethodCall call) {
    if (!controller) co_return EncodableValue();
    if (call.method == "openInbox") {
        controller->openPendingInbox();
        co_await controller->sync();
    } else if (call.method == "changed") {
        co_await controller->sync();
    }
    co_return EncodableValue();
}

}  // namespace

NotificationController::NotificationController(std::shared_ptr<FileSecureKV> kv, toolkit::BinaryMessenger& messenger,
                                               QString serviceUrl, QObject* parent)
    : QObject(parent),
      kv_(std::move(kv)),
      channel_(std::make_unique<toolkit::MethodChannel>(kChannelName, messenger)),
      network_(new QNetworkAccessManager(this)) {
    serviceUrl = serviceUrl.trimmed();
    while (serviceUrl.endsWith(QLatin1Char('/'))) serviceUrl.chop(1);
    // Plain http only to this computer, as for every service of the maker.
    if (ServiceSettings::isUsableHost(serviceUrl)) serviceUrl_ = serviceUrl;
    // Only set up here; ticks begin with start().
    timer_.setInterval(syncInterval);
    timer_.callOnTimeout(this, [this] { startUnawaited(syncDetached(), loggingErrorSink()); });
}

NotificationController::~NotificationController() { dispose(); }

QString NotificationController::serviceUrlFromSettings() {
    return QSettings().value(QLatin1String(serviceUrlKey)).toString().trimmed();
}

QCoro::Task<void> NotificationController::syncDetached() { co_await sync(); }

QCoro::Task<void> NotificationController::start() {
    QPointer<NotificationController> self(this);
    channel_->setMethodCallHandler([self](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
        // The flag has to be set before answerHost runs, because openPendingInbox returns at once
        // without it.
        if (self && call.method == "openInbox") {
            self->pendingInboxOpen_ = true;
        }
        return answerHost(self, std::move(call));
    });
    // The timer's first tick comes only after a full interval, so one sync is run right away.
    timer_.start();
    co_await sync();
}

QCoro::Task<void> NotificationController::sync() {
    // A new run starts only when none is in progress. If the timer fires while enable() is
    // syncing, both wait for the same run and the service is asked once.
    if (!running_ || running_->isDone()) {
        running_ = SharedCompletion::track(runSync());
    }
    // The local copy keeps this caller on the run it joined, even if running_ is replaced during
    // the wait.
    const auto running = running_;
    co_await running->wait();  // runSync never fails
}

// Works in stages: host state, registration, then inbox. A failure at any stage skips the rest and
// sets the error text, while values assigned earlier in the run stay and the old messages remain
// visible.
QCoro::Task<void> NotificationController::runSync() {
    QPointer<NotificationController> self(this);
    try {
        // Arguments of awaited calls are moved from locals throughout: g++ 12 destroys the
        // temporaries of a co_await expression twice.
        std::string statusMethod = "status";
        const EncodableValue answer = co_await channel_->invokeMethod(std::move(statusMethod));
        if (!self) co_return;
        static const EncodableMap none;
        // An answer that is not a map counts as an empty one: permission becomes "notDetermined"
        // and configured_ false.
        const EncodableMap& status = answer.map() ? *answer.map() : none;
        if (const EncodableValue* pending = entry(status, "pendingInboxOpen"); pending && pending->is<bool>() &&
                                                                                 pending->get<bool>()) {
            // Handled before the checks that can throw, so a bad permission value or an
            // unreachable service does not stop the inbox from opening.
            pendingInboxOpen_ = true;
            openPendingInbox();
        }
        const EncodableValue* permission = entry(status, "permission");
        if (permission && !permission->isNull() && !permission->string()) {
            throw std::runtime_error("permission is not a text");
        }
        permission_ = permission && permission->string() ? QString::fromStdString(*permission->string())
                                                         : QStringLiteral("notDetermined");
        const EncodableValue* configured = entry(status, "configured");
        configured_ = configured && configured->is<bool>() && configured->get<bool>();

        if (serviceConfigured()) {
            const EncodableValue* environment = entry(status, "environment");
            Json registration = Json::object();
            registration["name"] = QSysInfo::machineHostName().toStdString();
            registration["channel"] = "direct";
            registration["permission"] = permission_.toStdString();
            registration["apnsToken"] = toJson(entry(status, "apnsToken"));
            // A missing environment gets a default, whereas a missing token is sent as null.
            registration["environment"] =
                environment && !environment->isNull() ? toJson(environment) : Json("production");
            registration["version"] = "1000025";

            QString readKey = QLatin1String(installationKey);
            std::optional<QString> stored = co_await kv_->read(std::move(readKey));
            if (!self) co_return;
            // First contact: the registration is posted to the base path and the service's answer
            // is stored as this installation's record. Later runs find the record and skip this
            // step.
            if (!stored) {
                QString noPath;
                Json registrationBody = registration;
                const Json record = co_await post(std::move(noPath), std::move(registrationBody));
                if (!self) co_return;
                const QString text = QString::fromStdString(record.dump());
                QString writeKey = QLatin1String(installationKey);
                QString writeValue = text;
                co_await kv_->write(std::move(writeKey), std::move(writeValue));
                if (!self) co_return;
                stored = text;
            }
            const QByteArray storedBytes = stored->toUtf8();
            const Json record = Json::parse(storedBytes.constData(), storedBytes.constData() + storedBytes.size());
            if (!record.is_object()) throw std::runtime_error("stored installation is not an object");

            // The record goes back whole with both calls, and only the sync adds the current
            // registration. As this happens on every run, a changed permission or token reaches
            // the service at the next one.
            Json syncBody = record;
            syncBody["registration"] = registration;
            QString syncPath = QStringLiteral("/sync");
            co_await post(std::move(syncPath), std::move(syncBody));
            if (!self) co_return;
            QString inboxPath = QStringLiteral("/inbox");
            Json inboxBody = record;
            const Json inbox = co_await post(std::move(inboxPath), std::move(inboxBody));
            if (!self) co_return;
            const auto list = inbox.find("messages");
            if (list == inbox.end() || !list->is_array()) throw std::runtime_error("inbox without messages");
            // Collected in a local list and assigned only when every message has been converted,
            // so one bad message leaves the previous list intact.
            std::vector<QVariantMap> messages;
            for (const Json& message : *list) {
                if (!message.is_object()) throw std::runtime_error("message is not an object");
                messages.push_back(toVariantMap(message));
            }
            messages_ = std::move(messages);
        }
        // Also reached when no service is set; the messages then stay as they were.
        error_.reset();
    } catch (...) {
        if (!self) co_return;
        error_ = QString::fromLatin1(unavailableText);
    }
    // Emitted after success and failure alike, so listeners see a new error too, but not once
    // dispose() has run.
    if (self && !disposed_) Q_EMIT changed();
}

// Posts JSON below /v1/installations and returns the answer as an object; an empty path addresses
// the collection itself. Every failure is thrown, and runSync turns it into the error text.
QCoro::Task<Json> NotificationController::post(QString path, Json body) {
    QNetworkRequest request(QUrl(serviceUrl_ + QStringLiteral("/v1/installations") + path));
    request.setRawHeader("content-type", "application/json");
    std::optional<QByteArray> payload = QByteArray::fromStdString(body.dump());
    const BoundedAnswer answer =
        co_await sendBounded(*network_, std::move(request), std::move(payload), maxAnswerBytes, timeout_);
    // Status 0 is refused as well as 400 and above: 200 passes, 404 throws.
    if (!answer.ok() || answer.status >= 400 || answer.status == 0) {
        throw std::runtime_error("Notification service unavailable");
    }
    // The text is parsed as UTF-8, so an answer in another charset is converted first: in
    // ISO-8859-1 the byte E9 becomes C3 A9. With no charset named, UTF-8 is assumed.
    QByteArray utf8 = answer.body;
    const QByteArray charset = charsetOf(answer.contentType);
    if (!charset.isEmpty() && charset.toLower() != "utf-8" && charset.toLower() != "utf8") {
        QStringDecoder decoder(charset.constData());
        if (!decoder.isValid()) throw std::runtime_error("unknown charset");
        utf8 = QString(decoder(answer.body)).toUtf8();
    }
    Json json = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    if (!json.is_object()) throw std::runtime_error("answer is not an object");
    co_return json;
}

// After a denial it opens the settings instead of asking for permission. Failures inside the sync
// end up in error_, so what is rethrown here comes from the host call.
QCoro::Task<void> NotificationController::enable() {
    QPointer<NotificationController> self(this);
    registering_ = true;
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        std::string method = permission_ == QLatin1String("denied") ? "openSettings" : "requestPermission";
        co_await channel_->invokeMethod(std::move(method));
        if (self) co_await sync();
    } catch (...) {
        // Held back so that registering_ is cleared and listeners are told before the caller sees
        // the failure.
        failure = std::current_exception();
    }
    if (self) {
        registering_ = false;
        Q_EMIT changed();
    }
    if (failure) std::rethrow_exception(failure);
}

// The flag is cleared only when the opener reports success. With no opener set, or one that
// returns false, the request stays pending, the host gets no acknowledgement and a later call
// tries again.
void NotificationController::openPendingInbox() {
    if (!pendingInboxOpen_ || !inboxOpener) return;
    if (inboxOpener()) {
        pendingInboxOpen_ = false;
        startUnawaited(acknowledge(QPointer<NotificationController>(this), channel_.get()), [](std::exception_ptr) {});
    }
}

// May be called early and again from the destructor; the second call does nothing. It stops the
// timer and detaches the host's handler, while a run already under way may finish but no longer
// emits changed().
void NotificationController::dispose() {
    if (disposed_) return;
    disposed_ = true;
    timer_.stop();
    channel_->setMethodCallHandler({});
}

}  // namespace vantlo
