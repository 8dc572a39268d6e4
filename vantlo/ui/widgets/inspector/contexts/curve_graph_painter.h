#pragma once

#include <QPointF>
#include <QSizeF>

#include "quorvane_engine/models/cubic_bezier_curve.h"

class QPainter;

namespace vantlo {

// Paints a ramp curve's graph: border, grid, the 0 and 1 lines, handle arms, the curve, the
// handles and the demo dot. y runs from 1.25 at the top to -0.25 at the bottom.
class CurveGraphPainter {
public:
    CurveGraphPainter(quorvane::CubicBezierCurve curve, double demoProgress, int activeHandle)
        : curve_(curve), demoProgress_(demoProgress), activeHandle_(activeHandle) {}

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const CurveGraphPainter& old) const;

    // Where a curve point is drawn in a graph of this size.
    static QPointF toScreen(double x, double y, QSizeF size);

private:
    quorvane::CubicBezierCurve curve_;
    double demoProgress_;
    int activeHandle_;
};

}  // namespace vantlo
