/*
 * Scales the shorter side alone: 1920 x 1080 gives 1080 * 0.06 = 64.8, hence 65.
 */
#include "quorvane_engine/state/min_padding_3d.h"

#include <algorithm>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

int minPadding3DFor(QSizeF videoSize) {
    return static_cast<int>(roundHalfAwayFromZero(std::min(videoSize.width(), videoSize.height()) * 0.06));
}

}  // namespace quorvane
