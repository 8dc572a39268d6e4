/*
 * Draws the inspector's icons as vector strokes and wraps them in a pressable button with a
 * tooltip. Each shape is placed by fractions of an inset box, so one description serves every
 * size. InspectorIconButton lays a SpringHoverButton over its whole area, and that child does the
 * drawing by calling back into a lambda that reads the current icon and selection. The setters
 * therefore change a member and ask the child to repaint, while an event filter on the child
 * drives the tooltip.
 */
#include "vantlo/ui/widgets/inspector/inspector_icons.h"

#include <cmath>
#include <numbers>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "vantlo/ui/app_palette.h"

namespace vantlo {

namespace {

// Maps fractions to a point in b: 0, 0 is the top left and 1, 1 the bottom right. For a 20 x 20
// box at 10, 10, the fractions 0.5, 0.25 give 20, 15.
QPointF at(const QRectF& b, double fx, double fy) { return {b.left() + b.width() * fx, b.top() + b.height() * fy}; }

void star(QPainterPath& path, QPointF c, double r) {
    // A four-pointed sparkle.
    path.moveTo(c.x(), c.y() - r);
    // Using the centre as the control point of all four curves pulls the sides inward, which
    // leaves narrow tips at distance r.
    path.quadTo(c, QPointF(c.x() + r, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() + r));
    path.quadTo(c, QPointF(c.x() - r, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() - r));
    path.closeSubpath();
}

// Draws four separate L shapes with arms of length len, leaving the middle of each side open.
void corners(QPainter& p, const QRectF& b, double len) {
    const QRectF r = b;
    p.drawPolyline(QPolygonF{QPointF(r.left(), r.top() + len), r.topLeft(), QPointF(r.left() + len, r.top())});
    p.drawPolyline(QPolygonF{QPointF(r.right() - len, r.top()), r.topRight(), QPointF(r.right(), r.top() + len)});
    p.drawPolyline(
        QPolygonF{QPointF(r.right(), r.bottom() - len), r.bottomRight(), QPointF(r.right() - len, r.bottom())});
    p.drawPolyline(QPolygonF{QPointF(r.left() + len, r.bottom()), r.bottomLeft(), QPointF(r.left(), r.bottom() - len)});
}

}  // namespace

void paintInspectorIcon(QPainter& p, InspectorIcon icon, const QRectF& box, const QColor& colour) {
    // Paired with the restore at the end, so the caller's pen, brush and hints survive. A case
    // must leave the switch with break; a return would skip the restore.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = box.width();
    // The inset is 12% of the width on all four sides: a 20-px box leaves 15.2 px for the shape.
    // Both directions use the width, so the box is expected to be square.
    const QRectF b = box.adjusted(w * 0.12, w * 0.12, -w * 0.12, -w * 0.12);
    // The stroke grows with the icon but never falls below 1.2: a 20-px box gives 1.6, and the
    // floor applies below 15 px.
    QPen pen(colour, std::max(1.2, w * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Shapes start as outlines; a case that wants a filled part sets the brush itself.
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    switch (icon) {
        case InspectorIcon::background: {
            p.drawRoundedRect(b, w * 0.1, w * 0.1);
            QPainterPath hills;
            hills.moveTo(at(b, 0, 0.85));
            hills.lineTo(at(b, 0.35, 0.5));
            hills.lineTo(at(b, 0.6, 0.75));
            hills.lineTo(at(b, 0.75, 0.6));
            hills.lineTo(at(b, 1, 0.85));
            p.drawPath(hills);
            p.drawEllipse(at(b, 0.7, 0.28), w * 0.07, w * 0.07);
            break;
        }
        case InspectorIcon::device: {
            // Centred on c, 0.44 of the box wide and as tall as the inset box.
            const QRectF phone(c.x() - w * 0.22, b.top(), w * 0.44, b.height());
            p.drawRoundedRect(phone, w * 0.09, w * 0.09);
            p.drawLine(QPointF(c.x() - w * 0.06, b.bottom() - w * 0.1), QPointF(c.x() + w * 0.06, b.bottom() - w * 0.1));
            break;
        }
        case InspectorIcon::cursor: {
            QPainterPath arrow;
            arrow.moveTo(at(b, 0.2, 0.05));
            arrow.lineTo(at(b, 0.2, 0.82));
            arrow.lineTo(at(b, 0.4, 0.64));
            arrow.lineTo(at(b, 0.55, 0.95));
            arrow.lineTo(at(b, 0.68, 0.89));
            arrow.lineTo(at(b, 0.53, 0.59));
            arrow.lineTo(at(b, 0.8, 0.57));
            arrow.closeSubpath();
            p.drawPath(arrow);
            break;
        }
        case InspectorIcon::camera: {
            const QRectF body(b.left(), b.top() + b.height() * 0.22, b.width() * 0.68, b.height() * 0.56);
            p.drawRoundedRect(body, w * 0.08, w * 0.08);
            // Starts at 0.72 where the body ends at 0.68, so a small gap separates the two.
            QPolygonF lens{at(b, 0.72, 0.42), at(b, 1, 0.26), at(b, 1, 0.74), at(b, 0.72, 0.58)};
            p.drawPolygon(lens);
            break;
        }
        case InspectorIcon::captions: {
            p.drawRoundedRect(b.adjusted(0, b.height() * 0.12, 0, -b.height() * 0.12), w * 0.1, w * 0.1);
            p.drawLine(at(b, 0.2, 0.5), at(b, 0.45, 0.5));
            p.drawLine(at(b, 0.55, 0.5), at(b, 0.8, 0.5));
            p.drawLine(at(b, 0.2, 0.68), at(b, 0.65, 0.68));
            break;
        }
        case InspectorIcon::audio: {
            const double xs[] = {0.1, 0.3, 0.5, 0.7, 0.9};
            const double hs[] = {0.3, 0.7, 1.0, 0.55, 0.25};
            for (int i = 0; i < 5; ++i) {
                // Half the bar's height, drawn up and down from the centre line. The middle bar
                // has factor 1.0 and so fills the inset box from top to bottom.
                const double h = b.height() * hs[i] / 2;
                p.drawLine(QPointF(b.left() + b.width() * xs[i], c.y() - h),
                           QPointF(b.left() + b.width() * xs[i], c.y() + h));
            }
            break;
        }
        case InspectorIcon::shortcuts: {
            p.drawRoundedRect(b.adjusted(0, b.height() * 0.18, 0, -b.height() * 0.18), w * 0.08, w * 0.08);
            for (double fx : {0.22, 0.42, 0.62, 0.82}) {
                // With the round pen cap a point shows as a dot as wide as the stroke.
                p.drawPoint(at(b, fx, 0.4));
            }
            p.drawLine(at(b, 0.3, 0.62), at(b, 0.7, 0.62));
            break;
        }
        case InspectorIcon::animation: {
            QPainterPath s;
            s.moveTo(at(b, 0, 0.9));
            // Each control point shares its height with the nearer end, so the curve leaves and
            // arrives level.
            s.cubicTo(at(b, 0.55, 0.9), at(b, 0.45, 0.1), at(b, 1, 0.1));
            p.drawPath(s);
            // Set only after the curve is drawn, because drawPath would otherwise fill the area
            // under it.
            p.setBrush(colour);
            p.drawEllipse(at(b, 0, 0.9), w * 0.06, w * 0.06);
            p.drawEllipse(at(b, 1, 0.1), w * 0.06, w * 0.06);
            break;
        }
        case InspectorIcon::zoomIn: {
            const QPointF lc = at(b, 0.42, 0.42);
            const double r = b.width() * 0.36;
            p.drawEllipse(lc, r, r);
            // 0.72 is just over the 0.707 of a 45-degree direction, so the handle begins at about
            // 1.02 r, right at the ring's edge.
            p.drawLine(lc + QPointF(r * 0.72, r * 0.72), at(b, 1, 1));
            p.drawLine(lc - QPointF(r * 0.45, 0), lc + QPointF(r * 0.45, 0));
            p.drawLine(lc - QPointF(0, r * 0.45), lc + QPointF(0, r * 0.45));
            break;
        }
        case InspectorIcon::close: {
            const double d = w * 0.26;
            p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
            p.drawLine(c + QPointF(d, -d), c + QPointF(-d, d));
            break;
        }
        case InspectorIcon::chevronDown:
        case InspectorIcon::chevronUp: {
            // y grows downward, so 1 puts the tip below the centre and -1 mirrors the same three
            // points upward.
            const double s = icon == InspectorIcon::chevronDown ? 1 : -1;
            p.drawPolyline(QPolygonF{c + QPointF(-w * 0.25, -s * w * 0.12), c + QPointF(0, s * w * 0.13),
                                     c + QPointF(w * 0.25, -s * w * 0.12)});
            break;
        }
        case InspectorIcon::stars: {
            QPainterPath path;
            star(path, at(b, 0.42, 0.55), b.width() * 0.42);
            star(path, at(b, 0.85, 0.15), b.width() * 0.18);
            // Filled without an outline, so the thin tips are not thickened by the stroke.
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawPath(path);
            break;
        }
        case InspectorIcon::centerFocus: {
            corners(p, b, b.width() * 0.28);
            p.setBrush(colour);
            p.drawEllipse(c, w * 0.1, w * 0.1);
            break;
        }
        case InspectorIcon::cropFree:
            corners(p, b, b.width() * 0.3);
            break;
        case InspectorIcon::selectAll: {
            // A changed copy leaves pen solid for the inner rectangle.
            QPen dashed = pen;
            dashed.setStyle(Qt::DotLine);
            p.setPen(dashed);
            p.drawRect(b);
            p.setPen(pen);
            p.drawRect(b.adjusted(b.width() * 0.28, b.height() * 0.28, -b.width() * 0.28, -b.height() * 0.28));
            break;
        }
        case InspectorIcon::trash: {
            p.drawLine(at(b, 0.05, 0.2), at(b, 0.95, 0.2));
            p.drawLine(at(b, 0.38, 0.05), at(b, 0.62, 0.05));
            QPolygonF can{at(b, 0.15, 0.2), at(b, 0.22, 0.98), at(b, 0.78, 0.98), at(b, 0.85, 0.2)};
            // A polyline stays open at the top, where the lid line already closes the shape.
            p.drawPolyline(can);
            p.drawLine(at(b, 0.4, 0.38), at(b, 0.4, 0.8));
            p.drawLine(at(b, 0.6, 0.38), at(b, 0.6, 0.8));
            break;
        }
        case InspectorIcon::curve: {
            QPainterPath s;
            s.moveTo(at(b, 0, 1));
            // Both ends are level and the steepest part lies in the middle, like an ease-in,
            // ease-out graph.
            s.cubicTo(at(b, 0.7, 1), at(b, 0.3, 0), at(b, 1, 0));
            p.drawPath(s);
            break;
        }
        case InspectorIcon::slice: {
            p.drawRoundedRect(b.adjusted(0, b.height() * 0.25, 0, -b.height() * 0.25), w * 0.06, w * 0.06);
            p.drawLine(at(b, 0.5, 0), at(b, 0.5, 1));
            break;
        }
        case InspectorIcon::starOutline:
        case InspectorIcon::starFilled: {
            // A five-pointed star.
            QPolygonF points;
            const double outer = b.width() * 0.52;
            const double inner = outer * 0.45;
            // Moved down because the lower tips reach only 0.81 of the radius below the centre. In
            // units of the box, 0.52 above and 0.42 below become 0.48 and 0.46.
            const QPointF centre(c.x(), c.y() + b.height() * 0.04);
            for (int i = 0; i < 10; ++i) {
                // Starts straight up and turns 36 degrees per step. Even steps land on the outer
                // radius and odd ones on the inner, which gives five tips and five notches.
                const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
                const double r = i % 2 == 0 ? outer : inner;
                points << QPointF(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
            }
            if (icon == InspectorIcon::starFilled) {
                p.setBrush(colour);
            }
            p.drawPolygon(points);
            break;
        }
        case InspectorIcon::scissors: {
            // Two rings for the handles, blades crossing above them.
            const double r = b.width() * 0.16;
            const QPointF left = at(b, 0.22, 0.8);
            const QPointF right = at(b, 0.78, 0.8);
            p.drawEllipse(left, r, r);
            p.drawEllipse(right, r, r);
            // 0.7 is close to the 45-degree factor, so each blade starts on its ring's edge. It
            // ends on the opposite side at the top, which makes the blades cross.
            p.drawLine(left + QPointF(r * 0.7, -r * 0.7), at(b, 0.8, 0.02));
            p.drawLine(right + QPointF(-r * 0.7, -r * 0.7), at(b, 0.2, 0.02));
            break;
        }
        case InspectorIcon::eyeOff: {
            QPainterPath eye;
            eye.moveTo(at(b, 0, 0.5));
            // A quadratic curve goes only halfway towards its control point: from 0.5 towards 0.05
            // the lid peaks at 0.275, and the lower one mirrors it at 0.725.
            eye.quadTo(at(b, 0.5, 0.05), at(b, 1, 0.5));
            eye.quadTo(at(b, 0.5, 0.95), at(b, 0, 0.5));
            p.drawPath(eye);
            p.drawEllipse(c, w * 0.12, w * 0.12);
            p.drawLine(at(b, 0.08, 0.05), at(b, 0.92, 0.95));
            break;
        }
        case InspectorIcon::mouse: {
            const QRectF body(c.x() - b.width() * 0.3, b.top(), b.width() * 0.6, b.height());
            // A corner radius of half the width turns the top and bottom into half circles.
            p.drawRoundedRect(body, body.width() / 2, body.width() / 2);
            p.drawLine(QPointF(c.x(), body.top() + body.height() * 0.14), QPointF(c.x(), body.top() + body.height() * 0.32));
            break;
        }
        case InspectorIcon::commandKey: {
            // The looped square of the command key.
            const double k = b.width() * 0.2;
            const QRectF inner(c.x() - k, c.y() - k, 2 * k, 2 * k);
            p.drawRect(inner);
            const double r = b.width() * 0.15;
            for (const QPointF& corner : {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()}) {
                // The signs push each ring away from the centre. The reach is 0.2 for the square
                // plus 0.3 for the ring's diameter, exactly half the inset width, so the rings
                // touch its edges.
                const double sx = corner.x() < c.x() ? -1 : 1;
                const double sy = corner.y() < c.y() ? -1 : 1;
                p.drawEllipse(corner + QPointF(sx * r, sy * r), r, r);
            }
            break;
        }
        // Audio and captions tabs.
        case InspectorIcon::speaker:
        case InspectorIcon::speakerOff: {
            QPainterPath cone;
            cone.moveTo(at(b, 0.05, 0.36));
            cone.lineTo(at(b, 0.25, 0.36));
            cone.lineTo(at(b, 0.5, 0.1));
            cone.lineTo(at(b, 0.5, 0.9));
            cone.lineTo(at(b, 0.25, 0.64));
            cone.lineTo(at(b, 0.05, 0.64));
            cone.closeSubpath();
            p.drawPath(cone);
            if (icon == InspectorIcon::speaker) {
                // Qt counts arcs in sixteenths of a degree, from three o'clock and anticlockwise.
                // Starting at -60 and spanning 120 gives a wave centred on the right.
                p.drawArc(QRectF(at(b, 0.45, 0.3), at(b, 0.75, 0.7)), -60 * 16, 120 * 16);
                p.drawArc(QRectF(at(b, 0.4, 0.12), at(b, 0.95, 0.88)), -60 * 16, 120 * 16);
            } else {
                p.drawLine(at(b, 0.65, 0.35), at(b, 0.95, 0.65));
                p.drawLine(at(b, 0.95, 0.35), at(b, 0.65, 0.65));
            }
            break;
        }
        case InspectorIcon::musicLibrary: {
            p.drawRoundedRect(QRectF(at(b, 0.2, 0), at(b, 1, 0.8)), w * 0.06, w * 0.06);
            // Only the left and bottom edges of the rear sheet are drawn, as the front one would
            // cover the rest.
            p.drawPolyline(QPolygonF{at(b, 0, 0.2), at(b, 0, 1), at(b, 0.8, 1)});
            p.drawEllipse(at(b, 0.52, 0.58), w * 0.09, w * 0.09);
            p.drawPolyline(QPolygonF{at(b, 0.6, 0.58), at(b, 0.6, 0.18), at(b, 0.8, 0.18)});
            break;
        }
        case InspectorIcon::openInNew: {
            // The frame is left open at the top right, where the arrow leaves it.
            p.drawPolyline(QPolygonF{at(b, 0.45, 0.05), at(b, 0.05, 0.05), at(b, 0.05, 0.95), at(b, 0.95, 0.95),
                                     at(b, 0.95, 0.55)});
            p.drawLine(at(b, 0.45, 0.55), at(b, 0.95, 0.05));
            p.drawPolyline(QPolygonF{at(b, 0.62, 0.05), at(b, 0.95, 0.05), at(b, 0.95, 0.38)});
            break;
        }
        case InspectorIcon::stop: {
            p.setBrush(colour);
            // Inset a second time, by 0.08 on top of 0.12, so the square is 0.6 of the box: 12 px
            // in a 20-px box.
            p.drawRoundedRect(b.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08), w * 0.08, w * 0.08);
            break;
        }
        case InspectorIcon::merge: {
            // Two lanes joining into one.
            QPainterPath lanes;
            lanes.moveTo(at(b, 0.2, 0));
            lanes.cubicTo(at(b, 0.2, 0.45), at(b, 0.5, 0.45), at(b, 0.5, 0.65));
            // Starts a second lane in the same path. Both lanes end at 0.5, 0.65, and the trunk
            // continues from there.
            lanes.moveTo(at(b, 0.8, 0));
            lanes.cubicTo(at(b, 0.8, 0.45), at(b, 0.5, 0.45), at(b, 0.5, 0.65));
            lanes.lineTo(at(b, 0.5, 1));
            p.drawPath(lanes);
            p.drawPolyline(QPolygonF{at(b, 0.3, 0.8), at(b, 0.5, 1), at(b, 0.7, 0.8)});
            break;
        }
    }
    p.restore();
}

InspectorIconButton::InspectorIconButton(InspectorIcon icon, QString tooltip, std::function<void()> onPressed,
                                         QWidget* parent, double size, double iconSize,
                                         SpringyTooltipPlacement placement)
    : QWidget(parent), icon_(icon), tooltipText_(tooltip), iconSize_(iconSize) {
    // The casts drop fractions, so a size of 28.5 makes a 28-px button.
    setFixedSize(int(size), int(size));
    button_ = new SpringHoverButton(
        [this](QPainter& p, const QRectF& box) {
            // Looked up on each paint, so a changed palette shows at the next repaint without a
            // stored colour to refresh.
            const AppPalette& palette = AppPaletteContext::palette(this);
            if (selected_) {
                p.setPen(Qt::NoPen);
                p.setBrush(qcolor(palette.accent(), 0.18));
                p.drawRoundedRect(box, 10, 10);
            }
            // Centred in the box the button passes in, so the icon follows the plate wherever it
            // is drawn.
            const QRectF iconBox(box.center().x() - iconSize_ / 2, box.center().y() - iconSize_ / 2, iconSize_,
                                 iconSize_);
            paintInspectorIcon(p, icon_, iconBox,
                               selected_ ? qcolor(palette.accent()) : qcolor(palette.textSecondary()));
        },
        [pressed = std::move(onPressed)] {
            if (pressed) {
                // The copy keeps the callable alive if the callback deletes this button and the
                // lambda with it. An empty callback makes a press do nothing here.
                auto copy = pressed;
                copy();
            }
        },
        10, this);
    // Set once, which is enough because the outer size is fixed.
    button_->setGeometry(rect());
    button_->setAccessibleName(tooltip);
    setAccessibleName(tooltip);
    tooltip_ = new HoverTooltip(this, tooltip, placement);
    // Installed after tooltip_ exists, since eventFilter uses that pointer without a check.
    button_->installEventFilter(this);
}

void InspectorIconButton::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        // The child paints the icon, so it is the one to repaint, not this widget.
        button_->update();
    }
}

// The text lives in four places: the member, the tooltip and both accessible names. All are
// updated together, or a screen reader would announce the former action.
void InspectorIconButton::setIcon(InspectorIcon icon, const QString& tooltip) {
    icon_ = icon;
    tooltipText_ = tooltip;
    tooltip_->setText(tooltip);
    button_->setAccessibleName(tooltip);
    setAccessibleName(tooltip);
    button_->update();
}

// The child covers the whole widget, so the pointer enters and leaves there, and the events must
// be watched from outside. Hide cancels as well, so that a button hidden under the pointer leaves
// no pending tooltip.
bool InspectorIconButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == button_) {
        if (event->type() == QEvent::Enter) {
            tooltip_->scheduleShow();
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            tooltip_->cancel();
        }
    }
    // The events are only observed; passing them to the base lets the button still receive them
    // for its own hover effect.
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantlo
