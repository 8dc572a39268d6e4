#pragma once

#include <array>
#include <utility>

#include <QPointF>
#include <QSizeF>

#include "quorvane_engine/models/rect.h"

namespace quorvane {

// Share of the canvas that the camera overlay always leaves free on every side.
inline constexpr double cameraEdgeMargin = 0.06;

// The overlay's rectangle in canvas pixels: `size` of the canvas width wide, `pixelAspect`
// (width / height; 1 when not usable) giving its height, its centre clamped so that 6 % of
// the canvas stays free on each side, or centred on an axis where it is too big for that.
Rect cameraPixelBox(QSizeF canvas, double centerX, double centerY, double pixelAspect, double size);

// (half height, half width) of the overlay as fractions of the view's height and width.
std::pair<double, double> cameraHalfExtents(double viewAspect, double cameraAspect, double size);

// (x, y) kept 6 % plus the half extent away from every edge; 0.5 on an axis with no room.
std::pair<double, double> clampCameraCenterInView(double x, double y, double halfHeight, double halfWidth);

// The nine snap points, top row first, left to right.
std::array<QPointF, 9> cameraSnapAnchors(double halfHeight, double halfWidth);

struct CameraSnapResult {
    QPointF center;  // fractions of the view
};

// The dragged centre clamped in view, pulled onto the nearest anchor within 22 view pixels.
CameraSnapResult snapCameraCenter(QSizeF view, double x, double y, double cameraAspect, double size);

}  // namespace quorvane
