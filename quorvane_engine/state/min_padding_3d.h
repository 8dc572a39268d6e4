#pragma once

#include <QSizeF>

namespace quorvane {

// The smallest frame padding, in pixels, allowed while a zoom region is tilted, so that
// the tilted picture never touches the edge of the output: 6 % of the recording's
// shorter side, halves rounded away from zero.
int minPadding3DFor(QSizeF videoSize);

}  // namespace quorvane
