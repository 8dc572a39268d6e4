#pragma once

#include <QRegion>
#include <QSize>

namespace vantlo {

// Whether translucent windows must be cut to shape: without a compositor their
// transparent corners would show black. The host says so at start-up.
bool windowsNeedShapeMask();
void setWindowsNeedShapeMask(bool needed);

// A rounded rectangle as a window mask, edge pixels included where the curve covers half.
QRegion roundedRegion(QSize size, double radius);

}  // namespace vantlo
