#pragma once

#include <QPointF>

namespace quorvane {

// The extra camera movement at one moment of a zoom's hold.
struct ZoomMovementSample {
    // Multiplier of the zoom factor.
    double scale = 1.0;
    // Radians added to the tilt's rotation about the vertical axis.
    double sweepAngle = 0.0;
    // Shift of the focal point as a fraction of the source video's width and height.
    QPointF offset{0.0, 0.0};

    static ZoomMovementSample identity() { return {}; }
};

}  // namespace quorvane
