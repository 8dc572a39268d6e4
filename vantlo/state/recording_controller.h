#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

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
#include "vantlo/state/ui_clock.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace quorvane {
class RecordingHistoryStore;
}

namespace vantlo {

class CursorCheckpointer;
class PendingProjectSaves;
class SessionMarkerStore;
class SharedCompletion;

// Asked when a permission a start needs is missing; the start ends after it.
using PermissionDeniedCallback = std::function<QCoro::Task<void>(PermissionKind)>;

// The one state machine of a recording: starts, pauses, resumes and stops the capture,
// collects the pointer and keys while it runs, and at stop writes what belongs beside
// the movie. A running capture is crash-safe through its session marker and cursor
// checkpoint, which only a clean stop removes, once the take's files are on the disk.
class RecordingController : public toolkit::StateNotifier<RecordingState> {
public:
    struct Deps {
        VantloPlatform* platform = nullptr;                        // default: the registered one
        std::shared_ptr<SessionMarkerStore> sessionMarkerStore;     // none: no markers
        std::shared_ptr<quorvane::RecordingHistoryStore> history;  // default: the application's
        std::shared_ptr<UiClock> clock;                             // default: the system's
        std::function<QDateTime()> wallClock;                       // default: the local clock
        QString documentsFolder;                                    // default: the user's Documents
        // The saves every quit path awaits: a running take is finished there as Finish
        // would finish it. None: quitting does not wait for the take.
        PendingProjectSaves* pendingSaves = nullptr;
        // Bytes free on the volume of a folder, negative when unknown; default: the system's.
        std::function<qint64(const QString&)> freeBytes;
        // Puts a finished take's files on the disk (their data and their names); fails when
        // it cannot. Default: quorvane::syncToDisk on a worker.
        std::function<QCoro::Task<void>(QStringList)> syncFiles;
    };

    // Below this a start is refused: the take would end in a full disk within seconds.
    static constexpr qint64 kMinimumFreeBytes = qint64(16) << 20;
    // How long quitting waits for a finished take's files to reach the disk; past it the
    // take's marker stays and the next start finishes what is left.
    static constexpr std::chrono::milliseconds kQuitSyncWait{5000};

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
    // For the quit path: finishes a running or starting take and waits for one being
    // saved; true once nothing of a take is left unsaved that could be saved.
    QCoro::Task<bool> finishForQuit();
    // Reaps a running capture; marker and checkpoint stay for recovery.
    void dispose();

    // A take is shown as completed once its movie and files are written; they reach the
    // disk afterwards, and only then do its marker and cursor checkpoint go. These wait for
    // that of every take finished so far: at once when nothing is pending; never fail.
    QCoro::Task<void> settled();
    // The same, giving up after `limit` on the controller's clock; true when settled.
    QCoro::Task<bool> settledWithin(std::chrono::milliseconds limit);

    // Whether a start asked now would begin a take (nothing running, starting or saving).
    bool canStart() const;
    // What keeps a take from being saved into the folder a start would use, in the
    // user's words; none when the folder exists, can be written to and has room.
    std::optional<QString> saveFolderProblem(const std::optional<QString>& configured) const;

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
    QCoro::Task<void> stopTake(std::optional<QString> failure);
    QCoro::Task<void> finishStop(std::chrono::microseconds finalDuration, std::optional<QString> failure);
    void onCaptureError(const QString& message);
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
    // Set from a start's first step until the plug-in has answered it.
    bool starting_ = false;
    // The stop in flight, for a quit that comes while a take is being saved.
    std::shared_ptr<SharedCompletion> stopping_;
    PendingProjectSaves* pendingSaves_ = nullptr;
    std::shared_ptr<const std::function<QCoro::Task<bool>()>> quitSave_;
    std::function<qint64(const QString&)> freeBytes_;
    std::function<QCoro::Task<void>(QStringList)> syncFiles_;
    // The last finished take's syncing and clean-up; each waits for the one before.
    std::shared_ptr<SharedCompletion> settling_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline const toolkit::Provider<RecordingController> recordingControllerProvider{
    "recordingControllerProvider", [](const toolkit::ProviderContainer&) {
        return std::make_shared<RecordingController>(RecordingController::Deps{});
    }};

}  // namespace vantlo
