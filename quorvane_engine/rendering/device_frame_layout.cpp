/*
 * Places a device image and the video inside its screen on an output canvas. The device's size is
 * settled first, stretched if asked, because the canvas is resolved from it. The screen opening,
 * the video and the clip radius are then derived from the device rectangle the canvas returns.
 */
#include "quorvane_engine/rendering/device_frame_layout.h"

#include <algorithm>

#include "quorvane_engine/rendering/output_canvas_resolver.h"

namespace quorvane {

namespace {

// How far the video reaches under the bezel, as a share of the screen's shorter side, so
// no sliver of background shows at the screen's edge.
constexpr double screenOverlap = 0.006;
// The bezel's corner curve is tighter than a plain circle of the listed radius.
constexpr double cornerRadiusScale = 0.65;

}  // namespace

DeviceFrameLayout resolveDeviceFrameLayout(bool adjustSize, OutputAspect aspect,
                                           const DeviceFrameOrientationAsset& asset, const EdgeInsets& padding,
                                           QSizeF videoSize) {
    const double bw = asset.bezelWidth;
    const double bh = asset.bezelHeight;
    const DeviceScreenRect& s = asset.screenRect;
    // A zero height gives an aspect of 1, while a zero width gives 0, which skips the stretch
    // below.
    const double g = videoSize.height() > 0 ? videoSize.width() / videoSize.height() : 1.0;

    QSizeF deviceSize(bw, bh);
    if (adjustSize) {
        const double sw = (s.r - s.l) * bw;
        if (sw > 0 && g > 0) {
            // Only the height changes. A 1000 wide bezel with a screen from 0.05 to 0.95 has sw
            // 900; at g 0.5 the screen must be 1800 high, so if it spans 0.9 of the bezel the
            // device becomes 2000 high.
            deviceSize.setHeight(bh * ((sw / g) / ((s.b - s.t) * bh)));
        }
    }

    const ResolvedCanvas canvas = OutputCanvasResolver::resolve(aspect, padding, deviceSize);
    const QRectF device = canvas.videoRect();
    const QRectF screen(QPointF(device.left() + s.l * device.width(), device.top() + s.t * device.height()),
                        QPointF(device.left() + s.r * device.width(), device.top() + s.b * device.height()));

    QRectF video = screen;
    if (videoSize.width() > 0 && videoSize.height() > 0) {
        const double grow = std::min(screen.width(), screen.height()) * screenOverlap;
        const QRectF grown = screen.adjusted(-grow, -grow, grow, grow);
        // The larger ratio makes the video cover the grown opening on both axes, with the excess
        // spilling evenly past two opposite sides.
        const double scale =
            std::max(grown.width() / videoSize.width(), grown.height() / videoSize.height());
        const QSizeF covered(videoSize.width() * scale, videoSize.height() * scale);
        video = QRectF(QPointF(grown.center().x() - covered.width() / 2, grown.center().y() - covered.height() / 2),
                       covered);
    }
    // Never negative, so the clamp's bounds stay in order.
    const double maxRadius = std::max(0.0, std::min(video.width(), video.height()) / 2);
    const double radius =
        std::clamp(asset.screenCornerRadius * device.width() * cornerRadiusScale, 0.0, maxRadius);
    return {canvas.canvasSize(), device, video, radius};
}

}  // namespace quorvane
