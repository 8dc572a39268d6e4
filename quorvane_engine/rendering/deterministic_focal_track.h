#pragma once

#include <QPointF>
#include <QSizeF>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

class DeterministicFocalTrackBuilder;

// What tells two tracks' inputs apart: the inputs by value, the recording by its identity.
class FocalTrackKey {
public:
    explicit FocalTrackKey(const FocalTrackInputs& in);

    // Whether inputs would give the track this key belongs to.
    bool matches(const FocalTrackInputs& in) const;

private:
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
};

// The focal path of one zoom that follows the cursor, simulated once from the region's
// start on a fixed 16 ms grid, so that a frame's picture does not depend on how the
// playhead got there. Immutable once built.
//
// A track may also be the first part of one still being built (complete() false): it then
// answers only for the times its points reach (answersAt), and there exactly as the whole
// track will.
class DeterministicFocalTrack {
public:
    static constexpr std::int64_t gridMicros = 16'000;

    static std::shared_ptr<const DeterministicFocalTrack> build(const FocalTrackInputs& in);

    // Whether a track built from these inputs would be this one.
    bool matches(const FocalTrackInputs& in) const { return key_.matches(in); }

    // The path read by linear interpolation; before the start the first point, after the
    // end the last.
    QPointF focalAt(Duration t) const;
    // The mean focal point over (at most) 700 ms of the hold around t, which aims the tilt.
    std::optional<QPointF> orientationFocalAt(Duration t) const;
    // During the zoom-out ramp: the focal point where that ramp began.
    std::optional<QPointF> exitOrientationFocalAt(Duration t) const;

    // Whether every point is there.
    bool complete() const { return complete_; }
    // Whether the three readers above give at t what the complete track gives.
    bool answersAt(Duration t) const { return complete_ || points_.size() >= pointsNeededAt(t); }

    const std::vector<QPointF>& points() const { return points_; }
    std::int64_t startMicros() const { return startMicros_; }
    const ZoomRegion& region() const { return region_; }

private:
    friend class DeterministicFocalTrackBuilder;
    DeterministicFocalTrack(const FocalTrackInputs& in, std::vector<QPointF> points, bool complete);

    // How many points the readers use at t (the interpolated pair, the orientation window).
    std::size_t pointsNeededAt(Duration t) const;

    FocalTrackKey key_;
    ZoomRegion region_;
    double rampDurationScale_;
    QSizeF sourceSize_;
    std::vector<QPointF> points_;
    std::int64_t startMicros_;
    bool complete_;
};

// Runs one track's simulation a few steps at a time, so that its cost can be spread or
// shared; the steps are those of DeterministicFocalTrack::build, in the same order.
class DeterministicFocalTrackBuilder {
public:
    explicit DeterministicFocalTrackBuilder(const FocalTrackInputs& in);
    ~DeterministicFocalTrackBuilder();
    DeterministicFocalTrackBuilder(const DeterministicFocalTrackBuilder&) = delete;
    DeterministicFocalTrackBuilder& operator=(const DeterministicFocalTrackBuilder&) = delete;

    // At most `steps` more grid points; whether the track is complete.
    bool advance(std::size_t steps);
    // Points until the track answers at t; whether it is complete.
    bool advanceUntilAnswering(Duration t);
    bool done() const { return done_; }
    // Points simulated so far.
    std::size_t size() const { return track_ && track_->complete() ? track_->points().size() : points_.size(); }

    // The complete track once done (the builder is spent), otherwise a copy of the part
    // built so far.
    std::shared_ptr<const DeterministicFocalTrack> track();

private:
    struct State;
    FocalTrackInputs in_;
    std::unique_ptr<State> state_;
    std::vector<QPointF> points_;
    std::int64_t nextMicros_;
    std::int64_t endMicros_;
    bool done_ = false;
    std::shared_ptr<const DeterministicFocalTrack> track_;
};

// The focal tracks of one owner (the preview or an export), shared with its camera
// sampler. Safe to use from several threads at once: each track is simulated once, by
// whichever thread needs it first or by the cache's own background thread, and a thread
// that needs a track another one is building takes over or waits for the next few steps
// only. Keeps the tracks asked for by the last prefetch and the `capacity` most recently
// used others.
class DeterministicFocalTrackCache {
public:
    static constexpr std::size_t capacity = 4;
    // Steps the background thread runs before it lets a waiting reader in.
    static constexpr std::size_t backgroundSteps = 64;

    DeterministicFocalTrackCache();
    // Stops the background thread (within a few steps) and joins it.
    ~DeterministicFocalTrackCache();
    DeterministicFocalTrackCache(const DeterministicFocalTrackCache&) = delete;
    DeterministicFocalTrackCache& operator=(const DeterministicFocalTrackCache&) = delete;

    // The complete track.
    std::shared_ptr<const DeterministicFocalTrack> getOrBuild(const FocalTrackInputs& in);
    // A track that answers at t as the complete one does: simulated on this thread only as
    // far as t needs when the background thread has not got there yet.
    std::shared_ptr<const DeterministicFocalTrack> getAnswering(const FocalTrackInputs& in, Duration t);

    // Builds these tracks on the background thread, in this order, and keeps them; tracks
    // already cached are not built again. Replaces the previous prefetch (whose unfinished
    // tracks are then built only when asked for).
    void prefetch(const std::vector<FocalTrackInputs>& wanted);
    // Blocks until the background thread has nothing left to do (tests and benchmarks).
    void waitForPrefetch();

    // Starts, on a pooled thread, the recording-wide cursor analysis that every track and
    // frame of a recording reads (tens of milliseconds for a long take), so that it is made
    // before the first frame asks for it. `sourceSize` as the frames will be given it.
    static void prepareRecording(const CursorRecording& recording, QSizeF sourceSize);

    std::size_t size() const;
    // Simulations started so far (each track once).
    std::size_t buildsStarted() const { return buildsStarted_.load(); }

private:
    struct Entry;
    // The complete track, or (with t) one that answers at t.
    std::shared_ptr<const DeterministicFocalTrack> get(const FocalTrackInputs& in, std::optional<Duration> t);
    std::shared_ptr<Entry> findLocked(const FocalTrackInputs& in) const;
    std::shared_ptr<Entry> insertLocked(const FocalTrackInputs& in);
    void trimLocked();
    void runBackground();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // By region start: regions seldom share one, so a lookup compares one or two keys.
    std::multimap<std::int64_t, std::shared_ptr<Entry>> entries_;
    std::vector<std::shared_ptr<Entry>> queue_;  // the background thread's work, in order
    std::size_t queueNext_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::uint64_t uses_ = 0;
    std::shared_ptr<const CursorRecording> recording_;  // the simulations' copy
    std::atomic<std::size_t> buildsStarted_{0};
    std::thread thread_;
};

}  // namespace quorvane
