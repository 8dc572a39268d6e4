/*
 * Turns a recorded cursor track into the position to draw at each frame, optionally smoothed by a
 * spring. update shifts the frame time by the cursor delay, clamps it to the clip, samples the
 * track and estimates its velocity, then either steps the spring or places the cursor directly;
 * finish stores the result and adds it to a short history that positionAt reads. Spring state
 * carries over between calls, so frames should come in rising time order: a step backwards, a
 * forced snap or changed inputs restart it at rest.
 */
#include "quorvane_engine/rendering/cursor_motion_controller.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/damped_spring.h"

namespace quorvane {

namespace {

constexpr std::int64_t historySpan = 2'000'000;
constexpr std::int64_t loopTailSpan = 1'000'000;
constexpr double minPlaybackSpeed = 0.05;

}  // namespace

CursorMotionController::CursorMotionController() : tuning_(MotionTuning::defaults()) {}

// A null argument restores the defaults, so `tuning_` can be used unchecked. update compares the
// pointer, not the values, so handing in a different object restarts the motion.
void CursorMotionController::setTuning(std::shared_ptr<const MotionTuning> tuning) {
    tuning_ = tuning ? std::move(tuning) : MotionTuning::defaults();
}

std::shared_ptr<const CursorMotionUpdate> CursorMotionController::update(const CursorAnimationConfig& config,
                                                                         const CursorRecording& recording,
                                                                         Duration t) {
    return update(config, recording, t, UpdateOptions{});
}

std::optional<CursorPosition> CursorMotionController::sampleAt(const CursorRecording& recording, std::int64_t q,
                                                               const CursorAnimationConfig& config,
                                                               const UpdateOptions& o) const {
    const Duration sigma = config.pathSmoothingSigma();
    if (sigma.count() > 0) {
        return smoothedCursorAt(recording, Duration(q), o.postProcess, sigma, o.cursorLoopEnd, o.clipStart, o.clipEnd);
    }
    return cursorAtFiltered(recording, Duration(q), o.postProcess, o.cursorLoopEnd);
}

// Backward difference in units per second: a move of 10 over a look-back of 20,000 µs is scaled by
// 1e6 / 20,000 = 50 to 500. The result is zero if the look-back starts before time 0 or leaves the
// clip, so a time clamped to the clip start has no velocity.
QPointF CursorMotionController::sceneVelocity(const CursorRecording& recording, std::int64_t q,
                                              const std::optional<CursorPosition>& atQ,
                                              const CursorAnimationConfig& config, const UpdateOptions& o) const {
    // The tuning keeps the look-back at 1 ms or more; a zero here would divide by zero.
    const std::int64_t lookback = std::max<std::int64_t>(tuning_->cursorVelocityLookbackMs().count(), 1);
    if (q < lookback) {
        return {};
    }
    const std::int64_t q0 = q - lookback;
    if ((o.clipStart && q0 < o.clipStart->count()) || (o.clipEnd && q > o.clipEnd->count())) {
        return {};
    }
    const auto before = sampleAt(recording, q0, config, o);
    if (!atQ || !before) {
        return {};
    }
    const double scale = 1e6 / static_cast<double>(lookback);
    return {(atQ->x() - before->x()) * scale, (atQ->y() - before->y()) * scale};
}

// Leaves the spring and the history alone. The delay and clamping must stay the same as in update,
// or the two would report different velocities for one frame.
QPointF CursorMotionController::sceneVelocityAt(const CursorAnimationConfig& config, const CursorRecording& recording,
                                                Duration frameTime, const UpdateOptions& o) const {
    std::int64_t q = frameTime.count() - o.cursorDelay.count();
    if (o.clipStart && q < o.clipStart->count()) {
        q = o.clipStart->count();
    }
    if (o.clipEnd && q > o.clipEnd->count()) {
        q = o.clipEnd->count();
    }
    return sceneVelocity(recording, q, sampleAt(recording, q, config, o), config, o);
}

std::shared_ptr<const CursorMotionUpdate> CursorMotionController::update(const CursorAnimationConfig& config,
                                                                         const CursorRecording& recording,
                                                                         Duration frameTime,
                                                                         const UpdateOptions& o) {
    const std::int64_t t = frameTime.count();
    const Inputs current{t,
                         o.cursorDelay,
                         o.postProcess,
                         config,
                         CursorTrackIdentity::of(recording),
                         o.playbackSpeed,
                         tuning_.get(),
                         o.clipStart,
                         o.clipEnd,
                         o.cursorLoopEnd};

    if (inputs_) {
        const Inputs& p = *inputs_;
        const bool clipMoved = p.clipStart != o.clipStart || p.clipEnd != o.clipEnd;
        // These inputs alter the path itself, so the old spring state no longer fits. A clip
        // change counts only when the time stands still; if time moves as well, the motion carries
        // on across it. A new playback speed alone does not restart the spring either.
        const bool stale = p.cursorDelay != o.cursorDelay || !(p.postProcess == o.postProcess) ||
                           !(p.config == config) || p.cursorLoopEnd != o.cursorLoopEnd ||
                           !(p.recording == current.recording) || p.tuning != tuning_.get() ||
                           (clipMoved && p.t == t);
        if (stale || o.forceSnap) {
            // `knot_` and `nextTarget_` can stay: with `initialized_` false the spring branch
            // below replaces both before they are read.
            initialized_ = false;
            lastStepTime_.reset();
            history_.clear();
            lastResult_.reset();
        } else if (p.t == t && !clipMoved && p.playbackSpeed == o.playbackSpeed && lastResult_) {
            // The preview repaints one frame time many times.
            return lastResult_;
        }
    } else if (o.forceSnap) {
        initialized_ = false;
        lastStepTime_.reset();
        history_.clear();
        lastResult_.reset();
    }

    // The delay can ask for a time outside the clip: with clip start 1,000,000, t 1,050,000 and
    // delay 80,000, q is 970,000 and is raised to 1,000,000.
    std::int64_t q = t - o.cursorDelay.count();
    if (o.clipStart && q < o.clipStart->count()) {
        q = o.clipStart->count();
    }
    if (o.clipEnd && q > o.clipEnd->count()) {
        q = o.clipEnd->count();
    }

    std::optional<CursorPosition> sample = sampleAt(recording, q, config, o);
    inputs_ = current;
    if (!sample) {
        lastResult_.reset();
        return nullptr;
    }

    const MotionSpring spring = config.motionSpring();
    const QPointF v = sceneVelocity(recording, q, sample, config, o);

    if (spring.stiffness() > 0.0) {
        const std::int64_t dt = lastStepTime_ ? t - *lastStepTime_ : 0;
        // A seek backwards makes dt negative and falls through to the snap below. With dt at 0 the
        // spring state is reported again without a step.
        if (initialized_ && knot_ && dt >= 0 && !o.forceSnap) {
            if (dt != 0) {
                const double speed = std::max(o.playbackSpeed, minPlaybackSpeed);
                // The spring runs in wall time, so frame time is divided by the speed: 40,000 µs
                // at speed 2 gives h = 0.02 s, passed on as 5e-7 s per microsecond of frame time.
                const double h = o.elapsedWallTime ? toSeconds(*o.elapsedWallTime) : static_cast<double>(dt) / 1e6 / speed;
                advanceSpring(t, h / static_cast<double>(dt), config, recording, o, springTarget(*sample, v, config, o));
                lastStepTime_ = t;
            }
            return finish(t, v, sample->state());
        }
        x_ = sample->x();
        y_ = sample->y();
        vx_ = 0.0;
        vy_ = 0.0;
        // The knot has no target yet, which rampStep takes as a target standing still for the
        // first step. The cached target belongs to the old path and has to go with it.
        knot_ = SpringKnot{t, x_, y_, 0.0, 0.0, std::nullopt};
        nextTarget_.reset();
    } else {
        const auto& samples = recording.positions();
        const std::int64_t lastTime = samples.back().timestampMicros();
        std::int64_t shown = q;
        if (o.postProcess.endFreezeMs() > 0) {
            // With the last sample at 10,000,000 and a freeze of 500 ms, times are capped at
            // 9,500,000. The freeze is thereby applied, which is why `plain` below turns it off.
            shown = std::min(shown, lastTime - static_cast<std::int64_t>(o.postProcess.endFreezeMs()) * 1000);
        }
        // In the last second before the loop end the value from sampleAt stays, since `plain`
        // would drop the loop setting: a loop end of 8,000,000 starts the tail at 7,000,000.
        // Elsewhere the cursor takes the filtered position at the nearest sample's own time stamp.
        const bool loopTail =
            o.postProcess.loopPosition() && shown >= o.cursorLoopEnd.value_or(Duration(lastTime)).count() - loopTailSpan;
        if (!loopTail) {
            if (const auto nearest = cursorAtNearest(recording, Duration(shown))) {
                const CursorPostProcess plain = o.postProcess.copyWith({.endFreezeMs = 0, .loopPosition = false});
                const auto filtered = cursorAtFiltered(recording, Duration(nearest->timestampMicros()), plain);
                sample = filtered ? filtered : nearest;
            }
        }
        x_ = sample->x();
        y_ = sample->y();
        vx_ = 0.0;
        vy_ = 0.0;
    }
    initialized_ = true;
    lastStepTime_ = t;
    return finish(t, v, sample->state());
}

// Moves the target along its velocity by `lead` seconds. With damping 1, stiffness 400, and speed,
// strength and fade all 1, the lead is 2 / 20 = 0.1 s, so a velocity of 500 aims 50 ahead.
// Stiffness must be above zero, which the branch in update ensures.
QPointF CursorMotionController::springTarget(const CursorPosition& sample, const QPointF& v,
                                             const CursorAnimationConfig& config, const UpdateOptions& o) const {
    const MotionSpring spring = config.motionSpring();
    const double speed = std::max(o.playbackSpeed, minPlaybackSpeed);
    const double fadeStart = tuning_->cursorFeedforwardFadeStartPxPerSec();
    const double fullSpeed = tuning_->cursorFeedforwardFullSpeedPxPerSec();
    double f = 1.0;
    // f climbs from 0 at fadeStart to 1 at fullSpeed, and f²(3 - 2f) below eases both ends, so
    // 0.25 becomes about 0.16. Slow moves get little or no lead. Limits without a gap between them
    // leave f at 1.
    if (fullSpeed - fadeStart > 0.0) {
        const double sceneSpeed = std::hypot(v.x(), v.y()) * speed;
        f = std::clamp((sceneSpeed - fadeStart) / (fullSpeed - fadeStart), 0.0, 1.0);
    }
    // Aim ahead by about the spring's lag, so a steady move is not trailed.
    const double lead = spring.damping() * 2.0 * std::sqrt(1.0 / spring.stiffness()) * speed *
                        config.feedforwardStrength() * f * f * (3.0 - 2.0 * f);
    return {sample.x() + v.x() * lead, sample.y() + v.y() * lead};
}

std::optional<QPointF> CursorMotionController::springTargetAt(std::int64_t t, const CursorAnimationConfig& config,
                                                              const CursorRecording& recording,
                                                              const UpdateOptions& o) const {
    std::int64_t q = t - o.cursorDelay.count();
    if (o.clipStart && q < o.clipStart->count()) {
        q = o.clipStart->count();
    }
    if (o.clipEnd && q > o.clipEnd->count()) {
        q = o.clipEnd->count();
    }
    const auto sample = sampleAt(recording, q, config, o);
    if (!sample) {
        return std::nullopt;
    }
    return springTarget(*sample, sceneVelocity(recording, q, sample, config, o), config, o);
}

// Gives the state `seconds` later and leaves `from` as it was. The result still carries the old
// `t`, so a caller that keeps it as the knot must set the time itself.
CursorMotionController::SpringKnot CursorMotionController::rampStep(const SpringKnot& from, const QPointF& target,
                                                                    double seconds, const CursorAnimationConfig& config) {
    // The target moves in a straight line from where it was at the knot to where it is at
    // the next one; the ramp r(s) = a + b·s is followed at a constant lag c·b/k, the rest is
    // the free spring around it.
    const SpringDescription description = config.motionSpring().toDescription();
    const QPointF a = from.target.value_or(target);
    const QPointF b = seconds > 0.0 ? (target - a) / seconds : QPointF(0, 0);
    const double lag = description.damping / description.stiffness;
    // Each axis is solved as an offset from the lagging path. With a = 0, b = 100 per second and a
    // lag of 0.1 s that path is 100s - 10, ten behind the ramp, and the free spring pulls the
    // offset towards 0.
    auto stepAxis = [&](double x, double vx, double a0, double b0, double& outX, double& outV) {
        const DampedSpring free(description, x - (a0 - lag * b0), 0.0, vx - b0);
        outX = free.position(seconds) + a0 + b0 * seconds - lag * b0;
        outV = free.velocity(seconds) + b0;
    };
    SpringKnot out = from;
    stepAxis(from.x, from.vx, a.x(), b.x(), out.x, out.vx);
    stepAxis(from.y, from.vy, a.y(), b.y(), out.y, out.vy);
    out.target = target;
    return out;
}

void CursorMotionController::advanceSpring(std::int64_t t, double outputPerMicro, const CursorAnimationConfig& config,
                                           const CursorRecording& recording, const UpdateOptions& o,
                                           const QPointF& frameTarget) {
    // The spring runs from knot to knot of a fixed grid of frame time, with the target read
    // at each knot and ramped between them; a frame reads the state between two knots
    // without changing it. Every frame rate therefore draws the same path.
    auto targetAtKnot = [&](std::int64_t g) {
        // Frames between the same two knots share one lookup and so the same ramp. `frameTarget`
        // steps in when the track has no sample at the knot.
        if (nextTarget_ && nextTarget_->first == g) {
            return nextTarget_->second;
        }
        const QPointF target = springTargetAt(g, config, recording, o).value_or(frameTarget);
        nextTarget_.emplace(g, target);
        return target;
    };
    // The result is strictly after `from`, so the stepping loop below makes progress on each pass.
    // Integer division truncates towards zero, hence the correction for negative times: -1 gives
    // 0, while 0 gives springKnotMicros.
    auto nextKnot = [](std::int64_t from) {
        const std::int64_t q = from / springKnotMicros;
        const std::int64_t floor = (from % springKnotMicros != 0 && from < 0) ? q - 1 : q;
        return (floor + 1) * springKnotMicros;
    };
    if (t - knot_->t > springCatchUpMicros) {
        // A jump forwards: one step to the knot before t instead of every knot on the way.
        const std::int64_t g = nextKnot(t - springKnotMicros - 1);
        // For t at 10.5 grid steps g is step 10; for t exactly on step 10 it is step 9, and the
        // loop below takes the last step.
        if (g > knot_->t) {
            *knot_ = rampStep(*knot_, targetAtKnot(g), static_cast<double>(g - knot_->t) * outputPerMicro, config);
            knot_->t = g;
        }
    }
    for (std::int64_t g = nextKnot(knot_->t); g <= t; g = nextKnot(knot_->t)) {
        *knot_ = rampStep(*knot_, targetAtKnot(g), static_cast<double>(g - knot_->t) * outputPerMicro, config);
        knot_->t = g;
    }
    SpringKnot now = *knot_;
    if (t > knot_->t) {
        const std::int64_t g = nextKnot(knot_->t);
        const QPointF next = targetAtKnot(g);
        // The point on the ramp towards the next knot's target at t.
        const QPointF a = knot_->target.value_or(next);
        // Target and time are cut by the same fraction, which keeps the ramp's slope, so the frame
        // lies on the curve that the full step to g follows.
        const double f = static_cast<double>(t - knot_->t) / static_cast<double>(g - knot_->t);
        now = rampStep(*knot_, a + (next - a) * f, static_cast<double>(t - knot_->t) * outputPerMicro, config);
    }
    x_ = now.x;
    y_ = now.y;
    vx_ = now.vx;
    vy_ = now.vy;
}

std::shared_ptr<const CursorMotionUpdate> CursorMotionController::finish(std::int64_t t, const QPointF& velocity,
                                                                         CursorState state) {
    lastResult_ = std::make_shared<const CursorMotionUpdate>(CursorMotionUpdate{{x_, y_}, velocity, state, {vx_, vy_}});
    remember(t, lastResult_->position);
    return lastResult_;
}

// Keeps the times strictly rising, as the binary search in positionAt needs: a step back clears
// the history and a repeated time overwrites its entry. At t = 5,000,000 entries before 3,000,000
// drop out, but the newest one stays.
void CursorMotionController::remember(std::int64_t t, const QPointF& position) {
    if (!history_.empty() && t < history_.back().t) {
        history_.clear();
    }
    if (!history_.empty() && history_.back().t == t) {
        history_.back().position = position;
    } else {
        history_.push_back({t, position});
    }
    while (history_.size() > 1 && history_.front().t < t - historySpan) {
        history_.pop_front();
    }
}

// The returned function owns a copy of the history, so later updates, a reset or the end of this
// controller do not change its answers.
std::function<std::optional<QPointF>(Duration)> CursorMotionController::positionAtFunction() const {
    CursorMotionController copy;
    copy.history_ = history_;
    return [history = std::make_shared<const CursorMotionController>(std::move(copy))](Duration t) {
        return history->positionAt(t);
    };
}

std::optional<QPointF> CursorMotionController::positionAt(Duration time) const {
    const std::int64_t t = time.count();
    if (history_.empty() || t < history_.front().t || t > history_.back().t) {
        return std::nullopt;
    }
    const auto it = std::lower_bound(history_.begin(), history_.end(), t,
                                     [](const HistorySample& s, std::int64_t v) { return s.t < v; });
    if (it->t == t) {
        return it->position;
    }
    const HistorySample& after = *it;
    // `it - 1` exists because t is not before the first entry and an exact match has already
    // returned. Between x = 10 at 1,000,000 and x = 30 at 1,040,000, t = 1,010,000 gives f = 0.25
    // and x = 15.
    const HistorySample& before = *(it - 1);
    if (after.t == before.t) {
        return before.position;
    }
    const double f = static_cast<double>(t - before.t) / static_cast<double>(after.t - before.t);
    return before.position + (after.position - before.position) * f;
}

// Goes further than the restart inside update: the inputs are dropped too, so the next call counts
// as the first. The tuning stays.
void CursorMotionController::reset() {
    initialized_ = false;
    x_ = y_ = vx_ = vy_ = 0.0;
    lastStepTime_.reset();
    knot_.reset();
    nextTarget_.reset();
    inputs_.reset();
    lastResult_.reset();
    history_.clear();
}

}  // namespace quorvane
