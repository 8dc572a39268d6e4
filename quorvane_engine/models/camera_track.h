#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// A camera-placement lane: its regions in list order (the first one covering a time wins).
class CameraTrack {
public:
    CameraTrack() = default;
    explicit CameraTrack(std::vector<CameraRegion> regions) : regions_(std::move(regions)) {}

    const std::vector<CameraRegion>& regions() const { return regions_; }

    CameraTrack copyWith(std::vector<CameraRegion> regions) const { return CameraTrack(std::move(regions)); }

    Json toJson() const;
    // Never fails: a region that is no object or does not read is dropped alone.
    static CameraTrack fromJson(const Json& json);

    bool operator==(const CameraTrack& other) const = default;

private:
    std::vector<CameraRegion> regions_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CameraTrack> {
    std::size_t operator()(const quorvane::CameraTrack& t) const noexcept;
};
