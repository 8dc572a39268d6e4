/*
 * Wires the real controller, countdown, router and failure alerts to a fake plug-in, clock and
 * window chrome inside a temporary directory. Tests steer it by changing public fields: the
 * controller reads freeBytes and wallMs through callbacks, so a new value counts from the next
 * read. Failure alerts land in the rig's list, while the router's messages go to the app-wide one.
 * Members are declared so that what others point to is destroyed after them.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "quorvane_engine/state/recording_history_store.h"
#include "test_support/test_support.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/countdown_controller.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/permissions_controller.h"
#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/state/recording_watchers.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/tests/fake_capture_platform.h"
#include "vantlo/tests/fake_window_chrome.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/app_alerts.h"

namespace vantlo::testing {

// The capture plug-in with every permission granted.
class GrantingCapturePlatform : public FakeCapturePlatform {
public:
    // Only screen recording answers granted; the other three answer unsupported.
    QCoro::Task<PermissionStatus> getScreenRecordingPermission() override { co_return PermissionStatus::granted; }
    QCoro::Task<PermissionStatus> getMicrophonePermission() override { co_return PermissionStatus::unsupported; }
    QCoro::Task<PermissionStatus> getAccessibilityPermission() override { co_return PermissionStatus::unsupported; }
    QCoro::Task<PermissionStatus> getCameraPermission() override { co_return PermissionStatus::unsupported; }
};

using RecordingChrome = ModeLoggingChrome;

struct RecordingFlowOptions {
    int countdown = 0;
    // A path given here is used as it is and not created, which lets a test name a folder that
    // does not exist.
    QString documents;  // default: <dir>/Documents, made
};

// A take's whole path as the program wires it, on the fake plug-in and a clock the test
// moves: controller (with the quit path's saves), countdown, router, hotkeys and the
// failure alerts, which the test collects instead of showing.
struct RecordingFlowRig {
    // First member, so it is destroyed last and the files stay in place while the rest shuts down.
    QTemporaryDir dir;
    // Before the container, which keeps the controller that is listed here.
    PendingProjectSaves quitSaves;
    // The controller gets this as a raw pointer and the permissions controller as a reference, so
    // the rig has to keep it alive beyond both.
    std::shared_ptr<GrantingCapturePlatform> platform = std::make_shared<GrantingCapturePlatform>();
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    std::shared_ptr<RecordingChrome> chrome = std::make_shared<RecordingChrome>();
    std::shared_ptr<toolkit::ProviderContainer> container = std::make_shared<toolkit::ProviderContainer>();
    std::shared_ptr<quorvane::RecordingHistoryStore> history;
    std::shared_ptr<SessionMarkerStore> markers;
    // 50 GiB. The shift is done in qint64 because the result, 53687091200, does not fit in an int.
    qint64 freeBytes = qint64(50) << 30;
    std::shared_ptr<RecordingController> controller;
    std::unique_ptr<RecordingActionRouter> router;
    std::unique_ptr<RecordingFailureAlerts> failureAlerts;
    std::vector<QString> alerts;
    // Changes only when a test changes it; the fake clock does not move it.
    qint64 wallMs = 1'765'000'000'000;

    using Options = RecordingFlowOptions;

    // The overrides have to be in the container before the router and the failure alerts are built
    // on it. Several callbacks capture this, so the rig must stay at the address where it was
    // built.
    explicit RecordingFlowRig(Options options = {}) {
        const QString prefs = dir.filePath("prefs.ini");
        // Each call opens a new QSettings on the same file. The path is captured by value because
        // the store keeps the callback after this constructor ends.
        history = std::make_shared<quorvane::RecordingHistoryStore>(
            [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); });
        markers = std::make_shared<SessionMarkerStore>(dir.filePath("current_sessions.json"));
        const QString documents = options.documents.isEmpty() ? dir.filePath("Documents") : options.documents;
        if (options.documents.isEmpty()) {
            QDir().mkpath(documents);
        }
        controller = std::make_shared<RecordingController>(RecordingController::Deps{
            .platform = platform.get(),
            .sessionMarkerStore = markers,
            .history = history,
            .clock = clock,
            .wallClock = [this] { return QDateTime::fromMSecsSinceEpoch(wallMs); },
            .documentsFolder = documents,
            .pendingSaves = &quitSaves,
            .freeBytes = [this](const QString&) { return freeBytes; },
        });
        container->override(recordingControllerProvider, controller);
        container->override(permissionsControllerProvider,
                            std::make_shared<PermissionsController>(*platform, PermissionsSnapshot::allUnsupported()));
        container->override(recordingSettingsControllerProvider,
                            std::make_shared<RecordingSettingsController>(
                                app::RecordingSettings(options.countdown, std::nullopt, std::nullopt, std::nullopt),
                                nullptr));
        // Shares the controller's clock, so one advance moves both the countdown and the take.
        container->override(countdownControllerProvider, std::make_shared<CountdownController>(clock));
        container->override(windowChromeProvider, std::shared_ptr<WindowChrome>(chrome));
        // The permission callback returns at once, so no dialog can hold up a test.
        router = std::make_unique<RecordingActionRouter>(
            container,
            [](ViewContext, PermissionKind, ScreenRecordingPermissionPurpose) -> QCoro::Task<void> { co_return; },
            [](const QString& message) { AppAlerts::error(message); });
        failureAlerts =
            std::make_unique<RecordingFailureAlerts>(container, [this](const QString& m) { alerts.push_back(m); });
    }
    // The alert watcher goes first because its callback writes to alerts, which is declared later
    // and would otherwise be destroyed before it. The controller is disposed last, when neither
    // the watcher nor the router is left to use it.
    ~RecordingFlowRig() {
        failureAlerts.reset();
        router.reset();
        controller->dispose();
    }

    RecordingStatus status() const { return controller->state().status(); }
    CountdownController& countdown() { return *container->read(countdownControllerProvider); }
    std::shared_ptr<WindowModeController> modes() { return container->read(windowModeControllerProvider); }
    // Uses wallMs as it is at the call, giving recording_1765000000000.mp4 at first, so ask before
    // moving the time on. The folder is the default one even when the options name another.
    QString movie() const { return dir.filePath("Documents/recording_%1.mp4").arg(wallMs); }
    std::vector<SessionMarker> loadMarkers() { return quorvane::testing::runTask(markers->load()); }
    std::size_t historySize() { return quorvane::testing::runTask(history->load()).size(); }
    // Starts a take on the first display without a countdown, as the bar's button does.
    void startScreen() {
        // Calls the controller directly, so the router's checks do not run. It returns once the
        // start is over, refused or not, and so cannot be used with a start gate that is still
        // shut.
        controller->selectSource("HDMI-1", RecordingSource::screen);
        quorvane::testing::runTask(controller->startRecording({}));
    }
};

}  // namespace vantlo::testing
