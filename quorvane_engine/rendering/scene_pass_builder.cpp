/*
 * Builds the motion of one frame: the cursor, the zoom camera's focal point and the filtered
 * cursor velocity. build() locates the time among the clips, decides whether motion continues from
 * the previous frame or starts afresh, updates the cursor controller, and hands its result to the
 * focal controller with targets worked out from the recording. The controllers, the velocity
 * filter and the last time and slice carry over between calls, so a frame's result depends on the
 * frames built before it. Where clips exist, the cursor targets are sampled within the contiguous
 * run around their time.
 */
#include "quorvane_engine/rendering/scene_pass_builder.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/cursor_settle_plan.h"
#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

namespace {

// A missing bound leaves its side open. The upper bound is applied last, so it wins if the two
// ever cross.
Duration boundTo(Duration v, std::optional<Duration> lo, std::optional<Duration> hi) {
    if (lo && v < *lo) {
        v = *lo;
    }
    if (hi && v > *hi) {
        v = *hi;
    }
    return v;
}

// The inputs' recording; an empty one when there is none.
const CursorRecording& recordingOf(const ScenePassInputs& in) {
    // Static, so the returned reference stays valid after the call.
    static const CursorRecording empty;
    return in.recording ? *in.recording : empty;
}

// Leads are lengths of output time. At 2x the source runs twice as fast, so a 200 ms lead becomes
// 400 ms of source.
Duration scaledLead(Duration lead, double s) {
    return Duration(roundHalfAwayFromZero(static_cast<double>(lead.count()) * s));
}

}  // namespace

ScenePassBuilder::ScenePassBuilder() = default;

void ScenePassBuilder::setTuning(const std::shared_ptr<const MotionTuning>& tuning) {
    cursorController_.setTuning(tuning);
    focalController_.setTuning(tuning);
}

QPointF clampToVideoSize(const QPointF& p, const QSizeF& size) {
    // The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when
    // its bounds cross.
    return {std::clamp(p.x(), 0.0, std::max(0.0, size.width())), std::clamp(p.y(), 0.0, std::max(0.0, size.height()))};
}

// Zero, negative, NaN and infinite speeds all become 0.05, so spans multiplied by the result stay
// finite and keep their sign.
double ScenePassBuilder::planSpeed(double speed) { return std::isfinite(speed) && speed >= 0.05 ? speed : 0.05; }

CursorAnimationConfig cursorAnimationConfigAt(const CursorAnimationConfig& config, const SourceOrderedClipList& clips,
                                              Duration t) {
    // An empty list has no slice to look up, so that test has to come first.
    if (!clips.empty() && clipSliceAt(clips, t).disableSmoothMouse()) {
        return CursorAnimationConfig(CursorAnimationStyle::none);
    }
    return config;
}

// Finds the time from which post-processing, and no longer the recording alone, shapes the cursor:
// the end freeze or the last second of a loop, whichever starts earlier. With the last sample at
// 10 s, a 500 ms freeze and a loop without its own end, the freeze starts at 9.5 s and the loop at
// 9 s, so the result is 9 s.
std::optional<Duration> syntheticTailStart(const CursorRecording& recording, const CursorPostProcess& postProcess,
                                           std::optional<Duration> loopEnd) {
    const auto& samples = recording.positions();
    if (samples.empty()) {
        return std::nullopt;
    }
    const Duration last(samples.back().timestampMicros());
    std::optional<Duration> freezeStart;
    if (postProcess.endFreezeMs() >= 1) {
        freezeStart = last - millis(postProcess.endFreezeMs());
    }
    if (!postProcess.loopPosition()) {
        return freezeStart;
    }
    Duration start = loopEnd.value_or(last) - seconds(1);
    // When less than a second is recorded before the loop end, the loop part starts at the first
    // sample. A freeze may still move the result earlier.
    start = std::max(start, Duration(samples.front().timestampMicros()));
    if (freezeStart) {
        start = std::min(start, *freezeStart);
    }
    return start;
}

std::optional<QPointF> ScenePassBuilder::smoothedCursor(const ScenePassInputs& in, Duration lead, double speed,
                                                        std::optional<Duration> runStart, Duration t,
                                                        std::optional<Duration> runEnd) const {
    const double s = planSpeed(speed);
    // At t = 5 s with a 100 ms delay, a 200 ms lead and 2x speed this is 5 - 0.1 + 0.4 = 5.3 s,
    // then held inside the run.
    const Duration sampleTime = boundTo(t - in.cursorDelay + scaledLead(lead, s), runStart, runEnd);
    // The smoothing width stays 250 ms of output time, so it is 500 ms of source at 2x.
    const Duration width(roundHalfAwayFromZero(s * 250'000.0));
    const auto p = smoothedCursorAt(recordingOf(in), sampleTime, in.cursorPostProcess, width, in.cursorLoopEnd,
                                    runStart, runEnd);
    if (!p) {
        return std::nullopt;
    }
    return clampToVideoSize(QPointF(p->x(), p->y()), in.sourceSize);
}

// Prefers the point where the cursor will settle to its position on the way there. A missing
// source width, a time at or past the limit, no settle point or one outside the video all lead to
// smoothedCursor with the same arguments.
std::optional<QPointF> ScenePassBuilder::plannedCursorAim(const ScenePassInputs& in, Duration lead, double speed,
                                                          std::optional<Duration> runStart, Duration t,
                                                          std::optional<Duration> runEnd) const {
    if (in.sourceSize.width() > 0) {
        const double s = planSpeed(speed);
        const Duration planning = boundTo(t - in.cursorDelay + scaledLead(lead, s), runStart, runEnd);
        std::optional<Duration> limit = runEnd;
        if (const auto tail = syntheticTailStart(recordingOf(in), in.cursorPostProcess, in.cursorLoopEnd)) {
            // The settle plan is built from the recording alone and knows nothing of the freeze or
            // loop, so the search must end at the run's end or the tail's start, whichever comes
            // first.
            limit = limit ? std::min(*limit, *tail) : *tail;
        }
        if (!limit || planning < *limit) {
            const auto plan = CursorSettlePlan::of(recordingOf(in), settleRadius(in.sourceSize));
            // The search span is 2 s of output time, which is 4 s of source at 2x.
            const auto settle = plan->destinationAt(planning, roundMicros(s * 2'000'000.0), limit);
            if (settle) {
                const QPointF& p = settle->point;
                // A settle point outside the video is dropped, not pulled to the edge. The right
                // and bottom edges count as outside here, though clampToVideoSize allows them.
                if (p.x() >= 0 && p.x() < in.sourceSize.width() && p.y() >= 0 && p.y() < in.sourceSize.height()) {
                    return p;
                }
            }
        }
    }
    return smoothedCursor(in, lead, speed, runStart, t, runEnd);
}

// Finds the cursor's place at the end of the region's zoom-in ramp. The answer does not depend on
// the frame's time, so one remembered entry serves all frames of a region. Any new input this
// method reads must join the comparison and the stored entry, or a stale target would be returned.
std::optional<QPointF> ScenePassBuilder::resolveEnterCursorTarget(const ScenePassInputs& in, const ZoomRegion& region) {
    if (enterMemo_ && enterMemo_->region == region && enterMemo_->recording.matches(recordingOf(in)) &&
        enterMemo_->config == in.cursorAnimationConfig && enterMemo_->postProcess == in.cursorPostProcess &&
        enterMemo_->cursorDelay == in.cursorDelay && enterMemo_->loopEnd == in.cursorLoopEnd &&
        enterMemo_->rampScale == in.rampDurationScale && enterMemo_->clipsId == in.clips.id() &&
        enterMemo_->sourceSize == in.sourceSize) {
        return enterMemo_->result;
    }

    const Duration rampEnd = region.startTime() + Duration(region.resolvedRampsUs(in.rampDurationScale).first);
    std::optional<ClipSlice> slice;
    if (!in.clips.empty()) {
        slice = clipSliceContaining(in.clips, rampEnd);
        if (!slice) {
            // When no slice contains the ramp end, one that ends exactly there still counts.
            // Searching from the back picks the last such slice.
            for (auto it = in.clips.slices().rbegin(); it != in.clips.slices().rend(); ++it) {
                if (it->trimEnd() == rampEnd) {
                    slice = *it;
                    break;
                }
            }
        }
    }
    // The slice under the ramp's end decides about smoothing, not the slice of the frame being
    // built.
    const CursorAnimationConfig config = slice && slice->disableSmoothMouse()
                                             ? CursorAnimationConfig(CursorAnimationStyle::none)
                                             : in.cursorAnimationConfig;
    std::optional<Duration> lo;
    std::optional<Duration> hi;
    // The whole contiguous run is preferred as bounds; the slice found above serves when there is
    // no run. With neither, the time stays unbounded.
    if (const auto run = contiguousClipRunBounds(in.clips, rampEnd)) {
        lo = run->first;
        hi = run->second;
    } else if (slice) {
        lo = slice->trimStart();
        hi = slice->trimEnd();
    }
    const Duration sampleTime = boundTo(rampEnd - in.cursorDelay, lo, hi);
    std::optional<CursorPosition> p;
    // The filtered lookup takes no run bounds, so there only the bounding of sampleTime above
    // keeps it inside the run.
    if (config.pathSmoothingSigma().count() > 0) {
        p = smoothedCursorAt(recordingOf(in), sampleTime, in.cursorPostProcess, config.pathSmoothingSigma(),
                             in.cursorLoopEnd, lo, hi);
    } else {
        p = cursorAtFiltered(recordingOf(in), sampleTime, in.cursorPostProcess, in.cursorLoopEnd);
    }
    std::optional<QPointF> result;
    if (p) {
        result = clampToVideoSize(QPointF(p->x(), p->y()), in.sourceSize);
    }
    // An empty result is remembered too, which spares the search on later frames. The entry holds
    // the config as given, not the slice's override, because the check above compares the given
    // one; the clips id covers the override.
    enterMemo_ = EnterMemo{region,
                           CursorTrackIdentity::of(recordingOf(in)),
                           in.cursorAnimationConfig,
                           in.cursorPostProcess,
                           in.cursorDelay,
                           in.cursorLoopEnd,
                           in.rampDurationScale,
                           in.clips.id(),
                           in.sourceSize,
                           result};
    return result;
}

std::optional<UpcomingPress> ScenePassBuilder::nextPress(const ScenePassInputs& in, const ZoomRegion& region,
                                                          Duration t, double speed, std::optional<Duration> runEnd) {
    const CursorRecording& recording = recordingOf(in);
    const auto index = recording.eventIndex();
    const auto& presses = index->pressTimes();
    // Press times are recording times, so t is moved back by the delay for the search and the
    // press moved forward afterwards: with a 100 ms delay, a press recorded at 3.0 s counts at 3.1
    // s. A press exactly at q is still upcoming.
    const std::int64_t q = (t - in.cursorDelay).count();
    const auto it = std::lower_bound(presses.begin(), presses.end(), q);
    if (it == presses.end()) {
        return std::nullopt;
    }
    // Only inside the zoom, and within the camera's look-ahead.
    const Duration at = Duration(*it) + in.cursorDelay;
    const Duration horizon(roundHalfAwayFromZero(static_cast<double>(pressLookAhead.count()) * planSpeed(speed)));
    // The region end and the look-ahead are compared with the delayed time, the run end with the
    // recorded one, as the run bounds limit recording times elsewhere too.
    if (at > region.endTime() || at - t > horizon || (runEnd && Duration(*it) > *runEnd)) {
        return std::nullopt;
    }
    // The list holds only times; the position comes from the click the index finds at that time.
    const auto click = index->lastClickAtOrBefore(*it);
    if (!click) {
        return std::nullopt;
    }
    return UpcomingPress{at, click->position};
}

ScenePass ScenePassBuilder::build(const ScenePassInputs& in, Duration t) { return build(in, t, BuildOptions{}); }

// The order of the steps matters: the snap decision reads the previous frame's slice, the elapsed
// time depends on the snap, resets come before the updates, and the frame is remembered last.
ScenePass ScenePassBuilder::build(const ScenePassInputs& in, Duration t, const BuildOptions& o) {
    const SourceOrderedClipList& clips = in.clips;
    const bool haveClips = !clips.empty();

    // 1. Locate t.
    const int index = haveClips ? clipSliceIndexContaining(clips, t) : 0;
    // A negative index means that t lies in no slice. Without clips the index stays 0 and the
    // slice empty, so nothing counts as cut.
    const bool inCut = haveClips && index < 0;
    std::optional<ClipSlice> slice;
    if (haveClips && index >= 0) {
        slice = clips[static_cast<std::size_t>(index)];
    }
    std::optional<std::pair<Duration, Duration>> run;
    if (haveClips) {
        run = contiguousClipRunBounds(clips, t);
    }

    // 2. Decide whether the motion starts afresh.
    bool snap = o.forceSnap;
    // A frame in a cut snaps. It also leaves a negative last index, so the slice comparisons below
    // are passed over on the next frame.
    if (inCut) {
        snap = true;
    } else if (haveClips && lastSliceIndex_ && *lastSliceIndex_ >= 0) {
        // The clip list may have become shorter since the last frame, and the old index would then
        // point past its end.
        if (static_cast<std::size_t>(*lastSliceIndex_) >= clips.size() || !lastSlice_) {
            snap = true;
        } else if (index == *lastSliceIndex_) {
            // For an edited slice under the same index, only moved cut bounds restart the motion;
            // a change that leaves both alone lets it run on.
            if (*slice != *lastSlice_ &&
                (slice->cutStart() != lastSlice_->cutStart() || slice->cutEnd() != lastSlice_->cutEnd())) {
                snap = true;
            }
        } else {
            // Running on into the adjacent next slice continues; any other jump snaps.
            snap = !(index >= *lastSliceIndex_ && slice->trimStart() == lastSlice_->trimEnd());
        }
    }

    // 3. Output time since the previous frame.
    std::optional<Duration> elapsed;
    if (lastTime_ && !snap) {
        // With clips this is a difference of edited positions, so the springs advance by output
        // time: 40 ms of source at 2x counts as 20 ms. It stays empty on the first frame and after
        // a snap.
        elapsed = haveClips ? sourceToEdited(clips, t) - sourceToEdited(clips, *lastTime_) : t - *lastTime_;
    }

    // 4. Resets.
    if (snap) {
        focalController_.reset();
        velocityFilter_.reset();
    }
    if (inCut) {
        // No cursor update follows inside a cut, so the controller is cleared here. Outside a cut
        // a snap reaches it through forceSnap in its options.
        cursorController_.reset();
    }

    // 5-7. The cursor.
    const double speed = slice ? slice->playbackSpeed() : 1.0;
    const CursorAnimationConfig sliceConfig = cursorAnimationConfigAt(in.cursorAnimationConfig, clips, t);
    std::shared_ptr<const CursorMotionUpdate> cursorUpdate;
    CursorMotionController::UpdateOptions co;
    if (in.hasCursorData && in.recording && !inCut) {
        co.cursorDelay = in.cursorDelay;
        co.postProcess = in.cursorPostProcess;
        co.cursorLoopEnd = in.cursorLoopEnd;
        co.playbackSpeed = speed;
        if (run) {
            // The bounds are those of the run, not of the slice, so cursor motion can carry across
            // the join of two adjacent slices.
            co.clipStart = run->first;
            co.clipEnd = run->second;
        }
        co.elapsedWallTime = elapsed;
        co.forceSnap = snap;
        cursorUpdate = cursorController_.update(sliceConfig, recordingOf(in), t, co);
    }
    std::optional<QPointF> cursorPosition;
    QPointF cursorVelocity(0, 0);
    if (cursorUpdate) {
        cursorPosition = cursorUpdate->position;
        cursorVelocity = cursorUpdate->velocity;
    }

    // 8-10. The region and the cursor targets of the focal controller.
    const ZoomRegion* region = o.activeRegionOverride ? o.activeRegionOverride : in.zoomRegions.activeAt(t);
    std::optional<QPointF> enterTarget;
    if (region && region->followCursor() && in.hasCursorData && in.recording) {
        // Resolved for every follow mode, while the planned and steady aims below are for smart
        // and predictive only.
        enterTarget = resolveEnterCursorTarget(in, *region);
    }
    std::optional<QPointF> plannedAim;
    std::optional<QPointF> steady;
    if (region && region->followCursor() &&
        (region->followMode() == FollowMode::smart || region->followMode() == FollowMode::predictive) && cursorUpdate) {
        const std::optional<Duration> runStart = run ? std::optional<Duration>(run->first) : std::nullopt;
        const std::optional<Duration> runEnd = run ? std::optional<Duration>(run->second) : std::nullopt;
        plannedAim = plannedCursorAim(in, region->predictiveWindow(), speed, runStart, t, runEnd);
        // Zero lead: the smoothed cursor as of now, beside the planned aim that looks ahead by the
        // region's window.
        steady = smoothedCursor(in, Duration(0), speed, runStart, t, runEnd);
    }

    // The next press while this region follows the cursor: the camera brings it into view
    // before it happens.
    std::optional<UpcomingPress> upcomingPress;
    if (region && region->followCursor() && cursorUpdate) {
        upcomingPress = nextPress(in, *region, t, speed, run ? std::optional<Duration>(run->second) : std::nullopt);
    }

    // 11. The focal point.
    ZoomFocalController::UpdateOptions fo;
    fo.activeRegionOverride = o.activeRegionOverride;
    fo.activeRegion = region;
    fo.resolved = true;
    fo.cursorVelocity = cursorVelocity;
    if (cursorUpdate) {
        fo.cursorDrift = cursorUpdate->drawnVelocity;
    }
    fo.elapsedWallTime = elapsed;
    fo.enterCursorTarget = enterTarget;
    fo.forceSnap = snap;
    fo.framing = in.framing;
    fo.plannedCursorAim = plannedAim;
    fo.playbackSpeed = speed;
    fo.rampDurationScale = in.rampDurationScale;
    fo.screenRampCurve = in.screenRampCurve;
    fo.steadyCursor = steady;
    fo.upcomingPress = upcomingPress;
    if (cursorUpdate) {
        // This function and the next capture locals of build() by reference, so the focal
        // controller may call them during its update but must not keep them.
        fo.cursorVelocityAt = [&](Duration at) {
            return cursorController_.sceneVelocityAt(sliceConfig, recordingOf(in), at, co);
        };
        // True only if a region was found above, which is what makes reading region inside the
        // function below valid.
        const bool aims = plannedAim || steady;
        fo.cursorAimsAt = [&, aims](Duration at) {
            const std::optional<Duration> runStart = run ? std::optional<Duration>(run->first) : std::nullopt;
            const std::optional<Duration> runEnd = run ? std::optional<Duration>(run->second) : std::nullopt;
            CursorAims out;
            if (aims) {
                out.plannedCursorAim = plannedCursorAim(in, region->predictiveWindow(), speed, runStart, at, runEnd);
                out.steadyCursor = smoothedCursor(in, Duration(0), speed, runStart, at, runEnd);
            }
            // The pointer is filled in even without aims. Unlike the smoothed cursor it is not
            // clamped to the video.
            if (const auto p = cursorAtFiltered(recordingOf(in), boundTo(at - in.cursorDelay, runStart, runEnd),
                                                in.cursorPostProcess, in.cursorLoopEnd)) {
                out.pointer = QPointF(p->x(), p->y());
            }
            return out;
        };
    }
    // Also runs without an active region or cursor position, so the focal controller gets an
    // update for each frame built.
    std::optional<ZoomFocalUpdate> zoom = focalController_.update(cursorPosition, t, in.sourceSize, in.zoomRegions.regions(), fo);

    // 12. The velocity.
    const QPointF velocity = o.bypassVelocityFilter ? cursorVelocity : velocityFilter_.filter(cursorVelocity, t);

    // 13.
    lastTime_ = t;
    // In a cut this stores a negative index and an empty slice, which the snap decision of the
    // next frame relies on.
    lastSliceIndex_ = index;
    lastSlice_ = slice;

    return ScenePass{std::move(cursorUpdate), std::move(zoom), velocity};
}

}  // namespace quorvane
