#pragma once

#include <cstddef>
#include <functional>
#include <variant>

#include "quorvane_engine/models/cubic_bezier_curve.h"
#include "quorvane_engine/models/preset_curve.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// A ramp curve: exactly one of its two kinds, a preset curve or a cubic Bézier curve.
class AnimationCurve {
public:
    using Kind = std::variant<PresetCurve, CubicBezierCurve>;

    AnimationCurve(PresetCurve curve) : kind_(std::move(curve)) {}          // NOLINT: a kind is a curve
    AnimationCurve(CubicBezierCurve curve) : kind_(std::move(curve)) {}     // NOLINT: a kind is a curve

    const Kind& kind() const { return kind_; }
    bool isBezier() const { return std::holds_alternative<CubicBezierCurve>(kind_); }
    bool isPreset() const { return std::holds_alternative<PresetCurve>(kind_); }
    // Null when the curve is of the other kind.
    const CubicBezierCurve* bezier() const { return std::get_if<CubicBezierCurve>(&kind_); }
    const PresetCurve* preset() const { return std::get_if<PresetCurve>(&kind_); }

    Json toJson() const;
    // Reads "type": "preset" or "bezier". Throws FormatException "Unknown AnimationCurve
    // type: <type>" (null when absent) for another type, and on a value of the wrong type.
    static AnimationCurve fromJson(const Json& json);

    bool operator==(const AnimationCurve& other) const = default;

private:
    Kind kind_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::AnimationCurve> {
    std::size_t operator()(const quorvane::AnimationCurve& c) const noexcept {
        return std::hash<quorvane::AnimationCurve::Kind>{}(c.kind());
    }
};
