#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "quorvane_engine/models/zoom_region.h"

namespace quorvane {

// An immutable list of zoom regions (list order kept, overlaps allowed) with an index
// that finds the region active at a time in logarithmic time, however long the project.
// Copies share the list and its index.
class ZoomRegionList {
public:
    ZoomRegionList();
    ZoomRegionList(std::vector<ZoomRegion> regions);  // NOLINT: a list converts freely
    ZoomRegionList(std::initializer_list<ZoomRegion> regions);

    const std::vector<ZoomRegion>& regions() const { return impl_->regions; }
    std::size_t size() const { return impl_->regions.size(); }
    bool empty() const { return impl_->regions.empty(); }

    // The first region in list order whose closed span holds t, as ZoomRegion::activeAt.
    const ZoomRegion* activeAt(Duration t) const;

private:
    struct Impl {
        std::vector<ZoomRegion> regions;
        // List indices in order of start time, with the latest end among each prefix.
        std::vector<std::size_t> byStart;
        std::vector<Duration> prefixLatestEnd;
    };
    static std::shared_ptr<const Impl> index(std::vector<ZoomRegion> regions);

    std::shared_ptr<const Impl> impl_;
};

}  // namespace quorvane
