/*
 * Maps source time, the position in the recording, to edited time, the position in the output
 * after cuts and speed changes, and back. A forward and a backward pass over the slices build a
 * table of edited starts and tables of contiguous runs. The conversions find a slice by search,
 * then scale the remainder by that slice's speed. Functions that take a ClipListView handle
 * ordered and unordered lists, while those that take a SourceOrderedClipList rely on its order.
 */
#include "quorvane_engine/timeline/edited_time.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// A speed that is zero, negative, infinite or NaN counts as 1, so offsets can be divided by it.
double effectiveSpeed(const ClipSlice& s) {
    const double speed = s.playbackSpeed();
    return speed > 0 && std::isfinite(speed) ? speed : 1.0;
}

// Index of the first slice (of a list in source order) that ends at or after t.
std::size_t firstEndingAtOrAfter(const ClipListView& clips, Duration t) {
    // The search needs the slices in order, so callers use it only when the tables say sorted.
    const ClipSlice* found =
        std::partition_point(clips.begin(), clips.end(), [t](const ClipSlice& s) { return s.trimEnd() < t; });
    return static_cast<std::size_t>(found - clips.begin());
}

// Edited offset of a source time inside slice s.
std::int64_t offsetInSlice(const ClipSlice& s, Duration t) {
    // At speed 2, a time 500 counts after trimStart gives an offset of 250.
    return roundHalfAwayFromZero(static_cast<double>((t - s.trimStart()).count()) / effectiveSpeed(s));
}

}  // namespace

// Edited lengths of 500 and 300 give prefix {0, 500, 800}. With knownSorted the order is not
// checked and sorted stays true.
PreparedClipTimeline PreparedClipTimeline::build(const ClipSlice* slices, std::size_t n, bool knownSorted) {
    PreparedClipTimeline p;
    p.prefix.resize(n + 1);
    p.runStart.resize(n);
    p.runEnd.resize(n);
    p.prefix[0] = 0;
    p.sorted = true;
    for (std::size_t i = 0; i < n; ++i) {
        p.prefix[i + 1] = p.prefix[i] + slices[i].editedLength().count();
        if (!knownSorted && i > 0 && slices[i].trimStart() < slices[i - 1].trimStart()) {
            p.sorted = false;
        }
        const bool continuesPrevious = i > 0 && slices[i - 1].trimEnd() == slices[i].trimStart();
        // Spans 0-100, 100-200 and 300-400 give runStart {0, 0, 2}; the ends must match exactly,
        // so a gap of one count starts a new run.
        p.runStart[i] = continuesPrevious ? p.runStart[i - 1] : static_cast<int>(i);
    }
    // Goes backwards because runEnd[k] copies the entry after it; the same spans give {1, 1, 2}.
    for (std::size_t k = n; k-- > 0;) {
        const bool continuesNext = k + 1 < n && slices[k].trimEnd() == slices[k + 1].trimStart();
        p.runEnd[k] = continuesNext ? p.runEnd[k + 1] : static_cast<int>(k);
    }
    return p;
}

// Borrows both the slices and their tables, so the list must outlive the view.
ClipListView::ClipListView(const SourceOrderedClipList& clips)
    : data_(clips.slices().data()), n_(clips.size()), tables_(&clips.prepared()) {}

// tables_ can point into owned_ because owned_ is declared, and so initialised, first.
ClipListView::ClipListView(const std::vector<ClipSlice>& clips)
    : data_(clips.data()),
      n_(clips.size()),
      owned_(PreparedClipTimeline::build(clips.data(), clips.size(), false)),
      tables_(&*owned_) {}

Duration sourceToEdited(const ClipListView& clips, Duration t) {
    const std::size_t n = clips.size();
    if (n == 0) {
        return Duration(0);
    }
    const auto& prefix = clips.tables().prefix;
    if (clips.tables().sorted) {
        const std::size_t lo = firstEndingAtOrAfter(clips, t);
        if (lo == n) {
            return Duration(prefix[n]);
        }
        const ClipSlice& s = clips[lo];
        // t falls in the gap before this slice, so it maps to the slice's edited start.
        if (t < s.trimStart()) {
            return Duration(prefix[lo]);
        }
        return Duration(prefix[lo] + offsetInSlice(s, t));
    }
    // Without source order a binary search would not work, so the first slice in list order that
    // starts after t or holds it decides.
    for (std::size_t i = 0; i < n; ++i) {
        const ClipSlice& s = clips[i];
        if (t < s.trimStart()) {
            return Duration(prefix[i]);
        }
        if (t <= s.trimEnd()) {
            return Duration(prefix[i] + offsetInSlice(s, t));
        }
    }
    return Duration(prefix[n]);
}

Duration editedToSource(const SourceOrderedClipList& clips, Duration e) {
    const std::size_t n = clips.size();
    if (n == 0) {
        return Duration(0);
    }
    const auto& prefix = clips.prepared().prefix;
    if (e.count() > prefix[n]) {
        return clips.last().trimEnd();
    }
    // Smallest k in 1..n with prefix[k] >= e.
    const auto it = std::lower_bound(prefix.begin() + 1, prefix.end(), e.count());
    // Searching from prefix[1] keeps k at 1 or more. With prefix {0, 500, 800}, e = 600 gives k =
    // 2 and lies 100 into the second slice, while e = 500 gives k = 1, the end of the first.
    const auto k = static_cast<std::size_t>(it - prefix.begin());
    const ClipSlice& s = clips[k - 1];
    return s.trimStart() +
           Duration(roundHalfAwayFromZero(static_cast<double>(e.count() - prefix[k - 1]) * effectiveSpeed(s)));
}

Duration totalEditedDuration(const SourceOrderedClipList& clips) {
    return clips.empty() ? Duration(0) : Duration(clips.prepared().prefix.back());
}

std::optional<double> editedProgressAtSource(const SourceOrderedClipList& clips, Duration t,
                                             std::optional<Duration> fallbackTotal) {
    double edited = 0;
    double total = 0;
    if (!clips.empty()) {
        edited = static_cast<double>(sourceToEdited(clips, t).count());
        total = static_cast<double>(totalEditedDuration(clips).count());
    } else {
        // Without slices nothing is cut, so t is measured directly against the fallback total.
        if (!fallbackTotal) {
            return std::nullopt;
        }
        edited = static_cast<double>(t.count());
        total = static_cast<double>(fallbackTotal->count());
    }
    if (!(total > 0)) {
        return std::nullopt;
    }
    return std::clamp(edited / total, 0.0, 1.0);
}

std::optional<std::pair<Duration, Duration>> contiguousClipRunBounds(const ClipListView& clips, Duration t) {
    const std::size_t n = clips.size();
    if (n == 0) {
        return std::nullopt;
    }
    const auto& tables = clips.tables();
    int idx = clips.indexContaining(t);
    if (idx < 0 && tables.sorted) {
        // A slice that ends exactly at t.
        const std::size_t lo = firstEndingAtOrAfter(clips, t);
        if (lo < n && clips[lo].trimEnd() == t) {
            idx = static_cast<int>(lo);
        }
    } else if (idx < 0) {
        for (std::size_t i = 0; i < n; ++i) {
            if (clips[i].trimEnd() == t) {
                idx = static_cast<int>(i);
            }
        }
    }
    if (idx < 0) {
        return std::nullopt;
    }
    const auto i = static_cast<std::size_t>(idx);
    // The run tables give the outer slices of the run directly, without walking its neighbours.
    return std::make_pair(clips[static_cast<std::size_t>(tables.runStart[i])].trimStart(),
                          clips[static_cast<std::size_t>(tables.runEnd[i])].trimEnd());
}

// Walks back slice by slice, using up d at each slice's speed. At speed 2, with t 400 counts after
// trimStart, 200 are available; for d = 300 the other 100 come from the end of the previous slice.
// If no slice contains t, it is returned unchanged.
Duration sourceTimeBeforeWallDuration(const ClipListView& clips, Duration t, Duration d) {
    if (clips.empty() || d.count() <= 0) {
        return t;
    }
    const int found = clips.indexContaining(t);
    if (found < 0) {
        return t;
    }
    double remaining = static_cast<double>(d.count());
    auto i = static_cast<std::size_t>(found);
    Duration cursor = t;
    while (true) {
        const ClipSlice& s = clips[i];
        double speed = s.playbackSpeed();
        // The negated test also catches NaN; the floor keeps the division below from hitting zero.
        if (!(speed > 0.05)) {
            speed = 0.05;
        }
        const double available = static_cast<double>((cursor - s.trimStart()).count()) / speed;
        if (remaining <= available) {
            return cursor - Duration(roundHalfAwayFromZero(remaining * speed));
        }
        // A gap or the start of the list ends the walk early, at the start of the current run.
        if (i == 0 || clips[i - 1].trimEnd() != s.trimStart()) {
            return s.trimStart();
        }
        remaining -= available;
        cursor = clips[i - 1].trimEnd();
        --i;
    }
}

bool sourceFrameContributes(const SourceOrderedClipList& clips, Duration t, Duration tol) {
    const std::size_t n = clips.size();
    if (n == 0) {
        // An empty list means no cuts, so every frame counts.
        return true;
    }
    // Last slice whose trimStart - tol <= t.
    std::size_t lo = 0;
    std::size_t hi = n;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (clips[mid].trimStart() - tol <= t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // lo is now the number of slices that start no later than t + tol; zero means t comes before
    // all of them.
    if (lo == 0) {
        return false;
    }
    return t <= clips[lo - 1].trimEnd() + tol;
}

// The end of a slice is exclusive: a t equal to trimEnd moves on to the next slice, and past the
// last one there is no position.
std::optional<Duration> nextPlayPosition(const SourceOrderedClipList& clips, Duration t) {
    for (const ClipSlice& s : clips) {
        if (t < s.trimStart()) {
            return s.trimStart();
        }
        if (t < s.trimEnd()) {
            return t;
        }
    }
    return std::nullopt;
}

// The neighbours' times are source times and are converted to edited time, unless there are no
// slices and the two scales coincide. A missing neighbour leaves 0 or total as the bound.
std::pair<Duration, Duration> editedRegionDragBounds(const SourceOrderedClipList& clips,
                                                     std::optional<Duration> previousEnd,
                                                     std::optional<Duration> nextStart, Duration total) {
    Duration minimum(0);
    if (previousEnd) {
        minimum = clips.empty() ? *previousEnd : sourceToEdited(clips, *previousEnd);
    }
    Duration maximum = total;
    if (nextStart) {
        maximum = clips.empty() ? *nextStart : sourceToEdited(clips, *nextStart);
    }
    return {minimum, maximum};
}

}  // namespace quorvane
