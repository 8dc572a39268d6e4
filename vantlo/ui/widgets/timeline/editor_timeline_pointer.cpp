/*
 * Turns pointer input over the timeline and its lanes into tap seeks, hover, drag panning and the
 * cut-mode proximity. Mouse events reach observePointer() by two routes, the filter on watched
 * child widgets and the view's own event(); seenByLane_ links the two so that an event passed up
 * from a lane is observed once. Observing does not consume a mouse event, so the panning handlers
 * run beside it. A tap lives in tap_ from press to release, while a drag keeps its base and speed
 * in the pan fields and may end in a fling.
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

void EditorTimeline::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Tracking makes Qt send moves with no button held, which the hover depends on.
void EditorTimeline::watch(QWidget* w) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
}

bool EditorTimeline::eventFilter(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w == this) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        // The global position is recorded because it stays the same when Qt hands an ignored event
        // to the parent, while the local position is remapped.
        seenByLane_ = SeenEvent{event->type(), m->globalPosition(), m->buttons(), m->button()};
        observePointer(event, w->mapTo(this, m->position()), m->globalPosition());
        break;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        handleNativeGesture(g, w->mapTo(this, g->position()));
        return true;  // the lanes have no gestures of their own
    }
    default:
        break;
    }
    return false;  // never consumed: the lane does what it does as well
}

bool EditorTimeline::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        // A lane passes on what it does not take; the view saw it already at the lane.
        const bool passedOn = seenByLane_ && seenByLane_->type == event->type() &&
                              seenByLane_->global == m->globalPosition() && seenByLane_->buttons == m->buttons() &&
                              seenByLane_->button == m->button();
        // Cleared even when it did not match, so one record can hold back at most one event and
        // never a later, separate one.
        seenByLane_.reset();
        if (!passedOn) {
            observePointer(event, m->position(), m->globalPosition());
        }
        break;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        handleNativeGesture(g, g->position());
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

// The cast is unchecked: call this with mouse events only. viewPos is in the view's own
// coordinates, whichever widget got the event.
void EditorTimeline::observePointer(QEvent* event, QPointF viewPos, QPointF globalPos) {
    auto* m = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        tapSeekPress(m, viewPos);
        break;
    case QEvent::MouseMove:
        if (tap_ && !tap_->moved && QLineF(tap_->pressPos, viewPos).length() > kTapSlop) {
            tap_->moved = true;
        }
        // Hover follows free moves only; a drag leaves the hover mark where it was.
        if (m->buttons() == Qt::NoButton) {
            updateHover(viewPos, globalPos);
        }
        break;
    case QEvent::MouseButtonRelease:
        tapSeekRelease(m);
        break;
    default:
        break;
    }
}

void EditorTimeline::tapSeekPress(const QMouseEvent* e, QPointF viewPos) {
    // What lies under the press on the zoom lane decides how a tap there seeks: a pill
    // body keeps the selection, a pill's handle or delete button does not seek.
    bool pillPressed = false;
    bool pillControlPressed = false;
    const QPointF onZoom = zoomLane_->mapFrom(this, viewPos);
    if (!zoomLane_->isHidden() && zoomLane_->rect().contains(onZoom.toPoint())) {
        const RegionLane::Hit hit = zoomLane_->pressTarget(onZoom);
        pillPressed = hit.part != RegionLane::Part::none;
        pillControlPressed = pillPressed && hit.part != RegionLane::Part::body;
    }
    if (tap_) {
        // A second button during a tap is a second pointer: the tap is off.
        tap_->cancelled = true;
        // The cancelled record stays until its own button comes up, so that release still finds it
        // and ends it without seeking.
        return;
    }
    if (e->button() != Qt::LeftButton || (e->buttons() & ~Qt::MouseButtons(Qt::LeftButton))) {
        return;
    }
    // offset_ is stored with the press, so scrolling before the release does not change the time
    // the tap seeks to.
    tap_ = TapSeek{e->button(), viewPos, offset_, pillPressed, false, pillControlPressed};
}

void EditorTimeline::tapSeekRelease(const QMouseEvent* e) {
    if (!tap_ || e->button() != tap_->button) {
        return;
    }
    const TapSeek tap = *tap_;
    // Cleared whether or not the tap seeks, and before the callback runs, so nothing the callback
    // sets off finds the old tap.
    tap_.reset();
    const double y = tap.pressPos.y();
    const auto keysTop = keystrokeTop();
    const auto musicRow = musicTop();
    // The press position decides, not the release. It must lie at y 20 or below and above the
    // keystroke and music rows; a row without a top sets no limit.
    const bool seeks = !tap.cancelled && !tap.moved && !pinching_ && !pinchEnding_ && !trackpadPanning_ &&
                       !activeTrim_ && y >= 20 && (!keysTop || y < *keysTop) && (!musicRow || y < *musicRow);
    if (seeks) {
        seekFromViewportX(tap.keepSelection, tap.offsetAtPress, tap.pressPos.x());
    }
}

void EditorTimeline::seekFromViewportX(bool keepSelection, double offsetAtPress, double pressX) {
    if (viewport_ <= 0 || p_.duration < quorvane::millis(1)) {
        return;
    }
    // With an offset of 300, an inset of 0 and a press at x 100, the content x is 400. The clamp
    // sends presses left of the content to time zero and those past it to its end.
    const double x = clampRange(pressX + offsetAtPress - scrollLeftInset(), 0, contentWidth_);
    const Duration t = xToTime(x, pps_);
    callBack(keepSelection ? p_.onSeekKeepSelection : p_.onSeek, t);
}

void EditorTimeline::updateHover(QPointF viewPos, QPointF globalPos) {
    // Done before the early return, so the proximity follows the pointer during playback too.
    updateCutProximity(viewPos.y());
    if (p_.isPlaying || viewport_ <= 0) {
        return;
    }
    const double progress =
        contentWidth_ > 0 ? std::clamp((viewPos.x() + offset_ - scrollLeftInset()) / contentWidth_, 0.0, 1.0) : 0.0;
    if (playhead_->hoverProgress() != progress) {
        ++hoverChanges_;
        playhead_->setHoverProgress(progress);
    }
    // Compared by screen point, not by progress: a repeated event at the same spot can still
    // correct the mark after a scroll, but does not call onHover again.
    if (lastHoverGlobal_ != globalPos) {
        lastHoverGlobal_ = globalPos;
        // The time is a share of the duration: progress 0.25 of 8 s gives 2 s. A value that cannot
        // be converted is reported as zero.
        const auto us = durationFromMicros(static_cast<double>(p_.duration.count()) * progress);
        callBack(p_.onHover, us.value_or(Duration(0)));
    }
}

void EditorTimeline::clearHover() {
    // onHoverEnd is called only if a mark was showing, so clearing twice reports one end.
    if (playhead_->hoverProgress()) {
        ++hoverChanges_;
        playhead_->setHoverProgress(std::nullopt);
        callBack(p_.onHoverEnd);
    }
    // Forgotten so that coming back at the very same screen point reports a hover again.
    lastHoverGlobal_.reset();
    updateCutProximity(std::nullopt);
}

void EditorTimeline::leaveEvent(QEvent* event) {
    clearHover();
    QWidget::leaveEvent(event);
}

// Gives the time under a view x, clamped to the content. While the view has no width there is
// nothing to map, so the current position, or zero without one, stands in.
Duration EditorTimeline::anchorAtViewX(double x) const {
    if (viewport_ <= 0) {
        return p_.position ? p_.position->state() : Duration(0);
    }
    return xToTime(clampRange(x + offset_ - scrollLeftInset(), 0, contentWidth_), pps_);
}

void EditorTimeline::mousePressEvent(QMouseEvent* event) {
    // Only a real mouse drags the view; touch and trackpad drags do not scroll it.
    const bool realMouse = event->source() == Qt::MouseEventNotSynthesized &&
                           (!event->device() || event->device()->type() == QInputDevice::DeviceType::Mouse);
    if (event->button() != Qt::LeftButton || !realMouse) {
        event->ignore();
        return;
    }
    panning_ = true;
    flingVelocity_ = 0;
    // The x and offset at the press stay fixed for the whole drag; panLastX_ and panLastMs_ move
    // on with each step to measure speed.
    panStartX_ = panLastX_ = event->position().x();
    panStartOffset_ = offset_;
    panLastMs_ = ticker_->nowMs();
    event->accept();
}

void EditorTimeline::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (panning_ && (event->buttons() & Qt::LeftButton)) {
        const double now = ticker_->nowMs();
        const double dt = (now - panLastMs_) / 1000.0;
        // Two moves may carry the same clock time; skipping the speed then avoids a division by
        // zero.
        if (dt > 0) {
            const double v = -(pos.x() - panLastX_) / dt;
            // Smooths the speed in px/s, favouring the newest step: 10 px to the left in 10 ms is
            // 1000, which from a standstill gives 700. The sign is that of the scroll offset,
            // opposite to the pointer.
            flingVelocity_ = 0.7 * v + 0.3 * flingVelocity_;
        }
        panLastX_ = pos.x();
        panLastMs_ = now;
        // Worked out from the press, not added step by step, so small errors do not pile up.
        setScrollOffset(panStartOffset_ - (pos.x() - panStartX_));
    }
}

void EditorTimeline::mouseReleaseEvent(QMouseEvent* event) {
    if (!panning_) {
        event->ignore();
        return;
    }
    panning_ = false;
    const double idle = ticker_->nowMs() - panLastMs_;
    // The speed is updated only by moves, so after a rest it still holds the old value; the idle
    // time is what reveals the rest.
    if (idle > 60 || std::abs(flingVelocity_) < 100) {
        flingVelocity_ = 0;  // the pointer came to rest before letting go
        return;
    }
    flingVelocity_ = std::clamp(flingVelocity_, -6000.0, 6000.0);
    flingLastMs_ = ticker_->nowMs();
    ticker_->request();
}

// Sets the proximity while cut mode is on and y is within 24 to 150, otherwise clears it. Inside
// the band it is y - 64 held to 0 to 46: y 30 gives 0, y 90 gives 26 and y 140 gives 46.
void EditorTimeline::updateCutProximity(std::optional<double> y) {
    std::optional<double> proximity;
    if (p_.cutMode && y && *y >= 24 && *y <= 150) {
        proximity = std::clamp(*y - 64, 0.0, 46.0);
    }
    const bool wasSet = cutProximity_.has_value();
    cutProximity_ = proximity;
    // The pin animation starts only on entering or leaving the band; moves within it change the
    // value alone.
    if (wasSet != proximity.has_value()) {
        runTo(pin_, p_.cutMode && proximity ? 1.0 : 0.0, ticker_->nowMs(), kPinMs);
        ticker_->request();
    }
}

}  // namespace vantlo
