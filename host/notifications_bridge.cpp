/*
 * Posts desktop notifications over D-Bus and answers the application's calls on the notification
 * channel. The D-Bus calls are awaited in coroutines, and code that needs the bridge after a wait
 * goes through a QPointer, which is null if the bridge died meanwhile. notify() records the ids
 * the server hands out, and onActionInvoked() uses them to pick out our clicks. A click sets
 * pendingInboxOpen_, which status() reports until the application calls acknowledgeInboxOpen.
 */
#include "host/notifications_bridge.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

#include <qcoro/qcorosignal.h>

#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"

namespace host {

using toolkit::EncodableMap;
using toolkit::EncodableValue;
using toolkit::MethodCall;

namespace {

// The QPointer empties itself when its bridge is destroyed, so shared() then gives null. The end
// of an older bridge leaves a newer one in place.
QPointer<NotificationBridge>& sharedBridge() {
    static QPointer<NotificationBridge> bridge;
    return bridge;
}

constexpr const char* kInterface = "org.freedesktop.Notifications";

// Completes when the pending call has an answer (or failed, or timed out).
QCoro::Task<QDBusMessage> answerOf(QDBusPendingCall call) {
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(call);
    // A call that has already ended is answered at once. Otherwise the coroutine sleeps, and its
    // frame keeps the watcher alive until finished arrives.
    if (!watcher->isFinished()) {
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    }
    co_return watcher->reply();
}

// Both parameters are taken by value so that they live in the coroutine's frame and stay valid
// while status() waits for the server.
QCoro::Task<EncodableValue> answer(QPointer<NotificationBridge> bridge, MethodCall call) {
    if (!bridge) {
        throw toolkit::MissingPluginException("No implementation for " + call.method);
    }
    if (call.method == "status" || call.method == "requestPermission") {
        // No permission to ask for: a server that answers shows our notifications.
        co_return co_await bridge->status();
    }
    if (call.method == "openSettings") {
        co_return EncodableValue();
    }
    if (call.method == "acknowledgeInboxOpen") {
        co_return EncodableValue();  // the flag was cleared before this task began
    }
    throw toolkit::MissingPluginException("No implementation for " + call.method);
}

// Sent without waiting for the answer; a missing listener is no error here.
QCoro::Task<void> sendWithoutWaiting(toolkit::MethodChannel* channel, std::string method) {
    try {
        co_await channel->invokeMethod(std::move(method));
    } catch (...) {
    }
}

}  // namespace

NotificationBridge::NotificationBridge(toolkit::BinaryMessenger& messenger, QDBusConnection connection,
                                       std::function<void()> activate, QObject* parent)
    : QObject(parent),
      connection_(std::move(connection)),
      activate_(std::move(activate)),
      channel_(std::make_unique<toolkit::MethodChannel>(kChannelName, messenger)) {
    sharedBridge() = this;
    // The slot is matched by its text at run time: a new name or parameter list for
    // onActionInvoked must be repeated here, and the compiler would not notice.
    if (connection_.isConnected()) {
        // Any sender: the server's unique name changes when it restarts; our ids filter the clicks.
        connection_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                            QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(quint32, QString)));
    }
    QPointer<NotificationBridge> weak(this);
    // An ordinary function that returns answer()'s task. It passes a copy of weak, so the
    // suspended task does not depend on the lambda's captures.
    channel_->setMethodCallHandler([weak](MethodCall call) -> QCoro::Task<EncodableValue> {
        if (weak && call.method == "acknowledgeInboxOpen") {
            weak->pendingInboxOpen_ = false;
        }
        return answer(weak, std::move(call));
    });
}

NotificationBridge::~NotificationBridge() { channel_->setMethodCallHandler({}); }

NotificationBridge* NotificationBridge::shared() { return sharedBridge().data(); }

QCoro::Task<bool> NotificationBridge::serverAnswers() {
    if (!connection_.isConnected()) {
        co_return false;
    }
    const QDBusMessage request = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("GetServerInformation"));
    // From a local: g++ 12 destroys the temporaries of a co_await expression twice.
    QDBusPendingCall call = connection_.asyncCall(request, kServerTimeoutMs);
    const QDBusMessage reply = co_await answerOf(std::move(call));
    // An error reply and a timeout both arrive as an error message, so they count as no server.
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<EncodableValue> NotificationBridge::status() {
    QPointer<NotificationBridge> self(this);
    const bool authorized = co_await serverAnswers();
    // Read after the wait, so a click or an acknowledgement that came in meanwhile is counted.
    const bool pending = self ? self->pendingInboxOpen_ : false;
    co_return EncodableValue(EncodableMap{
        {"permission", authorized ? "authorized" : "notDetermined"},
        {"apnsToken", EncodableValue()},
        {"environment", "production"},
        {"configured", false},
        {"pendingInboxOpen", pending},
    });
}

QCoro::Task<quint32> NotificationBridge::notify(QString title, QString body) {
    QPointer<NotificationBridge> self(this);
    if (!connection_.isConnected()) {
        co_return 0u;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // Order and integer types must match the D-Bus signature. Id 0 asks for a new notification
    // instead of replacing one, and -1 leaves the display time to the server. The list pairs the
    // key for a click on the notification itself with its label.
    request << QStringLiteral("Quorvane") << quint32(0) << QString() << title << body
            << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap() << qint32(-1);
    QDBusPendingCall call = connection_.asyncCall(request, kServerTimeoutMs);
    const QDBusMessage reply = co_await answerOf(std::move(call));
    // self is tested first because ours_ belongs to the bridge, which may have gone during the
    // wait.
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return 0u;
    }
    const quint32 id = reply.arguments().first().toUInt();
    self->ours_.insert(id);
    co_return id;
}

void NotificationBridge::onActionInvoked(quint32 id, const QString&) {
    // Other programs' notifications share the server's signal.
    if (!ours_.contains(id)) {
        return;
    }
    // D-Bus signals reach this object's (the GUI) thread.
    pendingInboxOpen_ = true;
    if (activate_) {
        activate_();
    }
    // The flag is already set, so if nobody listens for openInbox yet, the application can still
    // learn of the click through status().
    sendWithoutWaiting(channel_.get(), "openInbox");
}

}  // namespace host
