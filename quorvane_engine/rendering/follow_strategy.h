#pragma once

#include <QPointF>
#include <QSizeF>

#include <memory>
#include <optional>

#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/zoom_framing.h"
#include "quorvane_engine/state/motion_tuning.h"

namespace quorvane {

// What a follow strategy wants of the focal spring this frame.
struct FollowResolution {
    QPointF aim;  // where the spring should move the focal point
    bool hold = false;  // the strategy wants the focal point to stay
};

// How a zoom that follows the cursor picks its aim during the hold.
class FollowStrategy {
public:
    virtual ~FollowStrategy() = default;
    virtual FollowResolution resolve(const QPointF& focal, const std::optional<QPointF>& cursor,
                                     const QPointF& cursorVelocity, const ZoomFraming& framing,
                                     const std::optional<QPointF>& plannedAim, double playbackSpeed,
                                     const MotionTuning& tuning, const QSizeF& sourceSize,
                                     const ZoomRegion& region) = 0;
    virtual void reset() = 0;
};

// Keeps the cursor at the centre.
class CenteredFollowStrategy : public FollowStrategy {
public:
    FollowResolution resolve(const QPointF& focal, const std::optional<QPointF>& cursor, const QPointF& cursorVelocity,
                             const ZoomFraming& framing, const std::optional<QPointF>& plannedAim,
                             double playbackSpeed, const MotionTuning& tuning, const QSizeF& sourceSize,
                             const ZoomRegion& region) override;
    void reset() override {}
};

// A dead zone around the focal point with hysteresis: the camera stays while the aim
// point is inside it, chases once it leaves, and stops chasing only when the cursor is
// slow and back inside the half-size inner zone.
class DeadzoneFollowStrategy : public FollowStrategy {
public:
    FollowResolution resolve(const QPointF& focal, const std::optional<QPointF>& cursor, const QPointF& cursorVelocity,
                             const ZoomFraming& framing, const std::optional<QPointF>& plannedAim,
                             double playbackSpeed, const MotionTuning& tuning, const QSizeF& sourceSize,
                             const ZoomRegion& region) override;
    void reset() override { chasing_ = false; }
    bool chasing() const { return chasing_; }

protected:
    virtual QPointF aimPoint(const ZoomRegion& region, const QPointF& cursor, const QPointF& velocity,
                             double playbackSpeed) const = 0;

private:
    bool chasing_ = false;
};

// The dead zone around the cursor itself: never aims ahead of it.
class BoundedFollowStrategy : public DeadzoneFollowStrategy {
protected:
    QPointF aimPoint(const ZoomRegion&, const QPointF& cursor, const QPointF&, double) const override {
        return cursor;
    }
};

// The dead zone with a velocity lead of up to the region's predictive window.
class SmartFollowStrategy : public DeadzoneFollowStrategy {
public:
    static QPointF leadAimPoint(const ZoomRegion& region, const QPointF& cursor, const QPointF& velocity,
                                double playbackSpeed);

protected:
    QPointF aimPoint(const ZoomRegion& region, const QPointF& cursor, const QPointF& velocity,
                     double playbackSpeed) const override {
        return leadAimPoint(region, cursor, velocity, playbackSpeed);
    }
};

std::unique_ptr<FollowStrategy> followStrategyFor(FollowMode mode);

// The focal point a region starts from: the video centre for a region that follows the
// cursor, the centre of its rectangle otherwise.
QPointF baseFocalOf(const ZoomRegion& region, const QSizeF& sourceSize);

}  // namespace quorvane
