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

QPointF clampToVideo(const QPointF& p, const QSizeF& size) {
    return {std::clamp(p.x(), 0.0, std::max(0.0, size.width())), std::clamp(p.y(), 0.0, std::max(0.0, size.height()))};
}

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

// Catching up with the cursor or a press, the view pans at most this many view widths a
// second: fast enough to keep up with a dash across the screen, never a whip.
constexpr double maxPanViewWidthsPerSecond = 1.5;
// A press is brought this far inside the view (a fraction of its size), so that the
// spring's last approach still leaves it within the keep-in-view margin.
constexpr double pressViewMargin = 0.1;
// How far ahead an out-of-view press starts the camera: time to accelerate, plus the
// distance at a fraction of the pan limit, at most the longest lead.
constexpr double pressLeadBaseSeconds = 0.3;
constexpr double pressLeadSpeedShare = 0.4;
constexpr double pressLeadMaxSeconds = 1.5;
// The spring converges (to within 1 %) this many time constants before the press.
constexpr double pressSettleTimeConstants = 6.5;
constexpr double maxPressOmega = 60.0;
constexpr double pressBoostDistance = 24.0;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::optional<QPointF> lerpOptional(const std::optional<QPointF>& a, const std::optional<QPointF>& b, double w) {
    if (a && b) {
        return lerp(*a, *b, w);
    }
    return w < 0.5 ? a : b;
}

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
    decision_.reset();
    guardedPressTime_.reset();
}

void ZoomFocalController::clearRampMemos() {
    lastRampEnd_.reset();
    exitPress_.reset();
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
    stateTime_.reset();
    lastInputs_.reset();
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
    // The aims belong to this call's inputs alone.
    aimKnots_ = {};

    // 1-2. The active region; none clears everything.
    const ZoomRegion* active = o.activeRegionOverride ? o.activeRegionOverride
                               : o.resolved           ? o.activeRegion
                                                      : ZoomRegion::activeAt(t, zoomRegions);
    if (active == nullptr) {
        focal_.reset();
        velocity_ = QPointF(0, 0);
        resetStrategies();
        clearRampMemos();
        lastInBoundsCursor_.reset();
        lastUpdateTime_ = t;
        stateTime_.reset();
        lastInputs_.reset();
        return std::nullopt;
    }
    const ZoomRegion region = *active;

    // 3-5.
    const ZoomFraming framing = o.framing ? *o.framing : ZoomFraming::identity(sourceSize);
    // A cursor off the video stands where it left it. The follow phase checks this at each
    // point of its grid, on the recorded pointer where the scene pass gives it (inputsAt),
    // so that the moment the cursor leaves does not depend on where the frames fall; here
    // it only matters to the zoom-in ramp's fallback.
    const std::optional<QPointF> cursor =
        cursorIn && !inBounds(*cursorIn, sourceSize) ? lastInBoundsCursor_ : cursorIn;
    const Cubic curve = ZoomTransformer::rampCurveFor(region, o.screenRampCurve);

    // This frame's inputs, kept for the decisions of the next frame's follow grid.
    const FollowInputs current{t,           cursorIn,           o.cursorDrift, o.cursorVelocity,
                               o.plannedCursorAim, o.steadyCursor, o.upcomingPress};
    struct Remember {
        std::optional<FollowInputs>& slot;
        const FollowInputs& value;
        ~Remember() { slot = value; }
    } remember{lastInputs_, current};

    auto restAt = [&](const QPointF& p) {
        focal_ = p;
        velocity_ = QPointF(0, 0);
        resetStrategies();
        clearRampMemos();
        lastUpdateTime_ = t;
        stateTime_ = t;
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
        stateTime_ = t;
        return ZoomFocalUpdate{region, *focal_, std::nullopt};
    }

    // 9.
    const std::optional<Duration> prev = lastUpdateTime_;
    lastUpdateTime_ = t;
    const double l = region.zoomLevel();
    const std::int64_t sinceStart = (t - region.startTime()).count();
    const QPointF sourceCentre = centreOf(sourceSize);

    // Output time per source time over this frame: what the springs integrate.
    const double speed = std::max(o.playbackSpeed, 0.05);
    double outputPerSource = 1.0 / speed;
    if (prev && o.elapsedWallTime && t != *prev) {
        outputPerSource = static_cast<double>(o.elapsedWallTime->count()) / static_cast<double>((t - *prev).count());
        if (!(outputPerSource > 0.0) || !std::isfinite(outputPerSource)) {
            outputPerSource = 1.0 / speed;
        }
    }
    const auto exitWindow = exitRampWindow(region, o.rampDurationScale);
    const std::optional<Duration> exitStartTime =
        exitWindow ? std::optional<Duration>(region.startTime() + Duration(exitWindow->first)) : std::nullopt;
    const FollowContext ctx{region,        framing,             sourceSize, o.playbackSpeed, outputPerSource,
                            exitStartTime, &o.cursorVelocityAt, &o.cursorAimsAt, t};
    const bool continued = prev.has_value() && stateTime_.has_value();

    // 10. Zoom-out ramp: pan back to the centre.
    if (exitWindow && sinceStart >= exitWindow->first) {
        const auto [exitStart, exit] = *exitWindow;
        if (!exitStartFocal_ && continued && region.followDuration().count() >= 1) {
            // The ramp starts from where the follow phase stood at the ramp's start, not at
            // this frame's predecessor, whatever the frame rate.
            const Duration exitStartTime = region.startTime() + Duration(exitStart);
            if (*stateTime_ < exitStartTime && sinceStart - exitStart <= tuning.dtCapMs().count()) {
                advanceFollow(exitStartTime, current, ctx);
            }
        }
        const double m = exitMovementScaleMultiplier(region, o.rampDurationScale, 1.0);
        const QPointF clamped = framing.clampFocal(*focal_, l * m);
        if (!exitStartFocal_) {
            exitStartFocal_ = clamped;
        }
        if (!exitStartInBounds_) {
            exitStartInBounds_ = distance(clamped, *focal_) < 0.5;
            exitPress_.reset();
            if (o.upcomingPress && o.upcomingPress->t <= region.endTime()) {
                exitPress_ = o.upcomingPress;
            }
        }
        const double e =
            static_cast<double>(std::clamp<std::int64_t>(sinceStart - exitStart, 0, exit)) / static_cast<double>(exit);
        const double x = curve.transform(e);
        const double b = *exitStartInBounds_ ? 1.0 : manualBackloadForZoom(l);
        const double d = b == 1.0 ? x : 1.0 - std::pow(std::clamp(1.0 - x, 0.0, 1.0), b);
        const double zoom = ((l - 1.0) * (1.0 - x) + 1.0) *
                            exitMovementScaleMultiplier(region, o.rampDurationScale, 1.0 - x);
        focal_ = framing.clampFocalRadial(lerp(*exitStartFocal_, sourceCentre, d), zoom);
        if (exitPress_) {
            // A press while zooming out stays in view; the view grows towards the whole
            // video as the ramp ends, so the hold on it fades out by itself.
            focal_ = framing.clampFocal(
                framing.clampFocalKeepCursorInView(*focal_, exitPress_->position, zoom, tuning.keepInViewEdgeMargin()),
                zoom);
        }
        velocity_ = QPointF(0, 0);
        resetStrategies();
        enterStartFocal_.reset();
        enterCursorTarget_.reset();
        enterDestination_.reset();
        settleHoldFocal_.reset();
        stateTime_ = t;
        return ZoomFocalUpdate{region, *focal_, exitStartFocal_};
    }
    // 11.
    exitStartFocal_.reset();
    exitStartInBounds_.reset();

    // 12. Zoom-in ramp: pan from the centre to where the cursor will be.
    const auto enter = enterRampWindow(region, o.rampDurationScale);
    if (enter && sinceStart >= 0 && sinceStart <= *enter) {
        if (!enterStartFocal_) {
            enterStartFocal_ = sourceCentre;
        }
        if (cursor) {
            lastInBoundsCursor_ = cursor;
        }
        const QPointF cursorOrBase = cursor ? *cursor : baseFocalOf(region, sourceSize);
        if (!enterCursorTarget_) {
            enterCursorTarget_ = o.enterCursorTarget ? *o.enterCursorTarget : cursorOrBase;
        }
        const QPointF dest = framing.clampFocal(*enterCursorTarget_, l);
        enterDestination_ = dest;
        lastRampEnd_ = region.startTime() + Duration(*enter);
        const double progress = std::clamp(static_cast<double>(sinceStart) / static_cast<double>(*enter), 0.0, 1.0);
        const double eased = std::clamp(curve.transform(progress), 0.0, 1.0);
        const double b = distance(dest, *enterCursorTarget_) >= 0.5 ? manualBackloadForZoom(l) : 1.0;
        const double c = std::pow(eased, b);
        focal_ = framing.clampFocalRadial(lerp(*enterStartFocal_, dest, c), (l - 1.0) * eased + 1.0);
        velocity_ = QPointF(0, 0);
        resetEasedTarget();
        decision_.reset();
        stateTime_ = t;
        return ZoomFocalUpdate{region, *focal_, std::nullopt};
    }

    // 13-14. Settle hold and follow phase, decided on the follow grid.
    if (!continued || region.followDuration().count() < 1) {
        // Nothing to integrate from: the focal point takes the aim at once.
        stateTime_ = t;
        decision_.reset();
        advanceFollow(t, current, ctx);
        return ZoomFocalUpdate{region, *focal_, std::nullopt};
    }
    advanceFollow(t, current, ctx);
    return ZoomFocalUpdate{region, *focal_, std::nullopt};
}

ZoomFocalController::FollowInputs ZoomFocalController::inputsAt(Duration tau, const FollowInputs& current,
                                                                const FollowContext& ctx) {
    FollowInputs in = interpolatedInputsAt(tau, current, ctx.outputPerSource);
    std::optional<bool> pointerOnVideo;
    if (ctx.cursorAimsAt && *ctx.cursorAimsAt) {
        // The aims read off a grid of source times, the same for every frame rate: a
        // planned aim that jumps between two frames, or a glide's curve, lands at the same
        // time and place however far apart the frames are.
        const std::int64_t k = floorDiv(tau.count(), aimKnotMicros);
        const CursorAims a = aimsAtKnot(k, *ctx.cursorAimsAt);
        const CursorAims b = aimsAtKnot(k + 1, *ctx.cursorAimsAt);
        const double w = static_cast<double>(tau.count() - k * aimKnotMicros) / static_cast<double>(aimKnotMicros);
        // Where the frames have none, there is none between them either.
        if (in.plannedCursorAim) {
            if (const auto p = lerpOptional(a.plannedCursorAim, b.plannedCursorAim, w)) {
                in.plannedCursorAim = p;
            }
        }
        if (in.steadyCursor) {
            if (const auto p = lerpOptional(a.steadyCursor, b.steadyCursor, w)) {
                in.steadyCursor = p;
            }
        }
        if (const auto p = lerpOptional(a.pointer, b.pointer, w)) {
            pointerOnVideo = inBounds(*p, ctx.sourceSize);
        }
    }
    if (in.cursor) {
        if (pointerOnVideo ? *pointerOnVideo : inBounds(*in.cursor, ctx.sourceSize)) {
            lastInBoundsCursor_ = in.cursor;
        } else {
            // Off the video the aims read from the recording do not count either.
            in.cursor = lastInBoundsCursor_;
            in.cursorDrift = QPointF(0, 0);
            in.steadyCursor.reset();
            in.plannedCursorAim.reset();
        }
    }
    return in;
}

const CursorAims& ZoomFocalController::aimsAtKnot(std::int64_t k, const std::function<CursorAims(Duration)>& aimsAt) {
    for (const auto& knot : aimKnots_) {
        if (knot && knot->first == k) {
            return knot->second;
        }
    }
    auto& slot = aimKnots_[nextAimKnot_];
    nextAimKnot_ = (nextAimKnot_ + 1) % aimKnots_.size();
    slot.emplace(k, aimsAt(Duration(k * aimKnotMicros)));
    return slot->second;
}

ZoomFocalController::FollowInputs ZoomFocalController::interpolatedInputsAt(Duration tau, const FollowInputs& current,
                                                                            double outputPerSource) const {
    if (!lastInputs_ || lastInputs_->t >= current.t || tau >= current.t) {
        return current;
    }
    const FollowInputs& a = *lastInputs_;
    const double w = std::clamp(static_cast<double>((tau - a.t).count()) / static_cast<double>((current.t - a.t).count()),
                                0.0, 1.0);
    FollowInputs in{tau,
                    lerpOptional(a.cursor, current.cursor, w),
                    lerp(a.cursorDrift, current.cursorDrift, w),
                    lerp(a.cursorVelocity, current.cursorVelocity, w),
                    lerpOptional(a.plannedCursorAim, current.plannedCursorAim, w),
                    lerpOptional(a.steadyCursor, current.steadyCursor, w),
                    current.upcomingPress};
    if (a.upcomingPress && a.upcomingPress->t >= tau) {
        in.upcomingPress = a.upcomingPress;
    }
    if (a.cursor && current.cursor) {
        // The drawn cursor's path between frames, from its ends and their velocities: a
        // cubic Hermite curve, which a straight chord would cut short in a fast curve.
        const double span = static_cast<double>((current.t - a.t).count()) * outputPerSource / 1e6;
        const double w2 = w * w;
        const double w3 = w2 * w;
        in.cursor = *a.cursor * (2 * w3 - 3 * w2 + 1) + a.cursorDrift * (span * (w3 - 2 * w2 + w)) +
                    *current.cursor * (-2 * w3 + 3 * w2) + current.cursorDrift * (span * (w3 - w2));
    }
    return in;
}

void ZoomFocalController::advanceFollow(Duration to, const FollowInputs& current, const FollowContext& ctx) {
    const ZoomRegion& region = ctx.region;
    // Leaving the zoom-in ramp: it ended at its destination, at rest.
    if (enterDestination_) {
        if (!settleHoldFocal_) {
            settleHoldFocal_ = enterDestination_;
        }
        if (stateTime_) {
            const Duration rampEnd = lastRampEnd_.value_or(*stateTime_);
            if (*stateTime_ < rampEnd && rampEnd <= to) {
                focal_ = enterDestination_;
                velocity_ = QPointF(0, 0);
                stateTime_ = rampEnd;
            }
        }
        enterStartFocal_.reset();
        enterCursorTarget_.reset();
        enterDestination_.reset();
    }

    const MotionTuning& tuning = *tuning_;
    const double outPerSrc = ctx.outputPerSource;
    const std::int64_t gridOutput = std::clamp<std::int64_t>(tuning.subStepCapMicros().count(), 1, followGridMicros);
    const std::int64_t grid = std::max<std::int64_t>(1, std::llround(static_cast<double>(gridOutput) / outPerSrc));

    if (!stateTime_ || region.followDuration().count() < 1) {
        // No history to integrate from: the focal point takes the aim at once.
        const std::int64_t cell = floorDiv(to.count(), grid);
        decision_ = decide(cell, grid, inputsAt(to, current, ctx), ctx);
        if (!decision_->settled) {
            focal_ = decision_->aim;
            velocity_ = QPointF(0, 0);
            resetEasedTarget();
        }
        stateTime_ = to;
        return;
    }

    Duration from = *stateTime_;
    if (to <= from) {
        // Paused or stepped back: nothing moves.
        stateTime_ = to;
        return;
    }
    // A long jump forwards integrates only the last stretch.
    const double spanOutput = static_cast<double>((to - from).count()) * outPerSrc;
    if (spanOutput > static_cast<double>(tuning.dtCapMs().count())) {
        from = to - Duration(std::llround(static_cast<double>(tuning.dtCapMs().count()) / outPerSrc));
    }
    Duration tau = from;
    while (tau < to) {
        const std::int64_t cell = floorDiv(tau.count(), grid);
        if (!decision_ || decision_->cell != cell || decision_->cellMicros != grid) {
            decision_ = decide(cell, grid, inputsAt(tau, current, ctx), ctx);
        }
        const Duration next = std::min(to, Duration((cell + 1) * grid));
        if (!decision_->settled) {
            integrate(*decision_, static_cast<double>((next - tau).count()) * outPerSrc / 1e6, region);
        }
        tau = next;
    }
    stateTime_ = to;
}

ZoomFocalController::FollowDecision ZoomFocalController::decide(std::int64_t cell, std::int64_t cellMicros,
                                                                FollowInputs in, const FollowContext& ctx) {
    const MotionTuning& tuning = *tuning_;
    // Between frames the speed is interpolated; near the at-rest threshold, where a chase
    // ends or the settle hold is left, the exact speed keeps every frame rate deciding at
    // the same time.
    if (in.t != ctx.frameTime && ctx.cursorVelocityAt && *ctx.cursorVelocityAt) {
        const double speed = length(in.cursorVelocity);
        const double rest = tuning.cursorAtRestPxPerSec();
        if (speed > 0.5 * rest && speed < 1.5 * rest) {
            in.cursorVelocity = (*ctx.cursorVelocityAt)(in.t);
        }
    }
    const ZoomRegion& region = ctx.region;
    const ZoomFraming& framing = ctx.framing;
    const double l = region.zoomLevel();
    const QSizeF viewport = framing.visibleViewportSizeInSource(l);
    const double maxSpeed = maxPanViewWidthsPerSecond * viewport.width();
    FollowDecision d{.cell = cell, .cellMicros = cellMicros, .aim = *focal_};

    // A press coming up outside the view: the camera must be there when it happens, so it
    // starts early enough to get there within its speed limit.
    std::optional<QPointF> pressAim;
    double pressOmega = 0.0;
    double pressRemaining = 0.0;
    if (in.upcomingPress && in.upcomingPress->t >= in.t) {
        const QPointF p = in.upcomingPress->position;
        const QPointF k = framing.clampFocalKeepCursorInView(*focal_, p, l, pressViewMargin);
        const double dp = distance(*focal_, k);
        // The follow phase ends where the zoom-out begins: a press after that must be in view by then.
        const Duration deadline =
            ctx.exitStart ? std::min(in.upcomingPress->t, *ctx.exitStart) : in.upcomingPress->t;
        const double remaining = static_cast<double>(std::max<std::int64_t>((deadline - in.t).count(), 0)) *
                                 ctx.outputPerSource / 1e6;
        const double lead = std::min(pressLeadMaxSeconds, pressLeadBaseSeconds + dp / (pressLeadSpeedShare * maxSpeed));
        const bool guarding = guardedPressTime_ && *guardedPressTime_ == in.upcomingPress->t;
        if (guarding || (dp > 0.5 && remaining <= lead)) {
            // Once started, kept until the press: the aim keeps it in view, and the spring
            // stiffens with the distance still to go (continuously, so that nearly equal
            // states move nearly alike).
            guardedPressTime_ = in.upcomingPress->t;
            pressAim = k;
            pressRemaining = remaining;
            const double still = std::clamp(dp / pressBoostDistance, 0.0, 1.0);
            pressOmega = still * std::min(maxPressOmega, pressSettleTimeConstants / std::max(remaining, 0.02));
        }
    }

    // 13. Settle hold: stay at the destination while the cursor rests elsewhere.
    if (settleHoldFocal_) {
        const bool atTarget = in.cursor && distance(framing.clampFocal(*in.cursor, l), *settleHoldFocal_) < 0.5;
        const bool atRest = length(in.cursorVelocity) < tuning.cursorAtRestPxPerSec();
        if (!atTarget && atRest && in.cursor && !pressAim) {
            focal_ = settleHoldFocal_;
            velocity_ = QPointF(0, 0);
            resetStrategies();
            d.aim = *settleHoldFocal_;
            d.settled = true;
            return d;
        }
        settleHoldFocal_.reset();
    }

    if (pressAim) {
        // Until the press the camera answers to it alone; the strategy starts afresh after.
        strategyFor(region.followMode()).reset();
        resetEasedTarget();
        d.aim = framing.clampFocal(*pressAim, l);
        if (in.cursor) {
            // The cursor stays in view on the way: the press happens where the cursor will
            // be, so the camera heads for it only as far as the cursor allows, and leaves the
            // cursor only as far and as late as it must to reach the press in time at its
            // pan limit.
            const QPointF withCursor = framing.clampFocal(
                framing.clampFocalKeepCursorInView(d.aim, clampToVideo(*in.cursor, ctx.sourceSize), l,
                                                   tuning.keepInViewEdgeMargin()),
                l);
            const double apart = distance(withCursor, d.aim);
            const double allowed = maxSpeed * std::max(0.0, pressRemaining - pressLeadBaseSeconds);
            if (apart > allowed) {
                d.aim = d.aim + (withCursor - d.aim) * (allowed / apart);
            } else {
                d.aim = withCursor;
            }
        }
        d.pressOmega = pressOmega;
        const double reach = 2.0 * maxSpeed / omegaFor(d, region);
        if (distance(d.aim, *focal_) > reach) {
            d.aim = *focal_ + (d.aim - *focal_) * (reach / distance(d.aim, *focal_));
        }
        return d;
    }

    // 14. Follow phase.
    FollowStrategy& strategy = strategyFor(region.followMode());
    std::optional<QPointF> plannedAim;
    if (in.plannedCursorAim) {
        QPointF aim = *in.plannedCursorAim;
        const std::optional<QPointF> guard = in.steadyCursor ? in.steadyCursor : in.cursor;
        if (guard) {
            aim = framing.clampFocalKeepCursorInView(aim, *guard, l, 0.15);
        }
        plannedAim = framing.clampFocal(aim, l);
    }
    const bool planned = plannedAim.has_value();
    const bool bounded = region.followMode() == FollowMode::bounded;
    const FollowResolution resolution =
        strategy.resolve(*focal_, in.cursor, in.cursorVelocity, framing, bounded ? std::nullopt : plannedAim,
                         ctx.playbackSpeed, tuning, ctx.sourceSize, region);
    QPointF aim = resolution.aim;
    bool hold = resolution.hold;

    // Urgency: the further the guard point threatens to leave the view, the stiffer.
    const std::optional<QPointF> guardPoint = planned && in.steadyCursor ? in.steadyCursor : in.cursor;
    double urgency = 0.0;
    if (guardPoint) {
        const QPointF k = framing.clampFocalKeepCursorInView(*focal_, *guardPoint, l, tuning.keepInViewEdgeMargin());
        const double dist = distance(*focal_, k);
        if (dist > 0.5) {
            if (hold) {
                aim = planned ? k : *guardPoint;
            }
            const double s = std::max(1.0, std::min(viewport.width(), viewport.height()) * 0.25);
            const double q = std::clamp(dist / s, 0.0, 1.0);
            urgency = q * q * (3.0 - 2.0 * q);
            hold = false;
        }
    }
    if (planned) {
        if (in.cursor && distance(framing.clampFocalKeepCursorInView(*focal_, *in.cursor, l,
                                                                     tuning.keepInViewEdgeMargin()),
                                  *focal_) <= 0.5) {
            aim = framing.clampFocalKeepCursorInView(aim, *in.cursor, l, tuning.keepInViewEdgeMargin());
        }
        aim = framing.clampFocal(aim, l);
    }
    d.hold = hold;
    d.planned = planned;
    d.urgency = urgency;
    // The speed limit: a critically damped spring trails a target moving at speed v by
    // 2v/ω, so an aim kept within 2·limit/ω of what the spring pulls from never makes the
    // pan faster than the limit, however far behind it is. Decided per grid cell, it
    // limits every frame rate alike.
    const QPointF anchor = planned && easedTarget_ ? *easedTarget_ : *focal_;
    const double reach = 2.0 * maxSpeed / omegaFor(d, region);
    if (distance(aim, anchor) > reach) {
        aim = anchor + (aim - anchor) * (reach / distance(aim, anchor));
    }
    d.aim = aim;
    return d;
}

double ZoomFocalController::omegaFor(const FollowDecision& d, const ZoomRegion& region) {
    const double omega =
        (d.planned ? plannedOmega : followOmega) / toSeconds(region.followDuration()) * (1.0 + 0.5 * d.urgency);
    return std::max(omega, d.pressOmega);
}

void ZoomFocalController::integrate(const FollowDecision& d, double seconds, const ZoomRegion& region) {
    if (!(seconds > 0.0)) {
        return;
    }
    const MotionTuning& tuning = *tuning_;
    const double omega = omegaFor(d, region);
    const double k = omega * omega;
    const double c = d.hold && !d.planned && d.pressOmega == 0.0 ? 6.0 * omega : 2.0 * omega;
    const double cap = std::min(toSeconds(tuning.subStepCapMicros()), 1.0 / c);
    const std::int64_t n =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(seconds / std::max(cap, 1e-6))), 1, maxSubSteps);
    const double h = seconds / static_cast<double>(n);

    // State per axis: focal F, its velocity v, and with a planned aim the eased target T
    // with its velocity u, which itself springs towards the aim.
    struct State {
        double f, v, t, u;
    };
    auto derive = [&](const State& s, double aim) {
        const double target = d.planned ? s.t : aim;
        return State{s.v, k * (target - s.f) - c * s.v, s.u, d.planned ? k * (aim - s.t) - c * s.u : 0.0};
    };
    auto step = [&](const State& s, double aim) {
        auto add = [](const State& a, const State& b, double w) {
            return State{a.f + b.f * w, a.v + b.v * w, a.t + b.t * w, a.u + b.u * w};
        };
        const State k1 = derive(s, aim);
        const State k2 = derive(add(s, k1, h / 2), aim);
        const State k3 = derive(add(s, k2, h / 2), aim);
        const State k4 = derive(add(s, k3, h), aim);
        return State{s.f + h / 6 * (k1.f + 2 * k2.f + 2 * k3.f + k4.f), s.v + h / 6 * (k1.v + 2 * k2.v + 2 * k3.v + k4.v),
                     s.t + h / 6 * (k1.t + 2 * k2.t + 2 * k3.t + k4.t), s.u + h / 6 * (k1.u + 2 * k2.u + 2 * k3.u + k4.u)};
    };

    // A planned aim's eased target starts where it keeps the focal point's motion going
    // (no sudden braking when the aim takes over from a press or a plain chase): ahead of
    // it by the spring's lag, moving with it.
    QPointF start = *focal_;
    QPointF startVelocity(0, 0);
    if (d.planned) {
        start = easedTarget_ ? *easedTarget_ : *focal_ + velocity_ * (c / k);
        startVelocity = easedTarget_ ? easedTargetVelocity_ : velocity_;
    }
    State x{focal_->x(), velocity_.x(), start.x(), startVelocity.x()};
    State y{focal_->y(), velocity_.y(), start.y(), startVelocity.y()};
    for (std::int64_t i = 0; i < n; ++i) {
        const State nx = step(x, d.aim.x());
        const State ny = step(y, d.aim.y());
        x = nx;
        y = ny;
    }
    focal_ = QPointF(x.f, y.f);
    velocity_ = QPointF(x.v, y.v);
    if (d.planned) {
        easedTarget_ = QPointF(x.t, y.t);
        easedTargetVelocity_ = QPointF(x.u, y.u);
    } else {
        easedTarget_.reset();
        easedTargetVelocity_ = QPointF(0, 0);
    }
}

}  // namespace quorvane
