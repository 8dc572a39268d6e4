#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// A zoom lane: its regions in list order (they may overlap; the first one wins).
class ZoomTrack {
public:
    ZoomTrack() = default;
    explicit ZoomTrack(std::vector<ZoomRegion> regions) : regions_(std::move(regions)) {}

    const std::vector<ZoomRegion>& regions() const { return regions_; }

    ZoomTrack copyWith(std::vector<ZoomRegion> regions) const { return ZoomTrack(std::move(regions)); }

    Json toJson() const;
    // Never fails: a region that is no object or does not read is dropped alone.
    static ZoomTrack fromJson(const Json& json);

    bool operator==(const ZoomTrack& other) const = default;

private:
    std::vector<ZoomRegion> regions_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::ZoomTrack> {
    std::size_t operator()(const quorvane::ZoomTrack& t) const noexcept;
};
