/*
 * Keeps the timeline's horizontal view in step with playback, trims and flings, and splits clips
 * at a given time. The view moves here end in setScrollOffset, which clamps the offset and applies
 * the axis. Moves the timeline makes by itself go through jumpTo, which raises programmaticScroll_
 * so that they are not taken for the user's. A trim at the outer edge of the first or last clip
 * stores its starting offsets in setTrimDragging, and tick then animates, follows and finally
 * forgets them.
 */
#include "vantlo/ui/widgets/timeline/editor_timeline.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QGraphicsOpacityEffect>
#include <QInputDevice>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

#include "quorvane_engine/editor/cut_decision.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/ui/tips/tip_anchor.h"
#include "vantlo/state/ui_clock.h"
#include "vantlo/ui/widgets/timeline/camera_lane.h"
#include "vantlo/ui/widgets/timeline/clip_lane.h"
#include "vantlo/ui/widgets/timeline/cut_marker_strip.h"
#include "vantlo/ui/widgets/timeline/cut_overlay.h"
#include "vantlo/ui/widgets/timeline/editor_timeline_internal.h"
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"
#include "vantlo/ui/widgets/timeline/music_lane.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"
#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/snap_flash_overlay.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

namespace vantlo {

using namespace editor_timeline_internal;

void EditorTimeline::onPositionTick() {
    if (!p_.position) {
        return;
    }
    const auto pos = p_.position->state();
    const double progress = p_.duration > Duration(0)
                                ? static_cast<double>(pos.count()) / static_cast<double>(p_.duration.count())
                                : 0.0;
    playhead_->setProgress(progress);
    // followQueued_ lets several position ticks share one queued follow. The zero timer moves the
    // scroll out of the position callback, and naming this as its context drops the call if the
    // timeline is destroyed first.
    if (!followQueued_ && p_.isPlaying) {
        followQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            followQueued_ = false;
            maybeAutoFollow();
        });
    }
}

void EditorTimeline::maybeAutoFollow() {
    // At scale 1 there is nothing to follow, and after a user scroll the view stays where the user
    // put it.
    if (!p_.isPlaying || p_.timelineScale == 1 || userScrolled_ || !p_.position || viewport_ <= 0 ||
        p_.duration < quorvane::millis(1)) {
        return;
    }
    const double x = timeToX(p_.position->state(), pps_) + scrollLeftInset();
    const double onScreen = x - offset_;
    // With a viewport of 1000, a playhead at 810 has passed the 800 limit, and the view jumps so
    // that it lands at 200. Near the end of the content the clamp may leave it further right. A
    // playhead left of the view is brought back the same way.
    if (onScreen > 0.8 * viewport_ || onScreen < 0) {
        jumpTo(clampRange(x - 0.2 * viewport_, 0, maxScrollOffset()));
    }
}

void EditorTimeline::setScrollOffset(double offset) {
    if (!std::isfinite(offset)) {
        return;
    }
    const double clamped = clampRange(offset, 0, maxScrollOffset());
    // Returning here also keeps a push against either end from setting userScrolled_, because the
    // clamped offset has not changed.
    if (clamped == offset_) {
        return;
    }
    offset_ = clamped;
    if (!programmaticScroll_ && p_.isPlaying && p_.timelineScale > 1) {
        userScrolled_ = true;  // the user took the view: stop following until play or pause
    }
    applyAxis();
}

void EditorTimeline::jumpTo(double offset) {
    // The destructor lowers the flag even if setScrollOffset throws. A flag left up would make
    // later user scrolls look programmatic, and auto-follow would not stop for them.
    struct Flag {
        bool& f;
        explicit Flag(bool& flag) : f(flag) { f = true; }
        ~Flag() { f = false; }
    } flag(programmaticScroll_);
    setScrollOffset(offset);
}

void EditorTimeline::followCursorAtViewportEdge(double globalX) {
    if (!(maxScrollOffset() > 0) || !std::isfinite(globalX)) {
        return;
    }
    const double left = mapToGlobal(QPoint(0, 0)).x();
    double delta;
    // The shift equals the cursor's depth in the zone, so going further out scrolls faster. With
    // left at 100 and a viewport of 800, the right zone starts at 836, and a cursor at 850 moves
    // the offset by 14 per call.
    if (globalX < left + kEdgeZone) {
        delta = globalX - (left + kEdgeZone);
    } else if (globalX > left + viewport_ - kEdgeZone) {
        delta = globalX - (left + viewport_ - kEdgeZone);
    } else {
        return;
    }
    const double target = clampRange(offset_ + delta, 0, maxScrollOffset());
    if (std::abs(target - offset_) > 0.5) {
        jumpTo(target);
    }
}

void EditorTimeline::setTrimDragging(std::optional<TrimDragInfo> info) {
    const double now = ticker_->nowMs();
    const int n = static_cast<int>(p_.clips.size());
    if (info) {
        // A call with info opens the pad for that edge and takes the current offset as the new
        // starting point; a call without info closes both pads.
        activeTrim_ = info;
        const bool leftCase = info->index == 0 && info->side == TrimSide::left;
        const bool rightCase = info->index == n - 1 && info->side == TrimSide::right;
        dragStartOffset_ = offset_;
        dragEndOffset_.reset();
        if (leftCase) {
            padSide_ = TrimSide::left;
            runTo(padLeft_, 1, now, kPadMs);
        } else {
            runTo(padLeft_, 0, now, kPadMs);
        }
        if (rightCase) {
            // The callback comes before the two measurements because it may replace the
            // parameters. Both values are the baseline that adjustScrollDuringRightDrag compares
            // with later.
            callBack(p_.onBeginFinalEndTrim);
            padSide_ = TrimSide::right;
            ghostAtStart_ = ghostPxForLastSlice();
            rightEdgeAtStart_ = computeBodyRightContentX();
            runTo(padRight_, 1, now, kPadMs);
        } else {
            runTo(padRight_, 0, now, kPadMs);
        }
        if (!leftCase && !rightCase) {
            // A trim at an inner edge has no pad to follow, so clearing the side keeps tick from
            // scrolling for it.
            padSide_.reset();
        }
        playhead_->setHidden(true);
    } else {
        // The copy remembers which edge was dragged, while activeTrim_ is already empty when the
        // finish callback runs.
        const std::optional<TrimDragInfo> previous = activeTrim_;
        activeTrim_.reset();
        if (previous && previous->index == n - 1 && previous->side == TrimSide::right) {
            callBack(p_.onFinishFinalEndTrim);
        }
        // padSide_ and dragStartOffset_ stay set on purpose: the closing animation runs from this
        // offset back to the starting one. runTo shortens the time to the distance left, so a pad
        // that is half open closes in 110 of the 220 ms.
        dragEndOffset_ = offset_;
        runTo(padLeft_, 0, now, kPadMs);
        runTo(padRight_, 0, now, kPadMs);
        playhead_->setHidden(false);
    }
    // The strip and the region lanes follow the drag (dimming, no gliding).
    pushLaneParams();
    ticker_->request();
}

void EditorTimeline::onEdgePadTick() {
    if (padSide_ != TrimSide::right || !dragStartOffset_ || viewport_ <= 0) {
        return;
    }
    const double now = ticker_->nowMs();
    const double value = padRight_.at(now);
    const bool opening = padRight_.to >= 1;
    const double start = *dragStartOffset_;
    // While the pad opens, the view moves from the start to a point 20 past the ghost width: start
    // 500, ghost 80 and a pad value of 0.5 give 550. While it closes, the value falls from 1 to 0,
    // which leads from the released offset back to the start.
    const double end = (opening || !dragEndOffset_) ? start + ghostAtStart_ + 20 : *dragEndOffset_;
    const double target = clampRange(start + (end - start) * value, 0, maxScrollOffset());
    if (std::abs(offset_ - target) > 0.5) {
        jumpTo(target);
    }
}

void EditorTimeline::adjustScrollDuringRightDrag() {
    // Takes over once the pad is fully open. If neither the ghost nor the body edge has changed
    // since the start, the target equals the last one of onEdgePadTick, so the handover causes no
    // jump.
    if (padRight_.at(ticker_->nowMs()) < 1 || !dragStartOffset_ || !rightEdgeAtStart_ || viewport_ <= 0) {
        return;
    }
    const double target = clampRange(*dragStartOffset_ + 20 + ghostPxForLastSlice() +
                                         (computeBodyRightContentX() - *rightEdgeAtStart_),
                                     0, maxScrollOffset());
    if (std::abs(offset_ - target) > 0.5) {
        jumpTo(target);
    }
}

bool EditorTimeline::attemptSplit(Duration t, bool overrideSnap) {
    if (!p_.container) {
        return false;
    }
    // If the preference provider has no override, the read throws and this default stays.
    bool snapping = true;  // on until a preference says otherwise
    try {
        snapping = p_.container->read(snapPreferenceProvider)->state();
    } catch (const toolkit::ProviderNotOverriddenException&) {
    }
    const auto controller = p_.container->read(quorvane::editorProjectControllerProvider);
    std::vector<Duration> edges;
    for (const auto& z : controller->state().timeline().activeZoomRegions()) {
        edges.push_back(z.startTime());
        edges.push_back(z.startTime() + z.duration());
    }
    // One list serves the decision and both split attempts, so they judge the same clips.
    const quorvane::SourceOrderedClipList clips = p_.clips;
    const auto decision = quorvane::decideCut(p_.clickTimes, clips, overrideSnap, t, snapping, edges);
    bool split = controller->splitAtPlayhead(decision.cutAt, clips);
    if (split && decision.snappedTo) {
        callBack(p_.onSnapFlash, *decision.snappedTo);
    }
    // A refused cut at a snapped position is tried again at the requested time t, without a flash.
    // A refusal with no snap involved is final.
    if (!split) {
        if (!decision.snappedTo) {
            return false;
        }
        if (!controller->splitAtPlayhead(t, clips)) {
            return false;
        }
    }
    callBack(p_.onSliceSelected, std::optional<int>());
    return true;
}

void EditorTimeline::advanceAnimations() {
    ticker_->tick();
    // The pinch ticker is null until the first pinch creates it.
    if (pinchTicker_ && pinchTicker_->active()) {
        pinchTicker_->tick();
    }
    clipLane_->advanceAnimations();
    playhead_->advanceAnimations();
    zoomLane_->advanceAnimations();
    cameraLane_->advanceAnimations();
    cutMarkers_->advanceAnimations();
    keystrokeLane_->advanceAnimations();
    musicLane_->advanceAnimations();
}

// Returns true while a pad, the reveal, the float or a fling is still under way. The running
// states are sampled before any step below changes them.
bool EditorTimeline::tick() {
    const double now = ticker_->nowMs();
    const bool padsRunning = padLeft_.running(now) || padRight_.running(now);
    const bool revealRunning = reveal_.running(now);
    const bool floatRunning = p_.cutMode || pin_.running(now);
    relayout();
    if (padSide_ == TrimSide::right) {
        onEdgePadTick();
    }
    // A pad that finished closing forgets its drag.
    if (padSide_ == TrimSide::left && !padLeft_.running(now) && padLeft_.at(now) <= 0 && !activeTrim_) {
        padSide_.reset();
        dragStartOffset_.reset();
        dragEndOffset_.reset();
    }
    // The offsets must outlive the drag, since onEdgePadTick still blends between them while the
    // pad closes. They are dropped only when the pad is back at 0 and no new trim has begun.
    if (padSide_ == TrimSide::right && !padRight_.running(now) && padRight_.at(now) <= 0 && !activeTrim_) {
        padSide_.reset();
        dragStartOffset_.reset();
        dragEndOffset_.reset();
        rightEdgeAtStart_.reset();
    }
    if (padSide_ == TrimSide::right) {
        adjustScrollDuringRightDrag();
    }
    bool flinging = false;
    if (flingVelocity_ != 0) {
        // The velocity is per second, so the time is converted from milliseconds; a clock step
        // backwards counts as 0.
        const double dt = std::max(now - flingLastMs_, 0.0) / 1000.0;
        flingLastMs_ = now;
        const double before = offset_;
        // Calls setScrollOffset directly instead of jumpTo, so a fling during playback counts as a
        // user scroll and stops auto-follow.
        setScrollOffset(offset_ + flingVelocity_ * dt);
        // At 1000 per second, a 16 ms frame moves the view by 16 and leaves a velocity of about
        // 875.
        flingVelocity_ *= std::exp(-dt / kFlingTau);
        // An unchanged offset means that an end was reached. The dt check keeps two ticks at the
        // same instant from ending the fling.
        if (std::abs(flingVelocity_) < 30 || (dt > 0 && offset_ == before)) {
            flingVelocity_ = 0;
        }
        flinging = flingVelocity_ != 0;
    }
    return padsRunning || revealRunning || floatRunning || flinging;
}

}  // namespace vantlo
