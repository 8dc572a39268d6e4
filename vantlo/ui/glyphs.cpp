#include "vantlo/ui/glyphs.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>

namespace vantlo {

namespace {

QPainterPath gearPath(const QRectF& b) {
    const QPointF c = b.center();
    const double outer = b.width() * 0.46;
    const double inner = b.width() * 0.34;
    QPainterPath path;
    constexpr int teeth = 8;
    for (int i = 0; i < teeth * 4; ++i) {
        const double a = (i / double(teeth * 4)) * 2 * std::numbers::pi - std::numbers::pi / (teeth * 2);
        const double r = (i % 4 == 1 || i % 4 == 2) ? outer : inner;
        const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) {
            path.moveTo(p);
        } else {
            path.lineTo(p);
        }
    }
    path.closeSubpath();
    const double hole = b.width() * 0.14;
    path.addEllipse(c, hole, hole);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

}  // namespace

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = box.width();
    const double stroke = std::max(1.25, w * 0.09);
    QPen pen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPointF c = box.center();
    const QRectF inner = box.adjusted(w * 0.1, w * 0.1, -w * 0.1, -w * 0.1);
    switch (glyph) {
        case Glyph::gear:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawPath(gearPath(box.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04)));
            break;
        case Glyph::minus:
            painter.setPen(pen);
            painter.drawLine(QPointF(box.left() + w * 0.22, c.y()), QPointF(box.right() - w * 0.22, c.y()));
            break;
        case Glyph::close: {
            painter.setPen(pen);
            const double d = w * 0.26;
            painter.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
            painter.drawLine(c + QPointF(d, -d), c + QPointF(-d, d));
            break;
        }
        case Glyph::checkCircle:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(inner);
            pen.setColor(Qt::black);
            painter.setPen(pen);
            painter.drawPolyline(QPolygonF{c + QPointF(-w * 0.17, 0), c + QPointF(-w * 0.04, w * 0.13),
                                           c + QPointF(w * 0.19, -w * 0.12)});
            break;
        case Glyph::errorCircle:
        case Glyph::infoCircle: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(inner);
            pen.setColor(Qt::black);
            painter.setPen(pen);
            const double sign = glyph == Glyph::errorCircle ? -1 : 1;
            painter.drawLine(c + QPointF(0, sign * -w * 0.02), c + QPointF(0, sign * w * 0.18));
            painter.drawPoint(c + QPointF(0, sign * -w * 0.17));
            break;
        }
        case Glyph::warningTriangle: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            QPainterPath tri;
            tri.moveTo(c.x(), inner.top());
            tri.lineTo(inner.right(), inner.bottom() - w * 0.04);
            tri.lineTo(inner.left(), inner.bottom() - w * 0.04);
            tri.closeSubpath();
            painter.drawPath(tri);
            pen.setColor(Qt::black);
            painter.setPen(pen);
            painter.drawLine(c + QPointF(0, -w * 0.12), c + QPointF(0, w * 0.1));
            painter.drawPoint(c + QPointF(0, w * 0.25));
            break;
        }
        case Glyph::folder: {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            QPainterPath p;
            p.moveTo(inner.left(), inner.top() + w * 0.12);
            p.lineTo(inner.left() + w * 0.3, inner.top() + w * 0.12);
            p.lineTo(inner.left() + w * 0.38, inner.top() + w * 0.22);
            p.lineTo(inner.right(), inner.top() + w * 0.22);
            p.lineTo(inner.right(), inner.bottom() - w * 0.08);
            p.lineTo(inner.left(), inner.bottom() - w * 0.08);
            p.closeSubpath();
            painter.drawPath(p);
            break;
        }
        case Glyph::film: {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(inner.adjusted(0, w * 0.1, 0, -w * 0.1), w * 0.08, w * 0.08);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            QPainterPath play;
            play.moveTo(c + QPointF(-w * 0.1, -w * 0.14));
            play.lineTo(c + QPointF(w * 0.16, 0));
            play.lineTo(c + QPointF(-w * 0.1, w * 0.14));
            play.closeSubpath();
            painter.drawPath(play);
            break;
        }
        case Glyph::palette: {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(inner);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            const double r = w * 0.07;
            painter.drawEllipse(c + QPointF(-w * 0.16, -w * 0.08), r, r);
            painter.drawEllipse(c + QPointF(w * 0.02, -w * 0.2), r, r);
            painter.drawEllipse(c + QPointF(w * 0.18, -w * 0.04), r, r);
            break;
        }
    }
    painter.restore();
}

}  // namespace vantlo
