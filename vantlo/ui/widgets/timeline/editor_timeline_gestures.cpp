/*
 * Turns touchpad gestures and wheel input into zoom requests and scroll offsets. Native gestures
 * and Ctrl+wheel each build up a total scale and pass it through scaleGestureStart,
 * scaleGestureUpdate and scaleGestureEnd. A zoom only sets targetScale_; onPinchTick approaches it
 * frame by frame and reports each step through onTimelineScaleChanged. Pans go through
 * applyTrackpadPan to setScrollOffset, and their measured velocity may become flingVelocity_ when
 * the fingers lift. gestureOpen_ and wheelGesture_ keep the two zoom sources from mixing.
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

void EditorTimeline::scaleGestureStart(double focalX) {
    // A new touch stops a running glide and also takes over from a pinch that is still finishing.
    flingVelocity_ = 0;
    trackpadPanning_ = false;
    panVelocity_ = 0;
    lastPanTimestampMs_.reset();
    const double s = p_.timelineScale;
    pinchStartScale_ = s;
    currentScale_ = s;
    targetScale_ = s;
    // Has to be read before the pinch flags are cleared, as the lanes are refreshed only if the
    // timeline was not interactive until now.
    const bool wasInteractive = interactive();
    pinching_ = false;
    pinchEnding_ = false;
    focalX_ = focalX;
    pinchAnchor_ = anchorAtViewX(focalX);
    gestureOpen_ = true;
    if (!wasInteractive) {
        pushLaneParams();
    }
}

void EditorTimeline::scaleGestureUpdate(const ScaleGestureUpdate& u) {
    if (u.pointers < 2 || !gestureOpen_) {
        return;
    }
    // A scale within 0.002 of 1, or one that is not finite, is no zoom. While a pinch runs, such
    // an update changes nothing.
    if (!std::isfinite(u.scale) || std::abs(u.scale - 1) <= kNoZoom) {
        // No zoom in it: a two-finger pan, unless a pinch already runs.
        if (pinching_ || u.focalDx == 0 || !std::isfinite(u.focalDx)) {
            return;
        }
        trackpadPanning_ = true;
        recordTrackpadPanVelocity(u.timestampMs, u.focalDx);
        applyTrackpadPan(u.focalDx);
        return;
    }
    trackpadPanning_ = false;
    // u.scale is the total since the gesture began, not a step, so it multiplies the starting
    // scale. Starting at 2, a scale of 1.5 aims for 3, and a scale of 5 would give 10 and is held
    // at 8.
    targetScale_ = std::clamp(pinchStartScale_.value_or(p_.timelineScale) * u.scale, 1.0, 8.0);
    focalX_ = u.focalX;
    if (!pinching_) {
        pinching_ = true;
        if (viewport_ > 0) {
            // The gesture may have panned the view before the zoom began, so the anchor from
            // scaleGestureStart may no longer lie under the fingers.
            pinchAnchor_ = anchorAtViewX(u.focalX);
        }
        lastTickElapsedMs_ = 0;
        if (!pinchTicker_) {
            pinchTicker_ = std::make_unique<FrameTicker>(ticker_->clock(), [this] { return onPinchTick(); }, this);
        }
        // The ticker is stopped and its start time taken again so that elapsed time counts from
        // zero, in line with lastTickElapsedMs_.
        pinchTicker_->stop();
        pinchTickerStartMs_ = pinchTicker_->nowMs();
        pinchTicker_->request();
        pushLaneParams();  // the lanes hold still while the axis zooms
    }
}

void EditorTimeline::scaleGestureEnd(double velocityX) {
    gestureOpen_ = false;
    if (pinching_ && pinchTicker_ && pinchTicker_->active()) {
        pinchEnding_ = true;  // the ticks finish the approach
        return;
    }
    if (trackpadPanning_) {
        // The sign flips because fingers moving right lower the offset. This must come before
        // finishPinch, which clears the panVelocity_ that startPanMomentum reads.
        startPanMomentum(-velocityX);
    }
    finishPinch();
}

bool EditorTimeline::onPinchTick() {
    const double e = pinchTicker_->nowMs() - pinchTickerStartMs_;
    if (e <= lastTickElapsedMs_) {
        return true;  // no time has passed: nothing to smooth
    }
    const double dt = std::clamp(e - lastTickElapsedMs_, 1.0, 100.0);
    lastTickElapsedMs_ = e;
    ++pinchTicks_;
    const double target = targetScale_.value_or(currentScale_);
    // Exponential smoothing with a time constant of 55 ms, so the pace hardly depends on the frame
    // rate. From scale 1 towards 2, a 16 ms frame gives k of about 0.25 and a next scale of about
    // 1.25.
    const double k = 1 - std::exp(-dt / 55);
    const double next = std::clamp(currentScale_ + (target - currentScale_) * k, 1.0, 8.0);
    const double step = std::abs(next - currentScale_);
    currentScale_ = next;
    const bool settled = step < 0.0005 && std::abs(target - next) < 0.0005;
    // Settling ends the ticks only after the fingers have lifted. During an open gesture they go
    // on, ready for a new target, but send no requests.
    if (pinchEnding_ && settled) {
        finishPinch();
        return false;
    }
    if (pinchEnding_ || !settled) {
        ++scaleRequests_;
        // Without a pinch anchor the zoom is centred on the playback position, or on time zero if
        // there is none.
        const Duration anchor = pinchAnchor_ ? *pinchAnchor_ : (p_.position ? p_.position->state() : Duration(0));
        callBack(p_.onTimelineScaleChanged, next, anchor);
    }
    return true;
}

void EditorTimeline::finishPinch() {
    // Read before the flags are cleared, for the same reason as in scaleGestureStart.
    const bool wasInteractive = interactive();
    if (pinchTicker_) {
        pinchTicker_->stop();
    }
    pinchEnding_ = false;
    pinchStartScale_.reset();
    pinchAnchor_.reset();
    focalX_.reset();
    pinching_ = false;
    trackpadPanning_ = false;
    // Only the measured pan velocity is cleared; flingVelocity_ stays, so momentum started just
    // before lives on.
    panVelocity_ = 0;
    lastPanTimestampMs_.reset();
    targetScale_.reset();
    if (!wasInteractive) {
        pushLaneParams();
    }
}

void EditorTimeline::recordTrackpadPanVelocity(double timestampMs, double dx) {
    // The first event of a pan has nothing to be measured against and only leaves its timestamp.
    if (lastPanTimestampMs_) {
        const double dt = (timestampMs - *lastPanTimestampMs_) / 1000.0;
        // Events with equal timestamps are skipped, which avoids a division by zero.
        if (dt > 0) {
            const double instant = -dx / dt;
            // The first sample is taken whole, later ones with a weight of 0.45 to even out
            // jitter. With 1000 stored, a dx of -20 in 10 ms is 2000 per second and gives 1450.
            panVelocity_ = panVelocity_ == 0 ? instant : panVelocity_ + (instant - panVelocity_) * 0.45;
        }
    }
    lastPanTimestampMs_ = timestampMs;
}

void EditorTimeline::applyTrackpadPan(double dx) {
    // A user scroll, not a programmatic one: it stops auto-follow.
    setScrollOffset(offset_ - dx);
}

void EditorTimeline::startPanMomentum(double gestureVelocity) {
    // The faster of the measured and the reported velocity wins, whatever its direction.
    const double v = std::abs(panVelocity_) > std::abs(gestureVelocity) ? panVelocity_ : gestureVelocity;
    // 30 is also the speed at which tick ends a fling, so a slower one would stop at once.
    if (!std::isfinite(v) || std::abs(v) < 30 || !(maxScrollOffset() > 0)) {
        return;
    }
    flingVelocity_ = std::clamp(v, -8000.0, 8000.0);
    // The glide is timed from now; an old timestamp would make its first step far too long.
    flingLastMs_ = ticker_->nowMs();
    ticker_->request();
}

void EditorTimeline::handleNativeGesture(QNativeGestureEvent* e, QPointF viewPos) {
    // X11 touchpads report a pinch as begin, scale steps (the change since the previous
    // step), pans of the fingers' centre, and end.
    switch (e->gestureType()) {
    case Qt::BeginNativeGesture:
        if (wheelGesture_) {
            // A pending wheel timer would otherwise call scaleGestureEnd in the middle of this
            // gesture.
            wheelEnd_->cancel();
            wheelGesture_ = false;
        }
        nativeScale_ = 1;
        scaleGestureStart(viewPos.x());
        break;
    case Qt::ZoomNativeGesture:
        // A zoom step may arrive without a begin, in which case it opens the gesture itself.
        if (!gestureOpen_) {
            nativeScale_ = 1;
            scaleGestureStart(viewPos.x());
        }
        if (std::isfinite(e->value())) {
            // The steps add up: two of 0.1 make 1.2. The floor keeps the scale positive.
            nativeScale_ = std::max(nativeScale_ + e->value(), 0.01);
        }
        // A finger count of 0 is passed on as 2, since scaleGestureUpdate drops anything below two
        // pointers.
        scaleGestureUpdate({e->fingerCount() == 0 ? 2 : e->fingerCount(), nativeScale_, viewPos.x(), 0,
                            static_cast<double>(e->timestamp())});
        break;
    case Qt::PanNativeGesture:
        if (gestureOpen_) {
            scaleGestureUpdate({e->fingerCount() == 0 ? 2 : e->fingerCount(), nativeScale_, viewPos.x(),
                                e->delta().x(), static_cast<double>(e->timestamp())});
        }
        break;
    case Qt::EndNativeGesture:
        if (gestureOpen_) {
            // No velocity comes with the end event, so any momentum rests on the recorded pan
            // velocity.
            scaleGestureEnd(0);
        }
        break;
    default:
        break;
    }
    e->accept();
}

void EditorTimeline::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl+wheel zooms about the pointer: one gesture until the wheel rests.
        const QPoint a = event->angleDelta();
        const QPoint px = event->pixelDelta();
        // One notch is 120 units. A step up multiplies the scale by 1.25 and a step down by 0.8,
        // so the two cancel out.
        const double notches = a.y() != 0 ? a.y() / 120.0 : (px.y() != 0 ? px.y() / 120.0 : 0.0);
        // While a touchpad gesture is open, Ctrl+wheel is swallowed so that it cannot disturb the
        // scale of that gesture.
        if (notches == 0 || (gestureOpen_ && !wheelGesture_)) {
            event->accept();
            return;
        }
        if (!wheelGesture_) {
            wheelGesture_ = true;
            wheelScale_ = 1;
            scaleGestureStart(event->position().x());
        }
        wheelScale_ = std::clamp(wheelScale_ * std::pow(kWheelNotchScale, notches), 1.0 / 64, 64.0);
        scaleGestureUpdate({2, wheelScale_, event->position().x(), 0, static_cast<double>(event->timestamp())});
        // A wheel has no release, so a rest of 200 ms stands in for the end of the gesture.
        wheelEnd_->start(std::chrono::milliseconds(kWheelGestureRestMs), [this] {
            wheelGesture_ = false;
            scaleGestureEnd(0);
        });
        event->accept();
        return;
    }
    const Qt::ScrollPhase phase = event->phase();
    const QPoint px = event->pixelDelta();
    const QPoint a = event->angleDelta();
    double dx;
    if (!px.isNull()) {
        // A touchpad: only its horizontal motion (or vertical with Shift) pans the axis.
        dx = px.x() != 0 ? px.x() : ((event->modifiers() & Qt::ShiftModifier) ? px.y() : 0);
    } else if (phase != Qt::NoScrollPhase) {
        dx = a.x() / 120.0 * 80.0;
    } else {
        // A plain wheel: horizontal, else its vertical notches (Shift or not: the view does
        // not scroll vertically).
        const int delta = a.x() != 0 ? a.x() : a.y();
        // One notch pans by 80: a delta of -120 gives a dx of -80, which raises the offset by 80.
        dx = delta / 120.0 * 80.0;
    }
    if (phase == Qt::ScrollBegin) {
        flingVelocity_ = 0;
        panVelocity_ = 0;
        lastPanTimestampMs_.reset();
        trackpadPanning_ = true;
    }
    if (phase == Qt::ScrollEnd) {
        trackpadPanning_ = false;
        // Momentum must start before the velocity is cleared below.
        startPanMomentum(0);
        panVelocity_ = 0;
        lastPanTimestampMs_.reset();
        event->accept();
        return;
    }
    if (dx == 0 || !(maxScrollOffset() > 0)) {
        // With nothing to pan, ignoring the event lets Qt offer it to the parent widget.
        event->ignore();
        return;
    }
    if (phase == Qt::NoScrollPhase || phase == Qt::ScrollMomentum) {
        // Plain wheel steps and the system's own momentum replace our fling, as otherwise both
        // would move the view at once. They are also kept out of the velocity measurement.
        flingVelocity_ = 0;
    } else {
        recordTrackpadPanVelocity(static_cast<double>(event->timestamp()), dx);
    }
    applyTrackpadPan(dx);
    event->accept();
}

}  // namespace vantlo
