#pragma once

#include <QFont>
#include <QPaintDevice>

namespace quorvane {

// The font of captions and key caps at a fractional pixel size: DejaVu Sans, which every
// Debian desktop has, then DejaVu Sans Mono for the few key symbols the former lacks (⎋).
// Lay text out against overlayTextDevice() so the size is in pixels whatever the screen.
QFont overlayTextFont(double pixelSize, int weight);

// A 72-dpi paint device for text layout: there a point is a pixel, so fractional pixel
// sizes work (QFont takes only whole pixel sizes) and layout does not depend on the screen.
QPaintDevice* overlayTextDevice();

}  // namespace quorvane
