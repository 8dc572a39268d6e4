#include "vantlo/services/recording_session_services.h"

#include <QDir>
#include <QFileInfo>

#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_watchers.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/recording/recording_prompts.h"
#include "vantlo/ui/root_navigator.h"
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
    QDir().mkpath(supportFolder);
    markers_ = std::make_shared<SessionMarkerStore>(QDir(supportFolder).filePath(QStringLiteral("current_sessions.json")));
    recovery_ = std::make_shared<RecoveryService>(markers_, systemProcessRunner(), supportFolder);
    candidates_ = co_await recovery_->scan();
    std::vector<seam::RecoveryCandidate> listed;
    for (const auto& c : candidates_) {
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
    auto controller = std::make_shared<RecordingController>(
        RecordingController::Deps{.platform = &platform,
                                  .sessionMarkerStore = markers_,
                                  .pendingSaves = &PendingProjectSaves::instance()});
    container.override(recordingControllerProvider, controller);
    // The required-update gate waits while a take runs, is paused or is being saved.
    auto busy = container.read(recordingBusyProvider);
    controller->addListener([busy](const RecordingController::StatePtr& state) {
        const RecordingStatus status = state->status();
        busy->set(status == RecordingStatus::recording || status == RecordingStatus::paused ||
                  status == RecordingStatus::processing);
    });
}

void RecordingSessionServices::startWatchers(std::shared_ptr<toolkit::ProviderContainer> container,
                                             VantloPlatform& platform, std::shared_ptr<seam::Permissions> permissions) {
    router_ = std::make_unique<RecordingActionRouter>(
        container, RecordingActionRouter::rootNavigatorPages(std::move(permissions)));
    hotkeys_ = std::make_unique<HotkeyController>(platform, *router_,
                                                  [] { return ViewContext(rootNavigatorKey.currentState()); });
    RecordingActionRouter* router = router_.get();
    RecordingPrompts prompts{
        .pauseOrResume = [router] { startUnawaited(router->pauseOrResume(), loggingErrorSink()); },
        .stop = [router] { startUnawaited(router->stop(), loggingErrorSink()); },
        .clock = nullptr,
    };
    sleep_ = std::make_unique<SleepObserver>(platform, *router_, container, [prompts] { prompts.showWake(); });
    longRecording_ = std::make_unique<LongRecordingWatcher>(
        container, [prompts](ThresholdAction action) { prompts.onThreshold(action); });
    failures_ = std::make_unique<RecordingFailureAlerts>(container);
    notices_ = platform.recordingNoticeStream().listen(
        [prompts](const std::string& message) { prompts.showNotice(QString::fromStdString(message)); },
        [](std::exception_ptr) {});
}

}  // namespace vantlo
