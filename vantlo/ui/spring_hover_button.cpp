/*
 * Animates hover, press and tilt feedback with damped springs, and builds an icon button with a
 * delayed tooltip on top of it. Pointer and press handlers set spring targets, and on entry some
 * starting values too, then make sure a timer is running. Each timer tick advances the springs
 * together, requests a repaint and stops the timer once they have all come to rest. Painting reads
 * the current spring values, drawing a pale plate beneath content that is tilted in perspective.
 * The icon button hands its painting and tap handler to an inner spring button and filters that
 * button's events to drive the tooltip.
 */
#include "vantlo/ui/spring_hover_button.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QMatrix4x4>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/window_shape.h"

namespace vantlo {

// Advances a damped spring of unit mass by dt seconds. The damping term is scaled by the square
// root of the stiffness, so dampingRatio keeps its meaning when the stiffness changes: 1 is
// critical, and less than 1 overshoots.
void Spring::tick(double dt) {
    const double acceleration =
        -stiffness * (value - target) - dampingRatio * 2 * std::sqrt(stiffness) * velocity;
    velocity += acceleration * dt;
    // Uses the velocity just updated, not the old one. This order keeps the integration stable at
    // frame-sized steps, where using the old velocity would feed energy into the spring.
    value += velocity * dt;
}

// Both tests are needed: an overshooting spring passes through its target at speed, and at a
// turning point it has no speed but is away from the target.
bool Spring::settled() const { return std::abs(value - target) < 0.0008 && std::abs(velocity) < 0.0008; }

// Maps an offset from the centre to tilt angles, reaching kMaxTilt at the edge and clamped beyond
// it. In a 200 wide box, rel.x() = 50 gives ty = -kMaxTilt / 2. A side of zero length gives 0
// instead of a division by zero.
std::pair<double, double> tiltTargets(QPointF rel, double w, double h) {
    const double tx = h / 2 == 0 ? 0 : std::clamp(rel.y() / (h / 2) * kMaxTilt, -kMaxTilt, kMaxTilt);
    const double ty = w / 2 == 0 ? 0 : std::clamp(-rel.x() / (w / 2) * kMaxTilt, -kMaxTilt, kMaxTilt);
    return {tx, ty};
}

QTransform springTiltTransform(double tiltX, double tiltY, QSizeF size) {
    const double half = size.width() / 2;
    // Perspective weakens as the button widens, so p * half stays at or below about 0.372: a half
    // width of 100 gives about 0.0037, while one of 10 is capped at 0.02. Zero width takes the
    // fixed fallback to avoid dividing by zero.
    const double p = half > 0 ? std::min(0.02, 0.37222222222222223 / half) : 1.0 / 180;
    QMatrix4x4 m;
    m(3, 2) = float(p);
    // The tilts are in radians but rotate() takes degrees. Each call multiplies on the right, so a
    // point is turned about y first, then x, and the perspective term applies last.
    m.rotate(float(qRadiansToDegrees(tiltX)), 1, 0, 0);
    m.rotate(float(qRadiansToDegrees(tiltY)), 0, 1, 0);
    // The plane z = 0 through the homogeneous divide: columns x, y and w of the 4 x 4.
    const QTransform projective(m(0, 0), m(1, 0), m(3, 0), m(0, 1), m(1, 1), m(3, 1), m(0, 3), m(1, 3), m(3, 3));
    const QPointF c(size.width() / 2, size.height() / 2);
    // QTransform products apply from left to right: the centre moves to the origin, the tilt is
    // applied there, and the centre moves back. Without this the content would pivot about its top
    // left corner.
    return QTransform::fromTranslate(-c.x(), -c.y()) * projective * QTransform::fromTranslate(c.x(), c.y());
}

SpringHoverButton::SpringHoverButton(PaintContent content, std::function<void()> onTap, double cornerRadius,
                                     QWidget* parent)
    : QWidget(parent),
      content_(std::move(content)),
      onTap_(std::move(onTap)),
      cornerRadius_(cornerRadius),
      ticker_(new QTimer(this)) {
    // Without tracking, move events arrive only while a mouse button is held, and the plate would
    // not follow a hovering pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    ticker_->setInterval(16);
    connect(ticker_, &QTimer::timeout, this, &SpringHoverButton::onTick);
}

void SpringHoverButton::setContent(PaintContent content) {
    content_ = std::move(content);
    update();
}

bool SpringHoverButton::ticking() const { return ticker_->isActive(); }

QPointF SpringHoverButton::centreRel(QPointF pos) const { return pos - QPointF(width() / 2.0, height() / 2.0); }

void SpringHoverButton::setTilt(QPointF rel) {
    const auto [tx, ty] = tiltTargets(rel, width(), height());
    tiltX_.target = tx;
    tiltY_.target = ty;
}

void SpringHoverButton::pointerEnter(QPointF pos) {
    hovered_ = true;
    if (onHoverChanged_) {
        onHoverChanged_(true);
    }
    const QPointF rel = centreRel(pos);
    // The plate jumps to the point of entry and then springs back to 12% of that offset, within
    // limits. Entering 50 to the right of the centre starts it at 50 and aims for 6; at 100 the
    // target is held at 8.
    plateX_.value = rel.x();
    plateY_.value = rel.y();
    plateX_.target = std::clamp(0.12 * rel.x(), -8.0, 8.0);
    plateY_.target = std::clamp(0.12 * rel.y(), -6.0, 6.0);
    setTilt(rel);
    hover_.target = 1;
    scale_.value = 0.6;
    scale_.target = 1;
    ensureTicking();
}

void SpringHoverButton::pointerMove(QPointF pos) {
    if (!hovered_) {
        return;
    }
    const QPointF rel = centreRel(pos);
    plateX_.target = std::clamp(0.12 * rel.x(), -8.0, 8.0);
    plateY_.target = std::clamp(0.12 * rel.y(), -6.0, 6.0);
    setTilt(rel);
    ensureTicking();
}

// Sends the plate out in the direction the pointer left, to half the box size plus 14 along that
// direction. Leaving a 40 wide box straight to the right gives a target of 34. An exit exactly at
// the centre has no direction, so upwards is used.
void SpringHoverButton::pointerExit(QPointF pos) {
    hovered_ = false;
    if (onHoverChanged_) {
        onHoverChanged_(false);
    }
    const QPointF rel = centreRel(pos);
    const double length = std::hypot(rel.x(), rel.y());
    const QPointF d = length == 0 ? QPointF(0, -1) : rel / length;
    plateX_.target = d.x() * (width() / 2.0 + 14);
    plateY_.target = d.y() * (height() / 2.0 + 14);
    tiltX_.target = 0;
    tiltY_.target = 0;
    hover_.target = 0;
    scale_.target = 0.82;
    press_.target = 0;
    ensureTicking();
}

void SpringHoverButton::pressBegin() {
    press_.target = 1;
    scale_.target = 0.88;
    ensureTicking();
}

void SpringHoverButton::pressEnd() {
    press_.target = 0;
    scale_.target = hovered_ ? 1 : 0.82;
    ensureTicking();
}

// The clock restarts only from idle. Resetting it during an animation would make the next tick
// look like a first one. A previousElapsed_ of 0 is the mark of a first tick.
void SpringHoverButton::ensureTicking() {
    if (ticker_->isActive()) {
        return;
    }
    previousElapsed_ = 0;
    elapsed_.start();
    ticker_->start();
}

void SpringHoverButton::onTick() {
    const double now = elapsed_.nsecsElapsed() / 1e9;
    // The first tick has no earlier reading and takes a nominal 1/60 s. Later steps are capped at
    // 1/30 s, so a stalled event loop slows the animation rather than giving the springs a step
    // large enough to make them jump.
    const double dt = previousElapsed_ == 0 ? 1.0 / 60 : std::min(now - previousElapsed_, 1.0 / 30);
    // The tiny minimum keeps a zero clock reading from being taken for the first-tick mark.
    previousElapsed_ = std::max(now, 1e-9);
    stepAll(dt);
    update();
    if (hover_.settled() && scale_.settled() && press_.settled() && plateX_.settled() && plateY_.settled() &&
        tiltX_.settled() && tiltY_.settled()) {
        ticker_->stop();
    }
}

void SpringHoverButton::stepAll(double dt) {
    for (Spring* s : {&hover_, &scale_, &press_, &plateX_, &plateY_, &tiltX_, &tiltY_}) {
        s->tick(dt);
    }
}

// Bypasses the clock, the step cap and the timer, so a given sequence of dt values always gives
// the same motion.
void SpringHoverButton::stepForTesting(double dt) {
    stepAll(dt);
    update();
}

void SpringHoverButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // Springs can overshoot, so the drawn values are clamped here while the springs themselves
    // keep their true state.
    const double hover = std::clamp(hover_.value, 0.0, 1.0);
    if (hover > 0) {
        p.save();
        p.setOpacity(hover);
        const double s = std::clamp(scale_.value, 0.0, 1.2);
        p.translate(box.center() + QPointF(plateX_.value, plateY_.value));
        p.scale(s, s);
        p.translate(-box.center());
        p.setPen(Qt::NoPen);
        // The plate's opacity is 0.07 at rest (alpha 17) and 0.19 when fully pressed (alpha 48);
        // an overshooting press stops at 0.22.
        p.setBrush(QColor(255, 255, 255, int(255 * std::clamp(0.07 + 0.12 * press_.value, 0.0, 0.22))));
        p.drawRoundedRect(box, cornerRadius_, cornerRadius_);
        p.restore();
    }
    if (content_) {
        p.save();
        p.setTransform(springTiltTransform(tiltX_.value, tiltY_.value, box.size()), true);
        content_(p, box);
        p.restore();
    }
}

void SpringHoverButton::enterEvent(QEnterEvent* event) {
    lastPos_ = event->position();
    pointerEnter(lastPos_);
}

void SpringHoverButton::leaveEvent(QEvent*) {
    // A leave event carries no position, so the cursor is read instead. If it still lies inside
    // the box, the last position seen by an enter or move gives the exit direction.
    const QPointF local = mapFromGlobal(QCursor::pos());
    pointerExit(rect().contains(local.toPoint()) ? lastPos_ : local);
}

void SpringHoverButton::mouseMoveEvent(QMouseEvent* event) {
    lastPos_ = event->position();
    pointerMove(lastPos_);
}

void SpringHoverButton::mousePressEvent(QMouseEvent* event) {
    // With no tap handler, or for another mouse button, the press is ignored so that it can reach
    // the parent widget.
    if (!onTap_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
    pressBegin();
}

void SpringHoverButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!onTap_ || !pressed_) {
        event->ignore();
        return;
    }
    // State and springs are finished before the tap runs, because no member may be touched after
    // it. A release outside the box ends the press without a tap.
    pressed_ = false;
    pressEnd();
    if (rect().contains(event->position().toPoint())) {
        // The callback may delete this button (a page that closes itself).
        auto tap = onTap_;
        tap();
    }
}

HoverTooltip::HoverTooltip(QWidget* anchor, QString text, SpringyTooltipPlacement placement)
    : QObject(anchor), anchor_(anchor), text_(std::move(text)), placement_(placement), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(kDelayMs);
    connect(timer_, &QTimer::timeout, this, &HoverTooltip::showNow);
}

// The label is a child of the anchor, not of this object, so it has to be removed here when the
// tooltip goes first.
HoverTooltip::~HoverTooltip() { cancel(); }

bool HoverTooltip::pending() const { return timer_->isActive(); }

// Calling this again while waiting starts the full delay over.
void HoverTooltip::scheduleShow() {
    timer_->stop();
    timer_->start();
}

void HoverTooltip::cancel() {
    timer_->stop();
    if (label_) {
        delete label_;
    }
}

namespace {

// A separate top-level window, so the anchor's bounds do not clip it, yet still owned by the
// anchor. It takes neither focus nor mouse events, so showing it does not disturb the hover that
// caused it.
class TooltipLabel : public QWidget {
public:
    TooltipLabel(QWidget* anchor, QString text)
        : QWidget(anchor, Qt::ToolTip | Qt::FramelessWindowHint), text_(std::move(text)) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        font_.setPixelSize(13);
        const QFontMetrics fm(font_);
        // Leaves 8 at each side and 5 above and below the text, plus 1 all round for the border:
        // text 60 by 16 gives a label of 78 by 28.
        resize(fm.horizontalAdvance(text_) + 16 + 2, fm.height() + 10 + 2);
        if (windowsNeedShapeMask()) {
            setMask(roundedRegion(size(), 8));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& palette = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(qcolor(palette.dividerSubtle()), 1));
        p.setBrush(qcolor(palette.surfaceCard()));
        // The half pixel inset centres the 1 wide outline on whole pixels and keeps it inside the
        // widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setFont(font_);
        p.setPen(qcolor(palette.textPrimary()));
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
    QFont font_;
};

}  // namespace

void HoverTooltip::showNow() {
    // The anchor may have been hidden during the delay, and a label already up must not be
    // doubled.
    if (label_ || !anchor_->isVisible()) {
        return;
    }
    auto* label = new TooltipLabel(anchor_, text_);
    const QRect a(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    QPoint at;
    if (placement_ == SpringyTooltipPlacement::bottom) {
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1 before the gap
        // of 8. An anchor at top 100 with height 36 has bottom 135, so the label starts at 144.
        at = QPoint(a.center().x() - label->width() / 2, a.bottom() + 1 + 8);
    } else {
        at = QPoint(a.left() - 8 - label->width(), a.center().y() - label->height() / 2);
    }
    label->move(at);
    label->show();
    label_ = label;
}

SpringyIconButton::SpringyIconButton(Glyph icon, QString tooltip, std::function<void()> onPressed, QWidget* parent,
                                     double size, double iconSize, SpringyTooltipPlacement placement)
    : QWidget(parent), icon_(icon), onPressed_(std::move(onPressed)), size_(size), iconSize_(iconSize) {
    setFixedSize(int(size), int(size));
    // The inner button starts without a tap handler; setEnabledState(true) at the end of the
    // constructor installs it.
    button_ = new SpringHoverButton([this](QPainter& p, const QRectF& box) { paintSquare(p, box); }, nullptr, 10,
                                    this);
    button_->setGeometry(rect());
    button_->setAccessibleName(tooltip);
    setAccessibleName(tooltip);
    tooltip_ = new HoverTooltip(this, tooltip, placement);
    button_->setOnHoverChanged([this](bool hovered) {
        if (!hovered) {
            tooltip_->cancel();
        }
    });
    button_->installEventFilter(this);
    setEnabledState(true);
}

void SpringyIconButton::setSelected(bool selected) {
    selected_ = selected;
    button_->update();
}

// Disabling swaps in an empty handler, which the inner button treats as a reason to ignore
// presses. Qt's own enabled flag is left alone, so enter and leave events still arrive and the
// tooltip still works.
void SpringyIconButton::setEnabledState(bool enabled) {
    enabled_ = enabled;
    // A disabled button keeps its hover effects but takes no presses.
    button_->setOnTap(enabled ? std::function<void()>([this] {
        if (onPressed_) {
            // Runs a copy because the callback may delete this button, and the stored function
            // with it.
            auto pressed = onPressed_;
            pressed();
        }
    })
                              : std::function<void()>());
    button_->update();
}

// Only observes: the base class result is returned, so the button still handles these events
// itself. Hide is included so that a button hidden under the pointer does not leave its tooltip
// behind.
bool SpringyIconButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == button_) {
        if (event->type() == QEvent::Enter) {
            tooltip_->scheduleShow();
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            tooltip_->cancel();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SpringyIconButton::paintSquare(QPainter& p, const QRectF& box) const {
    const AppPalette& palette = AppPaletteContext::palette(this);
    QColor iconColour;
    // Disabled takes precedence over selected for the icon colour, but a selected button keeps its
    // tinted background even when disabled.
    if (!enabled_) {
        iconColour = qcolor(palette.textSecondary(), 0.35);
    } else if (selected_) {
        iconColour = qcolor(palette.accent());
    } else {
        iconColour = qcolor(palette.textSecondary());
    }
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(palette.accent(), 0.18));
        p.drawRoundedRect(box, 10, 10);
    }
    const QRectF iconBox(box.center().x() - iconSize_ / 2, box.center().y() - iconSize_ / 2, iconSize_, iconSize_);
    paintGlyph(p, icon_, iconBox, iconColour);
}

}  // namespace vantlo
