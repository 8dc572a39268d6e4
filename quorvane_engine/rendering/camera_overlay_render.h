#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/rendering/camera_overlay_placement.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The overlay at one time: where it is and how far it has appeared (1 fully shown, less
// while fading in or out).
struct CameraRenderState {
    CameraPlacement placement;
    double appear = 1.0;

    bool operator==(const CameraRenderState& other) const = default;
};

// The overlay with its fades: regions that touch (within 4 ms) form one run; a run fades
// in over 280 ms at its start (unless it starts at time 0) and fades out over 280 ms after
// its end at its last placement.
class CameraRenderResolver {
public:
    static constexpr Duration fadeDuration{280'000};

    static std::optional<CameraRenderState> renderAt(Duration t, const std::vector<CameraRegion>& regions);

private:
    struct Run {
        Duration start;
        Duration end;
    };

    static std::vector<Run> mergedRuns(const std::vector<CameraRegion>& regions);
    static const Run* runContaining(const std::vector<Run>& runs, Duration t);
    static double appear(Duration elapsed);
    static double vanish(Duration elapsed);
};

// The first camera region of a recording that has none: the whole duration (at least
// 1 ms) at the given centre with size 0.22.
CameraRegion cameraSeedRegion(Duration duration, double centerX, double centerY);

}  // namespace quorvane

template <>
struct std::hash<quorvane::CameraRenderState> {
    std::size_t operator()(const quorvane::CameraRenderState& s) const noexcept;
};
