#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/look_template.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/editor_history_controller.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/rendering/camera_overlay_placement.h"
#include "vantlo/state/display_latency_probe.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/project_autosave.h"
#include "vantlo/ui/screens/playback/editor_player.h"
#include "vantlo/ui/screens/playback/frame_ticker.h"
#include "vantlo/ui/screens/playback/listener_list.h"
#include "vantlo/ui/screens/playback/playback_rules.h"
#include "vantlo/ui/screens/playback/smooth_playhead_controller.h"
#include "vantlo/ui/ui_clock.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace toolkit {
class BinaryMessenger;
}

namespace vantlo {

class AnimatedCameraBubble;
class PlaybackCanvas;
class PlayerFrameView;
struct PlaybackCanvasConfig;

// What the editor screen takes from the program; tests give fakes.
struct PlaybackScreenServices {
    EditorPlayerFactory players;
    FrameTickerFactory tickers = QtFrameTicker::factory();
    std::shared_ptr<UiClock> clock = UiClock::system();
    // The app-wide project controller.
    std::shared_ptr<quorvane::EditorProjectController> controller;
    // For "quorvane/video_sync"; none gives no latency samples.
    toolkit::BinaryMessenger* messenger = nullptr;
    PendingProjectSaves* pendingSaves = &PendingProjectSaves::instance();
    // The look a project without a file starts from: the selected look template's.
    quorvane::EditorLook seedLook = quorvane::EditorLook::defaults();
    // Makes the project store of a video path; the default writes beside the movie.
    std::function<std::shared_ptr<quorvane::EditorProjectStore>(const QString&)> stores;
    // The one warning of an open that met unreadable files, and save failures.
    std::function<void(const QString&)> warning;
    std::function<void(const QString&)> error;
    // The device frame catalogue (cached); the default reads the asset bundle.
    std::function<QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>>()> deviceFrames;
};

// The editor of one recording: opens the movie with its sidecars and project, applies the
// open-time fix-ups, plays the movie with the edit applied (cuts skipped, per-slice speed
// and muting, the camera movie in step), tracks the edited playhead and writes the project
// shortly after every edit and before the program quits.
class PlaybackScreen : public QWidget {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;
    using History = quorvane::EditorHistoryController<quorvane::EditorProjectController>;
    enum class Phase { opening, failed, open };

    PlaybackScreen(QString videoPath, PlaybackScreenServices services, QWidget* parent = nullptr);
    ~PlaybackScreen() override;

    const QString& videoPath() const { return videoPath_; }
    Phase phase() const;
    bool initialised() const { return initialised_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    // Completes when the open sequence has ended (successfully or not).
    QCoro::Task<void> opened();

    // Accessors for the editor's other parts.
    quorvane::EditorProjectController& controller() const { return *services_.controller; }
    const quorvane::EditorProjectState& project() const { return controller().state(); }
    QSizeF videoSize() const;
    EditorPlayer* player() const { return player_.get(); }
    EditorPlayer* cameraPlayer() const { return cameraPlayer_.get(); }
    SmoothPlayheadController* smoothPlayhead() const { return smooth_.get(); }
    HoverScrubController* hover() const { return hover_.get(); }
    DisplayLatencyProbe* latencyProbe() const { return latency_.get(); }
    ProjectAutosave<quorvane::EditorProjectState>* autosave() const { return autosave_.get(); }
    History* history() const { return history_.get(); }
    const std::optional<quorvane::RecordingMetadata>& metadata() const { return metadata_; }
    const quorvane::CursorRecording& cursor() const { return cursor_; }
    const quorvane::KeystrokeRecording& keystrokes() const { return keystrokes_; }
    const std::optional<quorvane::CameraSidecarMeta>& cameraMeta() const { return cameraMeta_; }
    // The files of the recording that could not be read, as the warning names them.
    const std::vector<QString>& unreadableFiles() const { return unreadable_; }
    // The warning shown for them, if any.
    const std::optional<QString>& openWarning() const { return openWarning_; }

    // The playhead in edited time, read by the timeline.
    Duration editedPlayhead() const { return editedPlayhead_; }
    std::uint64_t addEditedPlayheadListener(std::function<void()> l) { return editedPlayheadListeners_.add(std::move(l)); }
    void removeEditedPlayheadListener(std::uint64_t id) { editedPlayheadListeners_.remove(id); }
    // The smooth playhead's position, else the player's.
    Duration playheadSourcePosition() const;

    // Transport operations.
    void seekToStart();
    void seekToEnd();
    void togglePlayPause();
    void setUserPreviewRate(double rate);
    double userPreviewRate() const { return userPreviewRate_; }
    double currentClipSpeed() const { return currentClipSpeed_; }
    Duration editedToSource(Duration edited) const;
    void refreshEditedPlayhead();

    // Writes the project now; false (after an error alert) when it could not be written.
    QCoro::Task<bool> flushProject();

    // The preview area: the player's frame (or, once set, the canvas given here), a
    // spinner while opening, the error while failed. The screen owns the widget.
    void setPreviewWidget(QWidget* preview);
    QWidget* previewWidget() const;
    // The preview canvas painting the recording's look, made once the movie is open; it is
    // the preview widget unless another one was set.
    PlaybackCanvas* canvas() const;
    // The camera bubble over the frame view while the recording has a camera.
    AnimatedCameraBubble* cameraBubble() const;
    // A camera placement being dragged: (camera region index, placement).
    const std::optional<std::pair<int, quorvane::CameraPlacement>>& cameraPlacementPreview() const {
        return cameraPlacementPreview_;
    }
    std::optional<int> selectedCameraRegion() const { return selectedCameraRegion_; }

    // Whether the project controller holds this screen's project now.
    bool ownsProject() const;

    // Text of the one warning for the given unreadable files and project problem.
    static std::optional<QString> warningText(const std::vector<QString>& unreadable,
                                              const std::optional<quorvane::EditorProjectStore::LoadProblem>& problem);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> openSequence();
    QCoro::Task<void> setUpCameraPlayer();
    QCoro::Task<void> leave();
    QCoro::Task<bool> saveFixUp(const quorvane::EditorProjectState& project, const char* failureMessage);
    bool shown() const { return !disposed_; }
    void startScreen();
    void reclaimProject();
    void failOpen(const QString& message);
    void dispose();

    // Listeners of the player and the smooth playhead.
    void onSkip();
    void onSpeedTick();
    void onPlayStateTick();
    void onTrimTick();
    void onHoverTrack();
    void onCameraSync();
    void onProjectChanged();
    void applyEffectiveSpeed(double clipSpeed);
    void updateCameraBubble();
    void makeCanvas();
    PlaybackCanvasConfig canvasConfig() const;
    void syncCanvasConfig();
    void syncCanvasPlayhead();
    void updateTransport();
    void fire(QCoro::Task<> task);
    const quorvane::SourceOrderedClipList& clips() const;

    QString videoPath_;
    PlaybackScreenServices services_;
    bool started_ = false;
    bool disposed_ = false;
    bool initialised_ = false;
    std::optional<QString> loadError_;
    std::shared_ptr<class SharedCompletion> openDone_;

    std::unique_ptr<EditorPlayer> player_;
    std::unique_ptr<EditorPlayer> cameraPlayer_;
    std::optional<quorvane::RecordingMetadata> metadata_;
    std::shared_ptr<const quorvane::DeviceFrameCatalog> catalog_;
    quorvane::CursorRecording cursor_;
    quorvane::KeystrokeRecording keystrokes_;
    std::unique_ptr<SmoothPlayheadController> smooth_;
    std::unique_ptr<DisplayLatencyProbe> latency_;
    std::shared_ptr<quorvane::EditorProjectStore> store_;
    std::shared_ptr<ProjectAutosave<quorvane::EditorProjectState>> autosave_;
    std::unique_ptr<TrimController> trim_;
    std::unique_ptr<HoverScrubController> hover_;
    std::unique_ptr<History> history_;
    std::optional<quorvane::CameraSidecarMeta> cameraMeta_;
    QString cameraMoviePath_;
    std::vector<QString> unreadable_;
    std::optional<quorvane::EditorProjectStore::LoadProblem> projectProblem_;
    std::optional<QString> openWarning_;
    // False when an unreadable project file could not be kept aside: writing would lose it.
    bool projectWritable_ = true;
    quorvane::EditorProjectController::StatePtr lastProject_;

    PendingProjectSaves::Operation flushOperation_;
    Duration editedPlayhead_{0};
    ListenerList editedPlayheadListeners_;
    double userPreviewRate_ = 1.0;
    double currentClipSpeed_ = 1.0;
    int lastAppliedSlice_ = -1;
    std::optional<Duration> lastSkipTarget_;
    bool wasPlaying_ = false;
    std::optional<quorvane::SourceOrderedClipList> lastClips_;
    std::optional<std::pair<int, quorvane::CameraPlacement>> cameraPlacementPreview_;
    std::optional<int> selectedCameraRegion_;
    bool reclaiming_ = false;

    std::vector<std::uint64_t> playerListeners_;
    std::vector<std::uint64_t> frameListeners_;
    std::optional<std::uint64_t> cameraFrameListener_;
    std::vector<std::uint64_t> smoothListeners_;
    std::optional<std::uint64_t> cameraSyncListener_;
    std::optional<std::uint64_t> projectListener_;
    std::optional<std::uint64_t> historyListener_;
    std::optional<std::uint64_t> latencyListener_;

    QStackedLayout* previewStack_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* errorView_ = nullptr;
    QLabel* errorText_ = nullptr;
    PlayerFrameView* frameView_ = nullptr;
    QWidget* preview_ = nullptr;
    QPointer<AnimatedCameraBubble> bubble_;
    QPointer<PlaybackCanvas> canvas_;
    std::shared_ptr<const quorvane::CursorRecording> cursorShared_;
    QPushButton* playButton_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
