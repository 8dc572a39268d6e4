#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/camera_overlay_placement.h"
#include "quorvane_engine/rendering/composed_frame_painter.h"
#include "quorvane_engine/rendering/scene_motion_blur_painter.h"
#include "quorvane_engine/state/motion_tuning.h"
#include "vantlo/ui/widgets/zoom/preview_frame_source.h"
#include "vantlo/ui/widgets/zoom/preview_timing.h"

class QThreadPool;
class QVariantAnimation;
template <typename T>
class QFutureWatcher;

namespace quorvane {
class AssetBundle;
class ComposedLayerBuilder;
}  // namespace quorvane

namespace vantlo {

// What the preview shows: the project and the recording's data, as the editor hands them over
// on every rebuild.
struct PlaybackCanvasConfig {
    quorvane::EditorProjectState project = quorvane::EditorProjectState::defaults();
    std::shared_ptr<const quorvane::CursorRecording> cursorRecording;
    std::optional<quorvane::RecordingMetadata> metadata;  // none: no cursor layer, 60 fps tracks
    quorvane::KeystrokeRecording keystrokes;
    QSizeF videoSize;
    Duration playerDuration{0};
    // With no slices: what the player's slice says.
    bool sliceHidesCursor = false;
    bool sliceDisablesSmoothMouse = false;
    bool isHoverScrubbing = false;
    std::shared_ptr<const quorvane::DeviceFrameCatalog> deviceFrameCatalog;
    std::shared_ptr<const quorvane::MotionTuning> motionTuning;  // default: the defaults
    // The camera region selected in the editor, and the placement the bubble is being dragged
    // to (region index, placement) until the drag commits.
    std::optional<int> selectedCameraIndex;
    std::optional<std::pair<int, quorvane::CameraPlacement>> cameraPlacementPreview;
    quorvane::SceneBlurMode sceneBlurMode = quorvane::SceneBlurMode::shader;
    int sceneAccumulationFrames = 16;
    const quorvane::AssetBundle* assets = nullptr;  // default: the standard bundle
    // Where the card's shadow and the wallpaper are made; default: the global thread pool.
    QThreadPool* workers = nullptr;
};

// Where the camera bubble is at the shown time, for the hosted bubble widget.
struct CameraBubbleState {
    bool visible = false;  // a region contains t; else the bubble fades out where it was
    quorvane::CameraPlacement placement;
    std::optional<int> regionIndex;
    bool selected = false;      // the region at t is the selected one
    bool animateMoves = false;  // paused, not hover-scrubbing, not being dragged

    bool operator==(const CameraBubbleState&) const = default;
};

// The bubble's placement at t: the region's placement when one contains t (remembered in
// `last`), else the remembered one shown invisible; none when there never was one.
std::optional<CameraBubbleState> cameraBubbleAt(Duration t, const std::vector<quorvane::CameraRegion>& regions,
                                                std::optional<quorvane::CameraPlacement>& last);

// The editor's preview: paints at the shown time what the export writes, through the export's
// own layer builder and painter, scaled to fit and centred. The recording's picture is pulled
// from a frame source while painting. It repaints only when the player, the smooth playhead,
// the latency, the override, a tween or the configuration changes: paused and still, nothing
// runs. While the camera moves the scene is blurred in the same paint (the frame shown, not
// the one before it), in buffers kept between frames, at half resolution while playing.
// The camera bubble is another widget hosted over the canvas; captions sit above it.
class PlaybackCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackCanvas(PlaybackCanvasConfig config, QWidget* parent = nullptr);
    ~PlaybackCanvas() override;

    void setConfig(PlaybackCanvasConfig config);
    const PlaybackCanvasConfig& config() const { return config_; }
    void setFrameSource(std::shared_ptr<PreviewFrameSource> source);

    // The player's value: its position and whether it plays.
    void setPlayerState(Duration position, bool playing);
    // The smooth playhead's position; none to use the player's.
    void setSmoothPlayhead(std::optional<Duration> position);
    void setDisplayLatency(Duration latency);
    // The zoom region being placed in the inspector; it replaces the active one and snaps.
    void setZoomPreviewOverride(std::optional<quorvane::ZoomRegion> region);

    // The camera bubble, shown over the fitted canvas (it covers that rectangle; one canvas
    // pixel is canvasScale() of its pixels) and under the captions; it places itself from
    // cameraBubbleStateChanged and masks itself to its shape, as it covers the whole canvas.
    // Not owned by the caller afterwards: the canvas is its parent.
    void setCameraBubble(QWidget* bubble);
    QWidget* cameraBubble() const { return bubble_; }

    QSizeF composedSize() const;
    const quorvane::ComposedCanvas& composedCanvas() const;
    // The composed canvas's rectangle in the widget, and its scale.
    QRectF canvasRect() const;
    double canvasScale() const;

    // The time the next paint shows.
    Duration displayTime() const { return shownTime_.value_or(Duration(0)); }
    double displayedZoomLevel() const;
    std::optional<CameraBubbleState> cameraBubbleState() const { return bubbleState_; }
    bool sceneBlurEnabled() const;
    // The scene buffers are held (a moving stretch is going on).
    bool holdsSceneBuffers() const { return !sceneBuffers_.scene.isNull() || !sceneBuffers_.blurred.isNull(); }

    struct PaintReport {
        int paints = 0;
        int fullSizeImagesMade = 0;  // scene buffers, wallpapers, device images
        int reusedPaints = 0;        // paused paints that showed the kept picture again
        bool sceneBlurred = false;
        bool halfResolution = false;
        bool cursor = false;
        bool keystrokes = false;
        std::optional<Duration> t;
        std::optional<QMatrix4x4> zoom;
    };
    const PaintReport& report() const { return report_; }

    // The level tween (value 0 → 1 over the style's badge duration).
    QVariantAnimation* levelTween() const { return tween_; }

    // The card's shadow and the wallpaper at the canvas's present size take tens of
    // milliseconds to make, so they are made on a worker, one job at a time: until they
    // arrive the canvas paints the card without its shadow over the wallpaper's colour (or the
    // same wallpaper at its former size), then repaints once. The canvas starts the job
    // itself on every change of the project or size; calling this again does no harm.
    void prepareLayers();
    // A job is running or waits for the one running (layersPrepared() follows).
    bool preparingLayers() const;

signals:
    void canvasGeometryChanged(QRectF rect, double scale);
    void cameraBubbleStateChanged(std::optional<vantlo::CameraBubbleState> state);
    // The worker's layers arrived and nothing is left to make.
    void layersPrepared();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class CaptionLayer;

    void rebuildLayers(const PlaybackCanvasConfig* previous);
    void refreshDisplayTime();
    void syncTween(const std::optional<quorvane::ZoomRegion>& active);
    void evaluateTweenOnConfigChange();
    void updateCameraBubble();
    void placeChildren();
    void releaseSceneBlur();
    // `scale`: device pixels per canvas unit; `pixelRatio`: the part of it the painter's
    // transform does not include. `wallpaper`: wallpaperFor() the canvas's device size.
    void paintComposed(QPainter& painter, const QImage& video, const QImage& wallpaper, double scale,
                       double pixelRatio);
    // The fitted canvas leaves no part of the widget uncovered.
    bool canvasCoversWidget() const;
    // Something the picture is made of changed (beyond the time and the frame): repaint.
    void invalidate();
    double shownLevelFor(const quorvane::ZoomRegion& region) const;
    void warnOnce(const QString& message);

    PlaybackCanvasConfig config_;
    std::unique_ptr<quorvane::ComposedLayerBuilder> layers_;
    std::shared_ptr<PreviewFrameSource> frames_;
    const quorvane::AssetBundle* assets_;

    // Display time.
    Duration playerPosition_{0};
    bool playing_ = false;
    std::optional<Duration> smoothPlayhead_;
    Duration latency_{0};
    std::optional<Duration> shownTime_;
    std::optional<Duration> lastRaw_;
    std::optional<Duration> lastSteady_;

    std::optional<quorvane::ZoomRegion> override_;

    // Zoom-level tween.
    QVariantAnimation* tween_;
    std::optional<Duration> tweenStart_;
    std::optional<double> tweenLevel_;
    double tweenFrom_ = 1.0;
    double tweenTo_ = 1.0;
    double tweenProgress_ = 1.0;

    // Scene blur.
    quorvane::SceneMotionBlurProgramPtr program_;
    quorvane::ComposedFramePainter::SceneBuffers sceneBuffers_;
    int releasedImagesMade_ = 0;

    // Camera bubble.
    QPointer<QWidget> bubble_;
    std::optional<quorvane::CameraPlacement> lastPlacement_;
    std::optional<CameraBubbleState> bubbleState_;
    CaptionLayer* captions_;

    // The paused picture and what it was made of.
    struct StillKey {
        Duration t{0};
        qint64 frame = 0;
        quint64 generation = 0;
        QRect area;
        QRectF canvas;
        double pixelRatio = 1.0;
        bool operator==(const StillKey&) const = default;
    };
    struct Still {
        QImage picture;
        StillKey key;
    };
    Still still_;
    quint64 generation_ = 0;

    // The worker's layers.
    struct PreparedLayers;
    QSize wallpaperPixels() const;
    QImage wallpaperFor(QSize pixels);
    void startPreparing(bool wallpaper);
    void layersArrived();
    void takeInLayers();
    QFutureWatcher<PreparedLayers>* preparing_ = nullptr;
    bool jobOpen_ = false;      // started and not yet taken in
    bool prepareAgain_ = false;
    // The cursor's shadow the last paint went without.
    std::optional<quorvane::AccumulationCursorPainter::ShadowLook> cursorShadow_;
    QString failedWallpaper_;  // its key: not tried again
    QString keptWallpaperLook_;  // what the kept wallpaper shows, whatever its size

    PaintReport report_;
    QString lastWarning_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
