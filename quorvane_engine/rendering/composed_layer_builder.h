#pragma once

#include <QImage>
#include <QMatrix4x4>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/rendering/composed_frame_painter.h"
#include "quorvane_engine/rendering/deterministic_focal_track.h"
#include "quorvane_engine/rendering/scene_camera_sampler.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"
#include "quorvane_engine/state/motion_tuning.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

class AssetBundle;

// A frame's wallpaper rendered once per (category, index, blur, canvas size, pixel size) and
// kept: the export and the preview both draw it as one image per frame.
class WallpaperImageCache {
public:
    // The wallpaper of `frame` over `canvasSize` at `pixelSize`; null without a category.
    QImage image(const WindowFrame& frame, QSizeF canvasSize, QSize pixelSize, const AssetBundle& assets);
    const QString& key() const { return key_; }

    // What image() keeps its picture by; empty for no wallpaper.
    static QString keyFor(const WindowFrame& frame, QSizeF canvasSize, QSize pixelSize);
    // The picture image() keeps, rendered without the cache: any thread (the preview renders
    // it on a worker). Throws as image() does.
    static QImage render(const WindowFrame& frame, QSizeF canvasSize, QSize pixelSize, const AssetBundle& assets);
    // The kept picture when it is the one of `key`, else null.
    QImage imageIfKept(const QString& key) const { return !key.isEmpty() && key == key_ ? image_ : QImage(); }
    // Keeps a picture rendered elsewhere as the one of `key`.
    void adopt(const QString& key, QImage image);
    // Images rendered so far (each one a full-size allocation).
    int imagesMade() const { return made_; }
    void clear();

private:
    QImage image_;
    QString key_;
    int made_ = 0;
};

// Everything a composed frame is made of except the decoded pictures, built the same way for
// the export and the preview: the scene pass (motion state between frames), the zoom camera,
// the cursor painter, the scene blur signal and the cached wallpaper and device image. The
// owner adds its camera and the keystroke caps (KeystrokeOverlay::forFrame, both owners). UI
// thread only; frames come in the order they are shown.
class ComposedLayerBuilder {
public:
    struct Inputs {
        std::shared_ptr<const CursorRecording> recording;
        int fps = 60;  // of the focal tracks
        RecordingMetadata metadata;
        EditorProjectState project;
        QSizeF sourceSize;
        std::shared_ptr<const DeviceFrameCatalog> deviceFrameCatalog;
        std::shared_ptr<const MotionTuning> tuning;  // default: the defaults
        // Only for the preview: with no slices, whether the player's slice hides the cursor.
        bool sliceHidesCursor = false;
        // Only for the preview: with no slices, whether the player's slice turns smoothing off.
        bool sliceDisablesSmoothMouse = false;
        // Every loop end needs a duration; the player's when there are no slices (≥ 1 µs).
        std::optional<Duration> playerDuration;
    };

    // What the preview changes about one frame; the export passes the defaults.
    struct FrameOptions {
        // A region that replaces the one active at t (the inspector's placement preview).
        const ZoomRegion* regionOverride = nullptr;
        bool forceSnap = false;
        bool bypassVelocityFilter = false;
        // The level drawn for the active region (a level tween's displayed level); empty: the
        // region's own level.
        std::function<double(const ZoomRegion&)> zoomLevelFor;
        double cursorPixelRatio = 2.0;
    };

    struct Frame {
        ComposedFramePainter::Layers layers;
        ScenePass pass;
        std::optional<ZoomRegion> activeRegion;
        SceneMotionBlurSignal signal;
        // The signal moves and the project blurs: layers.sceneBlur is set, its program
        // still to be filled in by the caller.
        bool sceneBlurWanted = false;
    };

    explicit ComposedLayerBuilder(Inputs inputs);
    // New project or recording data; the motion state and the focal tracks (keyed by their
    // inputs) are kept, so an edit while playing does not restart the camera.
    void reconfigure(Inputs inputs);
    ComposedLayerBuilder(const ComposedLayerBuilder&) = delete;
    ComposedLayerBuilder& operator=(const ComposedLayerBuilder&) = delete;

    // The layers at source time t, drawn with `video`, in canvas coordinates; without the
    // wallpaper and the device image, which the caller takes from wallpaper() and bezel() at
    // its own resolution.
    Frame build(Duration t, QImage video, const FrameOptions& options);
    Frame build(Duration t, QImage video) { return build(t, std::move(video), FrameOptions{}); }
    // Moves the motion state to t without building layers (a frame the edit drops).
    void advance(Duration t) { buildScenePass(t, {}); }

    // The scene blur signal at t, as the export and the preview compute it.
    SceneMotionBlurSignal sceneMotionSignal(Duration t) const;
    // The sub-frame camera moves of the accumulated scene blur at t: `frames` steps back over
    // the exposure (output time), each as the move from the camera at t to the camera then,
    // about the canvas centre. Empty for fewer than 2 frames or no exposure.
    std::vector<QMatrix4x4> accumulationDeltas(Duration t, int frames) const;
    // Whether the project's blur amounts and zoom regions can blur the scene at all.
    bool sceneBlurEnabled() const;

    const ComposedCanvas& canvas() const { return canvas_; }
    const ZoomFraming& framing() const { return framing_; }
    const EditorProjectState& project() const { return project_; }
    const std::shared_ptr<const MotionTuning>& tuning() const { return tuning_; }
    const std::shared_ptr<const SceneCameraSampler>& sampler() const { return sampler_; }
    std::optional<Duration> cursorLoopEnd() const { return cursorLoopEnd_; }
    bool hasCursorData() const;

    QImage wallpaper(QSize pixelSize, const AssetBundle& assets);
    const WallpaperImageCache& wallpaperCache() const { return wallpaper_; }
    WallpaperImageCache& wallpaperCache() { return wallpaper_; }
    // The card painted behind the video; none with a device frame or no frame.
    const std::optional<FramePainter>& card() const { return card_; }
    // Width the device image is decoded at: its canvas width times `pixelScale` at the deepest zoom.
    int bezelDecodeWidth(double pixelScale) const;
    // Decoded once (again only when a larger width is needed); throws std::runtime_error when
    // the asset is no image.
    QImage bezel(double pixelScale, const AssetBundle& assets);
    int bezelImagesMade() const { return bezelMade_; }
    void disposeImages();

    // The focal tracks of the follow regions (the preview's and the export's, each its own).
    const std::shared_ptr<DeterministicFocalTrackCache>& focalTracks() const { return focalTracks_; }

private:
    ScenePassInputs scenePassInputs(bool forPreviewWithoutSlices) const;
    FocalTrackInputs focalTrackInputs(const ZoomRegion& region) const;
    CursorAnimationConfig focalTrackCursorConfig() const;
    ScenePass buildScenePass(Duration t, const FrameOptions& options);
    std::optional<QMatrix4x4> zoomMatrix(const ScenePass& pass, Duration t, const FrameOptions& options);
    std::optional<AccumulationCursorPainter> cursorPainter(const ScenePass& pass, Duration t,
                                                           const std::optional<ClipSlice>& slice,
                                                           std::optional<std::pair<Duration, Duration>> run,
                                                           double pixelRatio);

    std::shared_ptr<const CursorRecording> recording_;
    int fps_;
    RecordingMetadata metadata_;
    EditorProjectState project_;
    QSizeF sourceSize_;
    std::shared_ptr<const DeviceFrameCatalog> catalog_;
    std::shared_ptr<const MotionTuning> tuning_;
    bool sliceHidesCursor_;
    bool sliceDisablesSmoothMouse_;

    SourceOrderedClipList clips_;
    std::vector<ZoomRegion> zoomRegions_;
    std::vector<CaptionSegment> captions_;
    ComposedCanvas canvas_;
    ZoomFraming framing_;
    std::optional<Duration> cursorLoopEnd_;
    std::optional<FramePainter> card_;

    ScenePassBuilder scenePassBuilder_;
    std::shared_ptr<DeterministicFocalTrackCache> focalTracks_;
    std::shared_ptr<const SceneCameraSampler> sampler_;

    WallpaperImageCache wallpaper_;
    QImage bezel_;
    int bezelWidth_ = 0;
    int bezelMade_ = 0;
};

}  // namespace quorvane
