#pragma once

#include <optional>
#include <vector>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The outcome of snapping a time: when it snapped, both fields hold the snap point.
struct SnapResult {
    Duration time;
    std::optional<Duration> snapPoint;

    bool operator==(const SnapResult& other) const = default;
};

// How far a time may be pulled onto a snap point (inclusive).
inline constexpr Duration snapThreshold = millis(150);

// Pulls t onto the nearer of its two neighbouring points (ascending list) when that point
// is within snapThreshold; a tie goes to the earlier point.
SnapResult resolveSnap(const std::vector<Duration>& points, Duration t);

}  // namespace quorvane
