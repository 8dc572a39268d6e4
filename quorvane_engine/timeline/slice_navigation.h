#pragma once

#include <string>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

enum class NavDirection { next, previous };

inline constexpr EnumNames navDirectionNames{std::array<std::pair<NavDirection, std::string_view>, 2>{{
    {NavDirection::next, "next"},
    {NavDirection::previous, "previous"},
}}};

// "NavDirection.next" / "NavDirection.previous".
std::string toString(NavDirection direction);

// The slice the next/previous key selects. A negative current index means nothing is
// selected; otherwise it must be a valid index. Stays on the first/last slice at the ends;
// -1 for an empty list.
int nextSliceIndex(int current, NavDirection direction, int count);

// The edited time at which slice i starts: the sum of the rounded edited lengths of the
// slices before it. Throws std::out_of_range for an index outside the list.
Duration sliceEditedStart(const SourceOrderedClipList& clips, int i);

}  // namespace quorvane
