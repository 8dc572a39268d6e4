#pragma once

#include <QRect>
#include <QRegion>
#include <QSize>

namespace vantlo {

// Whether translucent windows must be cut to shape: without a compositor their
// transparent corners would show black. The host says so at start-up.
bool windowsNeedShapeMask();
void setWindowsNeedShapeMask(bool needed);

// A rounded rectangle as a window mask, edge pixels included where the curve covers half.
QRegion roundedRegion(QSize size, double radius);

// Where a small window of `size` floats beside a window too small to hold it (the bar, the
// pill) whose frame is `host`: centred `gap` pixels below it, or above it when the screen's
// free area `area` ends first, and kept inside that area across (an empty area: no limits).
QRect floatingBelow(const QRect& host, QSize size, const QRect& area, int gap);

}  // namespace vantlo
