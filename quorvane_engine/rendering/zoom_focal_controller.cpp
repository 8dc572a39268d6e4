#include "quorvane_engine/rendering/zoom_focal_controller.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/rendering/zoom_transformer.h"

namespace quorvane {

namespace {

double length(const QPointF& p) { return std::hypot(p.x(), p.y()); }
double distance(const QPointF& a, const QPointF& b) { return length(a - b); }
QPointF lerp(const QPointF& a, const QPointF& b, double f) { return a + (b - a) * f; }

bool inBounds(const QPointF& p, const QSizeF& size) {
    return p.x() >= 0 && p.x() <= size.width() && p.y() >= 0 && p.y() <= size.height();
}

QPointF centreOf(const QSizeF& size) { return {size.width() / 2.0, size.height() / 2.0}; }

std::optional<std::int64_t> enterRampWindow(const ZoomRegion& region, double scale) {
    const std::int64_t enter = region.resolvedRampsUs(scale).first;
    if (region.duration().count() > 0 && enter > 0) {
        return enter;
    }
    return std::nullopt;
}

// (exit start as an offset from the region's start, exit length).
std::optional<std::pair<std::int64_t, std::int64_t>> exitRampWindow(const ZoomRegion& region, double scale) {
    const std::int64_t exit = region.resolvedRampsUs(scale).second;
    if (region.duration().count() > 0 && exit > 0) {
        return std::make_pair(region.duration().count() - exit, exit);
    }
    return std::nullopt;
}

// The push-in of the region's movement at a strength; 1.0 for other movements.
double exitMovementScaleMultiplier(const ZoomRegion& region, double scale, double strength) {
    const auto [enter, exit] = region.resolvedRampsUs(scale);
    const double holdProgress = region.duration().count() - enter - exit >= 1 ? 1.0 : 0.0;
    return region.movement().resolveAt(region.followCursor(), QPointF(0, 0), holdProgress, strength).scale;
}

// Spring constants: the critically damped natural frequency that settles in one follow
// duration, and a stiffer one for the two-stage spring of a planned aim.
constexpr double followOmega = 4.743864518390578;
constexpr double plannedOmega = 7.753656528;
constexpr std::int64_t maxSubSteps = 1'048'576;

}  // namespace

ZoomFocalController::ZoomFocalController() : tuning_(MotionTuning::defaults()) {}

double ZoomFocalController::manualBackloadForZoom(double z) {
    static constexpr std::array<std::pair<double, double>, 4> points{{{1.5, 0.76}, {2.0, 0.63}, {2.5, 0.26}, {5.0, 0.0}}};
    if (z <= points.front().first) {
        return points.front().second;
    }
    if (z >= points.back().first) {
        return points.back().second;
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i].first >= z) {
            const auto [z0, b0] = points[i - 1];
            const auto [z1, b1] = points[i];
            return b0 + (b1 - b0) * (z - z0) / (z1 - z0);
        }
    }
    return points.back().second;
}

FollowStrategy& ZoomFocalController::strategyFor(FollowMode mode) {
    const FollowMode key = mode == FollowMode::predictive ? FollowMode::smart : mode;
    const std::size_t slot = key == FollowMode::bounded ? 0 : key == FollowMode::centered ? 1 : 2;
    if (!strategies_[slot]) {
        strategies_[slot] = followStrategyFor(key);
    }
    return *strategies_[slot];
}

void ZoomFocalController::resetEasedTarget() {
    easedTarget_.reset();
    easedTargetVelocity_ = QPointF(0, 0);
}

void ZoomFocalController::resetStrategies() {
    for (auto& s : strategies_) {
        if (s) {
            s->reset();
        }
    }
    resetEasedTarget();
}

void ZoomFocalController::clearRampMemos() {
    exitStartFocal_.reset();
    exitStartInBounds_.reset();
    enterStartFocal_.reset();
    enterCursorTarget_.reset();
    enterDestination_.reset();
    settleHoldFocal_.reset();
}

void ZoomFocalController::reset() {
    focal_.reset();
    velocity_ = QPointF(0, 0);
    resetStrategies();
    clearRampMemos();
    lastInBoundsCursor_.reset();
    lastUpdateTime_.reset();
}

std::optional<ZoomFocalUpdate> ZoomFocalController::update(const std::optional<QPointF>& cursor, Duration t,
                                                           const QSizeF& sourceSize,
                                                           const std::vector<ZoomRegion>& zoomRegions) {
    return update(cursor, t, sourceSize, zoomRegions, UpdateOptions{});
}

std::optional<ZoomFocalUpdate> ZoomFocalController::update(const std::optional<QPointF>& cursorIn, Duration t,
                                                           const QSizeF& sourceSize,
                                                           const std::vector<ZoomRegion>& zoomRegions,
                                                           const UpdateOptions& o) {
    const MotionTuning& tuning = *tuning_;

    // 1-2. The active region; none clears everything.
    const ZoomRegion* active = o.activeRegionOverride ? o.activeRegionOverride : ZoomRegion::activeAt(t, zoomRegions);
    if (active == nullptr) {
        focal_.reset();
        velocity_ = QPointF(0, 0);
        resetStrategies();
        clearRampMemos();
        lastInBoundsCursor_.reset();
        lastUpdateTime_ = t;
        return std::nullopt;
    }
    const ZoomRegion region = *active;

    // 3-5.
    const ZoomFraming framing = o.framing ? *o.framing : ZoomFraming::identity(sourceSize);
    std::optional<QPointF> cursor = cursorIn;
    std::optional<QPointF> steadyCursor = o.steadyCursor;
    std::optional<QPointF> plannedCursorAim = o.plannedCursorAim;
    if (cursor) {
        if (inBounds(*cursor, sourceSize)) {
            lastInBoundsCursor_ = cursor;
        } else {
            cursor = lastInBoundsCursor_;
            steadyCursor.reset();
            plannedCursorAim.reset();
        }
    }
    const Cubic curve = ZoomTransformer::rampCurveFor(region, o.screenRampCurve);

    auto restAt = [&](const QPointF& p) {
        focal_ = p;
        velocity_ = QPointF(0, 0);
        resetStrategies();
        clearRampMemos();
        lastUpdateTime_ = t;
        return ZoomFocalUpdate{region, p, std::nullopt};
    };

    // 6. The first frame of a region shows its base focal point.
    if (!focal_) {
        return restAt(baseFocalOf(region, sourceSize));
    }
    // 7. A fixed rectangle.
    if (!region.followCursor()) {
        return restAt(region.rect().center());
    }

    // 8. Snaps and backward steps drop the motion.
    if (o.forceSnap || (lastUpdateTime_ && *lastUpdateTime_ - t > tuning.reverseScrubFloorMs())) {
        velocity_ = QPointF(0, 0);
        resetStrategies();
    }
    if (o.forceSnap && o.activeRegionOverride) {
        focal_ = baseFocalOf(*o.activeRegionOverride, sourceSize);
        velocity_ = QPointF(0, 0);
        return ZoomFocalUpdate{region, *focal_, std::nullopt};
    }

    // 9.
    const std::optional<Duration> prev = lastUpdateTime_;
    lastUpdateTime_ = t;
    const double l = region.zoomLevel();
    const std::int64_t sinceStart = (t - region.startTime()).count();
    const QPointF sourceCentre = centreOf(sourceSize);

    // 10. Zoom-out ramp: pan back to the centre.
    if (const auto exitWindow = exitRampWindow(region, o.rampDurationScale);
        exitWindow && sinceStart >= exitWindow->first) {
        const auto [exitStart, exit] = *exitWindow;
        const double m = exitMovementScaleMultiplier(region, o.rampDurationScale, 1.0);
        const QPointF clamped = framing.clampFocal(*focal_, l * m);
        if (!exitStartFocal_) {
            exitStartFocal_ = clamped;
        }
        if (!exitStartInBounds_) {
            exitStartInBounds_ = distance(clamped, *focal_) < 0.5;
        }
        const double e =
            static_cast<double>(std::clamp<std::int64_t>(sinceStart - exitStart, 0, exit)) / static_cast<double>(exit);
        const double x = curve.transform(e);
        const double b = *exitStartInBounds_ ? 1.0 : manualBackloadForZoom(l);
        const double d = b == 1.0 ? x : 1.0 - std::pow(std::clamp(1.0 - x, 0.0, 1.0), b);
        const double zoom = ((l - 1.0) * (1.0 - x) + 1.0) *
                            exitMovementScaleMultiplier(region, o.rampDurationScale, 1.0 - x);
        focal_ = framing.clampFocalRadial(lerp(*exitStartFocal_, sourceCentre, d), zoom);
        velocity_ = QPointF(0, 0);
        resetStrategies();
        enterStartFocal_.reset();
        enterCursorTarget_.reset();
        enterDestination_.reset();
        settleHoldFocal_.reset();
        return ZoomFocalUpdate{region, *focal_, exitStartFocal_};
    }
    // 11.
    exitStartFocal_.reset();
    exitStartInBounds_.reset();

    // 12. Zoom-in ramp: pan from the centre to where the cursor will be.
    if (const auto enter = enterRampWindow(region, o.rampDurationScale);
        enter && sinceStart >= 0 && sinceStart <= *enter) {
        if (!enterStartFocal_) {
            enterStartFocal_ = sourceCentre;
        }
        const QPointF cursorOrBase = cursor ? *cursor : baseFocalOf(region, sourceSize);
        if (!enterCursorTarget_) {
            enterCursorTarget_ = o.enterCursorTarget ? *o.enterCursorTarget : cursorOrBase;
        }
        const QPointF dest = framing.clampFocal(*enterCursorTarget_, l);
        enterDestination_ = dest;
        const double progress = std::clamp(static_cast<double>(sinceStart) / static_cast<double>(*enter), 0.0, 1.0);
        const double eased = std::clamp(curve.transform(progress), 0.0, 1.0);
        const double b = distance(dest, *enterCursorTarget_) >= 0.5 ? manualBackloadForZoom(l) : 1.0;
        const double c = std::pow(eased, b);
        focal_ = framing.clampFocalRadial(lerp(*enterStartFocal_, dest, c), (l - 1.0) * eased + 1.0);
        velocity_ = QPointF(0, 0);
        resetEasedTarget();
        return ZoomFocalUpdate{region, *focal_, std::nullopt};
    }

    // 13. Settle hold: stay at the destination while the cursor rests elsewhere.
    if (enterDestination_ && !settleHoldFocal_) {
        settleHoldFocal_ = enterDestination_;
    }
    enterStartFocal_.reset();
    enterCursorTarget_.reset();
    enterDestination_.reset();
    if (settleHoldFocal_) {
        const bool atTarget = cursor && distance(framing.clampFocal(*cursor, l), *settleHoldFocal_) < 0.5;
        const bool atRest = length(o.cursorVelocity) < tuning.cursorAtRestPxPerSec();
        if (!atTarget && atRest && cursor) {
            focal_ = settleHoldFocal_;
            velocity_ = QPointF(0, 0);
            resetStrategies();
            return ZoomFocalUpdate{region, *focal_, std::nullopt};
        }
        settleHoldFocal_.reset();
    }

    // 14. Follow phase.
    FollowStrategy& strategy = strategyFor(region.followMode());
    std::optional<QPointF> plannedAim;
    if (plannedCursorAim) {
        QPointF aim = *plannedCursorAim;
        const std::optional<QPointF> guard = steadyCursor ? steadyCursor : cursor;
        if (guard) {
            aim = framing.clampFocalKeepCursorInView(aim, *guard, l, 0.15);
        }
        plannedAim = framing.clampFocal(aim, l);
    }
    const bool planned = plannedAim.has_value();
    const bool bounded = region.followMode() == FollowMode::bounded;
    FollowResolution resolution =
        strategy.resolve(*focal_, cursor, o.cursorVelocity, framing, bounded ? std::nullopt : plannedAim,
                         o.playbackSpeed, tuning, sourceSize, region);
    QPointF aim = resolution.aim;
    bool hold = resolution.hold;

    // Urgency: the further the guard point threatens to leave the view, the stiffer.
    const std::optional<QPointF> guardPoint = planned && steadyCursor ? steadyCursor : cursor;
    double urgency = 0.0;
    if (guardPoint) {
        const QPointF k = framing.clampFocalKeepCursorInView(*focal_, *guardPoint, l, tuning.keepInViewEdgeMargin());
        const double dist = distance(*focal_, k);
        if (dist > 0.5) {
            if (hold) {
                aim = planned ? k : *guardPoint;
            }
            const QSizeF viewport = framing.visibleViewportSizeInSource(l);
            const double s = std::max(1.0, std::min(viewport.width(), viewport.height()) * 0.25);
            const double q = std::clamp(dist / s, 0.0, 1.0);
            urgency = q * q * (3.0 - 2.0 * q);
            hold = false;
        }
    }
    if (planned) {
        if (cursor && distance(framing.clampFocalKeepCursorInView(*focal_, *cursor, l, tuning.keepInViewEdgeMargin()),
                               *focal_) <= 0.5) {
            aim = framing.clampFocalKeepCursorInView(aim, *cursor, l, tuning.keepInViewEdgeMargin());
        }
        aim = framing.clampFocal(aim, l);
    }

    if (!prev || region.followDuration().count() < 1) {
        focal_ = aim;
        velocity_ = QPointF(0, 0);
        resetEasedTarget();
        return ZoomFocalUpdate{region, *focal_, std::nullopt};
    }

    // The spring, integrated in sub-steps of output time.
    const double speed = std::max(o.playbackSpeed, 0.05);
    const std::int64_t dt = o.elapsedWallTime ? o.elapsedWallTime->count()
                                              : roundHalfAwayFromZero(static_cast<double>((t - *prev).count()) / speed);
    if (dt > 0) {
        const double omega = (planned ? plannedOmega : followOmega) / toSeconds(region.followDuration()) *
                             (1.0 + 0.5 * urgency);
        const double k = omega * omega;
        const double c = hold && !planned ? 6.0 * omega : 2.0 * omega;
        const std::int64_t subStep = std::max<std::int64_t>(
            1, std::min<std::int64_t>(tuning.subStepCapMicros().count(), static_cast<std::int64_t>(1'000'000.0 / c)));
        const std::int64_t span = std::min<std::int64_t>(dt, tuning.dtCapMs().count());
        const std::int64_t n = std::clamp<std::int64_t>((span + subStep - 1) / subStep, 1, maxSubSteps);
        const double h = static_cast<double>(span) / static_cast<double>(n) / 1e6;

        double fx = focal_->x(), fy = focal_->y();
        double vx = velocity_.x(), vy = velocity_.y();
        double tx = aim.x(), ty = aim.y();
        double tvx = 0, tvy = 0;
        if (planned) {
            const QPointF start = easedTarget_ ? *easedTarget_ : *focal_;
            tx = start.x();
            ty = start.y();
            tvx = easedTargetVelocity_.x();
            tvy = easedTargetVelocity_.y();
        }
        for (std::int64_t i = 0; i < n; ++i) {
            if (planned) {
                tvx += (k * (aim.x() - tx) - c * tvx) * h;
                tvy += (k * (aim.y() - ty) - c * tvy) * h;
                tx += tvx * h;
                ty += tvy * h;
            }
            vx += (k * (tx - fx) - c * vx) * h;
            vy += (k * (ty - fy) - c * vy) * h;
            fx += vx * h;
            fy += vy * h;
        }
        focal_ = QPointF(fx, fy);
        velocity_ = QPointF(vx, vy);
        if (planned) {
            easedTarget_ = QPointF(tx, ty);
            easedTargetVelocity_ = QPointF(tvx, tvy);
        } else {
            resetEasedTarget();
        }
    }
    return ZoomFocalUpdate{region, *focal_, std::nullopt};
}

}  // namespace quorvane
