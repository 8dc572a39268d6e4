#pragma once

#include <QString>

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/startup_seams.h"
#include "vantlo/state/recovery_service.h"

namespace vantlo {

class HotkeyController;
class LongRecordingWatcher;
class RecordingActionRouter;
class RecordingController;
class RecordingFailureAlerts;
class RecordingInterface;
class SessionMarkerStore;
class SleepObserver;
class StreamSubscription;
class VantloPlatform;

// What start-up makes for recording: before the first frame the session markers, the
// scan for interrupted takes and the one recording controller; after it the action
// router and the hotkey, sleep and long-recording watchers.
class RecordingSessionServices {
public:
    RecordingSessionServices();
    ~RecordingSessionServices();

    // Start-up's recovery step: the takes a crash cut off, as the recovery dialog lists them.
    QCoro::Task<std::vector<seam::RecoveryCandidate>> scan(QString supportFolder);
    // The candidates of the last scan.
    const std::vector<RecoveryCandidate>& candidates() const { return candidates_; }

    // Puts the marker store, the recovery service and the controller into the container.
    void install(toolkit::ProviderContainer& container, VantloPlatform& platform);
    // After the first frame. Pages, prompts and errors go through `interface` (none: the
    // log only).
    void startWatchers(std::shared_ptr<toolkit::ProviderContainer> container, VantloPlatform& platform,
                       std::shared_ptr<RecordingInterface> interface = nullptr);

    RecordingActionRouter* router() const { return router_.get(); }

private:
    std::shared_ptr<SessionMarkerStore> markers_;
    std::shared_ptr<RecoveryService> recovery_;
    std::vector<RecoveryCandidate> candidates_;
    std::unique_ptr<RecordingActionRouter> router_;
    std::unique_ptr<HotkeyController> hotkeys_;
    std::unique_ptr<SleepObserver> sleep_;
    std::unique_ptr<LongRecordingWatcher> longRecording_;
    std::unique_ptr<RecordingFailureAlerts> failures_;
    std::unique_ptr<StreamSubscription> notices_;
};

}  // namespace vantlo
