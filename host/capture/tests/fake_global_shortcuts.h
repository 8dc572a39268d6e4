/*
 * Plays the desktop's side of the shortcuts portal on a D-Bus connection, so that a client can be
 * tested without a real desktop. Incoming messages are queued to the object's own thread, noted in
 * the public fields and answered there. CreateSession and BindShortcuts get two answers: a direct
 * reply, then a Response signal on a path built from the caller's bus name and token. The fields
 * have no lock, so read them on the object's thread after its event loop has run.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "capture_environment.h"

namespace capture_testing {

// The desktop's GlobalShortcuts portal as far as the hotkey source uses it: the version
// property, CreateSession and BindShortcuts answered through their request objects, the
// session's Close, and Activated sent on demand. Messages are handled on the object's
// thread, where the test looks at what came.
class FakeGlobalShortcuts : public QDBusVirtualObject {
public:
    // A version of nullopt makes the property request fail, as on a desktop without this portal.
    // The constructor does not register the object on the bus.
    explicit FakeGlobalShortcuts(QDBusConnection bus, std::optional<uint> version = 1)
        : bus_(std::move(bus)), version_(version) {}

    // Filled before a message is looked at, so property reads and refused methods appear here too.
    QStringList calls;           // method names in order
    QString session;             // the last session made
    QStringList boundIds;        // of the last BindShortcuts
    QStringList boundTriggers;   // their preferred triggers
    QStringList closed;          // sessions closed

    // Neither argument is checked against the session or the bound ids, so a test can also send an
    // activation that the client should ignore.
    void activate(const QString& sessionPath, const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.GlobalShortcuts", "Activated");
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << quint64(1) << QVariantMap();
        bus_.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Queued even when already on the right thread. The message and connection are copied
        // because the reply is sent after this function has returned; returning true tells Qt that
        // the message is taken care of.
        QMetaObject::invokeMethod(this, [this, message, connection] { handle(message, connection); }, Qt::QueuedConnection);
        return true;
    }

private:
    void respond(const QString& sender, const QVariantMap& options, const QVariantMap& results) {
        // The sender ":1.42" with the token "t1" gives ".../request/1_42/t1". A client can work
        // this path out beforehand and listen before it calls.
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender.mid(1).replace('.', '_'), options.value("handle_token").toString());
        QDBusMessage response = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
        // Code 0 means success; this fake does not play a user who refuses.
        response << 0u << results;
        bus_.send(response);
    }

    void handle(const QDBusMessage& message, QDBusConnection connection) {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        calls << member;
        if (message.interface() == "org.freedesktop.DBus.Properties") {
            if (member == "Get" && args.value(0) == "org.freedesktop.portal.GlobalShortcuts" &&
                args.value(1) == "version" && version_) {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*version_))));
            } else {
                connection.send(message.createErrorReply(QDBusError::UnknownProperty, "no such property"));
            }
            return;
        }
        if (message.interface() == "org.freedesktop.portal.Session" && member == "Close") {
            closed << message.path();
            connection.send(message.createReply());
            return;
        }
        if (member == "CreateSession") {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(message.service().mid(1).replace('.', '_'), options.value("session_handle_token").toString());
            // This handle is a fixed path and not the one respond() signals on, so a client has to
            // listen on the path made from its own token.
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/portal/desktop/request/x/y"))));
            respond(message.service(), options, {{"session_handle", session}});
            return;
        }
        if (member == "BindShortcuts") {
            boundIds.clear();
            boundTriggers.clear();
            // The list must be const: that selects the reading versions of beginArray and
            // beginStructure, not the writing ones.
            const QDBusArgument list = args.value(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap properties;
                list.beginStructure();
                list >> id >> properties;
                list.endStructure();
                boundIds << id;
                // A shortcut without a trigger adds an empty string, which keeps both lists in
                // step by index.
                boundTriggers << properties.value("preferred_trigger").toString();
            }
            list.endArray();
            // The options come fourth here, after the session, the shortcuts and the parent
            // window.
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/portal/desktop/request/x/z"))));
            respond(message.service(), options, {});
            return;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    }

    QDBusConnection bus_;
    std::optional<uint> version_;
};

}  // namespace capture_testing
