#pragma once

#include <QRect>
#include <QRegion>
#include <QSize>

class QWidget;

namespace vantlo {

// Whether translucent windows must be cut to shape: without a compositor their
// transparent corners would show black. The host says so at start-up.
bool windowsNeedShapeMask();
void setWindowsNeedShapeMask(bool needed);

// A rounded rectangle as a window mask, edge pixels included where the curve covers half.
QRegion roundedRegion(QSize size, double radius);

// A widget that paints only part of a shaped window names that part (in its own
// coordinates); an empty region withdraws the claim.
void setPaintedShape(QWidget* widget, const QRegion& region);
// The mask of a translucent window with corners of `radius`: the union of the parts its
// visible widgets name, or the whole rounded window when none names one.
QRegion windowShape(const QWidget* window, double radius);
// Shapes `window` with windowShape and remembers the radius, so that widgets inside can
// shape it again when they move or hide.
void applyWindowShape(QWidget* window, double radius);
// Clears the window's mask and forgets its radius (a framed, rectangular window).
void clearWindowShape(QWidget* window);
// Shapes `widget`'s window again, if applyWindowShape shaped it.
void reshapeWindow(QWidget* widget);

// Where a small window of `size` floats beside a window too small to hold it (the bar, the
// pill) whose frame is `host`: centred `gap` pixels below it, or above it when the screen's
// free area `area` ends first, and kept inside that area across (an empty area: no limits).
QRect floatingBelow(const QRect& host, QSize size, const QRect& area, int gap);

}  // namespace vantlo
