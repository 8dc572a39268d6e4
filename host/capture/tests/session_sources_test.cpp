// The plug-in's hotkey and sleep sources, and the recording session they drive.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>


#include "capture_environment.h"
#include "host/capture/capture_plugin.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "test_support/test_support.h"
#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_watchers.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo_macos/method_channel_vantlo_macos.h"
#include "fake_login1.h"

// Last: Xlib's macros would break the Qt headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using capture_testing::waitUntil;
using capture_testing::Xvfb;
using quorvane::testing::runTask;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

// The plug-in and the application's controller, router and hotkeys over one messenger pair.
struct Session {
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger host;
    QTemporaryDir dir;
    std::unique_ptr<host::CapturePlugin> plugin;
    // The controller is given a plain pointer to this, so it stands above container and
    // controller, which are then destroyed first.
    std::unique_ptr<vantlo::MethodChannelVantloMacos> platform;
    std::shared_ptr<toolkit::ProviderContainer> container = std::make_shared<toolkit::ProviderContainer>();
    std::shared_ptr<vantlo::RecordingController> controller;
    std::unique_ptr<vantlo::RecordingActionRouter> router;
    QWidget view;

    explicit Session(host::CapturePlugin::Options options) {
        toolkit::BinaryMessenger::link(app, host);
        plugin = std::make_unique<host::CapturePlugin>(host, std::move(options));
        platform = std::make_unique<vantlo::MethodChannelVantloMacos>(app);
        // Settings, session markers and movies all go under the temporary folder, so a test leaves
        // nothing among the user's own files. The lambda copies the path and opens a new QSettings
        // at each call.
        const QString prefs = dir.filePath("prefs.ini");
        controller = std::make_shared<vantlo::RecordingController>(vantlo::RecordingController::Deps{
            .platform = platform.get(),
            .sessionMarkerStore = std::make_shared<vantlo::SessionMarkerStore>(dir.filePath("current_sessions.json")),
            .history = std::make_shared<quorvane::RecordingHistoryStore>(
                [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }),
            .documentsFolder = dir.path(),
        });
        // Router and sleep observer are handed the container, not the controller; this override is
        // what ties them to the controller the tests look at.
        container->override(vantlo::recordingControllerProvider, controller);
        router = std::make_unique<vantlo::RecordingActionRouter>(container);
    }
    // Disposed while the plug-in, platform and messengers are still there; the members go after
    // this body.
    ~Session() { controller->dispose(); }
    vantlo::RecordingStatus status() const { return controller->state().status(); }
};

// Options for a plug-in on the given X display. A QDBusConnection made from a name nobody
// connected is a disconnected one, so the sleep source finds no logind, not even the machine's
// own; the sleep test puts its private bus in place of it.
host::CapturePlugin::Options onDisplay(const QString& display) {
    host::CapturePlugin::Options o;
    o.display = display;
    o.systemBus = [] { return QDBusConnection(QStringLiteral("none")); };
    return o;
}

}  // namespace

TEST(SessionSourcesTest, ShortcutsDriveATakeUnderXvfb) {
    Xvfb x(QStringLiteral("320x180x24"));
    ASSERT_TRUE(x.ok());
    Session s(onDisplay(x.display()));
    s.controller->selectSource(QString(), vantlo::RecordingSource::screen);
    // Declared after s, as it refers to the platform and router in there and has to go first. It
    // registers the shortcuts by itself, hence the wait before a key is pressed.
    vantlo::HotkeyController hotkeys(*s.platform, *s.router, [&] { return vantlo::ViewContext(&s.view); });
    ASSERT_TRUE(waitUntil([&] { return hotkeys.listening(); }, 10'000));

    ASSERT_TRUE(x.x("xdotool", {"key", "ctrl+shift+1"}));
    ASSERT_TRUE(waitUntil([&] { return s.status() == vantlo::RecordingStatus::recording && s.plugin->ffmpegPid() != 0; }));
    // Half a second is encoded before the pause, so that the first part has pictures to join with
    // what follows.
    ASSERT_TRUE(waitUntil([&] { return s.plugin->encodedMicros() > 500'000; }));
    ASSERT_TRUE(x.x("xdotool", {"key", "ctrl+shift+p"}));
    ASSERT_TRUE(waitUntil([&] { return s.status() == vantlo::RecordingStatus::paused; }));
    ASSERT_TRUE(x.x("xdotool", {"key", "ctrl+shift+p"}));
    ASSERT_TRUE(waitUntil([&] { return s.status() == vantlo::RecordingStatus::recording; }));
    ASSERT_TRUE(waitUntil([&] { return s.plugin->encodedMicros() > 1'000'000; }));
    ASSERT_TRUE(x.x("xdotool", {"key", "ctrl+shift+2"}));
    ASSERT_TRUE(waitUntil([&] { return s.status() == vantlo::RecordingStatus::completed; }))
        << s.controller->state().error().value_or("").toStdString();
    const QString movie = *s.controller->state().videoPath();
    EXPECT_GT(QFileInfo(movie).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(movie + ".seg1.mp4"));  // joined at stop
    // The shortcuts are not keystrokes of the take.
    EXPECT_FALSE(QFileInfo::exists(movie + ".keystrokes.json"));
    runTask(hotkeys.dispose());
}

TEST(SessionSourcesTest, AShortcutAnotherProgramHoldsIsAConflict) {
    Xvfb x(QStringLiteral("160x90x24"));
    ASSERT_TRUE(x.ok());
    // A second X client plays the other program. X grants a key with given modifiers on a window
    // to one client; the next to ask gets BadAccess.
    Display* other = XOpenDisplay(x.display().toLocal8Bit().constData());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_2), ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests: without the sync the grab might reach the server after the plug-in's,
    // and the conflict would fall on the wrong side.
    XSync(other, False);

    Session s(onDisplay(x.display()));
    runTask(s.platform->registerRecordingHotkeys());
    std::vector<EncodableMap> events;
    // Listening starts after the registration, so the conflict has to reach a listener that comes
    // later.
    auto sub = s.platform->hotkeyEvents().listen([&](const EncodableMap& e) { events.push_back(e); });
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }, 10'000));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(*events[0].find(EncodableValue("event"))->string(), "conflict");
    // 2 is the id of Ctrl+Shift+2, the one shortcut taken above.
    EXPECT_EQ(events[0].find(EncodableValue("id"))->integerValue(), 2);

    // The other shortcuts are ours: Ctrl+Shift+P arrives, with Caps Lock on too.
    ASSERT_TRUE(x.x("xdotool", {"key", "ctrl+shift+p"}));
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }, 10'000));
    EXPECT_EQ(*events[1].find(EncodableValue("action"))->string(), "pauseToggle");
    // X matches a grab's modifiers exactly, and Caps Lock counts as one, so a grab for Ctrl+Shift
    // alone would miss this press. The second Caps_Lock switches it off again; left on, it would
    // keep the other client's grab below from matching.
    ASSERT_TRUE(x.x("xdotool", {"key", "Caps_Lock", "ctrl+shift+1", "Caps_Lock"}));
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }, 10'000));
    EXPECT_EQ(*events[2].find(EncodableValue("action"))->string(), "start");

    // Unregistered, the keys are free again: another client can grab them.
    runTask(s.platform->unregisterRecordingHotkeys());
    XGrabKey(other, XKeysymToKeycode(other, XK_1), ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // Had the plug-in kept the key, the server would refuse this grab; the sync has that decided
    // before the key is pressed.
    XSync(other, False);
    ASSERT_TRUE(x.x("xdotool", {"key", "ctrl+shift+1"}));
    bool pressed = false;
    ASSERT_TRUE(waitUntil([&] {
        // XNextEvent blocks on an empty queue, so XPending is asked first. Other event types, such
        // as a key's release, are read and dropped.
        while (XPending(other) > 0) {
            XEvent e;
            XNextEvent(other, &e);
            pressed = pressed || e.type == KeyPress;
        }
        return pressed;
    }, 10'000));
    EXPECT_EQ(events.size(), 3u);
    XCloseDisplay(other);
}

TEST(SessionSourcesTest, SleepPausesTheTakeAndTheInhibitorGoesOnceItPaused) {
    Xvfb x(QStringLiteral("160x90x24"));
    capture_testing::PrivateSessionBus bus;
    ASSERT_TRUE(x.ok());
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection logindSide = QDBusConnection::connectToBus(bus.address(), "fake-login1");
    capture_testing::FakeLogin1 logind;
    // The exported slot takes the Inhibit call in, and the exported signal sends each
    // PrepareForSleep emitted below out over the bus.
    ASSERT_TRUE(logindSide.registerObject("/org/freedesktop/login1", &logind,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(logindSide.registerService("org.freedesktop.login1"));

    host::CapturePlugin::Options options = onDisplay(x.display());
    const QString address = bus.address();
    // Replaces the dead connection from onDisplay: the plug-in takes this private bus for the
    // system bus.
    options.systemBus = [address] { return QDBusConnection::connectToBus(address, "capture-system-bus"); };
    Session s(std::move(options));
    int wakes = 0;
    vantlo::SleepObserver sleep(*s.platform, *s.router, s.container, [&] { ++wakes; });
    s.controller->selectSource(QString(), vantlo::RecordingSource::screen);
    runTask(s.router->start(vantlo::ViewContext(&s.view)));
    ASSERT_EQ(s.status(), vantlo::RecordingStatus::recording);
    // The inhibitor is asked for over the bus, so it may come after the status says recording.
    ASSERT_TRUE(waitUntil([&] { return s.plugin->holdsSleepInhibitor(); }, 10'000));
    ASSERT_EQ(logind.inhibits.size(), 1u);
    EXPECT_EQ(logind.inhibits[0], (QStringList{"sleep", "Quorvane", "Pausing the recording", "delay"}));
    EXPECT_TRUE(logind.held(0));
    ASSERT_TRUE(waitUntil([&] { return s.plugin->encodedMicros() > 300'000; }));

    Q_EMIT logind.PrepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return s.status() == vantlo::RecordingStatus::paused; }));
    // held polls the pipe's read end: poll returns 0 while a write end is open and 1 once the last
    // is closed and the hang-up shows. So this checks that the descriptor itself is gone, which is
    // what logind waits for with a delay inhibitor, and not just what the plug-in says.
    ASSERT_TRUE(waitUntil([&] { return !logind.held(0); }, 10'000));
    EXPECT_FALSE(s.plugin->holdsSleepInhibitor());
    Q_EMIT logind.PrepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return wakes == 1; }, 10'000));

    runTask(s.router->pauseOrResume());  // the wake dialog's Resume
    ASSERT_EQ(s.status(), vantlo::RecordingStatus::recording);
    // A closed descriptor cannot be taken back, so the resumed take needs a new inhibitor, or the
    // next sleep would not wait for its pause.
    ASSERT_TRUE(waitUntil([&] { return s.plugin->holdsSleepInhibitor(); }, 10'000));
    runTask(s.router->stop());
    EXPECT_EQ(s.status(), vantlo::RecordingStatus::completed);
    EXPECT_FALSE(s.plugin->holdsSleepInhibitor());
    // Resume and stop are not wakes: the one PrepareForSleep(false) is all that counted.
    EXPECT_EQ(wakes, 1);
}

TEST(SessionSourcesTest, WithoutASystemBusSleepIsSilent) {
    Session s(onDisplay(QString()));
    // Has to complete although there is no bus to reach.
    runTask(s.platform->startSleepObserver());
    std::vector<EncodableMap> events;
    auto sub = s.platform->sleepEvents().listen([&](const EncodableMap& e) { events.push_back(e); });
    EXPECT_FALSE(s.plugin->holdsSleepInhibitor());
    // And without a display there are no shortcuts, without a failure.
    runTask(s.platform->registerRecordingHotkeys());
    // These are the sleep events; they are looked at last, so one sent during the hotkey call
    // would be seen too.
    EXPECT_TRUE(events.empty());
}

