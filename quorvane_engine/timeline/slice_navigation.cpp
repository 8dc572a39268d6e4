/*
 * Moves a selection through the slices by index and looks up where a slice begins in edited time,
 * reading the start from the list's prepared tables.
 */
#include "quorvane_engine/timeline/slice_navigation.h"

#include <stdexcept>

#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

std::string toString(NavDirection direction) {
    return "NavDirection." + navDirectionNames.nameString(direction);
}

int nextSliceIndex(int current, NavDirection direction, int count) {
    if (count < 1) {
        return -1;
    }
    // With nothing selected, next enters at the first slice and previous at the last: 0 or 2 for a
    // count of 3.
    if (current < 0) {
        return direction == NavDirection::next ? 0 : count - 1;
    }
    if (direction == NavDirection::next) {
        return current < count - 1 ? current + 1 : current;
    }
    return current > 0 ? current - 1 : current;
}

Duration sliceEditedStart(const SourceOrderedClipList& clips, int i) {
    if (i < 0 || static_cast<std::size_t>(i) >= clips.size()) {
        // The size is made signed before subtracting, so an empty list reports -1 instead of a
        // wrapped value.
        throw std::out_of_range("Slice index " + std::to_string(i) + " is outside 0.." +
                                std::to_string(static_cast<long long>(clips.size()) - 1));
    }
    // The same prefix table the edited-time mapping reads, so both always agree.
    return Duration(clips.prepared().prefix[static_cast<std::size_t>(i)]);
}

}  // namespace quorvane
