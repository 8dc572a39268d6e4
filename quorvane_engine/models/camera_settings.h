#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "quorvane_engine/models/camera_shape.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The camera overlay's look for the whole project. The ranges are enforced by the
// reader only; copies store what they are given.
class CameraSettings {
public:
    struct Options {
        bool enabled = true;
        CameraShape shape = CameraShape::circle;
        double roundness = 1.0;
        bool mirror = true;
        double borderWidth = 0.0;
        std::uint32_t borderColor = 0xFFFFFFFF;
        bool shadow = true;
        double opacity = 1.0;
    };

    struct Changes {
        std::optional<bool> enabled;
        std::optional<CameraShape> shape;
        std::optional<double> roundness;
        std::optional<bool> mirror;
        std::optional<double> borderWidth;
        std::optional<std::uint32_t> borderColor;
        std::optional<bool> shadow;
        std::optional<double> opacity;
    };

    CameraSettings() = default;
    explicit CameraSettings(const Options& options) : o_(options) {}

    bool enabled() const { return o_.enabled; }
    CameraShape shape() const { return o_.shape; }
    // Corner radius of the non-circle shapes, a fraction of half the shortest side.
    double roundness() const { return o_.roundness; }
    bool mirror() const { return o_.mirror; }
    double borderWidth() const { return o_.borderWidth; }
    std::uint32_t borderColor() const { return o_.borderColor; }
    bool shadow() const { return o_.shadow; }
    double opacity() const { return o_.opacity; }

    CameraSettings copyWith(const Changes& changes) const;

    Json toJson() const;
    // Clamps roundness and opacity to 0..1 and borderWidth to 0..64; throws
    // FormatException when a boolean or the colour has the wrong type.
    static CameraSettings fromJson(const Json& json);

    bool operator==(const CameraSettings& other) const;

private:
    Options o_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CameraSettings> {
    std::size_t operator()(const quorvane::CameraSettings& s) const noexcept;
};
