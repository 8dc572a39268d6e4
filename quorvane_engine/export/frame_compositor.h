#pragma once

#include <QByteArray>
#include <QImage>
#include <QMatrix4x4>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/rendering/composed_frame_painter.h"
#include "quorvane_engine/rendering/composed_layer_builder.h"
#include "quorvane_engine/state/motion_tuning.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

class AssetBundle;
class CameraFrameSource;

// "H:MM:SS.ffffff", as failures name a frame's time.
std::string durationText(Duration d);

// A finished frame: the image, and the same pixels as the bytes the encoder reads (bgra:
// the image's own buffer, no copy).
struct ComposedFrame {
    QImage image;
    QByteArray bytes;
};

// Renders the output frames of one export (or one thumbnail) off-screen at render size, as
// the preview paints them (keystroke caps included): one ComposedFramePainter per frame,
// built from the project and the motion state at the frame's source time. Frames come in
// non-decreasing source time; frames the edit drops go through advanceWithoutCompose so the
// smoothing follows time. UI thread only; one call at a time, each awaited before the next.
class FrameCompositor {
public:
    struct Options {
        CameraFrameSource* cameraFrameSource = nullptr;  // owned by the pipeline
        double cameraOriginalAspect = 1.0;
        int cameraSrcWidth = 0;
        int cameraSrcHeight = 0;
        std::optional<QSize> decodedVideoSize;  // default: the source size
        std::shared_ptr<const DeviceFrameCatalog> deviceFrameCatalog;
        std::shared_ptr<const MotionTuning> motionTuning;  // default: the defaults
        std::optional<QSize> outputSize;                    // the render size never exceeds it
        const AssetBundle* assets = nullptr;                // default: the standard bundle
        // The presses the keystroke overlay shows, as the preview has them. Without them, and
        // when the project shows the overlay, the sidecar at `keystrokeSidecar` is read before
        // the first composed frame; a missing or unreadable one leaves the overlay out.
        std::optional<KeystrokeRecording> keystrokes;
        QString keystrokeSidecar;
    };

    // What the last composed frame was made of, for checks.
    struct FrameReport {
        bool card = false;
        bool cursor = false;
        bool sceneBlurred = false;
        bool camera = false;
        bool bezel = false;
        bool keystrokes = false;  // at least one key cap was drawn
        std::optional<QMatrix4x4> zoom;
        double cursorExposureMs = 0.0;
    };

    // Throws std::invalid_argument for fps below 1. (Two overloads: a defaulted Options
    // argument cannot be used inside its own class.)
    FrameCompositor(CursorRecording recording, int fps, RecordingMetadata metadata, EditorProjectState project,
                    QSize sourceSize);
    FrameCompositor(CursorRecording recording, int fps, RecordingMetadata metadata, EditorProjectState project,
                    QSize sourceSize, Options options);
    ~FrameCompositor();
    FrameCompositor(const FrameCompositor&) = delete;
    FrameCompositor& operator=(const FrameCompositor&) = delete;

    // `bgra`: one decoded frame of the decoded size, rows without padding.
    QCoro::Task<QImage> compose(Duration t, QByteArray bgra);
    QCoro::Task<ComposedFrame> composeFrame(Duration t, QByteArray bgra);
    QCoro::Task<void> advanceWithoutCompose(Duration t);
    // Lets go of the wallpaper and the bezel.
    void dispose();

    QSize totalSize() const { return totalSize_; }
    QSize renderSize() const { return renderSize_; }
    const ComposedCanvas& canvas() const { return layers_->canvas(); }
    const FrameReport& lastFrame() const { return report_; }
    // Key of the cached wallpaper; empty when none is cached.
    const QString& wallpaperKey() const { return layers_->wallpaperCache().key(); }
    // Width the bezel is decoded at: its on-canvas width in render pixels at the deepest zoom.
    int bezelDecodeWidth() const;
    std::optional<Duration> cursorLoopEnd() const { return layers_->cursorLoopEnd(); }

    static QSize computeRenderSize(QSize canvas, std::optional<QSize> output);
    // The decoded bytes as an opaque image, without copying; throws std::invalid_argument when
    // the bytes are too few.
    static QImage wrapFrame(const QByteArray& bgra, QSize size);

private:
    QCoro::Task<std::optional<ComposedFramePainter::Camera>> cameraLayer(Duration t);
    QCoro::Task<void> readKeystrokes();

    EditorProjectState project_;
    QSizeF sourceSize_;
    Options options_;
    const AssetBundle* assets_;
    // The layers as the preview builds them; the export adds its camera.
    std::unique_ptr<ComposedLayerBuilder> layers_;
    QSize totalSize_;
    QSize renderSize_;
    double renderSx_ = 1.0;
    double renderSy_ = 1.0;
    FrameReport report_;
    std::optional<KeystrokeRecording> keystrokes_;
    bool keystrokesRead_ = false;
    // The scene blur's and a tilt's rasters, kept from frame to frame.
    ComposedFramePainter::SceneBuffers sceneBuffers_;
    // Frames' bytes handed out before; one that nobody holds any longer is painted again.
    std::vector<QByteArray> bytePool_;
};

}  // namespace quorvane
