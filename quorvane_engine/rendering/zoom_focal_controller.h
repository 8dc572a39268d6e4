#pragma once

#include <QPointF>
#include <QSizeF>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/follow_strategy.h"
#include "quorvane_engine/rendering/zoom_framing.h"
#include "quorvane_engine/state/motion_tuning.h"

namespace quorvane {

// The next press of the button the cursor will make, where it will be: the camera has
// it in view by then.
struct UpcomingPress {
    Duration t;  // source time
    QPointF position;
};

// Where the smart follow modes aim, and where the recorded pointer is, at one time.
struct CursorAims {
    std::optional<QPointF> plannedCursorAim;
    std::optional<QPointF> steadyCursor;
    // The recorded pointer before any smoothing or spring: whether it is on the video
    // decides whether the cursor has left it (the drawn cursor's spring may overshoot the
    // edge while the pointer itself stands on it).
    std::optional<QPointF> pointer;
};

// The focal point of one frame's zoom.
struct ZoomFocalUpdate {
    ZoomRegion region;
    QPointF focalPoint;
    // Only during the zoom-out ramp: the focal point frozen where that ramp began.
    std::optional<QPointF> exitStartFocal;
};

// Moves the focal point of a zoom frame by frame: pans from the video centre to the
// cursor's destination while zooming in, may hold there while the cursor rests, follows
// the cursor through a follow strategy and a sub-stepped spring during the hold, and pans
// back to the centre while zooming out. Driven by the scene pass, one per builder.
class ZoomFocalController {
public:
    struct UpdateOptions {
        const ZoomRegion* activeRegionOverride = nullptr;
        // The region the caller found active at t (null: none), saving the lookup; used
        // only when `resolved` is set.
        const ZoomRegion* activeRegion = nullptr;
        bool resolved = false;
        QPointF cursorVelocity{0.0, 0.0};
        // How fast the given cursor position itself moves (source px per second of output
        // time), which shapes its path between frames.
        QPointF cursorDrift{0.0, 0.0};
        std::optional<Duration> elapsedWallTime;
        std::optional<QPointF> enterCursorTarget;
        bool forceSnap = false;
        std::optional<ZoomFraming> framing;
        std::optional<QPointF> plannedCursorAim;
        double playbackSpeed = 1.0;
        double rampDurationScale = 1.0;
        Cubic screenRampCurve = curves::easeInOutQuad;
        std::optional<QPointF> steadyCursor;
        // The next press within the region, which must be in view when it happens.
        std::optional<UpcomingPress> upcomingPress;
        // The cursor velocity at any source time between this frame and the last: read
        // where a decision between frames hinges on whether the cursor is at rest.
        std::function<QPointF(Duration)> cursorVelocityAt;
        // The planned aim, the steady cursor (both only where this frame has them) and the
        // recorded pointer at any source time between this frame and the last: a planned aim
        // jumps when the cursor's next destination changes, and the pointer leaves the video
        // at a moment, which no interpolation between frames can place in time.
        std::function<CursorAims(Duration)> cursorAimsAt;
    };

    // The follow phase decides on a fixed grid of this much output time, anchored to the
    // source clock, so that every frame rate makes the same decisions at the same times.
    static constexpr std::int64_t followGridMicros = 2'000;
    // The planned aim and the steady cursor are read this often in source time and
    // interpolated between.
    static constexpr std::int64_t aimKnotMicros = 8'000;

    ZoomFocalController();

    void setTuning(std::shared_ptr<const MotionTuning> tuning) { tuning_ = std::move(tuning); }
    const std::shared_ptr<const MotionTuning>& tuning() const { return tuning_; }

    void reset();

    // (Two overloads: a defaulted options argument cannot be used inside its own class.)
    std::optional<ZoomFocalUpdate> update(const std::optional<QPointF>& cursor, Duration t, const QSizeF& sourceSize,
                                          const std::vector<ZoomRegion>& zoomRegions);
    std::optional<ZoomFocalUpdate> update(const std::optional<QPointF>& cursor, Duration t, const QSizeF& sourceSize,
                                          const std::vector<ZoomRegion>& zoomRegions, const UpdateOptions& options);

    // The pan backload exponent of a zoom level: 0.76 up to 1.5x, 0 from 5x, piecewise
    // linear between.
    static double manualBackloadForZoom(double zoom);

    // Inspection for tests.
    const std::optional<QPointF>& focal() const { return focal_; }
    QPointF velocity() const { return velocity_; }
    const std::optional<QPointF>& settleHoldFocal() const { return settleHoldFocal_; }

private:
    // What one frame hands the follow phase; decisions between two frames read these
    // interpolated in time.
    struct FollowInputs {
        Duration t;
        std::optional<QPointF> cursor;
        QPointF cursorDrift;
        QPointF cursorVelocity;
        std::optional<QPointF> plannedCursorAim;
        std::optional<QPointF> steadyCursor;
        std::optional<UpcomingPress> upcomingPress;
    };
    // What the strategy decided at the start of one cell of the follow grid; the spring
    // runs on it until the next cell.
    struct FollowDecision {
        std::int64_t cell;
        std::int64_t cellMicros;
        QPointF aim;
        bool hold = false;
        bool planned = false;
        bool settled = false;  // the settle hold keeps the focal point where it is
        double urgency = 0.0;
        double pressOmega = 0.0;  // the spring's least stiffness while it brings a press into view
    };
    struct FollowContext {
        const ZoomRegion& region;
        const ZoomFraming& framing;
        const QSizeF& sourceSize;
        double playbackSpeed;
        double outputPerSource;  // output µs per source µs over this frame
        std::optional<Duration> exitStart;  // where the zoom-out ramp begins
        const std::function<QPointF(Duration)>* cursorVelocityAt;  // may be empty
        const std::function<CursorAims(Duration)>* cursorAimsAt;   // may be empty
        Duration frameTime;
    };

    FollowInputs inputsAt(Duration tau, const FollowInputs& current, const FollowContext& ctx);
    FollowInputs interpolatedInputsAt(Duration tau, const FollowInputs& current, double outputPerSource) const;
    const CursorAims& aimsAtKnot(std::int64_t k, const std::function<CursorAims(Duration)>& aimsAt);
    FollowDecision decide(std::int64_t cell, std::int64_t cellMicros, FollowInputs in, const FollowContext& ctx);
    void integrate(const FollowDecision& d, double seconds, const ZoomRegion& region);
    static double omegaFor(const FollowDecision& d, const ZoomRegion& region);
    void advanceFollow(Duration to, const FollowInputs& current, const FollowContext& ctx);

    FollowStrategy& strategyFor(FollowMode mode);
    void resetStrategies();
    void resetEasedTarget();
    void clearRampMemos();

    std::shared_ptr<const MotionTuning> tuning_;
    std::optional<QPointF> focal_;
    QPointF velocity_{0.0, 0.0};
    std::optional<QPointF> easedTarget_;
    QPointF easedTargetVelocity_{0.0, 0.0};
    // One strategy per mode, made on first use; predictive shares smart's.
    std::array<std::unique_ptr<FollowStrategy>, 3> strategies_;
    std::optional<Duration> lastUpdateTime_;
    std::optional<QPointF> exitStartFocal_;
    std::optional<bool> exitStartInBounds_;
    std::optional<QPointF> enterStartFocal_;
    std::optional<QPointF> enterCursorTarget_;
    std::optional<QPointF> enterDestination_;
    std::optional<QPointF> settleHoldFocal_;
    std::optional<QPointF> lastInBoundsCursor_;
    // The source time focal_ and velocity_ belong to, the previous frame's inputs, and the
    // decision of the current grid cell.
    std::optional<Duration> stateTime_;
    std::optional<FollowInputs> lastInputs_;
    std::optional<FollowDecision> decision_;
    // The end of the zoom-in ramp of the current region, and the press being brought into view.
    std::optional<Duration> lastRampEnd_;
    std::optional<Duration> guardedPressTime_;
    // A press during the zoom-out ramp, kept in view while the ramp pans back.
    std::optional<UpcomingPress> exitPress_;
    // The aims read at the knots this update needed so far.
    std::array<std::optional<std::pair<std::int64_t, CursorAims>>, 2> aimKnots_;
    std::size_t nextAimKnot_ = 0;
};

}  // namespace quorvane
