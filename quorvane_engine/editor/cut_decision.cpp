/*
 * Decides where a cut lands and which slice a navigation step selects, returning plain values and
 * leaving the clip list unchanged. Snap targets are mapped from source to edited time before they
 * are compared with the playhead. Both decisions report edited time.
 */
#include "quorvane_engine/editor/cut_decision.h"

#include <algorithm>

#include "quorvane_engine/snap/snap_resolver.h"
#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

CutDecision decideCut(const std::vector<Duration>& clickTimes, const SourceOrderedClipList& clips, bool altHeld,
                      Duration playhead, bool snappingEnabled, const std::vector<Duration>& zoomEdges) {
    if (!snappingEnabled || altHeld) {
        return {playhead, std::nullopt};
    }
    const ClipListView view(clips);
    std::vector<Duration> candidates;
    candidates.reserve(clickTimes.size() + zoomEdges.size());
    for (Duration t : clickTimes) {
        candidates.push_back(sourceToEdited(view, t));
    }
    for (Duration t : zoomEdges) {
        candidates.push_back(sourceToEdited(view, t));
    }
    // Clicks and zoom edges were appended as two groups, so the merged list can be out of order
    // until here.
    std::sort(candidates.begin(), candidates.end());
    const SnapResult snap = resolveSnap(candidates, playhead);
    return {snap.time, snap.snapPoint};
}

std::optional<SliceNavDecision> decideSliceNav(const SourceOrderedClipList& clips, std::optional<int> selected,
                                               NavDirection direction) {
    const int count = static_cast<int>(clips.size());
    if (count == 0) {
        return std::nullopt;
    }
    // With 3 clips, a selection of 5 becomes -1.
    const int current = selected && *selected >= 0 && *selected < count ? *selected : -1;
    const int target = nextSliceIndex(current, direction, count);
    // An unchanged target means no step was possible, unless nothing was selected.
    if (target != current || current == -1) {
        return SliceNavDecision{target, sliceEditedStart(clips, target), false};
    }
    return SliceNavDecision{current, sliceEditedStart(clips, current), true};
}

}  // namespace quorvane
