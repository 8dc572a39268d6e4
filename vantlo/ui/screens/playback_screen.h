#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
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
#include "vantlo/state/listener_list.h"
#include "vantlo/ui/screens/playback/playback_rules.h"
#include "vantlo/ui/screens/playback/smooth_playhead_controller.h"
#include "vantlo/ui/widgets/timeline/timeline_waveform.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "vantlo/ui/screens/editor/editor_commands.h"
#include "vantlo/ui/screens/editor/editor_music_preview.h"
#include "vantlo/ui/screens/editor/editor_rules.h"
#include "vantlo/ui/screens/editor/placement_geometry.h"
#include "vantlo/state/ui_clock.h"
#include "toolkit/state_notifier.h"

class QLabel;
class QKeyEvent;
class QPushButton;
class QStackedLayout;

namespace toolkit {
class BinaryMessenger;
class ProviderContainer;
}

namespace quorvane {
class FileCurveLibrary;
class OneShotTimer;
}

namespace vantlo {

class AnimatedCameraBubble;
class EditorTimeline;
class InspectorPanel;
struct InspectorPanelArgs;
struct ZoomPlacementGeometry;
class PlaybackCanvas;
class PlayerFrameView;
struct PlaybackCanvasConfig;
namespace editor {
class AspectRatioPicker;
class CanvasToolbar;
class EditorIconButton;
class EditorKeyHandler;
class EditorTopBar;
class PreviewExitButton;
class TransportBar;
enum class ViewMenuAction;
}  // namespace editor

// The playhead in edited time, as the timeline watches it.
class EditedPlayheadNotifier : public toolkit::StateNotifier<std::chrono::microseconds> {
public:
    EditedPlayheadNotifier() : StateNotifier(std::chrono::microseconds(0)) {}
    void set(std::chrono::microseconds t) {
        if (t != state()) setState(std::make_shared<const std::chrono::microseconds>(t));
    }
};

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
    // The app-wide container: snapping preference, the editor's data providers, the timeline.
    std::shared_ptr<toolkit::ProviderContainer> container;
    // Flows started from the editor that live elsewhere; see EditorActions.
    editor::EditorActions actions;
    // Whether the key handler may act now; the default asks whether the editor's window is
    // the active one and no modal dialog or pop-up is open.
    std::function<bool(const QWidget& screen)> keysActive;
    // Info and success alerts (breathing room, palette results).
    std::function<void(const QString&)> info;
    std::function<void(const QString&)> success;
    // Makes the live music preview; none: the editor plays the movie's own sound only.
    editor::EditorMusicPreviewFactory musicPreviews;
    // The movie's audio streams; none: ffprobe when the program's container is given,
    // else the streams stay unknown.
    std::function<QCoro::Task<std::vector<quorvane::AudioStreamInfo>>(const QString& videoPath)> probeAudio;
};

// The editor of one recording: opens the movie with its sidecars and project, applies the
// open-time fix-ups, plays the movie with the edit applied (cuts skipped, per-slice speed
// and muting, the camera movie in step), tracks the edited playhead and writes the project
// shortly after every edit and before the program quits.
// Its parts, one job each: playback_screen.cpp (its life, the project's ownership and
// saving) and editor/playback_screen_*.cpp (open, playback, preview, layout, timeline,
// edits, inspector, keys); the pieces with narrow interfaces sit in editor/ with headers
// of their own.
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

    // View state kept beside the project (never saved).
    const editor::EditorViewState& viewState() const { return view_; }
    std::optional<int> selectedZoom() const { return view_.selectedZoom; }
    std::optional<int> selectedSlice() const { return view_.selectedSlice; }
    bool musicSelected() const { return view_.musicSelected; }
    editor::InspectorTabId inspectorTab() const { return view_.inspectorTab; }
    bool cutMode() const { return view_.cutMode; }
    bool playheadFlash() const { return view_.playheadFlash; }
    std::optional<Duration> snapFlashTime() const { return view_.snapFlashTime; }
    bool previewMode() const { return view_.previewMode; }
    bool sidebarVisible() const { return view_.sidebarVisible; }
    bool timelineVisible() const { return view_.timelineVisible; }
    bool exporting() const { return view_.exporting; }
    editor::EditorSelection selection() const { return editor::derivedSelection(view_); }
    // The zoom region the preview shows in place of the stored one (placement drag).
    const std::optional<quorvane::ZoomRegion>& zoomPreviewOverride() const { return zoomPreviewOverride_; }
    void setZoomPreviewOverride(std::optional<quorvane::ZoomRegion> region);
    void setSelectedZoom(std::optional<int> i);
    void setSelectedSlice(std::optional<int> i);
    void setSelectedCameraRegion(std::optional<int> i);
    void setInspectorTab(editor::InspectorTabId tab);
    void setCutMode(bool on);
    void setPreviewMode(bool on);
    void setSidebarVisible(bool visible);
    void setTimelineVisible(bool visible);
    // Raised and lowered by the export flow.
    void setExporting(bool exporting);
    void setActions(editor::EditorActions actions);
    const editor::EditorActions& actions() const { return services_.actions; }
    // Told after every change of the view state (the inspector's arguments follow it).
    std::uint64_t addViewListener(std::function<void()> l) { return viewListeners_.add(std::move(l)); }
    void removeViewListener(std::uint64_t id) { viewListeners_.remove(id); }
    EditedPlayheadNotifier& editedPlayheadNotifier() { return editedNotifier_; }

    // Editing commands (keys, buttons and the timeline's callbacks).
    // False when not initialised (the key is then left to others); refusals flash the playhead.
    bool splitAtPlayhead(bool unsnapped);
    bool navigateSlice(bool next);
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    void zoomTimelineIn();
    void zoomTimelineOut();
    void flashPlayhead();
    void flashSnap(Duration editedTime);
    void addZoomAt(Duration start, Duration end);
    void addCameraAt(Duration start, Duration end);
    void toggleKeystrokeGroup(const quorvane::KeystrokeGroup& group);
    void changeZoom(int index, const quorvane::ZoomRegion& region);
    void applyLookToAllZooms(const quorvane::ZoomLook& look);
    void revealZoomEffect(int index);
    void placementPreview(const quorvane::Rect& rect);
    void placementCommit(const quorvane::Rect& rect);
    void removeAllZooms();
    void restoreDefaultZooms();
    void tapSeek(Duration edited);
    void seekKeepSelection(Duration edited);
    // The palette's groups as they are now.
    std::vector<editor::EditorCommandGroup> commandGroups();
    void openCommandPalette();
    void applyViewMenu(editor::ViewMenuAction action);
    bool recordingHasCamera() const { return cameraMeta_.has_value() && !cameraMoviePath_.isEmpty(); }
    // The keys: the global rows (split, slice navigation) and the screen's own rows.
    bool handleGlobalKey(const QKeyEvent& event);
    bool handleScreenKey(const QKeyEvent& event);
    bool keysActive() const;

    // What the inspector takes (its panel is built from these at the program's wiring).
    bool hideCursorSupported() const;
    bool hasKeystrokeData() const { return !keystrokes_.events().empty(); }
    bool isDeviceRecording() const { return metadata_ && metadata_->isDeviceCapture(); }
    double canvasAspect() const;
    double cameraAspect() const;
    // The inspector's own callbacks (the timeline's are wired by the screen itself).
    void inspectorTabChanged(editor::InspectorTabId tab) { setInspectorTab(tab); }
    void inspectorZoomDelete(int index);
    void inspectorCameraDelete(int index);
    void inspectorSliceRemoved(int index);
    void closeInspectorContext();
    // Applies a look template; the alert names it and offers Undo.
    void applyLookTemplate(const quorvane::EditorLook& look, const QString& templateName, bool builtIn);
    quorvane::EditorLook captureLook() const;

    // Parts of the layout.
    editor::EditorTopBar* topBar() const { return topBar_; }
    editor::TransportBar* transportBar() const { return transport_; }
    editor::CanvasToolbar* canvasToolbar() const { return toolbar_; }
    editor::AspectRatioPicker* aspectPicker() const { return aspectPicker_; }
    editor::PreviewExitButton* previewExitButton() const { return exitPill_; }
    EditorTimeline* timeline() const { return timeline_; }
    InspectorPanel* inspectorPanel() const { return inspector_; }
    // The side panel's arguments as the project and the view are now.
    InspectorPanelArgs inspectorArgs();
    // Where the recording lies on the composed canvas, for the placement picker; none
    // without a video size or a selected zoom.
    std::optional<ZoomPlacementGeometry> placementGeometry() const;
    QWidget* controlsArea() const { return controls_; }
    editor::EditorIconButton* undoRowUndo() const { return rowUndo_; }
    editor::EditorIconButton* undoRowRedo() const { return rowRedo_; }
    // Whether the recording has audio streams of each role (set by the program).
    void setAudioRoles(bool microphone, bool system);
    // The movie's audio streams once probed: they name the audio roles, reach the side
    // panel and the music preview.
    void setAudioStreams(std::vector<quorvane::AudioStreamInfo> streams);
    const std::vector<quorvane::AudioStreamInfo>& audioStreams() const { return audioStreams_; }
    // The live music preview, made once the recording is open (none without a factory).
    editor::EditorMusicPreview* musicPreview() const { return musicPreview_.get(); }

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
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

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
    void onMusicSync();
    void onMusicReadyChanged(bool ready);
    void makeMusicPreview();
    void updateMusicPreview();
    void onProjectChanged();
    void applyEffectiveSpeed(double clipSpeed);
    void updateCameraBubble();
    void makeCanvas();
    PlaybackCanvasConfig canvasConfig() const;
    void syncCanvasConfig();
    void syncCanvasPlayhead();
    void updateTransport();
    void buildLayout();
    void makeTimeline();
    void rebuildTimeline();
    void refreshView();
    void viewChanged();
    void watchWaveform();
    double leftPadding() const;
    void alertIfPaddingGrew(double before);
    void showInfo(const QString& text);
    void showSuccess(const QString& text);
    void capture(const QString& event, const quorvane::Json& properties);
    Duration editedPosition() const;
    bool snappingEnabled() const;
    std::vector<Duration> clickTimes() const;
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
    editor::EditorViewState view_;
    std::optional<quorvane::ZoomRegion> zoomPreviewOverride_;
    ListenerList viewListeners_;
    EditedPlayheadNotifier editedNotifier_;
    std::unique_ptr<quorvane::OneShotTimer> playheadFlashTimer_;
    std::unique_ptr<quorvane::OneShotTimer> snapFlashTimer_;
    std::unique_ptr<editor::EditorKeyHandler> keyHandler_;
    std::optional<TimelineWaveform> waveform_;
    std::unique_ptr<editor::EditorMusicPreview> musicPreview_;
    std::vector<quorvane::AudioStreamInfo> audioStreams_;
    bool hasMicrophoneAudio_ = false;
    bool hasSystemAudio_ = false;
    bool lastTimelinePlaying_ = false;
    bool rebuildingTimeline_ = false;

    editor::EditorTopBar* topBar_ = nullptr;
    QWidget* toolbarDivider_ = nullptr;
    editor::CanvasToolbar* toolbar_ = nullptr;
    editor::AspectRatioPicker* aspectPicker_ = nullptr;
    QWidget* previewArea_ = nullptr;
    editor::PreviewExitButton* exitPill_ = nullptr;
    QWidget* sidebarDivider_ = nullptr;
    InspectorPanel* inspector_ = nullptr;
    std::shared_ptr<quorvane::FileCurveLibrary> curveLibrary_;
    mutable editor::DeviceFrameImageCache deviceImages_;
    QWidget* controlsDivider_ = nullptr;
    QWidget* controls_ = nullptr;
    QWidget* controlsPlaceholder_ = nullptr;
    editor::TransportBar* transport_ = nullptr;
    EditorTimeline* timeline_ = nullptr;
    editor::EditorIconButton* rowUndo_ = nullptr;
    editor::EditorIconButton* rowRedo_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
