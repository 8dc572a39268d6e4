/*
 * Finds the region active at a time and, for the first 350 ms after its start, blends its centre
 * and size with those of the region it follows. The lookup keeps no state, so times may be asked
 * for in any order. The hash covers the three fields that equality compares.
 */
#include "quorvane_engine/rendering/camera_overlay_placement.h"

#include <algorithm>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

std::optional<CameraPlacement> CameraPlacementResolver::placementAt(Duration t,
                                                                    const std::vector<CameraRegion>& regions) {
    const CameraRegion* current = CameraRegion::activeAt(t, regions);
    if (current == nullptr) return std::nullopt;
    const CameraPlacement placement{current->centerX(), current->centerY(), current->size()};

    // The region that ends last at or before this one starts; the earlier in list order
    // wins a tie.
    const CameraRegion* previous = nullptr;
    for (const CameraRegion& r : regions) {
        if (&r == current || r.endTime() > current->startTime()) continue;
        if (previous == nullptr || r.endTime() > previous->endTime()) previous = &r;
    }
    if (previous == nullptr) return placement;

    const Duration gap = current->startTime() - previous->endTime();
    const Duration sinceStart = t - current->startTime();
    // For a region starting at 2.000 s, a predecessor ending at 1.996 s still gives a glide and
    // one ending at 1.995 s does not. From 2.350 s on the region's own placement holds.
    if (gap > touchTolerance || sinceStart >= glideDuration) return placement;

    const double p = std::clamp(static_cast<double>(sinceStart.count()) / glideDuration.count(), 0.0, 1.0);
    const double e = curves::easeInOut.transform(p);
    auto mix = [e](double from, double to) { return from + (to - from) * e; };
    return CameraPlacement{mix(previous->centerX(), placement.centerX), mix(previous->centerY(), placement.centerY),
                           mix(previous->size(), placement.size)};
}

}  // namespace quorvane

std::size_t std::hash<quorvane::CameraPlacement>::operator()(const quorvane::CameraPlacement& p) const noexcept {
    return quorvane::hashValues(p.centerX, p.centerY, p.size);
}
