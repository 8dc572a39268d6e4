#include "vantlo/services/recording_session_services.h"

#include <QDir>
#include <QFileInfo>

#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_watchers.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/root_navigator.h"

namespace vantlo {

RecordingSessionServices::RecordingSessionServices() = default;

RecordingSessionServices::~RecordingSessionServices() {
    // Watchers first: they hold the router.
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
    container.override(recordingControllerProvider,
                       std::make_shared<RecordingController>(
                           RecordingController::Deps{.platform = &platform, .sessionMarkerStore = markers_}));
}

void RecordingSessionServices::startWatchers(std::shared_ptr<toolkit::ProviderContainer> container,
                                             VantloPlatform& platform, std::shared_ptr<seam::Permissions> permissions) {
    router_ = std::make_unique<RecordingActionRouter>(
        container, RecordingActionRouter::rootNavigatorPages(std::move(permissions)));
    hotkeys_ = std::make_unique<HotkeyController>(platform, *router_,
                                                  [] { return ViewContext(rootNavigatorKey.currentState()); });
    // Until the wake dialog and the reminder toasts exist, the alert stack says it.
    sleep_ = std::make_unique<SleepObserver>(platform, *router_, container, [] {
        if (rootNavigatorKey.currentState() != nullptr) {
            AppAlerts::info(QStringLiteral("Welcome back. Your recording was paused while the computer slept."));
        }
    });
    RecordingActionRouter* router = router_.get();
    longRecording_ = std::make_unique<LongRecordingWatcher>(container, [router](ThresholdAction action) {
        switch (action) {
            case ThresholdAction::toast30:
                AppAlerts::info(QStringLiteral("You've been recording for 30 minutes"));
                break;
            case ThresholdAction::toast60:
                AppAlerts::info(QStringLiteral("You've been recording for 60 minutes"));
                break;
            case ThresholdAction::modal90:
                AppAlerts::info(QStringLiteral("You've been recording for 90 minutes."));
                break;
            case ThresholdAction::hardStop:
                startUnawaited(router->stop(), loggingErrorSink());
                AppAlerts::info(QStringLiteral("Recording capped at 2 hours and saved"));
                break;
        }
    });
}

}  // namespace vantlo
