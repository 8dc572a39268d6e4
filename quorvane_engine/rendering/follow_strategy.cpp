/*
 * Decides where the focal point should head and whether it should stay put. The dead zone strategy
 * compares an aim point with a box around the focal point and keeps in chasing_ whether it is in
 * pursuit, so one call's result depends on the calls before it. When it has no cursor to follow,
 * no positive ratio or no source area, it hands the call to the centered strategy, which aims at
 * the cursor or at a fixed point.
 */
#include "quorvane_engine/rendering/follow_strategy.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

double length(const QPointF& p) { return std::hypot(p.x(), p.y()); }

FollowResolution fixedTarget(const QPointF& target, const QPointF& focal) {
    // Holds once the focal point is within half a source pixel of the target.
    return {target, length(target - focal) < 0.5};
}

// Left and top edges inside, right and bottom outside.
bool zoneContains(const QPointF& centre, double w, double h, const QPointF& p) {
    const double left = centre.x() - w / 2.0;
    const double top = centre.y() - h / 2.0;
    return p.x() >= left && p.x() < left + w && p.y() >= top && p.y() < top + h;
}

}  // namespace

QPointF baseFocalOf(const ZoomRegion& region, const QSizeF& sourceSize) {
    if (region.followCursor()) {
        return {sourceSize.width() / 2.0, sourceSize.height() / 2.0};
    }
    return region.rect().center();
}

FollowResolution CenteredFollowStrategy::resolve(const QPointF& focal, const std::optional<QPointF>& cursor,
                                                 const QPointF&, const ZoomFraming&, const std::optional<QPointF>&,
                                                 double, const MotionTuning&, const QSizeF& sourceSize,
                                                 const ZoomRegion& region) {
    if (!region.followCursor()) {
        return fixedTarget(region.rect().center(), focal);
    }
    if (!cursor) {
        return fixedTarget(baseFocalOf(region, sourceSize), focal);
    }
    return {*cursor, false};
}

FollowResolution DeadzoneFollowStrategy::resolve(const QPointF& focal, const std::optional<QPointF>& cursor,
                                                 const QPointF& cursorVelocity, const ZoomFraming& framing,
                                                 const std::optional<QPointF>& plannedAim, double playbackSpeed,
                                                 const MotionTuning& tuning, const QSizeF& sourceSize,
                                                 const ZoomRegion& region) {
    const double r = region.deadzoneRatio();
    if (region.followCursor() && cursor && r > 0 && sourceSize.width() > 0 && sourceSize.height() > 0) {
        // A planned aim replaces the computed one entirely, so the subclass's aimPoint() is not
        // asked.
        const QPointF aim = plannedAim ? *plannedAim : aimPoint(region, *cursor, cursorVelocity, playbackSpeed);
        // The zone is a share of what is visible: a ratio of 0.5 on a viewport 800 wide gives w =
        // 400, reaching 200 to either side of the focal point.
        const QSizeF v = framing.visibleViewportSizeInSource(region.zoomLevel());
        const double w = v.width() * r;
        const double h = v.height() * r;
        if (!chasing_) {
            if (zoneContains(focal, w, h, aim)) {
                return {focal, true};
            }
            chasing_ = true;
        }
        // Stopping needs the smaller box, 100 to either side in that example, so an aim hovering
        // at the outer edge cannot toggle the chase every frame.
        if (length(cursorVelocity) < tuning.cursorAtRestPxPerSec() && zoneContains(focal, w / 2.0, h / 2.0, aim)) {
            chasing_ = false;
            return {focal, true};
        }
        return {aim, false};
    }
    // Forgets the chase, so the next dead zone call starts again from the outer box.
    chasing_ = false;
    return CenteredFollowStrategy().resolve(focal, cursor, cursorVelocity, framing, plannedAim, playbackSpeed, tuning,
                                            sourceSize, region);
}

QPointF SmartFollowStrategy::leadAimPoint(const ZoomRegion& region, const QPointF& cursor, const QPointF& velocity,
                                          double playbackSpeed) {
    // NaN, infinite, negative and tiny speeds all become 0.05, which keeps the lead finite.
    const double s = std::isfinite(playbackSpeed) && playbackSpeed >= 0.05 ? playbackSpeed : 0.05;
    const QPointF w = velocity * s;
    // The lead grows smoothly between 200 and 900 px/s of scaled speed. At 550, q is 0.5 and the
    // factor 0.25 * 2 = 0.5, half the predictive window; at 200 or less there is no lead.
    const double q = std::clamp((length(w) - 200.0) / 700.0, 0.0, 1.0);
    const double lead = toSeconds(region.predictiveWindow()) * q * q * (3.0 - 2.0 * q);
    return cursor + w * lead;
}

std::unique_ptr<FollowStrategy> followStrategyFor(FollowMode mode) {
    switch (mode) {
        case FollowMode::bounded: return std::make_unique<BoundedFollowStrategy>();
        case FollowMode::centered: return std::make_unique<CenteredFollowStrategy>();
        case FollowMode::predictive:
        case FollowMode::smart: return std::make_unique<SmartFollowStrategy>();
    }
    return std::make_unique<SmartFollowStrategy>();
}

}  // namespace quorvane
