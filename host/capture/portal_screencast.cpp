/*
 * Asks the desktop portal over D-Bus for a screen-cast session and for the descriptor its streams
 * are read through. open() is the main path: it closes an earlier session, checks offer(), sends
 * CreateSession, SelectSources and Start in that order through request(), then fetches the
 * descriptor with a direct call. request() adds a fresh token and hands over to portalRequest(),
 * which waits for the Response signal and turns an error, refusal or timeout into nullopt plus a
 * reason. session_ holds the session's object path; while it is empty close() does nothing, and
 * both close() and the Closed signal empty it.
 */
#include "host/capture/portal_screencast.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <unistd.h>

#include <memory>

namespace host {

namespace {
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Reads a structure of two ints into one half of a rectangle: (1920, 1080) becomes a width and
// height at 0,0 when size is true, or a top left corner when it is false. A missing property
// arrives as an invalid variant and gives a null QRect, whose corner is 0,0 and whose size is 0x0.
QRect pair(const QVariant& v, bool size) {
    if (!v.canConvert<QDBusArgument>()) {
        return {};
    }
    const QDBusArgument arg = v.value<QDBusArgument>();
    int a = 0;
    int b = 0;
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
    return size ? QRect(0, 0, a, b) : QRect(a, b, 0, 0);
}
}  // namespace

std::vector<PortalScreenCast::Stream> parsePortalStreams(const QVariant& streams) {
    std::vector<PortalScreenCast::Stream> out;
    if (!streams.canConvert<QDBusArgument>()) {
        return out;
    }
    const QDBusArgument arg = streams.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        PortalScreenCast::Stream s;
        QVariantMap props;
        // The argument is a cursor that moves on with each read, so the node must be taken before
        // the properties, in wire order.
        arg.beginStructure();
        arg >> s.node >> props;
        arg.endStructure();
        const QRect position = pair(props.value(QStringLiteral("position")), false);
        const QRect size = pair(props.value(QStringLiteral("size")), true);
        // Position (1920, 0) and size (2560, 1440) give a 2560x1440 rectangle at 1920,0; without a
        // position it lies at 0,0.
        s.rect = QRect(position.topLeft(), size.size());
        // A missing source_type gives 0, which is none of the SourceType values.
        s.sourceType = props.value(QStringLiteral("source_type")).toUInt();
        out.push_back(s);
    }
    arg.endArray();
    return out;
}

PortalScreenCast::PortalScreenCast(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

PortalScreenCast::~PortalScreenCast() { close(); }

// The version doubles as the test for a portal: if it can't be read there is no offer, while the
// other two properties fall back to 0. Each read blocks for up to 5 seconds.
std::optional<PortalScreenCast::Offer> PortalScreenCast::offer() {
    auto property = [this](const char* name) -> std::optional<std::uint32_t> {
        QDBusMessage m = QDBusMessage::createMethodCall(service, desktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
        m.setArguments({screenCast, QString::fromLatin1(name)});
        const QDBusMessage reply = bus_.call(m, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return std::nullopt;
        }
        // Get returns its value boxed in a D-Bus variant, so there is one more layer to unwrap
        // before the number.
        return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
    };
    const auto version = property("version");
    if (!version) {
        return std::nullopt;
    }
    return Offer{*version, property("AvailableSourceTypes").value_or(0), property("AvailableCursorModes").value_or(0)};
}

QCoro::Task<std::optional<PortalAnswer>> portalRequest(QDBusConnection bus, QString interface, QString method,
                                                       QList<QVariant> arguments, QVariantMap options, QString token,
                                                       int timeoutMs, QString* failure) {
    // The portal builds the request path from the caller's bus name, without its colon and with
    // dots as underscores: ":1.42" becomes "1_42". The path made here must match it exactly, or
    // the signal is missed.
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    auto response = std::make_unique<PortalResponse>();
    // Listened to before the call: the answer may come before the call's reply is read.
    bus.connect(service, path, requestInterface, QStringLiteral("Response"), response.get(),
                SLOT(onResponse(uint, QVariantMap)));
    // The last part of the path above: the portal names its request object after this token.
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    QDBusMessage call = QDBusMessage::createMethodCall(service, desktopPath, interface, method);
    call.setArguments(arguments);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call));
    if (!watcher->isFinished()) {
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    }
    const QDBusMessage reply = watcher->reply();
    // After an error reply no answer is waited for, so the subscription ends here and D-Bus's own
    // message becomes the reason.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        bus.disconnect(service, path, requestInterface, QStringLiteral("Response"), response.get(),
                       SLOT(onResponse(uint, QVariantMap)));
        *failure = QStringLiteral("%1: %2").arg(method, reply.errorMessage());
        co_return std::nullopt;
    }
    // Older portals name the request object themselves.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // Both paths may stay subscribed at once, since onResponse() ignores a second answer.
    if (!handle.isEmpty() && handle != path) {
        bus.connect(service, handle, requestInterface, QStringLiteral("Response"), response.get(),
                    SLOT(onResponse(uint, QVariantMap)));
    }
    // The answer may have come while the reply was awaited. Its done() has then already been
    // emitted, and waiting for it now would last until the timeout.
    if (!response->received) {
        QTimer timeout;
        timeout.setSingleShot(true);
        PortalResponse* r = response.get();
        // The timer emits the same done() as a real answer, so one wait covers both; received
        // stays false and tells them apart below.
        QObject::connect(&timeout, &QTimer::timeout, r, [r] {
            r->timedOut = true;
            emit r->done();
        });
        timeout.start(timeoutMs);
        co_await qCoro(r, &PortalResponse::done);
    }
    bus.disconnect(service, path, requestInterface, QStringLiteral("Response"), response.get(),
                   SLOT(onResponse(uint, QVariantMap)));
    if (!handle.isEmpty() && handle != path) {
        bus.disconnect(service, handle, requestInterface, QStringLiteral("Response"), response.get(),
                       SLOT(onResponse(uint, QVariantMap)));
    }
    if (!response->received) {
        *failure = QStringLiteral("%1: the desktop did not answer").arg(method);
        co_return std::nullopt;
    }
    // Only code 0 gets past here. Code 1 gives the bare word "cancelled", so callers can tell the
    // user's refusal from a failure such as "Start failed".
    if (response->code != 0) {
        *failure = response->code == 1 ? QStringLiteral("cancelled") : QStringLiteral("%1 failed").arg(method);
        co_return std::nullopt;
    }
    co_return PortalAnswer{response->code, response->results};
}

QCoro::Task<std::optional<PortalScreenCast::Answer>> PortalScreenCast::request(const QString& method,
                                                                               QList<QVariant> arguments,
                                                                               QVariantMap options, QString* failure) {
    // Process 4242 with tokens_ at 2 gives "quorvane4242_3". The counter goes up before each use,
    // so two requests of this object never share a path.
    const QString token = QStringLiteral("quorvane%1_%2").arg(::getpid()).arg(++tokens_);
    co_return co_await portalRequest(bus_, screenCast, method, std::move(arguments), std::move(options), token,
                                     responseTimeoutMs, failure);
}

QCoro::Task<std::optional<PortalScreenCast::Opened>> PortalScreenCast::open(std::uint32_t sourceType,
                                                                            QString restoreToken, QString* failure) {
    // Only one session path is held, so an earlier session must end before session_ is
    // overwritten.
    close();
    const auto offered = offer();
    if (!offered) {
        *failure = QStringLiteral("the desktop offers no screen-cast portal");
        co_return std::nullopt;
    }
    // Draws on the same counter as the requests: on a new object the session gets "_s1" and its
    // CreateSession request "_2".
    const QString sessionToken = QStringLiteral("quorvane%1_s%2").arg(::getpid()).arg(++tokens_);
    // Arguments are made before each co_await: GCC cannot hold string literals' temporaries
    // across a suspension.
    const QString createSession = QStringLiteral("CreateSession");
    QVariantMap createOptions;
    createOptions.insert(QStringLiteral("session_handle_token"), sessionToken);
    auto created = co_await request(createSession, {}, createOptions, failure);
    if (!created) {
        co_return std::nullopt;
    }
    // Stored before the remaining steps so that close() can end the session when one of them
    // fails.
    session_ = created->results.value(QStringLiteral("session_handle")).toString();
    if (session_.isEmpty()) {
        *failure = QStringLiteral("the portal made no session");
        co_return std::nullopt;
    }
    bus_.connect(service, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), this,
                 SLOT(onSessionClosed()));
    // The types are bits: a portal offering 1 (monitor) shares none with a wish for 2 (window), so
    // monitor is asked for. An unreadable offer, 0, ends the same way.
    if ((offered->sourceTypes & sourceType) == 0) {
        sourceType = monitor;
    }
    Opened opened;
    // Offered modes 7 include metadata (4), which is preferred; 3 do not, so embedded is used. The
    // choice is returned in Opened for the caller to act on.
    opened.cursorMode = (offered->cursorModes & metadata) != 0 ? metadata : embedded;
    // The values are made as uint because the variant's C++ type decides the D-Bus type sent; a
    // plain int would go out as signed.
    QVariantMap select{{QStringLiteral("types"), QVariant::fromValue<uint>(sourceType)},
                       {QStringLiteral("multiple"), false},
                       {QStringLiteral("cursor_mode"), QVariant::fromValue<uint>(opened.cursorMode)}};
    if (offered->version >= 4) {
        // Kept until revoked: the next recording of the same source does not ask again.
        select.insert(QStringLiteral("persist_mode"), QVariant::fromValue<uint>(2));
        if (!restoreToken.isEmpty()) {
            select.insert(QStringLiteral("restore_token"), restoreToken);
        }
    }
    // Holds its own copy of the path, as the Closed signal may empty session_ during the waits
    // below.
    const QDBusObjectPath session(session_);
    const QString selectSources = QStringLiteral("SelectSources");
    const QList<QVariant> selectArguments{QVariant::fromValue(session)};
    // request() has already filled in the reason, so only the session is left to end.
    if (!co_await request(selectSources, selectArguments, select, failure)) {
        close();
        co_return std::nullopt;
    }
    const QString startMethod = QStringLiteral("Start");
    const QList<QVariant> startArguments{QVariant::fromValue(session), QString()};
    auto started = co_await request(startMethod, startArguments, QVariantMap(), failure);
    if (!started) {
        close();
        co_return std::nullopt;
    }
    opened.streams = parsePortalStreams(started->results.value(QStringLiteral("streams")));
    opened.restoreToken = started->results.value(QStringLiteral("restore_token")).toString();
    if (opened.streams.empty()) {
        *failure = QStringLiteral("the portal gave no stream");
        close();
        co_return std::nullopt;
    }
    // This method answers in its own reply rather than through a request object, so it skips
    // request() and blocks for up to 10 seconds.
    QDBusMessage remote = QDBusMessage::createMethodCall(service, desktopPath, screenCast, QStringLiteral("OpenPipeWireRemote"));
    remote.setArguments({QVariant::fromValue(session), QVariantMap()});
    const QDBusMessage reply = bus_.call(remote, QDBus::Block, 10'000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *failure = QStringLiteral("OpenPipeWireRemote: %1").arg(reply.errorMessage());
        close();
        co_return std::nullopt;
    }
    opened.remote = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!opened.remote.isValid()) {
        *failure = QStringLiteral("OpenPipeWireRemote gave no connection");
        close();
        co_return std::nullopt;
    }
    // session_ stays set on success: the session lasts until close(), the destructor or the
    // desktop ends it.
    co_return opened;
}

void PortalScreenCast::close() {
    if (session_.isEmpty()) {
        return;
    }
    // Unsubscribed before Close is sent, so that ending the session ourselves does not come back
    // as closed().
    bus_.disconnect(service, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed()));
    QDBusMessage m = QDBusMessage::createMethodCall(service, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                                    QStringLiteral("Close"));
    // Sent without waiting for a reply, so the destructor, which comes through here, is not held
    // up.
    bus_.call(m, QDBus::NoBlock);
    session_.clear();
}

}  // namespace host
