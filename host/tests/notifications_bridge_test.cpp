/*
 * Tests the notification bridge over real D-Bus traffic, with a daemon started for the purpose and
 * a fake server in the test process. A rig links two messengers: the bridge answers on the host
 * end, and a method channel on the app end asks for status and records what the bridge sends back.
 * Replies and signals travel through the daemon, so a test has to run the event loop before it can
 * see a click's effect. Each test chooses when the fake server appears and when the bridge is
 * made.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include "host/notifications_bridge.h"
#include "host/updater_plugin.h"
#include "quorvane_engine/utils/run_task.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"

namespace host {
namespace {

using quorvane::runTask;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Runs the event loop until the condition holds (D-Bus signals cross another process), at
// most a few seconds.
bool waitUntil(const std::function<bool()>& condition) {
    // WaitForMoreEvents blocks until something arrives. The 20 ms tick wakes the loop so the 5000
    // ms limit is still checked when no signal comes.
    QTimer tick;
    tick.start(20);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return condition();
}

// A private session bus for one test: nothing reaches the user's desktop.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        // The daemon prints its address as one line once it is up. If it can't start or stays
        // silent, the address remains empty and ok() is false.
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    bool ok() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        // Qt keeps connections by name for the whole process, and an existing name gives back the
        // existing connection. Names therefore differ between tests, and each is remembered for
        // the destructor to drop.
        names_.append(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// A notification server that answers GetServerInformation and Notify.
class FakeServer : public QDBusVirtualObject {
public:
    explicit FakeServer(QDBusConnection connection) : connection_(connection) {}
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt the message was answered here; false leaves Qt to send the error
    // reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetServerInformation") {
            connection.send(message.createReply(QVariantList{"fake", "test", "1", "1.2"}));
            return true;
        }
        if (message.member() == "Notify") {
            // Counting up before replying makes the first id 1, so 0 is not handed out at the
            // start. The quint32 type gives the unsigned D-Bus argument that click() also sends.
            connection.send(message.createReply(QVariantList{QVariant::fromValue(quint32(++lastId))}));
            return true;
        }
        return false;
    }
    void click(quint32 id) {
        QDBusMessage signal = QDBusMessage::createSignal(NotificationBridge::kPath, "org.freedesktop.Notifications",
                                                         "ActionInvoked");
        signal << id << QString("default");
        connection_.send(signal);
    }
    quint32 lastId = 0;

private:
    QDBusConnection connection_;
};

// The bridge is declared last so that it is destroyed first, while the messengers, the counter and
// the bus it was given still exist.
struct BridgeRig {
    PrivateBus bus;
    toolkit::BinaryMessenger host;
    toolkit::BinaryMessenger app;
    toolkit::MethodChannel appChannel{NotificationBridge::kChannelName, app};
    std::vector<std::string> received;
    int raised = 0;
    std::unique_ptr<NotificationBridge> bridge;

    BridgeRig() {
        toolkit::BinaryMessenger::link(host, app);
        // The lambda is no coroutine itself: it records the call at once and returns a task from a
        // static function, so no suspended frame depends on its captures.
        appChannel.setMethodCallHandler([this](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
            received.push_back(call.method);
            return nothing();
        });
    }
    static QCoro::Task<EncodableValue> nothing() { co_return EncodableValue(); }
    void makeBridge(QDBusConnection connection) {
        bridge = std::make_unique<NotificationBridge>(host, connection, [this] { ++raised; });
    }
    EncodableMap status(const char* method = "status") {
        const EncodableValue answer = runTask(appChannel.invokeMethod(method));
        return *answer.map();
    }
};

// Both helpers need the key to be present with the expected type, since the lookup is used
// directly.
std::string text(const EncodableMap& map, const char* key) { return *map.find(EncodableValue(key))->string(); }
bool flag(const EncodableMap& map, const char* key) { return map.find(EncodableValue(key))->get<bool>(); }

TEST(NotificationBridgeTest, AuthorizedOnlyWhenAServerAnswers) {
    BridgeRig rig;
    ASSERT_TRUE(rig.bus.ok());
    rig.makeBridge(rig.bus.connect("client-none"));
    EncodableMap none = rig.status();
    EXPECT_EQ(text(none, "permission"), "notDetermined");
    // The five keys are the ones checked around this line, so an added or dropped key fails here.
    EXPECT_EQ(none.size(), 5u);
    EXPECT_TRUE(none.find(EncodableValue("apnsToken"))->isNull());
    EXPECT_EQ(text(none, "environment"), "production");
    EXPECT_FALSE(flag(none, "configured"));
    EXPECT_FALSE(flag(none, "pendingInboxOpen"));

    // The bridge stays the same while the server appears, so the next status shows that the answer
    // follows the bus. The object is registered before the service name, so whoever sees the name
    // finds something to answer.
    QDBusConnection serverConnection = rig.bus.connect("server");
    FakeServer server(serverConnection);
    ASSERT_TRUE(serverConnection.registerVirtualObject(NotificationBridge::kPath, &server));
    ASSERT_TRUE(serverConnection.registerService(NotificationBridge::kService));
    EXPECT_EQ(text(rig.status(), "permission"), "authorized");
    EXPECT_EQ(text(rig.status("requestPermission"), "permission"), "authorized");
    EXPECT_TRUE(runTask(rig.appChannel.invokeMethod("openSettings")).isNull());
    EXPECT_THROW(runTask(rig.appChannel.invokeMethod("somethingElse")), toolkit::MissingPluginException);

    // Without a bus at all.
    BridgeRig offline;
    // An empty name refers to no open connection, so the bridge has to report its status without
    // one.
    offline.makeBridge(QDBusConnection(QString()));
    EXPECT_EQ(text(offline.status(), "permission"), "notDetermined");
}

TEST(NotificationBridgeTest, AClickOnOurNotificationOpensTheInboxUntilAcknowledged) {
    BridgeRig rig;
    ASSERT_TRUE(rig.bus.ok());
    QDBusConnection serverConnection = rig.bus.connect("server2");
    FakeServer server(serverConnection);
    ASSERT_TRUE(serverConnection.registerVirtualObject(NotificationBridge::kPath, &server));
    ASSERT_TRUE(serverConnection.registerService(NotificationBridge::kService));
    rig.makeBridge(rig.bus.connect("client2"));

    const quint32 id = runTask(rig.bridge->notify("New message", "Hello"));
    ASSERT_NE(id, 0u);
    // Someone else's notification first: one sender's signals arrive in order, so had it
    // counted, it would show before ours.
    server.click(id + 1000);
    // With a first id of 1, the foreign click carries 1001 and this one 1. Exactly one openInbox
    // and one raise then prove that 1001 was ignored.
    server.click(id);
    waitUntil([&] { return !rig.received.empty(); });
    EXPECT_EQ(rig.received, std::vector<std::string>{"openInbox"});
    EXPECT_EQ(rig.raised, 1);
    EXPECT_TRUE(flag(rig.status(), "pendingInboxOpen"));
    // A second click while the first is still pending must reach the app again; the pending flag
    // does not hold it back.
    server.click(id);
    waitUntil([&] { return rig.received.size() >= 2; });
    EXPECT_EQ(rig.received.size(), 2u) << "raised " << rig.raised;
    EXPECT_TRUE(flag(rig.status(), "pendingInboxOpen"));
    runTask(rig.appChannel.invokeMethod("acknowledgeInboxOpen"));
    EXPECT_FALSE(flag(rig.status(), "pendingInboxOpen"));
}

}  // namespace
}  // namespace host
