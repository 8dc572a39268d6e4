/*
 * Simulates where a zoom region's focal point moves over source time, stores the points at a fixed
 * spacing, and shares the finished or partly built tracks between threads. A builder runs a scene
 * pass for successive grid times from the region's start, and a track interpolates or averages the
 * points it gathered. The cache finds an entry by comparing the full inputs, then either lets the
 * calling reader carry the simulation on or leaves it to one background thread working through the
 * prefetch queue. Both continue the same builder under the entry's steps mutex, while mutex_
 * guards the map, the queue and the published tracks. A thread may take mutex_ while it holds
 * steps, but has to release mutex_ before it waits for steps.
 */
#include "quorvane_engine/rendering/deterministic_focal_track.h"

#include <algorithm>
#include <limits>

#include <QThreadPool>

#include "quorvane_engine/rendering/cursor_settle_plan.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"

namespace quorvane {

namespace {

// Microseconds on each side of the centre, so a full orientation window spans 700 ms.
constexpr std::int64_t orientationHalfWindow = 350'000;

// Compares exactly, whereas QSizeF's own == is fuzzy and would let a track built for a slightly
// different size pass as a match.
bool sameSize(const QSizeF& a, const QSizeF& b) { return a.width() == b.width() && a.height() == b.height(); }

// How many points of a track the readers use at t: the pair around t, and the orientation
// window (see orientationFocalAt), which may reach past t.
std::size_t pointsNeeded(const ZoomRegion& region, double rampDurationScale, Duration t) {
    const std::int64_t start = region.startTime().count();
    std::int64_t last = t.count();
    if (region.followCursor()) {
        const auto [enter, exit] = region.resolvedRampsUs(rampDurationScale);
        const std::int64_t a = start + enter;
        const std::int64_t b = start + region.duration().count() - exit;
        if (a < b) {
            // The window slides with t but stays inside the held part between the ramps. With
            // start 0, ramps of 500 ms and a duration of 3 s, a is 500'000 and b is 2'500'000; at
            // t = 0 the clamp gives 850'000, so points up to 1'200'000 are needed. A held part of
            // 700 ms or less is averaged whole, hence b.
            last = std::max(last, b - a > 2 * orientationHalfWindow
                                      ? std::clamp(last, a + orientationHalfWindow, b - orientationHalfWindow) +
                                            orientationHalfWindow
                                      : b);
        }
    }
    // Interpolation reads the point at or before last and the one after it: 2.5 grid steps past
    // the start need indices 2 and 3, so 2 + 2 = 4 points. A time before the start counts as the
    // start.
    const std::int64_t d = std::max<std::int64_t>(0, last - start);
    return static_cast<std::size_t>(d / DeterministicFocalTrack::gridMicros) + 2;
}

}  // namespace

FocalTrackKey::FocalTrackKey(const FocalTrackInputs& in)
    : region_(in.region),
      recording_(in.recording ? CursorTrackIdentity::of(*in.recording) : CursorTrackIdentity()),
      hasRecording_(in.recording != nullptr),
      cursorAnimationConfig_(in.cursorAnimationConfig),
      cursorPostProcess_(in.cursorPostProcess),
      cursorDelay_(in.cursorDelay),
      cursorLoopEnd_(in.cursorLoopEnd),
      rampCurve_(in.rampCurve),
      rampDurationScale_(in.rampDurationScale),
      tuning_(in.tuning),
      sourceSize_(in.sourceSize),
      fps_(in.fps),
      clips_(in.clips),
      framing_(in.framing) {}

bool FocalTrackKey::matches(const FocalTrackInputs& in) const {
    // The region first: it is what tells the tracks of one project apart.
    if (!(region_ == in.region)) {
        return false;
    }
    // A key made without a recording matches only inputs without one. The flag is needed because
    // an empty identity alone could not be told from one whose samples have been released.
    const bool sameRecording = in.recording ? hasRecording_ && recording_.matches(*in.recording) : !hasRecording_;
    // Of the animation config only the style takes part. An input that comes to influence the
    // simulated path has to be compared here too, or two different paths would share one track.
    return sameRecording && cursorAnimationConfig_.style() == in.cursorAnimationConfig.style() &&
           cursorPostProcess_ == in.cursorPostProcess && cursorDelay_ == in.cursorDelay &&
           cursorLoopEnd_ == in.cursorLoopEnd && rampCurve_ == in.rampCurve &&
           rampDurationScale_ == in.rampDurationScale && tuning_ == in.tuning && sameSize(sourceSize_, in.sourceSize) &&
           fps_ == in.fps && clips_ == in.clips && framing_ == in.framing;
}

DeterministicFocalTrack::DeterministicFocalTrack(const FocalTrackInputs& in, std::vector<QPointF> points,
                                                 bool complete)
    : key_(in),
      region_(in.region),
      rampDurationScale_(in.rampDurationScale),
      sourceSize_(in.sourceSize),
      points_(std::move(points)),
      startMicros_(in.region.startTime().count()),
      complete_(complete) {}

std::shared_ptr<const DeterministicFocalTrack> DeterministicFocalTrack::build(const FocalTrackInputs& in) {
    // Runs the simulation to its end on the calling thread, so the returned track is complete.
    DeterministicFocalTrackBuilder builder(in);
    builder.advance(std::numeric_limits<std::size_t>::max());
    return builder.track();
}

std::size_t DeterministicFocalTrack::pointsNeededAt(Duration t) const {
    return pointsNeeded(region_, rampDurationScale_, t);
}

QPointF DeterministicFocalTrack::focalAt(Duration t) const {
    const std::size_t n = points_.size();
    if (n == 0) {
        // There are no points when the region has no positive duration or the first scene pass
        // gave no zoom.
        return region_.followCursor() ? QPointF(sourceSize_.width() / 2.0, sourceSize_.height() / 2.0)
                                       : region_.rect().center();
    }
    if (n == 1) {
        return points_.front();
    }
    const std::int64_t d = t.count() - startMicros_;
    if (d <= 0) {
        return points_.front();
    }
    // The strict bound keeps i + 1 within the points. At 2.25 grid steps i is 2 and f is 0.25, a
    // quarter of the way from point 2 to point 3; from the last point onwards that point holds.
    if (d < static_cast<std::int64_t>(n - 1) * gridMicros) {
        const auto i = static_cast<std::size_t>(d / gridMicros);
        const double f = static_cast<double>(d - static_cast<std::int64_t>(i) * gridMicros) / gridMicros;
        return points_[i] + (points_[i + 1] - points_[i]) * f;
    }
    return points_.back();
}

std::optional<QPointF> DeterministicFocalTrack::orientationFocalAt(Duration t) const {
    if (!region_.followCursor() || points_.empty()) {
        return std::nullopt;
    }
    const auto [enter, exit] = region_.resolvedRampsUs(rampDurationScale_);
    std::int64_t a = startMicros_ + enter;
    std::int64_t b = startMicros_ + region_.duration().count() - exit;
    if (a >= b) {
        // The ramps meet or overlap, which leaves no held part to average.
        return std::nullopt;
    }
    // Near either end of a long held part the window stops moving, so the average stays constant
    // there instead of taking in ramp positions. In a short held part the result does not depend
    // on t at all.
    if (b - a > 2 * orientationHalfWindow) {
        const std::int64_t m = std::clamp(t.count(), a + orientationHalfWindow, b - orientationHalfWindow);
        a = m - orientationHalfWindow;
        b = m + orientationHalfWindow;
    }
    QPointF sum(0, 0);
    int count = 0;
    // Since a < b, at least one sample is taken and the division below is defined. On a partly
    // built track these reads are exact only if pointsNeededAt(t) points exist; past the last one
    // focalAt repeats it.
    for (std::int64_t s = a; s <= b; s += gridMicros) {
        sum += focalAt(Duration(s));
        ++count;
    }
    return sum / count;
}

std::optional<QPointF> DeterministicFocalTrack::exitOrientationFocalAt(Duration t) const {
    if (!region_.followCursor() || points_.empty()) {
        return std::nullopt;
    }
    const std::int64_t exit = region_.resolvedRampsUs(rampDurationScale_).second;
    if (exit == 0) {
        return std::nullopt;
    }
    const std::int64_t end = startMicros_ + region_.duration().count();
    // The focal point at the start of the exit ramp is returned for the whole ramp, both ends
    // included. With a 400 ms ramp ending at 3 s, any t from 2.6 s to 3 s reads the point at 2.6
    // s. That moment is not after t, so pointsNeeded makes no extra allowance for it.
    const std::int64_t s = end - exit;
    if (t.count() >= s && t.count() <= end) {
        return focalAt(Duration(s));
    }
    return std::nullopt;
}

// What the simulation carries from one advance call to the next: the scene builder, and inputs
// that stay the same while only the time moves on.
struct DeterministicFocalTrackBuilder::State {
    ScenePassBuilder scene;
    ScenePassInputs pass;
};

DeterministicFocalTrackBuilder::DeterministicFocalTrackBuilder(const FocalTrackInputs& in)
    : in_(in),
      state_(std::make_unique<State>()),
      nextMicros_(in.region.startTime().count()),
      endMicros_(in.region.startTime().count() + in.region.duration().count()) {
    state_->scene.setTuning(in.tuning ? in.tuning : MotionTuning::defaults());
    // The region is passed alone, so its track does not depend on the project's other zoom
    // regions.
    state_->pass = ScenePassInputs{.clips = in.clips,
                                   .cursorAnimationConfig = in.cursorAnimationConfig,
                                   .cursorDelay = in.cursorDelay,
                                   .cursorLoopEnd = in.cursorLoopEnd,
                                   .cursorPostProcess = in.cursorPostProcess,
                                   .rampDurationScale = in.rampDurationScale,
                                   .recording = in.recording,
                                   .framing = in.framing,
                                   .hasCursorData = in.recording && !in.recording->positions().empty(),
                                   .screenRampCurve = in.rampCurve,
                                   .sourceSize = in.sourceSize,
                                   .zoomRegions = {in.region}};
    // A region without positive duration is finished at once and yields a complete track with no
    // points.
    done_ = nextMicros_ >= endMicros_;
}

// Defined here, where State is a complete type, as the unique_ptr needs for deleting it.
DeterministicFocalTrackBuilder::~DeterministicFocalTrackBuilder() = default;

bool DeterministicFocalTrackBuilder::advance(std::size_t steps) {
    // Testing done_ first makes calls after the end harmless, which matters because track()
    // releases state_ once the simulation is done.
    for (std::size_t i = 0; i < steps && !done_; ++i) {
        const ScenePass step = state_->scene.build(state_->pass, Duration(nextMicros_));
        // A pass without a zoom ends the track early; the points made so far stand as the complete
        // result.
        if (!step.zoom) {
            done_ = true;
            break;
        }
        points_.push_back(step.zoom->focalPoint);
        nextMicros_ += DeterministicFocalTrack::gridMicros;
        // The end is exclusive: a region 2.5 grid steps long gets points at 0, 1 and 2 steps, and
        // the next time, 3, finishes it.
        done_ = nextMicros_ >= endMicros_;
    }
    return done_;
}

bool DeterministicFocalTrackBuilder::advanceUntilAnswering(Duration t) {
    // Only the shortfall is simulated. The simulation may end before reaching need, in which case
    // the track is complete and its last point answers for later times.
    const std::size_t need = pointsNeeded(in_.region, in_.rampDurationScale, t);
    if (points_.size() < need) {
        advance(need - points_.size());
    }
    return done_;
}

std::shared_ptr<const DeterministicFocalTrack> DeterministicFocalTrackBuilder::track() {
    if (done_) {
        // The final track takes the points over and replaces any partial one. The simulation state
        // is freed, and size() no longer tells the track's length after this.
        if (!track_ || !track_->complete()) {
            track_.reset(new DeterministicFocalTrack(in_, std::move(points_), true));
            points_.clear();
            state_.reset();
        }
        return track_;
    }
    // A partial track is a copy, because the builder goes on appending while readers hold it. It
    // is reused until more points exist.
    if (!track_ || track_->points().size() != points_.size()) {
        track_.reset(new DeterministicFocalTrack(in_, points_, false));
    }
    return track_;
}

struct DeterministicFocalTrackCache::Entry {
    explicit Entry(const FocalTrackInputs& in) : key(in), inputs(in) {}

    // Made from the cache's own copy of the recording, yet it matches the caller's, since both
    // share one sample list and change count.
    const FocalTrackKey key;
    const FocalTrackInputs inputs;
    // Under the cache's mutex.
    bool pinned = false;
    // A running use counter, not a time; the smallest value among unpinned entries is evicted
    // first.
    std::uint64_t lastUse = 0;
    int waiting = 0;  // readers waiting for `steps`
    std::shared_ptr<const DeterministicFocalTrack> complete;
    std::shared_ptr<const DeterministicFocalTrack> latest;  // the last part handed out
    // Held by whichever thread runs the simulation.
    std::mutex steps;
    // Touched only with steps held. It stays here between calls, so a reader and the background
    // thread continue one simulation instead of starting two.
    std::unique_ptr<DeterministicFocalTrackBuilder> builder;
};

DeterministicFocalTrackCache::DeterministicFocalTrackCache() = default;

DeterministicFocalTrackCache::~DeterministicFocalTrackCache() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the background thread cannot miss it between testing its
        // condition and going to sleep. The thread leaves after the batch in progress, and the
        // join keeps the members alive until then.
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::shared_ptr<DeterministicFocalTrackCache::Entry> DeterministicFocalTrackCache::findLocked(
    const FocalTrackInputs& in) const {
    // The start time merely narrows the search; regions that start together are told apart by the
    // full key.
    const auto [from, to] = entries_.equal_range(in.region.startTime().count());
    for (auto it = from; it != to; ++it) {
        if (it->second->key.matches(in)) {
            return it->second;
        }
    }
    return nullptr;
}

std::shared_ptr<DeterministicFocalTrackCache::Entry> DeterministicFocalTrackCache::insertLocked(
    const FocalTrackInputs& in) {
    FocalTrackInputs own = in;
    if (in.recording) {
        // The simulation reads a copy of its own (the samples are shared, copied on a later
        // change), with the lazily built event index made here, before any other thread
        // reads it.
        if (!recording_ || !CursorTrackIdentity::of(*recording_).matches(*in.recording)) {
            recording_ = std::make_shared<const CursorRecording>(*in.recording);
            recording_->eventIndex();
        }
        own.recording = recording_;
    }
    auto entry = std::make_shared<Entry>(own);
    // The newest count protects a fresh entry from the trim that follows its insertion in get.
    entry->lastUse = ++uses_;
    entries_.emplace(in.region.startTime().count(), entry);
    return entry;
}

void DeterministicFocalTrackCache::trimLocked() {
    std::size_t loose = 0;
    for (const auto& [start, entry] : entries_) {
        loose += entry->pinned ? 0 : 1;
    }
    // Pinned entries do not count towards capacity. As loose is above it here, an unpinned entry
    // exists and oldest is valid for the erase. A thread still working on an evicted entry keeps
    // it alive through its own shared pointer.
    while (loose > capacity) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->second->pinned && (oldest == entries_.end() || it->second->lastUse < oldest->second->lastUse)) {
                oldest = it;
            }
        }
        entries_.erase(oldest);
        --loose;
    }
}

std::shared_ptr<const DeterministicFocalTrack> DeterministicFocalTrackCache::getOrBuild(const FocalTrackInputs& in) {
    return get(in, std::nullopt);
}

std::shared_ptr<const DeterministicFocalTrack> DeterministicFocalTrackCache::getAnswering(const FocalTrackInputs& in,
                                                                                        Duration t) {
    return get(in, t);
}

std::shared_ptr<const DeterministicFocalTrack> DeterministicFocalTrackCache::get(const FocalTrackInputs& in,
                                                                                std::optional<Duration> t) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        entry = findLocked(in);
        if (!entry) {
            entry = insertLocked(in);
            trimLocked();
        }
        entry->lastUse = ++uses_;
        if (entry->complete) {
            return entry->complete;
        }
        // A partial track will do if it already reaches far enough for t, which spares the reader
        // the wait for steps.
        if (t && entry->latest && entry->latest->answersAt(*t)) {
            return entry->latest;
        }
        // Announced before mutex_ is released, so the background thread sees the reader and gives
        // way after its current batch.
        ++entry->waiting;
    }
    std::lock_guard steps(entry->steps);
    {
        std::lock_guard lock(mutex_);
        --entry->waiting;
        // The background thread and waitForPrefetch sleep on the same condition variable, so
        // waking just one could pick the wrong one.
        changed_.notify_all();
        // Another thread may have finished the track while this one waited for steps.
        if (entry->complete) {
            return entry->complete;
        }
    }
    if (!entry->builder) {
        entry->builder = std::make_unique<DeterministicFocalTrackBuilder>(entry->inputs);
        ++buildsStarted_;
    }
    if (t) {
        const std::size_t before = entry->builder->size();
        if (!entry->builder->advanceUntilAnswering(*t) && entry->builder->size() > before) {
            // Ahead of the background thread: a little further, so that the next frames find
            // their points made instead of each copying the part built so far.
            entry->builder->advance(backgroundSteps);
        }
    } else {
        entry->builder->advance(std::numeric_limits<std::size_t>::max());
    }
    // Taken before mutex_ is locked, since copying a long partial track would hold up every other
    // reader.
    auto track = entry->builder->track();
    std::lock_guard lock(mutex_);
    if (track->complete()) {
        entry->complete = track;
        entry->latest.reset();
        entry->builder.reset();
    } else {
        entry->latest = track;
    }
    return track;
}

void DeterministicFocalTrackCache::prefetch(const std::vector<FocalTrackInputs>& wanted) {
    {
        std::lock_guard lock(mutex_);
        // Pins are renewed on each call: entries no longer wanted become evictable, and trimming
        // waits until the wanted ones are pinned.
        for (const auto& [start, entry] : entries_) {
            entry->pinned = false;
        }
        std::vector<std::shared_ptr<Entry>> queue;
        for (const FocalTrackInputs& in : wanted) {
            std::shared_ptr<Entry> entry = findLocked(in);
            if (!entry) {
                entry = insertLocked(in);
            }
            entry->pinned = true;
            // An entry wanted twice is queued twice; its second turn finds it complete and passes
            // on.
            if (!entry->complete) {
                queue.push_back(std::move(entry));
            }
        }
        trimLocked();
        queue_ = std::move(queue);
        queueNext_ = 0;
        // The thread starts with the first unfinished work and is kept for later queues. It blocks
        // on mutex_ until this scope ends.
        if (!queue_.empty() && !thread_.joinable()) {
            thread_ = std::thread([this] { runBackground(); });
        }
    }
    changed_.notify_all();
}

void DeterministicFocalTrackCache::runBackground() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || queueNext_ < queue_.size(); });
        if (stopping_) {
            return;
        }
        const std::shared_ptr<Entry> entry = queue_[queueNext_];
        busy_ = true;
        // False once prefetch has put another entry at the front. The work on the old one then
        // stops after a batch, and its builder stays in the entry for later use.
        const auto current = [&] { return queueNext_ < queue_.size() && queue_[queueNext_] == entry; };
        while (!entry->complete && !stopping_ && current()) {
            lock.unlock();
            {
                std::lock_guard steps(entry->steps);
                lock.lock();
                const bool finished = entry->complete != nullptr;
                lock.unlock();
                if (!finished) {
                    if (!entry->builder) {
                        entry->builder = std::make_unique<DeterministicFocalTrackBuilder>(entry->inputs);
                        ++buildsStarted_;
                    }
                    // Short batches bound how long a reader waits for steps.
                    if (entry->builder->advance(backgroundSteps)) {
                        auto track = entry->builder->track();
                        entry->builder.reset();
                        lock.lock();
                        entry->complete = std::move(track);
                        entry->latest.reset();
                        lock.unlock();
                    }
                }
            }
            lock.lock();
            // A reader waiting for this track goes first; it simulates as far as it needs.
            changed_.wait(lock, [&] { return entry->waiting == 0 || stopping_; });
        }
        // After a replaced queue the index already points at new work, and moving it would skip
        // that entry.
        if (current()) {
            ++queueNext_;
        }
        busy_ = false;
        changed_.notify_all();
    }
}

void DeterministicFocalTrackCache::prepareRecording(const CursorRecording& recording, QSizeF sourceSize) {
    // Written as a negation so that a NaN width is turned away as well.
    if (recording.positions().empty() || !(sourceSize.width() > 0)) {
        return;
    }
    // A copy: the samples are shared (and kept as they are should the caller add one), so
    // the analysis is found again by the caller's recording and its copies.
    QThreadPool::globalInstance()->start([copy = CursorRecording(recording), sourceSize] {
        // The result is dropped; the call fills the process-wide plan cache. The task holds no
        // pointer to this object and may outlive it.
        CursorSettlePlan::of(copy, ScenePassBuilder::settleRadius(sourceSize));
    });
}

void DeterministicFocalTrackCache::waitForPrefetch() {
    std::unique_lock lock(mutex_);
    // busy_ covers a prefetch that empties the queue while the thread is still inside a batch. If
    // nothing was ever queued, this returns at once.
    changed_.wait(lock, [this] { return stopping_ || (!busy_ && queueNext_ >= queue_.size()); });
}

std::size_t DeterministicFocalTrackCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace quorvane
