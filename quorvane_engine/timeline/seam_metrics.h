#pragma once

#include "quorvane_engine/models/clip_slice.h"

namespace quorvane {

// The material trimmed away at the seam between slice i and slice i + 1: the right trim of
// slice i plus the left trim of slice i + 1. Zero for any i that is not a seam.
Duration trimmedSecondsAtSeam(const SourceOrderedClipList& clips, int i);

}  // namespace quorvane
