#pragma once

#include <QImage>
#include <QMatrix4x4>
#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/models/camera_settings.h"
#include "quorvane_engine/models/caption_segment.h"
#include "quorvane_engine/models/caption_style.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/output_aspect.h"
#include "quorvane_engine/models/rect.h"
#include "quorvane_engine/models/window_frame.h"
#include "quorvane_engine/rendering/accumulation_cursor_painter.h"
#include "quorvane_engine/rendering/device_frame_layout.h"
#include "quorvane_engine/rendering/frame_painter.h"
#include "quorvane_engine/rendering/keystroke_overlay.h"
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/rendering/scene_motion_blur_signal.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The device frame chosen for a recording: the image of the colour and orientation that fit
// it, and the layout of image and video on the canvas before evening.
struct DeviceFrameRenderPlan {
    DeviceFrameOrientationAsset orientationAsset;
    DeviceFrameLayout layout;

    bool operator==(const DeviceFrameRenderPlan&) const = default;
};

// The geometry of a composed frame: the canvas and where the video (and a device image)
// lie on it. The preview and the export resolve it the same way.
struct ComposedCanvas {
    QSizeF canvasSize;  // even sides
    QRectF videoRect;
    double videoCornerRadius = 0.0;
    // With a device frame: the chosen image and its layout, and where the image is drawn.
    std::optional<DeviceFrameRenderPlan> devicePlan;
    QRectF bezelRect;
    // Half of what evening added to the canvas: everything placed by the resolver moves by it.
    QPointF evenDelta;

    bool hasDeviceFrame() const { return devicePlan.has_value(); }
};

// Rounds each side half away from zero and makes it even.
QSizeF evenSize(QSizeF size);

// The canvas of a frame: with a device frame that fits the recording (and a catalogue), the
// device layout re-centred on the evened canvas; otherwise the padded canvas with the video
// at the resolver's rectangle (shifted by half of what evening added) and the frame's radius.
ComposedCanvas resolveComposedCanvas(const WindowFrame& frame, OutputAspect aspect, QSizeF sourceSize,
                                     const DeviceFrameCatalog* catalog);

// Paints one finished frame from its layers, back to front: wallpaper; under the zoom the
// card, the video (clipped to its rounded rectangle), the device bezel and the cursor; then
// the keystroke caps, the camera overlay and the captions, which never zoom. The scene blur
// smears the video alone. Painted in canvas coordinates onto any painter; rasters it needs
// (the blurred scene, a tilted zoom's flat layer) are made at the painter's device
// resolution. A tilted zoom is drawn flat and warped, never through the painter's perspective path.
class ComposedFramePainter {
public:
    struct Camera {
        QImage image;
        Rect rect;
        CameraSettings settings;
        double appear = 1.0;
    };
    struct SceneBlur {
        SceneMotionBlurProgramPtr program;
        SceneMotionBlurSignal signal;
        int sampleCount = 21;
        // When there are 2 or more: the scene is averaged through these canvas moves instead
        // of the program (the preview's accumulation mode).
        std::vector<QMatrix4x4> accumulationDeltas;
    };
    // The scene raster and its blurred copy, kept by an owner that paints many frames so that
    // a moving frame allocates nothing once the size is settled.
    struct SceneBuffers {
        QImage scene;
        QImage blurred;
        QImage flat;    // a tilted zoom's layers before the warp
        QImage warped;  // a tilted zoom's warped layers, when they cannot go straight to the target
        int imagesMade = 0;  // full-size images allocated into these buffers
    };
    struct Layers {
        QImage wallpaper;  // drawn over the whole canvas; null for none
        std::optional<FramePainter> card;
        QPointF cardOffset;  // the canvas's evening delta: the card sits where the video does
        QImage video;
        QRectF videoRect;
        double videoCornerRadius = 0.0;
        QImage bezel;
        QRectF bezelRect;
        // Applied about the canvas centre; none when no zoom is active.
        std::optional<QMatrix4x4> zoom;
        std::optional<AccumulationCursorPainter> cursor;
        std::optional<SceneBlur> sceneBlur;  // used when its signal has motion
        // The blurred scene is rastered at this multiple of the painter's resolution: below 1 it
        // is drawn scaled up (a playing preview: 0.5); a widget painter passes its device pixel
        // ratio on top, which its transform does not include.
        double sceneScale = 1.0;
        // Reused between frames when given (the scene blur's and a tilted zoom's rasters); else
        // made per frame. Not owned.
        SceneBuffers* sceneBuffers = nullptr;
        // The keystroke caps: above the zoomed layers, not zoomed, under the camera.
        std::optional<KeystrokeOverlay> keystrokes;
        std::optional<Camera> camera;
        std::vector<CaptionSegment> captions;
        CaptionStyle captionStyle;
        Duration t{0};
    };

    explicit ComposedFramePainter(Layers layers);

    const Layers& layers() const { return l_; }
    bool blursScene() const;

    // `size` is the canvas size; scale the painter to draw at another resolution.
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const ComposedFramePainter& old) const;

private:
    using LayerFn = std::function<void(QPainter&)>;
    // The layers under the zoom: `lower` may be painted in bands on several threads at once,
    // `upper` (over it) is painted on the calling thread. Either may be empty.
    void paintZoomed(QPainter& painter, QSizeF size, const LayerFn& lower, const LayerFn& upper) const;
    QImage rasterZoomed(QSizeF size, QPointF scale, QImage* buffer, const LayerFn& layers) const;
    void paintWallpaper(QPainter& painter, QSizeF size) const;
    void paintVideo(QPainter& painter) const;
    QRect scaleVideoStraight(QPainter& painter) const;
    void paintVideoEdges(QPainter& painter) const;
    void paintBezel(QPainter& painter) const;

    Layers l_;
};

}  // namespace quorvane
