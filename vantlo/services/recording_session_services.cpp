/*
 * Builds the recording side of start-up in stages that must come in order. scan() makes the marker
 * store and the recovery service, install() puts them into the container with a new recording
 * controller, and startWatchers() creates the router and the objects that work with it. The
 * watchers' callbacks turn events into calls on the interface. They share ownership of the
 * interface but only point at the router, which this object owns.
 */
#include "vantlo/services/recording_session_services.h"

#include <QDir>
#include <QFileInfo>

#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_watchers.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/update/required_update_gate.h"

namespace vantlo {

RecordingSessionServices::RecordingSessionServices() = default;

RecordingSessionServices::~RecordingSessionServices() {
    // Watchers first: they hold the router.
    notices_.reset();
    failures_.reset();
    longRecording_.reset();
    sleep_.reset();
    hotkeys_.reset();
    router_.reset();
}

QCoro::Task<std::vector<seam::RecoveryCandidate>> RecordingSessionServices::scan(QString supportFolder) {
    // The folder is made first because the marker file lies directly in it. The store created next
    // is also the one install() gives to the recording controller, so recovery and new takes use
    // the same markers.
    QDir().mkpath(supportFolder);
    markers_ = std::make_shared<SessionMarkerStore>(QDir(supportFolder).filePath(QStringLiteral("current_sessions.json")));
    recovery_ = std::make_shared<RecoveryService>(markers_, systemProcessRunner(), supportFolder);
    candidates_ = co_await recovery_->scan();
    std::vector<seam::RecoveryCandidate> listed;
    for (const auto& c : candidates_) {
        // Start-up gets only the id and the video's folder: /home/a/take1/video.mp4 gives
        // /home/a/take1. The full entries stay in candidates_, in the same order.
        listed.push_back(seam::RecoveryCandidate{c.marker.id(), QFileInfo(c.marker.videoPath()).path()});
    }
    co_return listed;
}

void RecordingSessionServices::install(toolkit::ProviderContainer& container, VantloPlatform& platform) {
    if (!markers_) {
        return;  // start-up ran with another scan: the defaults stay
    }
    container.override(sessionMarkerStoreProvider, markers_);
    container.override(recoveryServiceProvider, recovery_);
    // The platform and the pending saves go in as plain pointers, so both must outlive the
    // controller.
    auto controller = std::make_shared<RecordingController>(
        RecordingController::Deps{.platform = &platform,
                                  .sessionMarkerStore = markers_,
                                  .pendingSaves = &PendingProjectSaves::instance()});
    container.override(recordingControllerProvider, controller);
    // The required-update gate waits while a take runs, is paused or is being saved.
    auto busy = container.read(recordingBusyProvider);
    // Captures the busy flag and not this object, so the listener does not depend on how long this
    // object lives. Each notification sets the flag anew: paused gives true, a status outside the
    // three gives false.
    controller->addListener([busy](const RecordingController::StatePtr& state) {
        const RecordingStatus status = state->status();
        busy->set(status == RecordingStatus::recording || status == RecordingStatus::paused ||
                  status == RecordingStatus::processing);
    });
}

void RecordingSessionServices::startWatchers(std::shared_ptr<toolkit::ProviderContainer> container,
                                             VantloPlatform& platform, std::shared_ptr<RecordingInterface> interface) {
    // The router comes first because the hotkeys and the sleep observer are given a reference to
    // it.
    router_ = RecordingActionRouter::forInterface(container, interface);
    hotkeys_ = std::make_unique<HotkeyController>(platform, *router_, [interface] {
        return interface ? interface->currentView() : ViewContext();
    });
    // The actions below carry this plain pointer, so they must not run once router_ is reset.
    RecordingActionRouter* router = router_.get();
    const std::function<void()> pauseOrResume = [router] {
        startUnawaited(router->pauseOrResume(), loggingErrorSink());
    };
    const std::function<void()> stop = [router] { startUnawaited(router->stop(), loggingErrorSink()); };
    sleep_ = std::make_unique<SleepObserver>(platform, *router_, container, [interface, pauseOrResume, stop] {
        if (interface) interface->showWake(pauseOrResume, stop);
    });
    longRecording_ = std::make_unique<LongRecordingWatcher>(
        container, [interface, pauseOrResume, stop](ThresholdAction action) {
            if (interface) interface->showThreshold(action, pauseOrResume, stop);
        });
    RecordingFailureAlerts::Show show;
    // Without an interface `show` stays an empty function, so the null test is made here once and
    // not inside the callback.
    if (interface) {
        show = [interface](const QString& message) { interface->showError(message); };
    }
    failures_ = std::make_unique<RecordingFailureAlerts>(container, std::move(show));
    // The text arrives as UTF-8 and is converted before it is shown; errors of the stream itself
    // are dropped.
    notices_ = platform.recordingNoticeStream().listen(
        [interface](const std::string& message) {
            if (interface) interface->showNotice(QString::fromStdString(message));
        },
        [](std::exception_ptr) {});
}

}  // namespace vantlo
