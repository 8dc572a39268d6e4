#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QSizeF>
#include <QTransform>

#include <optional>
#include <utility>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/zoom_framing.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// Turns a zoom region and a focal point into the matrix with which a frame's zoomed layers are
// drawn: the ramped zoom factor, the region's extra movement, the translation that centres
// (or keeps in place) the focal point, and the 3D tilt aimed at it. Stateless.
class ZoomTransformer {
public:
    struct Options {
        // Source pixels; default the centre of the region's rectangle.
        std::optional<QPointF> focalPoint;
        std::optional<QPointF> exitOrientationFocalPoint;
        std::optional<QPointF> orientationFocalPoint;
        // Default: the identity framing of the source size.
        std::optional<ZoomFraming> framing;
        Cubic rampCurve = curves::easeInOutQuad;
        double rampDurationScale = 1.0;
    };

    // Column vectors (x, y, z, 1) in canvas pixels relative to the canvas centre; the identity
    // outside the region and wherever the zoom factor is exactly 1.
    QMatrix4x4 getTransform(Duration t, QSizeF size, const ZoomRegion& region) const;
    QMatrix4x4 getTransform(Duration t, QSizeF size, const ZoomRegion& region, const Options& options) const;

    // The easing of a region's ramps: its own curve when it has one, else the preset's.
    static Cubic rampCurveFor(const ZoomRegion& region, const Cubic& presetCurve) {
        return region.rampCurveOverride() ? region.rampCurveOverride()->toCurve() : presetCurve;
    }

    // The painter's transform for a matrix applied about the centre of a canvas: translate to
    // the centre, apply, translate back. Layers are flat (z = 0), so z drops out.
    static QTransform aboutCanvasCentre(const QMatrix4x4& matrix, QSizeF canvasSize);

    // Gates of the tilt and the region's movement over the ramps.
    static double orientationRampProgress(double x);
    static double orientationExitGate(double x);

    static QPointF clampFocalToBounds(const QPointF& p, const QSizeF& size, double zoom) {
        return ZoomFraming::clampFocalToBounds(p, size, zoom);
    }
    static QPointF clampFocalToBoundsRadial(const QPointF& p, const QSizeF& size, double zoom) {
        return ZoomFraming::clampFocalToBoundsRadial(p, size, zoom);
    }

private:
    struct Ramps {
        std::int64_t enter = 0;
        std::int64_t exit = 0;
    };
    static Ramps rampsOf(const ZoomRegion& region, double scale);
    static double zoomFactor(Duration t, const ZoomRegion& region, const Cubic& curve, Ramps ramps);
    static double orientationGate(Duration t, const ZoomRegion& region, Ramps ramps);
    static double holdProgress(Duration t, const ZoomRegion& region, Ramps ramps);
    static std::int64_t holdSpan(const ZoomRegion& region, Ramps ramps);
};

}  // namespace quorvane
