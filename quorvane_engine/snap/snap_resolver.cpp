#include "quorvane_engine/snap/snap_resolver.h"

#include <algorithm>

namespace quorvane {

SnapResult resolveSnap(const std::vector<Duration>& points, Duration t) {
    if (points.empty()) {
        return {t, std::nullopt};
    }
    // First point > t: the upper candidate; the one before it (if any) is the lower.
    const auto upperIt = std::upper_bound(points.begin(), points.end(), t);
    std::optional<Duration> winner;
    Duration best{0};
    if (upperIt != points.begin()) {
        winner = *std::prev(upperIt);
        best = t - *winner;
    }
    if (upperIt != points.end() && (!winner || *upperIt - t < best)) {
        winner = *upperIt;
        best = *upperIt - t;
    }
    if (winner && best <= snapThreshold) {
        return {*winner, winner};
    }
    return {t, std::nullopt};
}

}  // namespace quorvane
