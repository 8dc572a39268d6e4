/*
 * Holds a media range that can be compared by value and used as a key in hashed containers.
 */
#pragma once

#include <cstddef>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// A range of the media, ordered and clamped to 0..duration.
class TrimSelection {
public:
    // The two times may come in either order.
    TrimSelection(Duration start, Duration end, Duration duration);

    Duration start() const { return start_; }
    Duration end() const { return end_; }

    bool operator==(const TrimSelection& other) const = default;

private:
    Duration start_;
    Duration end_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::TrimSelection> {
    // Equal selections hash alike, as operator== requires; ranges with equal ends hash as zero
    // counts.
    std::size_t operator()(const quorvane::TrimSelection& s) const noexcept {
        return std::hash<std::int64_t>{}(s.start().count() ^ s.end().count());
    }
};
