#pragma once

#include <QImage>
#include <QRect>
#include <QTransform>

#include <optional>
#include <utility>

namespace quorvane {

// Draws `source` onto `target` (source-over, both Format_ARGB32_Premultiplied) under any
// projective transform, sampling the source bilinearly; beyond the source's edges it is
// transparent, which antialiases the drawn quad's border. Each target pixel is mapped back into
// the source, in parallel over rows for large areas: much faster than QPainter's perspective
// path and the same picture to within rounding. `sourceToTarget` maps source pixel
// coordinates to target pixel coordinates, as QPainter's world transform would.
//
// `WarpBlend::replace` writes every target pixel instead (transparent beyond the quad), for a
// layer that holds the warped source alone: no clearing beforehand, no reading of the target.
enum class WarpBlend { over, replace };
void warpPerspective(QImage& target, const QImage& source, const QTransform& sourceToTarget,
                     WarpBlend blend = WarpBlend::over);

// What a warp works from: the source in the target's format, the target-to-source transform
// and the target rectangle the quad can touch. Brings the target to premultiplied ARGB32 and,
// for `WarpBlend::replace`, clears the rows outside that rectangle; nothing when there is
// nothing to draw (the target cleared for `replace` where the source is empty or the
// transform cannot be inverted).
struct WarpPlan {
    QImage source;
    QTransform targetToSource;
    QRect area;

    // The run [first, second) of target row y whose samples land within a texel of the
    // source; empty rows give an empty run at the area's left.
    std::pair<int, int> rowRun(int y) const;
};
std::optional<WarpPlan> planWarp(QImage& target, const QImage& sourceImage, const QTransform& sourceToTarget,
                                 WarpBlend blend);

}  // namespace quorvane
