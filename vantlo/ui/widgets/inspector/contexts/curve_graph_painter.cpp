/*
 * Draws a timing curve and its moving dot with one mapping from curve units to pixels, so grid,
 * handles, line and dot stay aligned at whatever size is passed in. Painting goes back to front:
 * later shapes cover earlier ones, which keeps the handles and the dot above the curve.
 */
#include "vantlo/ui/widgets/inspector/contexts/curve_graph_painter.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;

// Flips y, since screen y grows downwards. In a graph 150 high, y = 1 lands at 25 and y = 0 at
// 125. Values outside the visible range are not clamped and map beyond the edges.
QPointF CurveGraphPainter::toScreen(double x, double y, QSizeF size) {
    return {x * size.width(), (1.25 - y) / 1.5 * size.height()};
}

bool CurveGraphPainter::shouldRepaint(const CurveGraphPainter& old) const {
    return !(curve_ == old.curve_) || demoProgress_ != old.demoProgress_ || activeHandle_ != old.activeHandle_;
}

void CurveGraphPainter::paint(QPainter& p, QSizeF size) const {
    const double w = size.width();
    const double h = size.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour(kGreyBorder), 1));
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    p.setPen(QPen(colour(kGreyBorder, 0.3), 0));
    for (double fx : {0.25, 0.5, 0.75}) {
        p.drawLine(QPointF(w * fx, 0), QPointF(w * fx, h));
    }
    for (double y : {0.75, 0.5, 0.25}) {
        const double sy = toScreen(0, y, size).y();
        p.drawLine(QPointF(0, sy), QPointF(w, sy));
    }
    p.setPen(QPen(colour(kGreyBorder, 0.7), 1));
    for (double y : {1.0, 0.0}) {
        const double sy = toScreen(0, y, size).y();
        p.drawLine(QPointF(0, sy), QPointF(w, sy));
    }
    const QPointF start = toScreen(0, 0, size);
    const QPointF end = toScreen(1, 1, size);
    const QPointF h1 = toScreen(curve_.x1(), curve_.y1(), size);
    const QPointF h2 = toScreen(curve_.x2(), curve_.y2(), size);
    p.setPen(QPen(white(0.35), 1));
    p.drawLine(start, h1);
    p.drawLine(end, h2);
    const quorvane::Cubic cubic = curve_.toCurve();
    QPainterPath path(start);
    for (int i = 1; i <= 64; ++i) {
        const double x = i / 64.0;
        // The last point is set to exactly 1, so the line ends at the corner where the second arm
        // starts, whatever rounding transform() leaves.
        path.lineTo(toScreen(x, i == 64 ? 1.0 : cubic.transform(x), size));
    }
    p.setPen(QPen(colour(kAccent), 2));
    p.drawPath(path);
    for (int handle = 1; handle <= 2; ++handle) {
        const QPointF c = handle == 1 ? h1 : h2;
        p.setPen(Qt::NoPen);
        if (activeHandle_ == handle) {
            p.setBrush(colour(kAccent, 0.25));
            p.drawEllipse(c, 12, 12);
        }
        p.setBrush(colour(kAccent));
        p.drawEllipse(c, 6, 6);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(white(0.85), 1.4));
        p.drawEllipse(c, 6, 6);
    }
    // Keeps the dot between the curve's two ends when the progress passed in is below 0 or above
    // 1.
    const double t = std::clamp(demoProgress_, 0.0, 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(toScreen(t, cubic.transform(t), size), 4.5, 4.5);
    p.restore();
}

}  // namespace vantlo
