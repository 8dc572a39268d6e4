/*
 * Builds an index over the regions once, at construction, and answers lookups from it without
 * changing it again. A lookup binary-searches the start times, then walks back while an earlier
 * region may still reach the time.
 */
#include "quorvane_engine/rendering/zoom_region_list.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace quorvane {

ZoomRegionList::ZoomRegionList() : impl_(index({})) {}

ZoomRegionList::ZoomRegionList(std::vector<ZoomRegion> regions) : impl_(index(std::move(regions))) {}

ZoomRegionList::ZoomRegionList(std::initializer_list<ZoomRegion> regions)
    : impl_(index(std::vector<ZoomRegion>(regions))) {}

std::shared_ptr<const ZoomRegionList::Impl> ZoomRegionList::index(std::vector<ZoomRegion> regions) {
    auto impl = std::make_shared<Impl>();
    impl->regions = std::move(regions);
    const auto& r = impl->regions;
    impl->byStart.resize(r.size());
    std::iota(impl->byStart.begin(), impl->byStart.end(), std::size_t{0});
    std::stable_sort(impl->byStart.begin(), impl->byStart.end(),
                     [&](std::size_t a, std::size_t b) { return r[a].startTime() < r[b].startTime(); });
    impl->prefixLatestEnd.reserve(r.size());
    Duration latest = Duration::min();
    // Each entry is the latest end up to that position, so the values never fall and activeAt can
    // stop at the first one before t.
    for (const std::size_t i : impl->byStart) {
        latest = std::max(latest, r[i].endTime());
        impl->prefixLatestEnd.push_back(latest);
    }
    return impl;
}

const ZoomRegion* ZoomRegionList::activeAt(Duration t) const {
    const auto& r = impl_->regions;
    const auto& order = impl_->byStart;
    // Regions starting at or before t; walking back from the latest start, none can hold t
    // once the latest end of all earlier ones lies before it.
    auto it = std::upper_bound(order.begin(), order.end(), t,
                               [&](Duration v, std::size_t i) { return v < r[i].startTime(); });
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (auto k = static_cast<std::ptrdiff_t>(it - order.begin()) - 1;
         k >= 0 && impl_->prefixLatestEnd[static_cast<std::size_t>(k)] >= t; --k) {
        const std::size_t i = order[static_cast<std::size_t>(k)];
        if (r[i].contains(t)) {
            // Several regions may hold t, so the walk goes on after a hit and the lowest list
            // index wins: with spans 5–9, 0–20 and 1–2 in list order, t = 7 lies in the first two
            // and 5–9 is returned.
            best = std::min(best, i);
        }
    }
    // The pointer stays valid as long as some list sharing this Impl exists.
    return best == std::numeric_limits<std::size_t>::max() ? nullptr : &r[best];
}

}  // namespace quorvane
