/*
 * Computes the matrix for one moment of a zoom region. The region's time splits into an enter
 * ramp, a hold and an exit ramp; zoomFactor, orientationGate and holdProgress each read that same
 * split, so they must be given the same Ramps. getTransform feeds their results to the region's
 * movement, then builds scale and translation, and puts the perspective tilt on top.
 * aboutCanvasCentre turns the centre-relative result into a painter's transform.
 */
#include "quorvane_engine/rendering/zoom_transformer.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {
// The sweep may push the tilt about the vertical axis up to this, or to the tilt's own angle
// when that is larger.
constexpr double kSweepLimit = 0.20943951023931953;  // 12 degrees

QPointF clampUnit(QPointF p) { return {std::clamp(p.x(), -1.0, 1.0), std::clamp(p.y(), -1.0, 1.0)}; }

// Time since the region's start, held to 0..total. The inner max keeps the upper bound from
// falling below 0, which std::clamp does not allow.
std::int64_t elapsedIn(Duration t, const ZoomRegion& region) {
    const std::int64_t total = region.duration().count();
    return std::clamp<std::int64_t>((t - region.startTime()).count(), 0, std::max<std::int64_t>(total, 0));
}
}  // namespace

double ZoomTransformer::orientationRampProgress(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

// Falls fast at first and flattens towards 0: halfway through the exit ramp (x = 0.5) only 0.25 is
// left.
double ZoomTransformer::orientationExitGate(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return (1 - x) * (1 - x);
}

ZoomTransformer::Ramps ZoomTransformer::rampsOf(const ZoomRegion& region, double scale) {
    if (region.duration().count() <= 0) return {};
    const auto [enter, exit] = region.resolvedRampsUs(scale);
    return {enter, exit};
}

std::int64_t ZoomTransformer::holdSpan(const ZoomRegion& region, Ramps ramps) {
    const std::int64_t hold = region.duration().count() - ramps.enter - ramps.exit;
    return hold >= 1 ? hold : 0;
}

// Eases from 1 to the region's zoom level and back. With total 1000, enter 200 and exit 300, the
// exit starts at e = 700, and e = 850 gives p = (850 + 300 - 1000) / 300 = 0.5. An enter ramp of 0
// never reaches its division, since e is at least 0.
double ZoomTransformer::zoomFactor(Duration t, const ZoomRegion& region, const Cubic& curve, Ramps ramps) {
    const std::int64_t total = region.duration().count();
    if (total < 1) return 1.0;
    const double z = region.zoomLevel();
    const std::int64_t e = elapsedIn(t, region);
    if (e < ramps.enter) return 1 + (z - 1) * curve.transform(double(e) / double(ramps.enter));
    if (ramps.exit < 1 || e < total - ramps.exit) return z;
    const double p = std::clamp(double(e + ramps.exit - total) / double(ramps.exit), 0.0, 1.0);
    return 1 + (z - 1) * (1 - curve.transform(p));
}

double ZoomTransformer::orientationGate(Duration t, const ZoomRegion& region, Ramps ramps) {
    const std::int64_t total = region.duration().count();
    if (total < 1) return 0;
    const std::int64_t e = elapsedIn(t, region);
    if (ramps.enter > 0 && e < ramps.enter) return orientationRampProgress(double(e) / double(ramps.enter));
    if (ramps.exit > 0 && e >= total - ramps.exit)
        return orientationExitGate(double(e + ramps.exit - total) / double(ramps.exit));
    return 1;
}

// Stays 0 through the enter ramp and 1 through the exit ramp, so movement driven by it starts and
// ends with the hold.
double ZoomTransformer::holdProgress(Duration t, const ZoomRegion& region, Ramps ramps) {
    const std::int64_t total = region.duration().count();
    const std::int64_t hold = total - ramps.enter - ramps.exit;
    if (total <= 0 || hold <= 0) return 0;
    return std::clamp(double((t - region.startTime()).count() - ramps.enter) / double(hold), 0.0, 1.0);
}

QMatrix4x4 ZoomTransformer::getTransform(Duration t, QSizeF size, const ZoomRegion& region) const {
    return getTransform(t, size, region, Options{});
}

QMatrix4x4 ZoomTransformer::getTransform(Duration t, QSizeF size, const ZoomRegion& region,
                                         const Options& options) const {
    QMatrix4x4 identity;
    if (t < region.startTime() || t > region.startTime() + region.duration()) return identity;
    const Ramps ramps = rampsOf(region, options.rampDurationScale);
    double zoom = zoomFactor(t, region, options.rampCurve, ramps);
    if (zoom == 1.0) return identity;

    QPointF focal = options.focalPoint.value_or(region.rect().center());
    const ZoomFraming framing = options.framing.value_or(ZoomFraming::identity(size));
    // Share of the full zoom reached: a factor of 1.5 on the way to 2 gives 0.5. It is taken
    // before the movement's scale is multiplied in, so that scale does not disturb it.
    const double span = region.zoomLevel() - 1;
    const double zoomProgress = span > 0 ? std::clamp((zoom - 1) / span, 0.0, 1.0) : 0.0;
    const double gate = orientationGate(t, region, ramps);
    const bool follows = region.followCursor();

    QPointF orientation;
    if (options.exitOrientationFocalPoint) {
        orientation = framing.normalizedFocalOffset(*options.exitOrientationFocalPoint);
    } else if (options.orientationFocalPoint) {
        orientation = framing.normalizedFocalOffset(*options.orientationFocalPoint);
    } else {
        orientation = framing.normalizedFocalOffset(focal);
        // Early in the ramp the focal point is still near the centre; aim as the full zoom will.
        if (follows && zoomProgress > 1e-6) orientation = clampUnit(orientation / zoomProgress);
    }

    const ZoomMovementSample sample = region.movement().resolveAt(
        follows, orientation, holdProgress(t, region, ramps), zoomProgress, gate,
        Duration(holdSpan(region, ramps)));
    const bool moved = sample.offset.x() != 0 || sample.offset.y() != 0;
    // The sample's offset is a fraction of the source size: 0.01 of a 1920 wide source moves the
    // focal point by 19.2 pixels.
    if (moved) focal += QPointF(sample.offset.x() * size.width(), sample.offset.y() * size.height());
    // Must come before the clamp, which has to work with the zoom actually drawn.
    zoom *= sample.scale;
    if (follows && moved) focal = clampFocalToBounds(focal, size, zoom);

    const QPointF o = follows ? framing.centerOffset(focal, zoom) : framing.centerOffsetInPlace(focal, zoom);
    QMatrix4x4 m;
    // QMatrix4x4 multiplies on the right, so points are scaled first and translated second. That
    // is why the offset carries the zoom: a point at o goes to zoom * o - zoom * o = 0.
    m.translate(float(-zoom * o.x()), float(-zoom * o.y()));
    m.scale(float(zoom), float(zoom), 1.0f);

    // A region that does not follow the cursor aims its tilt at the moved focal point; the
    // orientation chosen earlier served only the movement.
    if (!follows) orientation = framing.normalizedFocalOffset(focal);
    const auto [angleX, angleY] = region.tilt().resolveAngles(orientation, gate);
    // A tilt of 0.1 with a sweep of 0.2 stops at about 0.209, while a tilt of 0.3 keeps its 0.3
    // but gains nothing from a sweep in the same direction.
    const double limit = std::max(std::abs(angleY), kSweepLimit);
    const double y = std::clamp(angleY + sample.sweepAngle, -limit, limit);
    if (angleX == 0 && y == 0) return m;
    return framing.perspectiveTilt(angleX, y) * m;
}

QTransform ZoomTransformer::aboutCanvasCentre(const QMatrix4x4& matrix, QSizeF canvasSize) {
    QMatrix4x4 about;
    about.translate(float(canvasSize.width() / 2), float(canvasSize.height() / 2));
    about *= matrix;
    about.translate(float(-canvasSize.width() / 2), float(-canvasSize.height() / 2));
    return about.toTransform();
}

}  // namespace quorvane
