/*
 * Drives the recording bar, the pill that replaces it during a recording and the countdown
 * overlay, all without real capture. Rig joins real controllers to a scripted platform, a window
 * chrome that records requests and a fake clock, then shows a bar screen on top. A test sets the
 * platform's answer, calls a screen method or sends a microphone level, lets drain or settle run
 * the pending work, and reads back calls, sizes, opened paths or controller state. Smaller tests
 * exercise labels, meter and pill directly. Pictures are saved for viewing and not compared.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>

#include "quorvane_engine/state/recording_history_store.h"
#include "test_support/test_support.h"
#include "vantlo/state/countdown_controller.h"
#include "vantlo/state/permissions_controller.h"
#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/shared_completion.h"
#include "toolkit/platform_exception.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/tests/fake_capture_platform.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/recording_bar_screen.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/ui/recording/countdown_overlay.h"
#include "vantlo/ui/recording/recording_bar.h"
#include "vantlo/ui/recording/recording_pill.h"
#include "vantlo/ui/tips/tip_anchor.h"
#include "vantlo/state/tips_store.h"

using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::runTask;
using vantlo::testing::FakeCapturePlatform;
using vantlo::testing::FakeUiClock;
using vantlo::testing::drain;
using vantlo::testing::settle;

namespace {

// A task that is already finished, for the router's permission callback, which has nothing to do
// here.
QCoro::Task<void> done() { co_return; }

// The plug-in with pickers and menus whose answers the test sets.
class Platform : public FakeCapturePlatform {
public:
    // Left empty, this and region stand for a picker the user cancelled.
    std::optional<PickedSource> picked;
    std::optional<RegionSelection> region;
    // When set, it wins over picked: pickSource throws before it looks at the answer.
    std::optional<std::string> pickerFailure;
    // The first value says whether the menu was cancelled, which is the default answer.
    MicrophoneMenuResult micAnswer{true, std::nullopt};
    // When null the menu answers at once. Otherwise it stays open until the test completes the
    // gate, so a second tap can arrive in between.
    std::shared_ptr<SharedCompletion> menuGate;
    // Stands in for the microphone's level stream. A level of -1 reports that the device is lost.
    StreamController<double> levels;
    int micMenus = 0;

    // Both permissions that recording needs are granted, so no permission request gets in the way
    // of a start.
    QCoro::Task<PermissionStatus> getScreenRecordingPermission() override { co_return PermissionStatus::granted; }
    QCoro::Task<PermissionStatus> getMicrophonePermission() override { co_return PermissionStatus::granted; }
    QCoro::Task<PermissionStatus> getAccessibilityPermission() override { co_return PermissionStatus::unsupported; }
    QCoro::Task<PermissionStatus> getCameraPermission() override { co_return PermissionStatus::unsupported; }
    QCoro::Task<std::optional<PickedSource>> pickSource(RecordingSource kind) override {
        // Logged before the possible throw, so a failed picker still appears in the calls.
        calls.push_back(kind == RecordingSource::window ? "pickSource:window" : "pickSource:screen");
        if (pickerFailure) throw toolkit::PlatformException("PICKER", *pickerFailure);
        co_return picked;
    }
    QCoro::Task<std::optional<RegionSelection>> selectRegion() override {
        calls.push_back("selectRegion");
        co_return region;
    }
    QCoro::Task<MicrophoneMenuResult> showMicrophoneMenu(std::optional<MicrophoneConfig>) override {
        // Counted before waiting, so a test can see that the menu is open while its answer is
        // still held back.
        ++micMenus;
        if (menuGate) co_await menuGate->wait();
        // A copy: the task's co_return moves from what it is given, and a later tap gets
        // the same answer.
        MicrophoneMenuResult answer = micAnswer;
        co_return answer;
    }
    QCoro::Task<void> startMicMonitor(MicrophoneConfig m) override {
        // The device id is part of the text, so tests can count the monitors started for one
        // microphone.
        calls.push_back("startMicMonitor:" + m.deviceUid());
        co_return;
    }
    QCoro::Task<void> stopMicMonitor() override {
        calls.push_back("stopMicMonitor");
        co_return;
    }
    EventStream<double> micLevelStream() override { return levels.stream(); }
};

// Window chrome that performs nothing and remembers what was asked. A test must resize the widgets
// itself when it needs the requested size on screen.
class Chrome final : public WindowChrome {
public:
    std::vector<WindowMode> modes;
    std::vector<std::pair<double, double>> sizes;
    QCoro::Task<void> setMode(WindowMode mode) override {
        modes.push_back(mode);
        co_return;
    }
    QCoro::Task<void> setBarSize(double w, double h) override {
        // Each request is kept, repeats included, so the length of the list shows whether an
        // unchanged size was sent again.
        sizes.emplace_back(w, h);
        co_return;
    }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::string("recents"); }
};

// One complete bar with its own settings file, clock and platform. It also fills process-wide
// hooks, so only one Rig may be alive at a time.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<Platform> platform = std::make_shared<Platform>();
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    std::shared_ptr<Chrome> chrome = std::make_shared<Chrome>();
    std::shared_ptr<toolkit::ProviderContainer> container = std::make_shared<toolkit::ProviderContainer>();
    std::shared_ptr<RecordingController> controller;
    std::unique_ptr<RecordingActionRouter> router;
    std::vector<QString> opened;
    std::vector<std::string> gear;
    std::unique_ptr<ThemeScope> theme;
    // Not owned here: the theme is its parent and deletes it.
    RecordingBarScreen* screen = nullptr;

    // The default countdown of 0 keeps tests that start a recording from having to advance the
    // clock.
    explicit Rig(int countdown = 0, bool withTips = false) {
        // Installed first, so code that looks up the platform while the rest is built finds the
        // fake.
        VantloPlatform::setInstance(platform);
        const QString prefs = dir.filePath("prefs.ini");
        if (withTips) {
            auto tips = std::make_shared<TipsController>(std::make_shared<TipsStore>(
                [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }));
            // Loaded before it is injected, so the screen never meets a tips controller without
            // its stored state.
            runTask(tips->load());
            container->override(tipsControllerProvider, tips);
        }
        // The controller gets a plain pointer to the platform, which Rig keeps alive. The wall
        // clock is fixed, so it does not depend on when the test runs.
        controller = std::make_shared<RecordingController>(RecordingController::Deps{
            .platform = platform.get(),
            .sessionMarkerStore = std::make_shared<SessionMarkerStore>(dir.filePath("current_sessions.json")),
            .history = std::make_shared<quorvane::RecordingHistoryStore>(
                [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }),
            .clock = clock,
            .wallClock = [] { return QDateTime::fromMSecsSinceEpoch(1'765'000'000'000); },
            .documentsFolder = dir.path(),
        });
        // The overrides are in place before the router and the screen are built, since both work
        // from this container.
        container->override(recordingControllerProvider, controller);
        container->override(permissionsControllerProvider,
                            std::make_shared<PermissionsController>(*platform, PermissionsSnapshot::allUnsupported()));
        container->override(recordingSettingsControllerProvider,
                            std::make_shared<RecordingSettingsController>(
                                app::RecordingSettings(countdown, std::nullopt, std::nullopt, std::nullopt), nullptr));
        container->override(countdownControllerProvider, std::make_shared<CountdownController>(clock));
        container->override(windowChromeProvider, std::shared_ptr<WindowChrome>(chrome));
        router = std::make_unique<RecordingActionRouter>(
            container, [](ViewContext, PermissionKind, ScreenRecordingPermissionPurpose) { return done(); });
        // This hook and the next one are static and capture this Rig, so the destructor has to
        // clear them.
        RecordingBarScreen::setRouterSource([this] { return router.get(); });
        RecordingBarScreen::setEditorOpener([this](QString path) { opened.push_back(path); });
        theme = std::make_unique<ThemeScope>();
        screen = new RecordingBarScreen(modes(), [this](const std::string& c) { gear.push_back(c); }, container, theme.get());
        theme->resize(900, 68);
        screen->resize(900, 68);
        theme->show();
        // Lets the work queued by construction and showing finish, so a test starts from a settled
        // bar.
        drain();
    }
    ~Rig() {
        // The order matters. Deleting the theme takes the screen with it while the controllers are
        // still alive. Then the controller is disposed, and last the hooks and the platform are
        // cleared, so nothing static points at a dead Rig.
        theme.reset();
        controller->dispose();
        RecordingBarScreen::setRouterSource({});
        RecordingBarScreen::setEditorOpener({});
        VantloPlatform::setInstance(nullptr);
    }
    // Read from the shared container, so a test sees and changes the same controllers as the
    // screen.
    std::shared_ptr<WindowModeController> modes() { return container->read(windowModeControllerProvider); }
    std::shared_ptr<MicrophoneController> mic() { return container->read(microphoneControllerProvider); }
    RecordingStatus status() const { return controller->state().status(); }
};

QString picture(const QString& name) { return quorvane::testing::outputDir() + "/" + name; }

}  // namespace

TEST(RecordingPillTest, FormatElapsedTable) {
    // Fractions are cut off (59.9 s is 0:59), minutes run past 60 without hours (75 min 3 s is
    // 75:03), and a negative time shows 0:00.
    const std::pair<std::chrono::microseconds, const char*> cases[] = {
        {0us, "0:00"},      {59'900'000us, "0:59"}, {65s, "1:05"},      {600s, "10:00"},
        {3600s, "60:00"},   {75min + 3s, "75:03"},  {-5s, "0:00"},
    };
    for (const auto& [d, want] : cases) {
        EXPECT_EQ(formatElapsed(d), QString::fromLatin1(want)) << d.count();
    }
}

TEST(RecordingBarTest, ToggleLabels) {
    EXPECT_EQ(cameraLabel(std::nullopt), "Camera off");
    EXPECT_EQ(cameraLabel(CameraConfig("c", "FaceTime")), "Camera: FaceTime");
    // The second argument says whether the camera is connected. It changes the text only when a
    // camera is chosen, as the next case shows.
    EXPECT_EQ(cameraLabel(CameraConfig("c", "USB Cam"), false), "Camera: USB Cam (not connected)");
    EXPECT_EQ(cameraLabel(std::nullopt, false), "Camera off");
    EXPECT_EQ(microphoneLabel(MicrophoneConfig("m", "Desk mic")), "Microphone: Desk mic");
    EXPECT_EQ(systemAudioLabel(std::nullopt), "System audio off");
    EXPECT_EQ(systemAudioLabel(SystemAudioConfig(SystemAudioMode::allApps)), "System audio");
    // An empty selection is counted as 0 apps and not reported as off; only a count of one takes
    // the singular.
    EXPECT_EQ(systemAudioLabel(SystemAudioConfig(SystemAudioMode::selectedApps)), "0 apps");
    EXPECT_EQ(systemAudioLabel(SystemAudioConfig(SystemAudioMode::selectedApps, {"a"})), "1 app");
    EXPECT_EQ(systemAudioLabel(SystemAudioConfig(SystemAudioMode::selectedApps, {"a", "b", "c"})), "3 apps");
}

TEST(RecordingBarTest, MeterRisesToFullNeverPastItColoursThenHoldsAndDropsThePeak) {
    MicLevelMeter meter;
    meter.onLevel(1.0);
    EXPECT_TRUE(meter.ticking());
    // Each colour shows only during part of the rise, so the loop remembers whether it was ever
    // seen.
    bool amber = false;
    bool red = false;
    // Sixty steps of 1/60 s simulate one second without waiting for it.
    for (int i = 0; i < 60; ++i) {
        meter.step(1.0 / 60);
        EXPECT_LE(meter.shown(), 1.0);
        amber = amber || meter.fillColour() == QColor(0xF5, 0xA6, 0x23);
        red = red || meter.fillColour() == QColor(0xE5, 0x48, 0x4D);
    }
    // The fill approaches the target instead of landing on it, so the test allows a small gap.
    EXPECT_GT(meter.shown(), 0.97);
    EXPECT_TRUE(amber);
    EXPECT_TRUE(red);
    // Silence: the peak stays 0.3 s, then falls at 0.6 per second, never under the fill.
    meter.onLevel(0);
    // Read after the silence has begun and before the first step, so it is the height the hold
    // must keep.
    const double top = meter.peak();
    for (int i = 0; i < 5; ++i) meter.step(0.05);  // 0.25 s
    EXPECT_DOUBLE_EQ(meter.peak(), top);
    // The total is now 0.45 s, which is 0.15 s past the hold and roughly a 0.09 drop.
    for (int i = 0; i < 4; ++i) meter.step(0.05);
    EXPECT_LT(meter.peak(), top);
    EXPECT_GE(meter.peak(), meter.shown());
    // At most 200 steps, ten simulated seconds, so a meter that never comes to rest fails the
    // check below instead of looping for ever.
    for (int i = 0; i < 200 && meter.ticking(); ++i) meter.step(0.05);
    EXPECT_FALSE(meter.ticking()) << "a silent microphone costs no frames";
    meter.onLevel(0);
    // A level that is not a number must neither wake the meter nor, as checked at the end, mark
    // the microphone as lost.
    meter.onLevel(std::nan(""));
    EXPECT_FALSE(meter.ticking()) << "silence keeps a meter at rest still";
    // Lost, then back.
    meter.onLevel(-1);
    // A negative level is the signal for a lost device; the next real level clears it.
    EXPECT_TRUE(meter.problem());
    meter.onLevel(0.2);
    EXPECT_FALSE(meter.problem());
    meter.onLevel(std::nan(""));
    EXPECT_FALSE(meter.problem());
}

TEST(RecordingPillTest, EachStatusShowsItsControls) {
    RecordingPill pill([] {}, [] {});
    pill.resize(300, 52);
    // Shown first, because isVisible is false for a child while its window is hidden.
    pill.show();
    pill.setState(RecordingStatus::recording, 65s);
    EXPECT_EQ(pill.timeText(), "1:05");
    EXPECT_EQ(pill.pauseButton()->objectName(), "pill-pause");
    EXPECT_EQ(pill.pauseButton()->accessibleName(), "Pause recording");
    EXPECT_TRUE(pill.finishButton()->isVisible());
    pill.grab().save(picture("pill_recording.png"));
    pill.setState(RecordingStatus::paused, 65s);
    // One button serves both actions, so its name and accessible text have to follow the status.
    EXPECT_EQ(pill.pauseButton()->objectName(), "pill-resume");
    EXPECT_EQ(pill.pauseButton()->accessibleName(), "Resume recording");
    pill.grab().save(picture("pill_paused.png"));
    pill.setState(RecordingStatus::processing, 65s);
    // While the take is being finished there is nothing left to pause or stop, so both controls
    // go.
    EXPECT_FALSE(pill.pauseButton()->isVisible());
    EXPECT_FALSE(pill.finishButton()->isVisible());
    pill.grab().save(picture("pill_finishing.png"));
}

TEST(CountdownOverlayTest, CountsThreeTwoOneWithEntranceAndCancelStops) {
    auto clock = std::make_shared<FakeUiClock>();
    auto countdown = std::make_shared<CountdownController>(clock);
    QWidget host;
    host.resize(700, 68);
    // The host owns the overlay through the parent link, so the test does not delete it.
    auto* overlay = new CountdownOverlay(countdown, &host);
    overlay->setGeometry(host.rect());
    host.show();
    EXPECT_FALSE(overlay->isVisible());
    // At rest the overlay lets the mouse through, so it can't block the bar beneath it.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    bool started = false;
    countdown->run([&] { started = true; }, 3);
    EXPECT_EQ(overlay->shownNumber(), 3);
    EXPECT_TRUE(overlay->isVisible());
    // Sets the entrance animation by hand: it starts at 0.6 of full size and reaches 1.0 after
    // kEntranceMs, without depending on real time.
    overlay->setEntranceElapsedForTesting(0);
    EXPECT_NEAR(overlay->numberScale(), 0.6, 1e-9);
    overlay->setEntranceElapsedForTesting(CountdownOverlay::kEntranceMs);
    EXPECT_NEAR(overlay->numberScale(), 1.0, 1e-9);
    host.grab().save(picture("countdown_over_bar.png"));
    // The countdown runs on the fake clock, so each advance of one second lowers the number by
    // one.
    clock->advance(1s);
    EXPECT_EQ(overlay->shownNumber(), 2);
    clock->advance(1s);
    EXPECT_EQ(overlay->shownNumber(), 1);
    const QPointF at = overlay->cancelRect().center();
    QMouseEvent release(QEvent::MouseButtonRelease, at, overlay->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    // Sent directly to the overlay, inside its cancel area, and handled before the call returns.
    QApplication::sendEvent(overlay, &release);
    EXPECT_FALSE(countdown->state().active);
    EXPECT_EQ(overlay->shownNumber(), 0);
    // One second was left when the countdown was cancelled. Two more would have started the
    // recording if the cancel had not worked.
    clock->advance(2s);
    drain();
    EXPECT_FALSE(started);
}

TEST(BarScreenTest, SizesTheWindowOnceAndShowsThePictures) {
    Rig rig;
    ASSERT_FALSE(rig.chrome->sizes.empty());
    const double natural = rig.screen->bar()->naturalWidth();
    // The bar's natural width plus 12, rounded up: 500.3 would give 513. The height is 68 while no
    // tip is open.
    EXPECT_EQ(rig.chrome->sizes.back(), std::make_pair(std::ceil(natural + 12), 68.0));
    const auto sent = rig.chrome->sizes.size();
    rig.screen->syncBarSizeNow();
    EXPECT_EQ(rig.chrome->sizes.size(), sent) << "an unchanged size is not sent again";
    // The fake chrome does not resize anything, so the widget is given the requested size before
    // its picture is taken.
    rig.screen->resize(static_cast<int>(std::ceil(natural + 12)), 68);
    rig.screen->grab().save(picture("bar_nothing_chosen.png"));
    // A long name on purpose, to show how the bar copes with it.
    rig.mic()->set(MicrophoneConfig("mic", "A very long microphone name from the desk"));
    rig.container->read(systemAudioControllerProvider)->set(SystemAudioConfig(SystemAudioMode::allApps));
    rig.container->read(cameraControllerProvider)->set(CameraConfig("cam", "Camera"));
    for (int i = 0; i < 3; ++i) rig.platform->levels.add(0.9);
    // Steps the meter by hand for a third of a second, so the picture shows a raised level.
    for (int i = 0; i < 20; ++i) rig.screen->bar()->meter()->step(1.0 / 60);
    rig.screen->grab().save(picture("bar_devices_on.png"));
}

TEST(BarScreenTest, PickersSelectAndStartOrChangeNothing) {
    Rig rig;
    // Window cancelled: nothing selected, nothing started.
    runTask(rig.screen->pickAndRecord(BarSourceMode::window));
    EXPECT_FALSE(rig.controller->state().selectedSourceId());
    EXPECT_EQ(rig.platform->count("startLiveRecording"), 0);
    // Area: the region's display id is the source.
    rig.platform->region = RegionSelection("HDMI-1", 10, 20, 300, 200);
    runTask(rig.screen->pickAndRecord(BarSourceMode::area));
    EXPECT_EQ(rig.controller->state().selectedSourceId(), QString("HDMI-1"));
    EXPECT_EQ(rig.controller->state().selectedSourceKind(), RecordingSource::area);
    // The picker task may end before the recording is running, so the status is awaited
    // separately.
    ASSERT_TRUE(settle([&] { return rig.status() == RecordingStatus::recording; }));
    drain();
    // A running recording replaces the bar with the pill.
    EXPECT_EQ(rig.modes()->state(), WindowMode::pill);
    rig.screen->resize(300, 52);
    rig.screen->grab().save(picture("bar_screen_pill.png"));
    // Finish: the editor opens once on the saved take, and a second completed opens nothing.
    runTask(rig.controller->stopRecording());
    ASSERT_TRUE(settle([&] { return rig.status() == RecordingStatus::completed; }));
    drain();
    // The exact count matters: a completed status must not open the editor more than once.
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0], *rig.controller->state().videoPath());
}

TEST(BarScreenTest, PickerFailureIsAnAlertAndErrorReturnsToTheBar) {
    Rig rig;
    rig.platform->pickerFailure = "no display";
    runTask(rig.screen->pickAndRecord(BarSourceMode::display));
    // The alert list is shared by the whole process and may hold entries from other tests, so only
    // the newest one is compared.
    const auto& alerts = AppAlertsController::instance().list();
    ASSERT_FALSE(alerts.empty());
    // In words, without the plug-in's own text (that goes to the log).
    EXPECT_EQ(alerts.back().message(),
              "Couldn't show the screens and windows to choose from. Try again; the log has the details.");

    // Cleared so that the picker returns the answer set next; the failure now comes from starting
    // the recording.
    rig.platform->pickerFailure.reset();
    rig.platform->picked = PickedSource(RecordingSource::screen, "HDMI-1");
    rig.platform->failStart = "ffmpeg went away";
    runTask(rig.screen->pickAndRecord(BarSourceMode::display));
    ASSERT_TRUE(settle([&] { return rig.status() == RecordingStatus::error; }));
    drain();
    // A failed start must not leave the pill on screen, and there is no take for the editor to
    // open.
    EXPECT_EQ(rig.modes()->state(), WindowMode::bar);
    EXPECT_TRUE(rig.opened.empty());
}

TEST(BarScreenTest, MicrophoneMenuOnceMonitorFollowsTheModeAndLostMicrophoneRule) {
    Rig rig;
    rig.platform->menuGate = SharedCompletion::pending();
    rig.platform->micAnswer = MicrophoneMenuResult(false, MicrophoneConfig("desk", "Desk"));
    // Both taps are made before the menu can answer. The tasks are kept in variables so they live
    // until the gate opens.
    auto first = rig.screen->onMicTap();
    auto second = rig.screen->onMicTap();
    ASSERT_TRUE(settle([&] { return rig.platform->micMenus == 1; }));
    EXPECT_TRUE(rig.screen->bar()->menuOpening());
    rig.platform->menuGate->complete();
    ASSERT_TRUE(settle([&] { return !rig.screen->bar()->menuOpening(); }));
    // Checked again after the answer, because a queued second tap would open its menu only now.
    EXPECT_EQ(rig.platform->micMenus, 1);
    EXPECT_EQ(rig.mic()->state(), MicrophoneConfig("desk", "Desk"));
    EXPECT_EQ(rig.platform->count("startMicMonitor:desk"), 1);
    // After a tap a lost microphone is never cleared.
    rig.platform->levels.add(-1);
    drain();
    // The tap made this an explicit choice, so losing the device must not erase it. A saved
    // microphone that nobody tapped is treated differently, as a later test shows.
    EXPECT_TRUE(rig.mic()->state().has_value());
    // Pill stops the monitor, bar starts it again.
    runTask(rig.modes()->showPill());
    EXPECT_EQ(rig.platform->count("stopMicMonitor"), 1);
    runTask(rig.modes()->showBar());
    // The count is cumulative: one start from the menu and one from the return to the bar.
    EXPECT_EQ(rig.platform->count("startMicMonitor:desk"), 2);
}

TEST(BarScreenTest, AMicrophoneChosenAgainAfterItWasLostIsMonitoredAgain) {
    Rig rig;
    // No gate is set, so the menu answers at once and each tap can be run to its end.
    rig.platform->micAnswer = MicrophoneMenuResult(false, MicrophoneConfig("desk", "Desk"));
    runTask(rig.screen->onMicTap());
    ASSERT_EQ(rig.platform->count("startMicMonitor:desk"), 1);
    // The widget stays the same throughout the test; only its visibility changes.
    MicWarning* warning = rig.screen->bar()->micWarning();
    // Lost after a tap: the choice stays and the warning shows.
    rig.platform->levels.add(-1);
    drain();
    EXPECT_EQ(rig.mic()->state(), MicrophoneConfig("desk", "Desk"));
    EXPECT_TRUE(warning->isVisible());
    // Plugged back in and chosen again: the same setting, a new monitor, whose level ends
    // the warning.
    runTask(rig.screen->onMicTap());
    // The setting did not change, so a reaction to changes alone would not restart the monitor.
    // Choosing a lost microphone again has to do so explicitly.
    EXPECT_EQ(rig.platform->count("startMicMonitor:desk"), 2);
    rig.platform->levels.add(0.4);
    drain();
    EXPECT_FALSE(warning->isVisible());
    // Chosen again while it is heard: nothing restarts; cancelled: nothing either.
    runTask(rig.screen->onMicTap());
    // The device is lost again for the last tap, so a cancelled menu is tested in the state where
    // a confirmed choice would restart the monitor.
    rig.platform->micAnswer = MicrophoneMenuResult(true, std::nullopt);
    rig.platform->levels.add(-1);
    drain();
    runTask(rig.screen->onMicTap());
    EXPECT_EQ(rig.platform->count("startMicMonitor:desk"), 2);
}

TEST(BarScreenTest, ASavedMicrophoneThatIsGoneIsClearedOnce) {
    Rig rig;
    // Set without a tap, which is how a microphone restored from the settings looks to the screen.
    rig.mic()->set(MicrophoneConfig("gone", "Old"));
    rig.platform->levels.add(-1);
    drain();
    EXPECT_FALSE(rig.mic()->state().has_value());
    // The same loss again after the single clearing: the choice now stays, so the screen does not
    // keep undoing it.
    rig.mic()->set(MicrophoneConfig("gone", "Old"));
    rig.platform->levels.add(-1);
    drain();
    EXPECT_TRUE(rig.mic()->state().has_value()) << "only once";
}

TEST(RecordingBarTest, ALostMicrophoneSwaysItsWarningAndALevelBringsTheMeterBack) {
    // Offsets: (2v - 1) x 4 px, v easing 0 -> 1 over 1300 ms and back.
    const std::pair<double, double> sway[] = {{0, -4}, {650, 0}, {1300, 4}, {1950, 0}, {2600, -4}, {3900, 4}};
    for (const auto& [ms, offset] : sway) EXPECT_NEAR(MicWarning::offsetAt(ms), offset, 1e-6) << ms;
    EXPECT_GT(MicWarning::offsetAt(325), -4 + 0.1);
    // A quarter of the way, linear motion would be at (2 × 0.25 - 1) × 4 = -2. A value below that
    // shows the easing.
    EXPECT_LT(MicWarning::offsetAt(325), -2) << "eased: slow off the edge";
    EXPECT_DOUBLE_EQ(MicWarning::opacityAt(0), 0);
    // Half visible after 125 ms; by 400 ms the fade is over and the value stays at 1.
    EXPECT_DOUBLE_EQ(MicWarning::opacityAt(125), 0.5);
    EXPECT_DOUBLE_EQ(MicWarning::opacityAt(400), 1);

    Rig rig;
    rig.mic()->set(MicrophoneConfig("mic", "Desk microphone"));
    drain();
    MicWarning* warning = rig.screen->bar()->micWarning();
    EXPECT_FALSE(warning->isVisible());
    rig.platform->levels.add(0.5);
    drain();
    EXPECT_FALSE(warning->isVisible());
    // Given straight to the meter. Through the platform's stream, -1 would clear this microphone,
    // since it was set without a tap.
    rig.screen->bar()->meter()->onLevel(-1);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(warning->ticking());
    // Pins the sway at its right end, so the picture does not depend on how long the test took.
    warning->setElapsedForTesting(1300);
    rig.screen->resize(static_cast<int>(std::ceil(rig.screen->bar()->naturalWidth() + 12)), 68);
    rig.screen->grab().save(picture("bar_mic_warning.png"));
    rig.screen->bar()->meter()->onLevel(0.2);
    EXPECT_FALSE(warning->isVisible());
    EXPECT_FALSE(warning->ticking()) << "hidden, it costs no frames";
}

TEST(BarScreenTest, TheModePickerTipGrowsTheWindowUntilItIsDismissed) {
    Rig rig(0, /*withTips=*/true);
    TipAnchor* anchor = rig.screen->bar()->modeTip();
    ASSERT_NE(anchor, nullptr);
    // The tip points at the display button, the first way to choose a source.
    EXPECT_EQ(anchor->child(), rig.screen->bar()->sourceButton(BarSourceMode::display));
    // The overlay appears some turns after the screen is shown, so the test waits for it before
    // asking for a size.
    ASSERT_TRUE(settle([&] { return anchor->overlay() != nullptr; }));
    drain();
    rig.screen->syncBarSizeNow();
    const double width = std::ceil(rig.screen->bar()->naturalWidth() + 12);
    // The width is unchanged and the height grows by 150, from 68 to 218, to make room for the
    // tip.
    EXPECT_EQ(rig.chrome->sizes.back(), std::make_pair(width, 218.0));
    // Theme and screen are both resized by hand, because the fake chrome only records the request.
    rig.theme->resize(static_cast<int>(width), 218);
    rig.screen->resize(static_cast<int>(width), 218);
    drain();
    rig.theme->grab().save(picture("bar_tip_active.png"));
    anchor->dismiss();
    drain();
    rig.screen->syncBarSizeNow();
    // Once the tip is gone the window must return to 68.
    EXPECT_EQ(rig.chrome->sizes.back(), std::make_pair(width, 68.0));
}
