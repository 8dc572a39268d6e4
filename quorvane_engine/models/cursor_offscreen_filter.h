#pragma once

#include <QSizeF>

#include <cstddef>
#include <optional>
#include <vector>

#include "quorvane_engine/models/cursor_position.h"

namespace quorvane {

// Drops cursor samples at positions no pointer can take on a real desktop, which would
// pull the drawn cursor and the camera far outside the video: a coordinate beyond the
// 16-bit range every display server reports in (the "no position" sentinel 65535 among
// them), and a sample more than one screen size outside the recorded area. The recorded
// area is [0, width] x [0, height] of `recordedArea` when given; otherwise it is estimated
// from the samples themselves (the box holding the origin and all but the outermost 1 % of
// the samples on each axis). A screen counts as at least 1920 x 1080. Keeps the order of the rest; returns how
// many were dropped.
std::size_t dropOffscreenCursorSamples(std::vector<CursorPosition>& samples,
                                       std::optional<QSizeF> recordedArea = std::nullopt);

}  // namespace quorvane
