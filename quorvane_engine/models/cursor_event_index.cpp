#include "quorvane_engine/models/cursor_event_index.h"

namespace quorvane {

namespace {

// Index of the last element not later than t (the last of equal values), or -1.
std::ptrdiff_t floorIndex(const std::vector<std::int64_t>& list, std::int64_t t) {
    if (list.empty() || t < list.front()) {
        return -1;
    }
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(list.size()) - 1;
    while (lo < hi) {
        const std::ptrdiff_t mid = (lo + hi + 1) / 2;
        if (t < list[static_cast<std::size_t>(mid)]) {
            hi = mid - 1;
        } else {
            lo = mid;
        }
    }
    return lo;
}

}  // namespace

CursorEventIndex::CursorEventIndex(const std::vector<CursorPosition>& samples) {
    // The first sample is never a press or a release: a button already held when the
    // recording began was pressed at an unknown time.
    std::optional<bool> previous;
    for (const auto& s : samples) {
        if (previous) {
            if (!*previous && s.isClicked()) {
                pressTimes_.push_back(s.timestampMicros());
                pressPositions_.emplace_back(s.x(), s.y());
            } else if (*previous && !s.isClicked()) {
                releaseTimes_.push_back(s.timestampMicros());
            }
        }
        previous = s.isClicked();
    }
    clickTimes_.reserve(pressTimes_.size());
    for (const auto t : pressTimes_) {
        clickTimes_.emplace_back(t);
    }
}

std::optional<CursorClickEvent> CursorEventIndex::lastClickAtOrBefore(std::int64_t tMicros) const {
    const auto i = floorIndex(pressTimes_, tMicros);
    if (i < 0) {
        return std::nullopt;
    }
    const auto k = static_cast<std::size_t>(i);
    return CursorClickEvent{pressTimes_[k], pressPositions_[k]};
}

std::optional<std::int64_t> CursorEventIndex::lastReleaseAtOrBefore(std::int64_t tMicros) const {
    const auto i = floorIndex(releaseTimes_, tMicros);
    if (i < 0) {
        return std::nullopt;
    }
    return releaseTimes_[static_cast<std::size_t>(i)];
}

}  // namespace quorvane
