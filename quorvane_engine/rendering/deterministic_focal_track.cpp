#include "quorvane_engine/rendering/deterministic_focal_track.h"

#include <algorithm>

#include "quorvane_engine/rendering/scene_pass_builder.h"

namespace quorvane {

namespace {

constexpr std::int64_t orientationHalfWindow = 350'000;

bool sameSize(const QSizeF& a, const QSizeF& b) { return a.width() == b.width() && a.height() == b.height(); }

}  // namespace

DeterministicFocalTrack::DeterministicFocalTrack(const FocalTrackInputs& in, std::vector<QPointF> points)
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
      framing_(in.framing),
      points_(std::move(points)),
      startMicros_(in.region.startTime().count()) {}

std::shared_ptr<const DeterministicFocalTrack> DeterministicFocalTrack::build(const FocalTrackInputs& in) {
    ScenePassBuilder builder;
    builder.setTuning(in.tuning ? in.tuning : MotionTuning::defaults());
    const ScenePassInputs pass{.clips = in.clips,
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
    std::vector<QPointF> points;
    const Duration end = in.region.startTime() + in.region.duration();
    for (Duration t = in.region.startTime(); t < end; t += Duration(gridMicros)) {
        const ScenePass step = builder.build(pass, t);
        if (!step.zoom) {
            break;
        }
        points.push_back(step.zoom->focalPoint);
    }
    return std::shared_ptr<const DeterministicFocalTrack>(new DeterministicFocalTrack(in, std::move(points)));
}

bool DeterministicFocalTrack::matches(const FocalTrackInputs& in) const {
    const bool sameRecording = in.recording ? hasRecording_ && recording_.matches(*in.recording) : !hasRecording_;
    return sameRecording &&
           cursorAnimationConfig_.style() == in.cursorAnimationConfig.style() && region_ == in.region &&
           cursorPostProcess_ == in.cursorPostProcess && cursorDelay_ == in.cursorDelay &&
           cursorLoopEnd_ == in.cursorLoopEnd && rampCurve_ == in.rampCurve &&
           rampDurationScale_ == in.rampDurationScale && tuning_ == in.tuning && sameSize(sourceSize_, in.sourceSize) &&
           fps_ == in.fps && clips_ == in.clips && framing_ == in.framing;
}

QPointF DeterministicFocalTrack::focalAt(Duration t) const {
    const std::size_t n = points_.size();
    if (n == 0) {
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
        return std::nullopt;
    }
    if (b - a > 2 * orientationHalfWindow) {
        const std::int64_t m = std::clamp(t.count(), a + orientationHalfWindow, b - orientationHalfWindow);
        a = m - orientationHalfWindow;
        b = m + orientationHalfWindow;
    }
    QPointF sum(0, 0);
    int count = 0;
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
    const std::int64_t s = end - exit;
    if (t.count() >= s && t.count() <= end) {
        return focalAt(Duration(s));
    }
    return std::nullopt;
}

std::shared_ptr<const DeterministicFocalTrack> DeterministicFocalTrackCache::getOrBuild(const FocalTrackInputs& in) {
    for (auto it = tracks_.begin(); it != tracks_.end(); ++it) {
        if ((*it)->matches(in)) {
            if (it != tracks_.begin()) {
                tracks_.splice(tracks_.begin(), tracks_, it);
            }
            return tracks_.front();
        }
    }
    tracks_.push_front(DeterministicFocalTrack::build(in));
    if (tracks_.size() > capacity) {
        tracks_.pop_back();
    }
    return tracks_.front();
}

}  // namespace quorvane
