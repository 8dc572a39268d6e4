#pragma once

#include <QPointF>
#include <QSizeF>

#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/models/cursor_animation_config.h"
#include "quorvane_engine/models/cursor_post_process.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/cursor_track_cache.h"
#include "quorvane_engine/rendering/zoom_framing.h"
#include "quorvane_engine/state/motion_tuning.h"

namespace quorvane {

// Everything a precomputed focal path depends on, held by value (the recording and the
// tuning by shared pointers to immutable objects). The track remembers the recording by
// an identity that a later recording cannot inherit.
struct FocalTrackInputs {
    SourceOrderedClipList clips;
    CursorAnimationConfig cursorAnimationConfig;
    Duration cursorDelay{0};
    std::optional<Duration> cursorLoopEnd;
    CursorPostProcess cursorPostProcess;
    double rampDurationScale = 1.0;
    // Null counts as a recording without samples.
    std::shared_ptr<const CursorRecording> recording;
    int fps = 60;
    ZoomFraming framing = ZoomFraming::identity(QSizeF());
    ZoomRegion region = ZoomRegion(Rect{}, Duration(0), Duration(0), 1.0);
    Cubic rampCurve = curves::easeInOutQuad;  // the preset's curve, not the region's override
    std::shared_ptr<const MotionTuning> tuning;
    QSizeF sourceSize;
};

// The focal path of one zoom that follows the cursor, simulated once from the region's
// start on a fixed 16 ms grid, so that a frame's picture does not depend on how the
// playhead got there. Immutable once built.
class DeterministicFocalTrack {
public:
    static constexpr std::int64_t gridMicros = 16'000;

    static std::shared_ptr<const DeterministicFocalTrack> build(const FocalTrackInputs& in);

    // Whether a track built from these inputs would be this one.
    bool matches(const FocalTrackInputs& in) const;

    // The path read by linear interpolation; before the start the first point, after the
    // end the last.
    QPointF focalAt(Duration t) const;
    // The mean focal point over (at most) 700 ms of the hold around t, which aims the tilt.
    std::optional<QPointF> orientationFocalAt(Duration t) const;
    // During the zoom-out ramp: the focal point where that ramp began.
    std::optional<QPointF> exitOrientationFocalAt(Duration t) const;

    const std::vector<QPointF>& points() const { return points_; }
    std::int64_t startMicros() const { return startMicros_; }
    const ZoomRegion& region() const { return region_; }

private:
    DeterministicFocalTrack(const FocalTrackInputs& in, std::vector<QPointF> points);

    ZoomRegion region_;
    CursorTrackIdentity recording_;
    bool hasRecording_;
    CursorAnimationConfig cursorAnimationConfig_;
    CursorPostProcess cursorPostProcess_;
    Duration cursorDelay_;
    std::optional<Duration> cursorLoopEnd_;
    Cubic rampCurve_;
    double rampDurationScale_;
    std::shared_ptr<const MotionTuning> tuning_;
    QSizeF sourceSize_;
    int fps_;
    SourceOrderedClipList clips_;
    ZoomFraming framing_;
    std::vector<QPointF> points_;
    std::int64_t startMicros_;
};

// The four most recently used focal tracks of one owner (the preview or an export).
class DeterministicFocalTrackCache {
public:
    static constexpr std::size_t capacity = 4;

    std::shared_ptr<const DeterministicFocalTrack> getOrBuild(const FocalTrackInputs& in);

    std::size_t size() const { return tracks_.size(); }

private:
    std::list<std::shared_ptr<const DeterministicFocalTrack>> tracks_;  // most recent first
};

}  // namespace quorvane
