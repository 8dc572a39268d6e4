/*
 * Turns a movement kind and intensity into the scale, sweep angle or focal shift of one moment in
 * a zoom's hold. resolveAt first rules out the cases without movement, then folds hold progress,
 * ramp strength and hold length into one factor from 0 to 1 and multiplies the kind's peak amount
 * by it. It keeps no state, so equal arguments give equal samples. The hash covers the same two
 * fields that equality compares.
 */
#include "quorvane_engine/models/zoom_movement.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

double smoothstep(double x) { return x * x * (3.0 - 2.0 * x); }

// A cursor-following zoom turns its sweep or drift smoothly as the focal point crosses
// the centre, instead of flipping sides at once.
double smoothLiveDirection(double v) {
    if (v == 0.0 || std::isnan(v)) {
        return 0.0;
    }
    const double s = smoothstep(std::abs(std::clamp(v, -1.0, 1.0)));
    return v > 0.0 ? s : -s;
}

// std::clamp would hand a NaN straight back, so NaN is turned into "no movement" first.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

}  // namespace

ZoomMovement ZoomMovement::copyWith(const Changes& c) const {
    return ZoomMovement(c.kind.value_or(kind_), c.intensity.value_or(intensity_));
}

ZoomMovementSample ZoomMovement::resolveAt(bool followsCursor, QPointF focalOffset, double holdProgress,
                                           double strength, std::optional<double> orientationRampGate,
                                           std::optional<Duration> holdDuration) const {
    if (kind_ == ZoomMovementKind::none) {
        return ZoomMovementSample::identity();
    }
    if (kind_ == ZoomMovementKind::sweep && orientationRampGate) {
        strength = *orientationRampGate;
    }
    // Written as a negation so that a NaN strength ends here too.
    if (!(strength > 0.0)) {
        return ZoomMovementSample::identity();
    }
    // A hold of 1.25 s gives 0.5, and one of 2.5 s or more gives the full 1.
    const double holdFactor =
        holdDuration ? std::clamp(static_cast<double>(holdDuration->count()) / 2'500'000.0, 0.0, 1.0) : 1.0;
    // Hold progress 0.25 eases to 0.15625; with full strength and a long hold, a dramatic push-in
    // then scales by 1 + 0.12 * 0.15625 = 1.01875.
    const double p = smoothstep(clamp01(holdProgress)) * clamp01(strength) * holdFactor;
    if (!(p > 0.0)) {
        return ZoomMovementSample::identity();
    }
    const bool dramatic = intensity_ == ZoomMovementIntensity::dramatic;
    const double dx = focalOffset.x();
    // A fixed focal point picks a side outright, with the exact centre counted as positive. A
    // followed one at the centre gives 0, so its sweep or drift passes through rest.
    const double direction = followsCursor ? smoothLiveDirection(dx) : (dx >= 0.0 ? 1.0 : -1.0);
    ZoomMovementSample sample;
    switch (kind_) {
        case ZoomMovementKind::pushIn:
            sample.scale = 1.0 + (dramatic ? 0.12 : 0.06) * p;
            break;
        case ZoomMovementKind::sweep: {
            const double degrees = dramatic ? 8.0 : 5.0;
            sample.sweepAngle = degrees * std::numbers::pi / 180.0 * direction * p;
            break;
        }
        case ZoomMovementKind::drift:
            // The picture drifts away from the side the focal point is on.
            sample.offset = QPointF((dramatic ? 0.08 : 0.04) * -direction * p, 0.0);
            break;
        case ZoomMovementKind::none:
            break;
    }
    return sample;
}

Json ZoomMovement::toJson() const {
    Json j = Json::object();
    j["kind"] = zoomMovementKindNames.nameString(kind_);
    j["intensity"] = zoomMovementIntensityNames.nameString(intensity_);
    return j;
}

ZoomMovement ZoomMovement::fromJson(const Json& j) {
    constexpr const char* reader = "ZoomMovement.fromJson";
    const auto kind = json::optionalString(j, "kind", reader);
    const auto intensity = json::optionalString(j, "intensity", reader);
    return ZoomMovement(kind ? zoomMovementKindNames.fromName(*kind, ZoomMovementKind::none) : ZoomMovementKind::none,
                        intensity ? zoomMovementIntensityNames.fromName(*intensity, ZoomMovementIntensity::subtle)
                                  : ZoomMovementIntensity::subtle);
}

}  // namespace quorvane

std::size_t std::hash<quorvane::ZoomMovement>::operator()(const quorvane::ZoomMovement& m) const noexcept {
    return quorvane::hashValues(static_cast<int>(m.kind()), static_cast<int>(m.intensity()));
}
