#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/state/one_shot_timer.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"
#include "vantlo/state/permissions_snapshot.h"
#include "vantlo/state/recording_state.h"
#include "vantlo/state/video_encoder.h"
#include "vantlo/ui/ui_clock.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace quorvane {
class RecordingHistoryStore;
}

namespace vantlo {

class CursorCheckpointer;
class SessionMarkerStore;
class SharedCompletion;

// Asked when a permission a start needs is missing; the start ends after it.
using PermissionDeniedCallback = std::function<QCoro::Task<void>(PermissionKind)>;

// The one state machine of a recording: starts, pauses, resumes and stops the capture,
// collects the pointer and keys while it runs, and at stop writes what belongs beside
// the movie. A running capture is crash-safe through its session marker and cursor
// checkpoint, which only a clean stop removes.
class RecordingController : public toolkit::StateNotifier<RecordingState> {
public:
    struct Deps {
        VantloPlatform* platform = nullptr;                        // default: the registered one
        std::shared_ptr<SessionMarkerStore> sessionMarkerStore;     // none: no markers
        std::shared_ptr<quorvane::RecordingHistoryStore> history;  // default: the application's
        std::shared_ptr<UiClock> clock;                             // default: the system's
        std::function<QDateTime()> wallClock;                       // default: the local clock
        QString documentsFolder;                                    // default: the user's Documents
    };

    struct LiveStart {
        std::optional<MicrophoneConfig> microphone;
        std::optional<SystemAudioConfig> systemAudio;
        std::optional<CameraConfig> camera;
        std::optional<PermissionsSnapshot> permissions;
        std::optional<QString> saveFolder;
        PermissionDeniedCallback onPermissionDenied;
    };
    struct DeviceStart {
        std::optional<QString> saveFolder;
        std::string deviceId;
        std::optional<MicrophoneConfig> microphone;
        PermissionDeniedCallback onPermissionDenied;
        std::optional<PermissionsSnapshot> permissions;
    };

    explicit RecordingController(Deps deps);
    ~RecordingController() override;

    void selectSource(QString id, RecordingSource kind, std::optional<RegionSelection> region = std::nullopt);
    QCoro::Task<void> startRecording(LiveStart start);
    QCoro::Task<void> startDeviceRecording(DeviceStart start);
    QCoro::Task<void> pauseRecording();
    QCoro::Task<void> resumeRecording();
    QCoro::Task<void> stopRecording();
    // Reaps a running capture; marker and checkpoint stay for recovery.
    void dispose();

    const VideoEncoder& encoder() const { return encoder_; }
    // The running capture's marker id and checkpoint, for tests and diagnostics.
    const std::optional<QString>& markerId() const { return markerId_; }
    const std::optional<QString>& checkpointPath() const { return checkpointPath_; }

private:
    using Clock = UiClock::TimePoint;

    QCoro::Task<void> runPause(std::shared_ptr<SharedCompletion> previous);
    QCoro::Task<void> runResume(std::shared_ptr<SharedCompletion> previous);
    QCoro::Task<void> startLive(LiveStart start);
    QCoro::Task<void> startDevice(DeviceStart start);
    QCoro::Task<void> finishStop(std::chrono::microseconds finalDuration);
    void errorPath(const QString& message);
    void listenForErrors();
    void startTimer();
    void tick();
    void cancelTimer();
    void cancelSubscriptions();
    std::chrono::microseconds elapsed() const;
    QString newMoviePath(const std::optional<QString>& saveFolder, QString* markerId);
    void set(RecordingState next) { setState(std::move(next)); }

    VantloPlatform& platform_;
    std::shared_ptr<SessionMarkerStore> markers_;
    std::shared_ptr<quorvane::RecordingHistoryStore> history_;
    std::shared_ptr<UiClock> clock_;
    std::function<QDateTime()> wallClock_;
    QString documents_;

    VideoEncoder encoder_;
    std::unique_ptr<CursorCheckpointer> checkpointer_;
    std::optional<QString> markerId_;
    std::optional<QString> checkpointPath_;
    std::optional<quorvane::CursorRecording> cursor_;
    std::optional<quorvane::KeystrokeRecording> keys_;
    std::unique_ptr<StreamSubscription> cursorSub_;
    std::unique_ptr<StreamSubscription> keySub_;
    std::unique_ptr<StreamSubscription> errorSub_;
    std::optional<CameraConfig> camera_;
    std::unique_ptr<quorvane::OneShotTimer> timer_;
    std::optional<Clock> startInstant_;
    // The elapsed time when the start instant was last cleared (a pause).
    std::chrono::microseconds heldDuration_{0};
    std::shared_ptr<SharedCompletion> chain_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline const toolkit::Provider<RecordingController> recordingControllerProvider{
    "recordingControllerProvider", [](const toolkit::ProviderContainer&) {
        return std::make_shared<RecordingController>(RecordingController::Deps{});
    }};

}  // namespace vantlo
