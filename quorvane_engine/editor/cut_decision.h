#pragma once

#include <optional>
#include <vector>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/timeline/slice_navigation.h"

namespace quorvane {

// Where a split at the playhead lands. Both times are edited time; snappedTo is set only
// when the playhead was moved onto a snap target.
struct CutDecision {
    Duration cutAt{0};
    std::optional<Duration> snappedTo;

    bool operator==(const CutDecision&) const = default;
};

// Which slice keyboard navigation selects. atEdge: no step was possible.
struct SliceNavDecision {
    int index = 0;
    Duration editedStart{0};
    bool atEdge = false;

    bool operator==(const SliceNavDecision&) const = default;
};

// Click times and zoom edges are source time, the playhead edited time. With snapping on
// and Alt not held, the playhead snaps onto the nearest candidate within 150 ms.
CutDecision decideCut(const std::vector<Duration>& clickTimes, const SourceOrderedClipList& clips, bool altHeld,
                      Duration playhead, bool snappingEnabled, const std::vector<Duration>& zoomEdges);

// None for an empty list. A selection outside the list counts as no selection.
std::optional<SliceNavDecision> decideSliceNav(const SourceOrderedClipList& clips, std::optional<int> selected,
                                               NavDirection direction);

}  // namespace quorvane
