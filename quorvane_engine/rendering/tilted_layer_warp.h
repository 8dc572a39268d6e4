#pragma once

#include <QImage>
#include <QTransform>

#include "quorvane_engine/effects/perspective_warp.h"

namespace quorvane {

// warpPerspective() with the same picture, bit for bit, for the composed frame's tilted layer:
// eight target pixels at a time where the CPU has AVX2 and all their samples fall inside the
// source, the reference path elsewhere (the quad's rim, other CPUs). The target must be
// Format_ARGB32_Premultiplied; the source is converted when it is not.
void warpTiltedLayer(QImage& target, const QImage& source, const QTransform& sourceToTarget,
                     WarpBlend blend = WarpBlend::over);

}  // namespace quorvane
