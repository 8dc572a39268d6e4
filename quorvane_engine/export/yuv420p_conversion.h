#pragma once

#include <QByteArray>

namespace quorvane {

// Turns a tightly packed BGRA frame (opaque, or premultiplied over black) into planar 4:2:0
// YUV with BT.601 limited-range coefficients, as ffmpeg's own conversion to yuv420p does:
// a full luma plane, then the U and V planes at half width and height (sides rounded up),
// each chroma sample from the mean of its 2 x 2 pixels. Rows are shared out over the band
// workers; the encoder then reads a third of the bytes and converts nothing itself.
QByteArray convertBgraToYuv420p(const QByteArray& bgra, int width, int height);

}  // namespace quorvane
