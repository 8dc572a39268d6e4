/*
 * Adds up the source material hidden on both sides of the cut between two neighbouring slices,
 * measured from their cut bounds to their trim bounds.
 */
#include "quorvane_engine/timeline/seam_metrics.h"

namespace quorvane {

Duration trimmedSecondsAtSeam(const SourceOrderedClipList& clips, int i) {
    if (i < 0 || static_cast<std::size_t>(i) + 1 >= clips.size()) {
        return Duration(0);
    }
    const ClipSlice& left = clips[static_cast<std::size_t>(i)];
    const ClipSlice& right = clips[static_cast<std::size_t>(i) + 1];
    return (left.cutEnd() - left.trimEnd()) + (right.trimStart() - right.cutStart());
}

}  // namespace quorvane
