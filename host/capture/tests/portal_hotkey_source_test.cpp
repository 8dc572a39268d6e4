// The recording shortcuts on Wayland through the desktop's GlobalShortcuts portal, against a
// stand-in for the portal on a private session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <memory>
#include <vector>

#include "capture_environment.h"
#include "fake_global_shortcuts.h"
#include "host/capture/capture_plugin.h"
#include "test_support/test_support.h"
#include "vantlo_macos/method_channel_vantlo_macos.h"

using capture_testing::waitUntil;
using quorvane::testing::runTask;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

// Members are built top to bottom: portalSide dials bus.address() in its initializer, so bus has
// to stay above it, and events stands above subscription because the listener writes into it.
struct WaylandHotkeys {
    capture_testing::PrivateSessionBus bus;
    QDBusConnection portalSide = QDBusConnection::connectToBus(bus.address(), "fake-portal");
    std::unique_ptr<capture_testing::FakeGlobalShortcuts> portal;
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger host;
    std::unique_ptr<host::CapturePlugin> plugin;
    std::unique_ptr<vantlo::MethodChannelVantloMacos> platform;
    std::vector<EncodableMap> events;
    std::unique_ptr<vantlo::StreamSubscription> subscription;

    explicit WaylandHotkeys(std::optional<uint> version) {
        portal = std::make_unique<capture_testing::FakeGlobalShortcuts>(portalSide, version);
        EXPECT_TRUE(portalSide.registerVirtualObject("/org/freedesktop/portal/desktop", portal.get(),
                                                     QDBusConnection::SubPath));
        EXPECT_TRUE(portalSide.registerService("org.freedesktop.portal.Desktop"));
        toolkit::BinaryMessenger::link(app, host);
        host::CapturePlugin::Options options;
        options.session = host::SessionKind::wayland;
        const QString address = bus.address();
        options.sessionBus = [address] { return QDBusConnection::connectToBus(address, "capture-session-bus"); };
        plugin = std::make_unique<host::CapturePlugin>(host, options);
        platform = std::make_unique<vantlo::MethodChannelVantloMacos>(app);
        subscription = platform->hotkeyEvents().listen([this](const EncodableMap& e) { events.push_back(e); });
    }
    // The order matters: the listener goes before the plug-in that feeds it, and the plug-in
    // before the portal it talks to. The virtual object is unregistered while portal is still
    // alive, since members are destroyed after this body. Qt keeps connections by name for the
    // whole process, so without the two disconnects the next test would be handed the connection
    // to this test's bus.
    ~WaylandHotkeys() {
        subscription.reset();
        plugin.reset();
        portalSide.unregisterObject("/org/freedesktop/portal/desktop", QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus("fake-portal");
        QDBusConnection::disconnectFromBus("capture-session-bus");
    }
};

TEST(PortalHotkeys, BindsTheShortcutsAndHandsOnTheirActivations) {
    WaylandHotkeys h(1u);
    ASSERT_FALSE(h.bus.address().isEmpty());
    runTask(h.platform->registerRecordingHotkeys());
    EXPECT_EQ(h.portal->boundIds, (QStringList{"start", "stop", "pauseToggle"}));
    EXPECT_EQ(h.portal->boundTriggers, (QStringList{"CTRL+SHIFT+1", "CTRL+SHIFT+2", "CTRL+SHIFT+P"}));
    ASSERT_FALSE(h.portal->session.isEmpty());
    // Registered again (the application does at every start): the desktop is not asked again.
    runTask(h.platform->registerRecordingHotkeys());
    EXPECT_EQ(h.portal->calls.count("BindShortcuts"), 1);

    // Another program's session and an id we never bound are not ours.
    h.portal->activate(h.portal->session + "x", "start");
    h.portal->activate(h.portal->session, "somethingElse");
    h.portal->activate(h.portal->session, "pauseToggle");
    h.portal->activate(h.portal->session, "stop");
    // The two foreign activations were raised first, so one let through would come ahead of
    // pauseToggle and spoil the size or the order checked here.
    ASSERT_TRUE(waitUntil([&] { return h.events.size() >= 2; }, 10'000));
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(*h.events[0].find(EncodableValue("action"))->string(), "pauseToggle");
    EXPECT_EQ(*h.events[1].find(EncodableValue("action"))->string(), "stop");

    // Copied because the old handle is still needed after the close, to compare with closed and to
    // send a stale activation.
    const QString session = h.portal->session;
    runTask(h.platform->unregisterRecordingHotkeys());
    ASSERT_TRUE(waitUntil([&] { return !h.portal->closed.isEmpty(); }, 10'000));
    EXPECT_EQ(h.portal->closed, QStringList{session});
    h.portal->activate(session, "start");
    // Unbound: nothing more comes, even once the bus has carried the signal.
    runTask(h.platform->registerRecordingHotkeys());
    EXPECT_EQ(h.events.size(), 2u);
    // One bind from the first registration and one from this: after an unregister the desktop is
    // asked anew, while the repeat above added none.
    EXPECT_EQ(h.portal->calls.count("BindShortcuts"), 2);
}

// A desktop without the interface (no version): shortcuts stay inside the program, quietly.
TEST(PortalHotkeys, WithoutThePortalNothingIsBound) {
    WaylandHotkeys h(std::nullopt);
    runTask(h.platform->registerRecordingHotkeys());
    // The whole list is compared: one property read, and neither a session nor a bind tried after
    // it.
    EXPECT_EQ(h.portal->calls, QStringList{"Get"});
    EXPECT_TRUE(h.events.empty());
}

}  // namespace
