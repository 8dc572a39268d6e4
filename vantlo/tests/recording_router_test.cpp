/*
 * Checks how requests from the bar, hotkeys, system sleep and long takes end in a start, pause or
 * stop of the recording. Rig joins real controllers to a fake platform, clock and window chrome
 * through a provider container, and the router works from that container. A start has to get
 * through the required-update check, the permission checks and any countdown before the platform
 * is asked to record; the watchers react to platform events or elapsed time and call back or go
 * through the router. Tests read the controller's status and the platform's call log, run tasks to
 * their end with runTask(), and use settle() where a step finishes later.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "test_support/test_support.h"
#include "vantlo/state/countdown_controller.h"
#include "vantlo/state/permissions_controller.h"
#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/state/recording_watchers.h"
#include "vantlo/update/required_update_gate.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/tests/fake_capture_platform.h"
#include "vantlo/tests/fake_window_chrome.h"
#include "vantlo/tests/fake_ui_clock.h"

using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::runTask;
using toolkit::EncodableMap;
using vantlo::testing::FakeCapturePlatform;
using vantlo::testing::FakeUiClock;
using vantlo::testing::drain;
using vantlo::testing::settle;

namespace {

// An already finished task, for a permission page that closes as soon as it opens.
QCoro::Task<void> done() { co_return; }

// The plug-in with permission answers the test sets.
class Platform : public FakeCapturePlatform {
public:
    // The first pair is what a status query reports, the second what a request returns. With the
    // defaults a capture starts without questions, and a test that withdraws a permission gets a
    // refusal unless it sets another answer.
    PermissionStatus screen = PermissionStatus::granted;
    PermissionStatus camera = PermissionStatus::granted;
    PermissionStatus screenAnswer = PermissionStatus::denied;
    PermissionStatus cameraAnswer = PermissionStatus::denied;

    QCoro::Task<PermissionStatus> getScreenRecordingPermission() override { co_return screen; }
    // Microphone and accessibility are fixed at unsupported, so screen and camera are the two
    // permissions a test can vary.
    QCoro::Task<PermissionStatus> getMicrophonePermission() override { co_return PermissionStatus::unsupported; }
    QCoro::Task<PermissionStatus> getAccessibilityPermission() override { co_return PermissionStatus::unsupported; }
    QCoro::Task<PermissionStatus> getCameraPermission() override { co_return camera; }
    QCoro::Task<PermissionStatus> requestScreenRecordingPermission() override {
        // Requests are logged and status queries are not, so the log shows when the user would
        // have been asked. The answer is not copied to screen: a later query still reports the old
        // status.
        calls.push_back("requestScreen");
        co_return screenAnswer;
    }
    QCoro::Task<PermissionStatus> requestCameraPermission() override {
        calls.push_back("requestCamera");
        co_return cameraAnswer;
    }
};

using Chrome = vantlo::testing::ModeLoggingChrome;

// Members are destroyed in reverse order, so the router goes before the container and the
// controllers, and those go before the platform, whose address the controller keeps.
struct Rig {
    QTemporaryDir dir;
    Platform platform;
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    std::shared_ptr<Chrome> chrome = std::make_shared<Chrome>();
    std::shared_ptr<toolkit::ProviderContainer> container = std::make_shared<toolkit::ProviderContainer>();
    std::shared_ptr<RecordingController> controller;
    std::shared_ptr<PermissionsController> permissions;
    std::shared_ptr<RecordingSettingsController> settings;
    std::vector<std::pair<PermissionKind, ScreenRecordingPermissionPurpose>> pages;
    // The window mode at the moment a page opens, kept apart because the mode changes back once
    // the page is done.
    std::vector<WindowMode> modesAtPage;
    std::unique_ptr<RecordingActionRouter> router;
    QWidget view;
    // Wall time in milliseconds. Advancing the fake clock does not move it; a test changes it by
    // hand.
    qint64 wallMs = 1'765'000'000'000;

    // countdown is in seconds, and 0 starts the capture without one.
    explicit Rig(int countdown = 0) {
        // Copied into the settings factory below, which is still called after this constructor has
        // returned.
        const QString prefs = dir.filePath("prefs.ini");
        // The dependencies hold the platform's address and a lambda over this, so a Rig has to
        // stay where it was built.
        controller = std::make_shared<RecordingController>(RecordingController::Deps{
            .platform = &platform,
            .sessionMarkerStore = std::make_shared<SessionMarkerStore>(dir.filePath("current_sessions.json")),
            .history = std::make_shared<quorvane::RecordingHistoryStore>(
                [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }),
            .clock = clock,
            .wallClock = [this] { return QDateTime::fromMSecsSinceEpoch(wallMs); },
            .documentsFolder = dir.path(),
        });
        // The snapshot begins as all unsupported, whatever the platform's fields say, until
        // refreshAll() is called.
        permissions = std::make_shared<PermissionsController>(platform, PermissionsSnapshot::allUnsupported());
        // No store is passed, so these tests write no settings file.
        settings = std::make_shared<RecordingSettingsController>(
            app::RecordingSettings(countdown, std::nullopt, std::nullopt, std::nullopt), nullptr);
        container->override(recordingControllerProvider, controller);
        container->override(permissionsControllerProvider, permissions);
        container->override(recordingSettingsControllerProvider, settings);
        container->override(countdownControllerProvider, std::make_shared<CountdownController>(clock));
        container->override(windowChromeProvider, std::shared_ptr<WindowChrome>(chrome));
        router = std::make_unique<RecordingActionRouter>(
            container, [this](ViewContext, PermissionKind kind, ScreenRecordingPermissionPurpose purpose) {
                // Stands in for the permission page: it notes what was asked for and in which
                // window mode, then finishes at once, so the router carries on without a user.
                pages.emplace_back(kind, purpose);
                modesAtPage.push_back(container->read(windowModeControllerProvider)->state());
                return done();
            });
    }
    // Disposes the controller while the platform and the folder it works with still exist.
    ~Rig() { controller->dispose(); }

    RecordingStatus status() const { return controller->state().status(); }
    CountdownController& countdown() { return *container->read(countdownControllerProvider); }
    ViewContext context() { return ViewContext(&view); }
};

}  // namespace

TEST(RecordingRouterTest, CountdownShowsEachSecondThenStartsAndCancelStopsIt) {
    Rig rig(3);
    rig.controller->selectSource("0", RecordingSource::screen);
    std::vector<CountdownState> seen;
    // Registered before the start, so that the first state, with the full 3 seconds, is caught
    // too.
    rig.countdown().addListener([&](const auto& s) { seen.push_back(*s); });
    // start() finishes while the countdown is still running: the clock has not moved yet, and the
    // capture begins later from the last tick.
    runTask(rig.router->start(rig.context()));
    EXPECT_EQ(rig.status(), RecordingStatus::idle);
    rig.clock->advance(2999ms);
    EXPECT_EQ(rig.status(), RecordingStatus::idle);
    rig.clock->advance(1ms);
    // The last tick only sets the capture going, so the test waits for the status instead of
    // reading it straight away.
    EXPECT_TRUE(settle([&] { return rig.status() == RecordingStatus::recording; }));
    // Four states for three seconds: 3 at once, then one per tick, with the last one inactive at
    // 0.
    EXPECT_EQ(seen, (std::vector<CountdownState>{{3, true}, {2, true}, {1, true}, {0, false}}));

    // A second start during a countdown does not stack; a stop during it only cancels.
    Rig cancelled(3);
    cancelled.controller->selectSource("0", RecordingSource::screen);
    runTask(cancelled.router->start(cancelled.context()));
    runTask(cancelled.router->start(cancelled.context()));
    cancelled.clock->advance(1s);
    runTask(cancelled.router->stop());
    EXPECT_FALSE(cancelled.countdown().state().active);
    // Two seconds of the countdown were left; ten would end it, and a second one stacked on it as
    // well.
    cancelled.clock->advance(10s);
    drain();
    EXPECT_EQ(cancelled.status(), RecordingStatus::idle);
    // The cancelled countdown reached the platform with neither a start nor a stop, as there was
    // no capture to end.
    EXPECT_EQ(cancelled.platform.count("startLiveRecording"), 0);
    EXPECT_EQ(cancelled.platform.count("stopLiveRecording"), 0);

    // Countdown 0: the capture starts during start.
    Rig now(0);
    now.controller->selectSource("0", RecordingSource::screen);
    runTask(now.router->start(now.context()));
    // No settle() here: the capture is already running when start() finishes.
    EXPECT_EQ(now.status(), RecordingStatus::recording);
    EXPECT_FALSE(now.countdown().state().active);
}

TEST(RecordingRouterTest, RequiredUpdateBlocksAtStartAndWhenTheCountdownEnds) {
    Rig rig(3);
    rig.controller->selectSource("0", RecordingSource::screen);
    // An empty value means that no update is required.
    auto updates = std::make_shared<RequiredUpdateState>(std::nullopt);
    // The override comes after the router was built but before the first start, when the check
    // takes place.
    rig.container->override(requiredUpdateProvider, updates);
    runTask(rig.router->start(rig.context()));
    rig.clock->advance(1s);
    // Arrives one second into the countdown of three. The start was let through before, so the
    // refusal has to come from a second check when the countdown ends.
    updates->set(RequiredUpdate{.version = 200, .shortVersion = "2.0"});
    rig.clock->advance(5s);
    drain();
    EXPECT_EQ(rig.status(), RecordingStatus::idle);
    runTask(rig.router->start(rig.context()));
    // With the update known beforehand, the start is refused before a countdown begins.
    EXPECT_FALSE(rig.countdown().state().active);
}

TEST(RecordingRouterTest, PermissionChecksAskOnceAndShowThePageInPanelMode) {
    struct Case {
        const char* name;
        RecordingSource kind;
        PermissionStatus screen, camera;
        // The requests expected in the log, in order, then the page expected to open, if one is.
        std::vector<std::string> asked;
        std::optional<PermissionKind> page;
        bool started;
    };
    // Unsupported is no obstacle: the capture starts without a question. A denied screen is still
    // asked for once before the page opens, while a denied camera leads straight to the page and
    // an undetermined one is asked for first. A device take depends on the camera alone, as the
    // third row shows: its screen is denied, yet no screen request is made.
    const std::vector<Case> cases{
        {"screen unsupported", RecordingSource::screen, PermissionStatus::unsupported, PermissionStatus::denied, {},
         std::nullopt, true},
        {"screen denied", RecordingSource::screen, PermissionStatus::denied, PermissionStatus::granted,
         {"requestScreen"}, PermissionKind::screenRecording, false},
        {"device camera not determined", RecordingSource::device, PermissionStatus::denied,
         PermissionStatus::notDetermined, {"requestCamera"}, PermissionKind::camera, false},
        {"device camera denied", RecordingSource::device, PermissionStatus::granted, PermissionStatus::denied, {},
         PermissionKind::camera, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Rig per case, so the call log, the pages and the window modes start empty.
        Rig rig;
        rig.platform.screen = c.screen;
        rig.platform.camera = c.camera;
        // Brings the controller's snapshot, which began as all unsupported, in line with the two
        // fields just set.
        runTask(rig.permissions->refreshAll());
        rig.controller->selectSource("dev", c.kind);
        runTask(rig.router->start(rig.context()));
        std::vector<std::string> asked;
        for (const auto& call : rig.platform.calls) {
            // rfind() with position 0 can match at the start alone, which makes this a prefix
            // test; it drops the other platform calls from the log.
            if (call.rfind("request", 0) == 0) asked.push_back(call);
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(rig.status() == RecordingStatus::recording, c.started);
        if (c.page) {
            ASSERT_EQ(rig.pages.size(), 1u);
            EXPECT_EQ(rig.pages[0].first, *c.page);
            // Holds for the camera pages too: a start passes the screen-capture purpose whichever
            // kind of page it opens.
            EXPECT_EQ(rig.pages[0].second, ScreenRecordingPermissionPurpose::screenCapture);
            EXPECT_EQ(rig.modesAtPage[0], WindowMode::panel);
            // The window grows to a panel for the page and returns to the bar after it, once each.
            EXPECT_EQ(rig.chrome->modes, (std::vector<WindowMode>{WindowMode::panel, WindowMode::bar}));
        } else {
            EXPECT_TRUE(rig.pages.empty());
        }
    }
    // A granted answer lets the start through; the system-audio check names its purpose.
    Rig rig;
    rig.platform.screen = PermissionStatus::denied;
    rig.platform.screenAnswer = PermissionStatus::granted;
    EXPECT_TRUE(runTask(rig.router->ensureScreenRecording(rig.context())));
    rig.platform.screenAnswer = PermissionStatus::denied;
    // The earlier grant did not change the platform's own status, which is still denied, so this
    // check asks again and is refused this time.
    EXPECT_FALSE(runTask(rig.router->ensureSystemAudioPermission(rig.context())));
    // The single page comes from the refused system-audio check; the granted one before it opened
    // none.
    ASSERT_EQ(rig.pages.size(), 1u);
    EXPECT_EQ(rig.pages[0].second, ScreenRecordingPermissionPurpose::systemAudio);
    // An unmounted context gets no page.
    EXPECT_FALSE(runTask(rig.router->ensureScreenRecording(ViewContext())));
    // Refused as before, but the number of pages has not grown.
    EXPECT_EQ(rig.pages.size(), 1u);
}

TEST(RecordingRouterTest, StartDuringACaptureChangesNothingAndPauseToggles) {
    Rig rig;
    rig.controller->selectSource("0", RecordingSource::screen);
    runTask(rig.router->start(rig.context()));
    // The second start is ignored while the first capture runs: one platform call in all.
    runTask(rig.router->start(rig.context()));
    EXPECT_EQ(rig.platform.count("startLiveRecording"), 1);
    runTask(rig.router->pauseOrResume());
    EXPECT_EQ(rig.status(), RecordingStatus::paused);
    runTask(rig.router->pauseOrResume());
    EXPECT_EQ(rig.status(), RecordingStatus::recording);
    runTask(rig.router->stop());
    EXPECT_EQ(rig.status(), RecordingStatus::completed);
    // Nothing to stop or toggle: nothing happens.
    const auto calls = rig.platform.calls.size();
    runTask(rig.router->stop());
    runTask(rig.router->pauseOrResume());
    // Comparing the size of the whole log covers every logged platform call, not just start and
    // stop.
    EXPECT_EQ(rig.platform.calls.size(), calls);
}

TEST(RecordingWatchersTest, HotkeysReachTheRouter) {
    Rig rig;
    rig.controller->selectSource("0", RecordingSource::screen);
    std::vector<QString> warnings;
    // The listener is global and writes to a local vector, so it is removed again before the test
    // ends.
    quorvane::AppLogger::setListenerForTesting([&](const quorvane::LogEvent& e) {
        if (e.level == quorvane::LogLevel::warning) warnings.push_back(e.message);
    });
    bool mounted = false;
    // The context is fetched through a callback at the time of a key press, so flipping mounted
    // takes effect without building the controller again.
    HotkeyController hotkeys(rig.platform, *rig.router,
                             [&]() { return mounted ? rig.context() : ViewContext(); });
    EXPECT_EQ(rig.platform.count("registerRecordingHotkeys"), 1);
    rig.platform.hotkeys.add(EncodableMap{{"action", "start"}});
    drain();
    EXPECT_EQ(rig.status(), RecordingStatus::idle);  // no navigator context
    mounted = true;
    rig.platform.hotkeys.add(EncodableMap{{"action", "start"}});
    EXPECT_TRUE(settle([&] { return rig.status() == RecordingStatus::recording; }));
    rig.platform.hotkeys.add(EncodableMap{{"action", "pauseToggle"}});
    EXPECT_TRUE(settle([&] { return rig.status() == RecordingStatus::paused; }));
    // An unknown action and a conflict report come before the stop, and neither may keep it from
    // getting through. The conflict is logged as a warning with its id.
    rig.platform.hotkeys.add(EncodableMap{{"action", "other"}});
    rig.platform.hotkeys.add(EncodableMap{{"event", "conflict"}, {"id", 3}});
    rig.platform.hotkeys.add(EncodableMap{{"action", "stop"}});
    EXPECT_TRUE(settle([&] { return rig.status() == RecordingStatus::completed; }));
    quorvane::AppLogger::setListenerForTesting({});
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), QString("Hotkey conflict on id 3")), warnings.end());
    // Disposing gives the keys back to the platform and drops the listener, so later events go
    // nowhere.
    runTask(hotkeys.dispose());
    EXPECT_EQ(rig.platform.calls.back(), "unregisterRecordingHotkeys");
    EXPECT_FALSE(rig.platform.hotkeys.hasListener());

    // A failed registration listens to nothing.
    Rig silent;
    // Set before the controller is built, because the registration happens in its constructor.
    silent.platform.failRegister = true;
    HotkeyController none(silent.platform, *silent.router, [&]() { return silent.context(); });
    EXPECT_FALSE(silent.platform.hotkeys.hasListener());
}

TEST(RecordingWatchersTest, SleepPausesOnlyARunningTakeAndWakesOnce) {
    Rig rig;
    rig.controller->selectSource("0", RecordingSource::screen);
    int wakes = 0;
    // The observer is started on the platform by the constructor.
    SleepObserver sleep(rig.platform, *rig.router, rig.container, [&] { ++wakes; });
    EXPECT_EQ(rig.platform.count("startSleepObserver"), 1);
    runTask(rig.router->start(rig.context()));

    // Paused by the user: sleep leaves it alone and no dialog follows.
    runTask(rig.router->pauseOrResume());
    rig.platform.sleep.add(EncodableMap{{"event", "willSleep"}});
    rig.platform.sleep.add(EncodableMap{{"event", "didWake"}});
    // Waking raises the dialog just for a take that sleep itself paused, and this one was paused
    // already.
    EXPECT_EQ(wakes, 0);
    runTask(rig.router->pauseOrResume());

    rig.platform.sleep.add(EncodableMap{{"event", "willSleep"}});
    // The pause takes effect later than the event, so the test waits for it before it sends the
    // wake.
    EXPECT_TRUE(settle([&] { return rig.status() == RecordingStatus::paused; }));
    rig.platform.sleep.add(EncodableMap{{"event", "didWake"}});
    EXPECT_EQ(wakes, 1);
    runTask(rig.router->pauseOrResume());  // "Resume" in the wake dialog
    // Resuming clears the mark left by sleep, which is why the next didWake shows no second
    // dialog.
    EXPECT_FALSE(sleep.pausedBySleep());
    rig.platform.sleep.add(EncodableMap{{"event", "didWake"}});
    EXPECT_EQ(wakes, 1);
}

TEST(RecordingWatchersTest, LongRecordingThresholdsFireOncePerTake) {
    Rig rig;
    rig.controller->selectSource("0", RecordingSource::screen);
    std::vector<ThresholdAction> fired;
    LongRecordingWatcher watcher(rig.container, [&](ThresholdAction a) {
        fired.push_back(a);
        if (a == ThresholdAction::hardStop) {
            // The callback is a plain function and cannot wait for the stop, so the task is left
            // to run by itself and its errors go to the log.
            startUnawaited(rig.router->stop(), loggingErrorSink());
        }
    });
    runTask(rig.router->start(rig.context()));
    rig.clock->advance(1799s);
    runTask(rig.router->pauseOrResume());  // paused at 29:59
    // Ten minutes of pause must not count. If they did, the take would stand at 39:59 and the
    // 30-minute reminder would have fired.
    rig.clock->advance(600s);
    EXPECT_TRUE(fired.empty());
    runTask(rig.router->pauseOrResume());
    // 1799 s + 1 s of recording makes exactly 30 minutes.
    rig.clock->advance(1s);
    EXPECT_EQ(fired, std::vector<ThresholdAction>{ThresholdAction::toast30});
    // 1800 s + 5401 s = 7201 s, one second past two hours. A single advance crosses the 60-minute,
    // 90-minute and two-hour marks, and each still fires once and in order.
    rig.clock->advance(5401s);
    EXPECT_TRUE(settle([&] { return rig.status() == RecordingStatus::completed; }));
    EXPECT_EQ(fired, (std::vector<ThresholdAction>{ThresholdAction::toast30, ThresholdAction::toast60,
                                                   ThresholdAction::modal90, ThresholdAction::hardStop}));
    EXPECT_EQ(rig.status(), RecordingStatus::completed);

    // A new take fires again at its own 30 minutes.
    fired.clear();
    // The wall clock stands still unless it is moved by hand; without this line both takes would
    // start at the same wall time.
    rig.wallMs += 1000;
    runTask(rig.router->start(rig.context()));
    // Counted from the new take: the two hours of the first one are not carried over.
    rig.clock->advance(1800s);
    EXPECT_EQ(fired, std::vector<ThresholdAction>{ThresholdAction::toast30});
}
