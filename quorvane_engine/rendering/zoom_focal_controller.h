#pragma once

#include <QPointF>
#include <QSizeF>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/cubic.h"
#include "quorvane_engine/rendering/follow_strategy.h"
#include "quorvane_engine/rendering/zoom_framing.h"
#include "quorvane_engine/state/motion_tuning.h"

namespace quorvane {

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
        QPointF cursorVelocity{0.0, 0.0};
        std::optional<Duration> elapsedWallTime;
        std::optional<QPointF> enterCursorTarget;
        bool forceSnap = false;
        std::optional<ZoomFraming> framing;
        std::optional<QPointF> plannedCursorAim;
        double playbackSpeed = 1.0;
        double rampDurationScale = 1.0;
        Cubic screenRampCurve = curves::easeInOutQuad;
        std::optional<QPointF> steadyCursor;
    };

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
};

}  // namespace quorvane
