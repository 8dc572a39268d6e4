#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// Where the camera overlay sits at one time: its centre as fractions of the output canvas
// and its width as a fraction of the canvas width.
struct CameraPlacement {
    double centerX = 0.5;
    double centerY = 0.5;
    double size = 0.22;

    bool operator==(const CameraPlacement& other) const = default;
};

// The overlay's placement over time. Between two regions that follow each other within
// 4 ms the overlay glides from the earlier region's placement to the later one's.
class CameraPlacementResolver {
public:
    static constexpr Duration glideDuration{350'000};
    static constexpr Duration touchTolerance{4'000};

    static std::optional<CameraPlacement> placementAt(Duration t, const std::vector<CameraRegion>& regions);
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CameraPlacement> {
    std::size_t operator()(const quorvane::CameraPlacement& p) const noexcept;
};
