/*
 * Asks the desktop's portal over D-Bus for global shortcuts and turns their activations into
 * numbered signals. bind() checks that the interface exists, creates a session, subscribes to its
 * signals and then binds the table of shortcuts, suspending while it waits for replies.
 * onActivated() looks the reported name up in the same table and emits its id. session_ is empty
 * while no session is held, and generation_ tells a resumed bind() that a later bind() or unbind()
 * has overtaken it.
 */
#include "host/capture/portal_hotkey_source.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <unistd.h>

#include <memory>

#include "host/capture/portal_screencast.h"

namespace host {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString globalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

struct Shortcut {
    int id;
    const char* name;
    const char* description;
    const char* trigger;
};
// The name is sent to the portal as the shortcut's id and compared again in onActivated(), so a
// change here holds for both directions.
constexpr Shortcut shortcuts[] = {
    {1, "start", "Start recording", "CTRL+SHIFT+1"},
    {2, "stop", "Stop recording", "CTRL+SHIFT+2"},
    {3, "pauseToggle", "Pause or resume recording", "CTRL+SHIFT+P"},
};

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Must write the fields in the order operator>> reads them; that order also forms the D-Bus
// signature.
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s) {
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s) {
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

}  // namespace

}  // namespace host

// Has to stand at global scope, and before the type is first put into a QVariant.
Q_DECLARE_METATYPE(host::PortalShortcut)

namespace host {

PortalHotkeySource::PortalHotkeySource(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

PortalHotkeySource::~PortalHotkeySource() { unbind(); }

// The object can be destroyed or bound again during a wait, so self is tested before a member is
// read afterwards. Both unbind() and the increment count: from 4 this bind gets 6, and a later
// unbind() makes 7, which no longer matches.
QCoro::Task<bool> PortalHotkeySource::bind() {
    unbind();
    const int generation = ++generation_;
    QPointer<PortalHotkeySource> self(this);
    QDBusConnection bus = bus_;
    // The interface is there when it has a version.
    QDBusMessage get = QDBusMessage::createMethodCall(service, desktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({globalShortcuts, QStringLiteral("version")});
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(get, 5000));
    if (!watcher->isFinished()) {
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    }
    const QDBusMessage version = watcher->reply();
    // An error reply, which the 5-second timeout also produces, counts as no portal.
    if (!self || generation != generation_ || version.type() != QDBusMessage::ReplyMessage ||
        version.arguments().isEmpty() || version.arguments().first().value<QDBusVariant>().variant().toUInt() < 1) {
        co_return false;
    }
    QString failure;
    // Process id and counter keep the tokens apart: process 4321 gets the endings 4321_h1 and
    // 4321_h2 here on its first bind, then 4321_h3 for the binding request.
    const QString sessionToken = QStringLiteral("quorvane%1_h%2").arg(::getpid()).arg(++tokens_);
    const QString requestToken = QStringLiteral("quorvane%1_h%2").arg(::getpid()).arg(++tokens_);
    QVariantMap createOptions;
    createOptions.insert(QStringLiteral("session_handle_token"), sessionToken);
    const QString createSession = QStringLiteral("CreateSession");
    auto created = co_await portalRequest(bus, globalShortcuts, createSession, {}, createOptions, requestToken,
                                          responseTimeoutMs, &failure);
    if (!created) {
        co_return false;
    }
    const QString session = created->results.value(QStringLiteral("session_handle")).toString();
    if (!self || session.isEmpty()) {
        co_return false;
    }
    // session_ was not set yet, so the unbind() that overtook this bind could not close the new
    // session; it is closed here, without waiting for a reply.
    if (generation != generation_) {
        QDBusMessage close = QDBusMessage::createMethodCall(service, session, sessionInterface, QStringLiteral("Close"));
        bus.call(close, QDBus::NoBlock);
        co_return false;
    }
    // Set before the next wait, so an unbind() meanwhile can find the session and close it.
    session_ = session;
    bus_.connect(service, desktopPath, globalShortcuts, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(service, session_, sessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed()));

    // Runs once for the process; without it D-Bus could not marshal the list in wanted.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(registered);
    QList<PortalShortcut> wanted;
    for (const Shortcut& s : shortcuts) {
        wanted.push_back({QString::fromLatin1(s.name),
                          {{QStringLiteral("description"), QString::fromLatin1(s.description)},
                           {QStringLiteral("preferred_trigger"), QString::fromLatin1(s.trigger)}}});
    }
    const QString bindShortcuts = QStringLiteral("BindShortcuts");
    const QList<QVariant> bindArguments{QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(wanted),
                                        QString()};
    const QString bindToken = QStringLiteral("quorvane%1_h%2").arg(::getpid()).arg(++tokens_);
    auto answered = co_await portalRequest(bus, globalShortcuts, bindShortcuts, bindArguments, QVariantMap(), bindToken,
                                           responseTimeoutMs, &failure);
    // No Close is needed here, because the unbind() behind either case has dealt with the session.
    if (!self || generation != generation_) {
        co_return false;
    }
    if (!answered) {
        unbind();
        co_return false;
    }
    co_return true;
}

void PortalHotkeySource::unbind() {
    // Counts even without a session, so a bind() still waiting for one gives up.
    ++generation_;
    if (session_.isEmpty()) {
        return;
    }
    bus_.disconnect(service, desktopPath, globalShortcuts, QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
    bus_.disconnect(service, session_, sessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
    QDBusMessage close = QDBusMessage::createMethodCall(service, session_, sessionInterface, QStringLiteral("Close"));
    bus_.call(close, QDBus::NoBlock);
    session_.clear();
}

// Needs the first two arguments, the session's path and the shortcut's name. "stop" emits 2; a
// name outside the table emits nothing.
void PortalHotkeySource::onActivated(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || args[0].value<QDBusObjectPath>().path() != session_) {
        return;  // another session's, perhaps another program's
    }
    const QString name = args[1].toString();
    for (const Shortcut& s : shortcuts) {
        if (name == QLatin1String(s.name)) {
            emit activated(s.id);
        }
    }
}

// The desktop has ended the session itself, so no Close is sent; clearing the path makes bound()
// false.
void PortalHotkeySource::onSessionClosed() {
    bus_.disconnect(service, desktopPath, globalShortcuts, QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
    session_.clear();
}

}  // namespace host
