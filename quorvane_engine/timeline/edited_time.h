#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "quorvane_engine/models/clip_slice.h"

namespace quorvane {

// The tables the edited-time mapping reads, built in one pass over a clip list.
struct PreparedClipTimeline {
    std::vector<std::int64_t> prefix;  // n + 1 edited starts; prefix[n] is the total
    std::vector<int> runStart;         // index of the first slice of each slice's run
    std::vector<int> runEnd;           // index of the last slice of each slice's run
    bool sorted = true;

    static PreparedClipTimeline build(const ClipSlice* slices, std::size_t n, bool knownSorted);
};

// A list of slices with its tables: either borrowed from a SourceOrderedClipList (built
// once per list) or built for this call from a plain list.
class ClipListView {
public:
    ClipListView(const SourceOrderedClipList& clips);  // NOLINT: implicit on purpose
    ClipListView(const std::vector<ClipSlice>& clips); // NOLINT: implicit on purpose

    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const ClipSlice& operator[](std::size_t i) const { return data_[i]; }
    const ClipSlice* begin() const { return data_; }
    const ClipSlice* end() const { return data_ + n_; }
    const PreparedClipTimeline& tables() const { return *tables_; }
    // Index of the slice whose trim span holds t, or -1.
    int indexContaining(Duration t) const { return clipSliceIndexContaining(data_, n_, tables_->sorted, t); }

private:
    const ClipSlice* data_;
    std::size_t n_;
    std::optional<PreparedClipTimeline> owned_;
    const PreparedClipTimeline* tables_;
};

Duration sourceToEdited(const ClipListView& clips, Duration t);
Duration editedToSource(const SourceOrderedClipList& clips, Duration e);
Duration totalEditedDuration(const SourceOrderedClipList& clips);
std::optional<double> editedProgressAtSource(const SourceOrderedClipList& clips, Duration t,
                                             std::optional<Duration> fallbackTotal = std::nullopt);
// The source bounds of the contiguous run that contains t (or ends exactly at t).
std::optional<std::pair<Duration, Duration>> contiguousClipRunBounds(const ClipListView& clips, Duration t);
// The source time on screen d of output time before source time t, never crossing a gap.
Duration sourceTimeBeforeWallDuration(const ClipListView& clips, Duration t, Duration d);
bool sourceFrameContributes(const SourceOrderedClipList& clips, Duration t, Duration tolerance);
std::optional<Duration> nextPlayPosition(const SourceOrderedClipList& clips, Duration t);
std::pair<Duration, Duration> editedRegionDragBounds(const SourceOrderedClipList& clips,
                                                     std::optional<Duration> previousEnd,
                                                     std::optional<Duration> nextStart, Duration total);

}  // namespace quorvane
