/*
 * Shows the camera picture over a canvas and turns mouse input into placement previews. The owner
 * passes its state through setConfiguration(), which starts the reveal and move animations; a
 * timer runs tick() while one of them is active, and painting and hit testing both read the
 * placement of the moment from shownPlacement(). Mouse handlers convert to canvas pixels and drive
 * beginDrag(), dragBy() and endDrag() in that order. A drag does not change the stored placement:
 * it reports through onPreview, and the bubble moves when the owner sends a new configuration
 * back.
 */
#include "vantlo/ui/widgets/camera_bubble.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/models/camera_shape.h"
#include "quorvane_engine/rendering/camera_overlay_frame_painter.h"
#include "quorvane_engine/rendering/camera_overlay_snap.h"

namespace vantlo {

namespace {

// Builds a timing curve from (0, 0) to (1, 1) out of its two control points. A y above 1 lets the
// curve run past its end value before it settles.
QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// Replaces NaN, infinity, zero and negative ratios by a square, so later divisions by the aspect
// stay finite.
double usable(double aspect) { return std::isfinite(aspect) && aspect > 0 ? aspect : 1.0; }

constexpr QRgb accent = 0xFF6C63FF;

}  // namespace

BubbleAnimation::BubbleAnimation(std::chrono::milliseconds duration, QEasingCurve forward, QEasingCurve reverse,
                                 double start)
    : duration_(duration), forward_(std::move(forward)), reverse_(std::move(reverse)), value_(start) {}

// The time is scaled by the distance left, so turning round halfway does not slow down: with a
// duration of 280 ms, going from 0.25 to 1 takes 210 ms. A call with the present value as target
// stops a running animation there.
void BubbleAnimation::animateTo(double target, UiClock::TimePoint now) {
    if (target == value_ && !running_) return;
    from_ = value_;
    to_ = target;
    reversing_ = target < value_;
    start_ = now;
    span_ = std::chrono::microseconds(
        static_cast<std::int64_t>(std::abs(target - value_) * std::chrono::microseconds(duration_).count()));
    // A span of zero must not count as running, because advance() divides by it; the value goes
    // straight to the target.
    running_ = span_.count() > 0;
    if (!running_) value_ = target;
}

// Also clears the direction, so the forward curve applies until the next animateTo().
void BubbleAnimation::jumpTo(double value) {
    value_ = value;
    running_ = false;
    reversing_ = false;
}

// Progress is linear here, and the easing is added on reading, in curved(). A time before the
// start counts as the start.
bool BubbleAnimation::advance(UiClock::TimePoint now) {
    if (!running_) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_);
    const double t = std::clamp(static_cast<double>(elapsed.count()) / static_cast<double>(span_.count()), 0.0, 1.0);
    value_ = from_ + (to_ - from_) * t;
    if (t >= 1.0) {
        // Sets the exact target, free of rounding, so that the comparisons with 0 and 1 in
        // curved() and with the target in animateTo() hold.
        value_ = to_;
        running_ = false;
    }
    return running_;
}

// The curve is looked up by value and not by elapsed time, so on the way down it is read from its
// end backwards. The resting values 0 and 1 skip the curve.
double BubbleAnimation::curved() const {
    if (value_ <= 0.0 || value_ >= 1.0) return value_;
    return (reversing_ ? reverse_ : forward_).valueForProgress(value_);
}

// The initialisers of reveal_ and moveFrom_ read config_, so config_ has to stay declared before
// them in the class. The move starts at 1, which means at rest, and its curve overshoots because
// its second control point has y = 1.275.
AnimatedCameraBubble::AnimatedCameraBubble(Configuration first, std::shared_ptr<UiClock> clock, QWidget* parent)
    : QWidget(parent),
      clock_(std::move(clock)),
      config_(std::move(first)),
      reveal_(revealDuration, bezier(0.215, 0.61, 0.355, 1.0), bezier(0.55, 0.055, 0.675, 0.19),
              config_.visible ? 1.0 : 0.0),
      move_(moveDuration, bezier(0.175, 0.885, 0.32, 1.275), bezier(0.175, 0.885, 0.32, 1.275), 1.0),
      moveFrom_(config_.placement),
      altHeld_([] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, moves would arrive only while a button is down, and the hover cursors
    // could not be set.
    setMouseTracking(true);
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.setInterval(16);
    connect(&ticker_, &QTimer::timeout, this, &AnimatedCameraBubble::tick);
}

void AnimatedCameraBubble::setConfiguration(Configuration next) {
    const auto now = clock_->now();
    const bool visibilityChanged = next.visible != config_.visible;
    const bool placementChanged = !(next.placement == config_.placement);
    if (placementChanged) {
        if (next.animateMoves && next.visible) {
            // Has to be read while config_ and move_ still hold the old state: a new target during
            // a move then starts from where the bubble is seen now, not from the old target.
            moveFrom_ = shownPlacement();
            move_.jumpTo(0.0);
            move_.animateTo(1.0, now);
        } else {
            // Hidden or unanimated changes take effect at once, and this also ends a move still
            // under way.
            move_.jumpTo(1.0);
        }
    }
    config_ = std::move(next);
    if (visibilityChanged) {
        reveal_.animateTo(config_.visible ? 1.0 : 0.0, now);
    }
    if (!config_.visible) {
        // A vanishing bubble cannot be edited.
        grip_ = Grip::none;
        dragCentre_.reset();
    }
    ensureTicking();
    update();
}

void AnimatedCameraBubble::ensureTicking() {
    if (animating() && !ticker_.isActive()) ticker_.start();
}

// Both animations step to the same time. The update after stopping the timer is needed to paint
// the resting state.
void AnimatedCameraBubble::tick() {
    const auto now = clock_->now();
    reveal_.advance(now);
    move_.advance(now);
    if (!animating()) ticker_.stop();
    update();
}

double AnimatedCameraBubble::appear() const { return reveal_.curved(); }

quorvane::CameraPlacement AnimatedCameraBubble::shownPlacement() const {
    if (!move_.running()) return config_.placement;
    const double t = move_.curved();
    const auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    return {lerp(moveFrom_.centerX, config_.placement.centerX), lerp(moveFrom_.centerY, config_.placement.centerY),
            lerp(moveFrom_.size, config_.placement.size)};
}

double AnimatedCameraBubble::pixelAspect() const {
    return usable(quorvane::pixelAspect(config_.settings.shape(), usable(config_.cameraAspect)));
}

quorvane::Rect AnimatedCameraBubble::box() const {
    const auto p = shownPlacement();
    return quorvane::cameraPixelBox(config_.canvasSize, p.centerX, p.centerY, pixelAspect(), p.size);
}

// Keeps both sides within 0.88 of the canvas, with size as a share of the canvas width. On 1920 x
// 1080 with aspect 1 the limit is 0.88 / 1.778 = 0.495, about 950 pixels, which is 0.88 of the
// height; with aspect 16:9 it is 0.88.
double AnimatedCameraBubble::maximumSize(double pixelAspect, QSizeF canvas) {
    if (!(std::isfinite(pixelAspect) && pixelAspect > 0)) return 0.88;
    const double canvasAspect = canvas.height() == 0 ? 1.0 : canvas.width() / canvas.height();
    return std::min(0.88, 0.88 * pixelAspect / canvasAspect);
}

// Widget pixels per canvas pixel, taken from the widths alone: a 960 wide widget on a 1920 wide
// canvas gives 0.5. A canvas without width gives 1, so toCanvas() has no zero divisor from it.
double AnimatedCameraBubble::canvasScale() const {
    if (config_.canvasSize.width() <= 0) return 1.0;
    return width() / config_.canvasSize.width();
}

QPointF AnimatedCameraBubble::toCanvas(QPointF widgetPoint) const { return widgetPoint / canvasScale(); }

void AnimatedCameraBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double s = canvasScale();
    painter.scale(s, s);
    paintBubble(painter);
}

void AnimatedCameraBubble::paintBubble(QPainter& painter) {
    const double a = appear();
    // A bubble that was just hidden keeps being painted until its reveal value has run down to
    // nearly zero.
    if (!config_.visible && a <= 0.001) return;
    const quorvane::Rect r = box();
    const bool selected = config_.visible && config_.selected && editable();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        // The nine snap anchors, under the bubble.
        const auto p = shownPlacement();
        // The half height comes first in this pair, and cameraSnapAnchors() takes the two in the
        // same order; swapping them would misplace the guides of a bubble that is not square.
        const auto [halfHeight, halfWidth] = quorvane::cameraHalfExtents(
            config_.canvasSize.height() == 0 ? 1.0 : config_.canvasSize.width() / config_.canvasSize.height(),
            pixelAspect(), p.size);
        for (const QPointF& anchor : quorvane::cameraSnapAnchors(halfHeight, halfWidth)) {
            const QPointF c(anchor.x() * config_.canvasSize.width(), anchor.y() * config_.canvasSize.height());
            const QRectF guide(c.x() - snapGuideSize / 2, c.y() - snapGuideSize / 2, snapGuideSize, snapGuideSize);
            painter.setBrush(QColor::fromRgba(0x336C63FF));
            painter.setPen(QPen(QColor::fromRgba(0x886C63FF), 1.0));
            painter.drawEllipse(guide.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    const QImage frame = frameSource_ ? frameSource_() : QImage();
    quorvane::CameraFramePainter::paint(painter, frame, r, config_.settings, config_.settings.opacity(), a);
    if (selected) {
        const QRectF box(r.left, r.top, r.width(), r.height());
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgba(accent), 1.5));
        if (config_.settings.shape() == quorvane::CameraShape::circle) {
            painter.drawEllipse(box);
        } else {
            painter.drawRect(box);
        }
        painter.setBrush(Qt::white);
        painter.setPen(QPen(QColor::fromRgba(accent), 2.0));
        // The ellipse is 14 wide and the 2 wide pen adds 1 on each side, so a handle fills the
        // same 16 pixels that gripAt() accepts.
        for (const QPointF corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
            painter.drawEllipse(QRectF(corner.x() - handleSize / 2 + 1, corner.y() - handleSize / 2 + 1,
                                       handleSize - 2, handleSize - 2));
        }
    }
    painter.restore();
}

// Corners are tested before the body, so a handle wins where it overlaps the picture, and it can
// be caught up to 8 pixels outside the box. Handles count only on a selected, editable bubble, as
// they are painted only then.
AnimatedCameraBubble::Grip AnimatedCameraBubble::gripAt(QPointF p) const {
    if (!config_.visible) return Grip::none;
    const quorvane::Rect r = box();
    if (editable() && config_.selected) {
        const std::pair<Grip, QPointF> corners[] = {{Grip::tl, QPointF(r.left, r.top)},
                                                    {Grip::tr, QPointF(r.right, r.top)},
                                                    {Grip::bl, QPointF(r.left, r.bottom)},
                                                    {Grip::br, QPointF(r.right, r.bottom)}};
        for (const auto& [grip, corner] : corners) {
            if (std::abs(p.x() - corner.x()) <= handleSize / 2 && std::abs(p.y() - corner.y()) <= handleSize / 2) {
                return grip;
            }
        }
    }
    if (p.x() >= r.left && p.x() <= r.right && p.y() >= r.top && p.y() <= r.bottom) {
        if (config_.settings.shape() == quorvane::CameraShape::circle) {
            const QPointF c = r.center();
            const double nx = (p.x() - c.x()) / (r.width() / 2);
            const double ny = (p.y() - c.y()) / (r.height() / 2);
            // The corners of a circle's box do not belong to it: in a 100 x 100 box the point (10,
            // 10) gives 0.64 + 0.64 = 1.28 and misses.
            if (nx * nx + ny * ny > 1.0) return Grip::none;
        }
        return Grip::body;
    }
    return Grip::none;
}

// Takes the configured placement as the base, even if a move is still being animated. The drag
// state is complete before onSelect runs, since that callback may send a new configuration.
void AnimatedCameraBubble::beginDrag(Grip grip) {
    if (!config_.visible || grip == Grip::none) return;
    grip_ = grip;
    dragPlacement_ = config_.placement;
    if (grip == Grip::body) {
        dragCentre_ = QPointF(config_.placement.centerX, config_.placement.centerY);
        if (config_.onSelect) config_.onSelect();
    }
}

// dx and dy are the movement since the last step, not since the press. Without onPreview, or on a
// canvas without width, the step is dropped.
void AnimatedCameraBubble::dragBy(double dx, double dy) {
    if (grip_ == Grip::none || !config_.onPreview) return;
    const QSizeF canvas = config_.canvasSize;
    if (canvas.width() <= 0) return;
    if (grip_ == Grip::body && dragCentre_) {
        const double canvasAspect = canvas.height() == 0 ? 1.0 : canvas.width() / canvas.height();
        const auto [halfHeight, halfWidth] = quorvane::cameraHalfExtents(canvasAspect, pixelAspect(), dragPlacement_.size);
        const double height = canvas.height() == 0 ? 1.0 : canvas.height();
        // Movement becomes a share of the canvas: 20 pixels on a 1000 wide canvas add 0.02. Since
        // the clamped centre is what gets stored, pushing on against the limit builds up no
        // distance that would have to be undone on the way back.
        const auto [x, y] = quorvane::clampCameraCenterInView(dragCentre_->x() + dx / canvas.width(),
                                                              dragCentre_->y() + dy / height, halfHeight, halfWidth);
        // The raw centre is kept, so snapping never accumulates.
        dragCentre_ = QPointF(x, y);
        QPointF centre(x, y);
        // The snapped centre goes to the preview alone. Were it stored, small steps near an anchor
        // would be pulled back one by one and the bubble could not leave it.
        if (!altHeld_()) {
            centre = quorvane::snapCameraCenter(canvas, x, y, pixelAspect(), dragPlacement_.size).center;
        }
        config_.onPreview({centre.x(), centre.y(), dragPlacement_.size});
        return;
    }
    // The signs make movement away from the centre positive for whichever corner is held. Dragging
    // the top left corner by (-10, -10) on a 1000 wide canvas gives +20 / 1000, so the size grows
    // by 0.02 while the centre stays put.
    const double ax = (grip_ == Grip::tl || grip_ == Grip::bl) ? -1.0 : 1.0;
    const double ay = (grip_ == Grip::tl || grip_ == Grip::tr) ? -1.0 : 1.0;
    const double size = std::clamp(dragPlacement_.size + (dx * ax + dy * ay) / canvas.width(), minimumSize,
                                   maximumSize(pixelAspect(), canvas));
    // Each step measures from the size at the start of this step's movement.
    dragPlacement_.size = size;
    config_.onPreview({dragPlacement_.centerX, dragPlacement_.centerY, size});
}

void AnimatedCameraBubble::endDrag() {
    if (grip_ == Grip::none) return;
    // Cleared before onCommit, so the callback finds no drag in progress and a second endDrag()
    // does not commit again.
    grip_ = Grip::none;
    dragCentre_.reset();
    if (config_.onCommit) config_.onCommit();
}

void AnimatedCameraBubble::tap() {
    if (config_.visible && config_.onSelect) config_.onSelect();
}

void AnimatedCameraBubble::mousePressEvent(QMouseEvent* event) {
    const Grip grip = gripAt(toCanvas(event->position()));
    if (grip == Grip::none || event->button() != Qt::LeftButton) {
        // An ignored press goes on to the parent widget, so the empty part of this canvas-wide
        // widget does not swallow clicks.
        event->ignore();
        return;
    }
    pressAt_ = lastAt_ = toCanvas(event->position());
    moved_ = false;
    // The press is just remembered here; whether it becomes a drag or a tap is settled by the
    // distance moved.
    pendingGrip_ = grip;
    event->accept();
}

void AnimatedCameraBubble::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = toCanvas(event->position());
    if (pendingGrip_ == Grip::none) {
        const Grip hover = gripAt(at);
        if (hover == Grip::body) {
            setCursor(editable() ? Qt::SizeAllCursor : Qt::PointingHandCursor);
        } else if (hover == Grip::tl || hover == Grip::br) {
            setCursor(Qt::SizeFDiagCursor);
        } else if (hover == Grip::tr || hover == Grip::bl) {
            setCursor(Qt::SizeBDiagCursor);
        } else {
            unsetCursor();
        }
        return;
    }
    if (!moved_) {
        // The threshold is 3 widget pixels whatever the zoom: at scale 0.5 that takes 6 canvas
        // pixels. lastAt_ stays at the press point until then, so the first drag step includes the
        // distance covered so far.
        if (QLineF(pressAt_, at).length() * canvasScale() < 3.0) return;
        moved_ = true;
        beginDrag(pendingGrip_);
    }
    dragBy(at.x() - lastAt_.x(), at.y() - lastAt_.y());
    lastAt_ = at;
}

void AnimatedCameraBubble::mouseReleaseEvent(QMouseEvent* event) {
    if (pendingGrip_ == Grip::none) {
        event->ignore();
        return;
    }
    // A press on a corner handle that did not move ends without a callback.
    if (moved_) {
        endDrag();
    } else if (pendingGrip_ == Grip::body) {
        tap();
    }
    pendingGrip_ = Grip::none;
    moved_ = false;
}

}  // namespace vantlo
