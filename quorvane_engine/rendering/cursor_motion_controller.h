#pragma once

#include <QPointF>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "quorvane_engine/models/cursor_animation_config.h"
#include "quorvane_engine/models/cursor_post_process.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/rendering/cursor_track_cache.h"
#include "quorvane_engine/state/motion_tuning.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The drawn cursor of one frame.
struct CursorMotionUpdate {
    QPointF position;  // source pixels
    // The sampled cursor's velocity in source pixels per second of source time (not the
    // spring's own velocity).
    QPointF velocity;
    CursorState state;
    // How fast the drawn cursor itself moves, in source pixels per second of output time
    // (the spring's velocity; zero without a spring).
    QPointF drawnVelocity;
};

// Turns the recorded cursor track into the cursor drawn in each frame: the cleaned-up (and
// for the smooth preset Gaussian-smoothed) cursor at the frame time minus the cursor delay,
// followed per axis by a damped spring aiming a little ahead along the cursor's velocity.
// With the `none` preset it shows the recorded samples one by one. It keeps two seconds of
// its own output for the painters' motion blur. One per scene pass builder, UI thread only.
class CursorMotionController {
public:
    struct UpdateOptions {
        std::optional<Duration> clipEnd;
        std::optional<Duration> clipStart;
        Duration cursorDelay{0};
        std::optional<Duration> cursorLoopEnd;
        std::optional<Duration> elapsedWallTime;
        bool forceSnap = false;
        double playbackSpeed = 1.0;
        CursorPostProcess postProcess;
    };

    CursorMotionController();

    void setTuning(std::shared_ptr<const MotionTuning> tuning);
    const std::shared_ptr<const MotionTuning>& tuning() const { return tuning_; }

    // The cursor for frame time t; none when the recording has no sample for it.
    // Identical inputs return the identical update object.
    // (Two overloads: a defaulted UpdateOptions argument cannot be used inside its class.)
    std::shared_ptr<const CursorMotionUpdate> update(const CursorAnimationConfig& config,
                                                     const CursorRecording& recording, Duration t);
    std::shared_ptr<const CursorMotionUpdate> update(const CursorAnimationConfig& config,
                                                     const CursorRecording& recording, Duration t,
                                                     const UpdateOptions& options);

    // The drawn position at a frame time within the last two seconds of updates,
    // interpolated between frames.
    std::optional<QPointF> positionAt(Duration t) const;
    // The same over a copy of the kept history, for a painter to call after later updates.
    std::function<std::optional<QPointF>(Duration)> positionAtFunction() const;

    void reset();

    // The sampled cursor's velocity at frame time t (source px per second of source time),
    // as an update at t would report it; changes nothing.
    QPointF sceneVelocityAt(const CursorAnimationConfig& config, const CursorRecording& recording, Duration t,
                            const UpdateOptions& options) const;

private:
    struct Inputs {
        std::int64_t t;
        Duration cursorDelay;
        CursorPostProcess postProcess;
        CursorAnimationConfig config;
        CursorTrackIdentity recording;
        double playbackSpeed;
        const MotionTuning* tuning;
        std::optional<Duration> clipStart;
        std::optional<Duration> clipEnd;
        std::optional<Duration> cursorLoopEnd;
    };
    struct HistorySample {
        std::int64_t t;
        QPointF position;
    };

    std::optional<CursorPosition> sampleAt(const CursorRecording& recording, std::int64_t q,
                                           const CursorAnimationConfig& config, const UpdateOptions& o) const;
    QPointF sceneVelocity(const CursorRecording& recording, std::int64_t q, const std::optional<CursorPosition>& atQ,
                          const CursorAnimationConfig& config, const UpdateOptions& o) const;
    // The spring's state at a knot of its grid (or where it started), with its target there.
    struct SpringKnot {
        std::int64_t t;
        double x, y, vx, vy;
        std::optional<QPointF> target;
    };
    // The spring runs on this grid of frame time, whatever the frame rate.
    static constexpr std::int64_t springKnotMicros = 16'000;
    static constexpr std::int64_t springCatchUpMicros = 250'000;

    QPointF springTarget(const CursorPosition& sample, const QPointF& v, const CursorAnimationConfig& config,
                         const UpdateOptions& o) const;
    std::optional<QPointF> springTargetAt(std::int64_t t, const CursorAnimationConfig& config,
                                          const CursorRecording& recording, const UpdateOptions& o) const;
    static SpringKnot rampStep(const SpringKnot& from, const QPointF& target, double seconds,
                               const CursorAnimationConfig& config);
    void advanceSpring(std::int64_t t, double outputPerMicro, const CursorAnimationConfig& config,
                       const CursorRecording& recording, const UpdateOptions& o, const QPointF& frameTarget);
    std::shared_ptr<const CursorMotionUpdate> finish(std::int64_t t, const QPointF& velocity, CursorState state);
    void remember(std::int64_t t, const QPointF& position);

    std::shared_ptr<const MotionTuning> tuning_;
    double x_ = 0.0;
    double y_ = 0.0;
    double vx_ = 0.0;
    double vy_ = 0.0;
    bool initialized_ = false;
    std::optional<std::int64_t> lastStepTime_;
    // The spring's state at its last knot, and the target at the next one once read.
    std::optional<SpringKnot> knot_;
    std::optional<std::pair<std::int64_t, QPointF>> nextTarget_;
    std::optional<Inputs> inputs_;
    std::shared_ptr<const CursorMotionUpdate> lastResult_;
    std::deque<HistorySample> history_;
};

}  // namespace quorvane
