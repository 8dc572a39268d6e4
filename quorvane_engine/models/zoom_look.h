#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "quorvane_engine/models/tilt3d.h"
#include "quorvane_engine/models/zoom_movement.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

class ZoomRegion;

// The look of a zoom: its tilt and its extra movement. The project keeps one as the
// default for new zooms.
class ZoomLook {
public:
    ZoomLook() = default;
    ZoomLook(Tilt3D tilt, ZoomMovement movement) : tilt_(tilt), movement_(movement) {}

    const Tilt3D& tilt() const { return tilt_; }
    const ZoomMovement& movement() const { return movement_; }

    // "Flat", "Classic", "Cinematic", "Showcase", in the order the inspector shows them.
    static const std::array<ZoomLook, 4>& presets();
    // The preset's name when this look equals one exactly (manual angles included).
    std::optional<std::string> presetName() const;

    static ZoomLook of(const ZoomRegion& region);
    // The region with this look; every other field and the id kept.
    ZoomRegion applyTo(const ZoomRegion& region) const;

    Json toJson() const;
    // A "tilt" or "movement" that is not an object reads as flat / none; throws
    // FormatException on wrongly typed values inside them.
    static ZoomLook fromJson(const Json& json);

    bool operator==(const ZoomLook& other) const = default;

private:
    Tilt3D tilt_;
    ZoomMovement movement_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::ZoomLook> {
    std::size_t operator()(const quorvane::ZoomLook& l) const noexcept;
};
