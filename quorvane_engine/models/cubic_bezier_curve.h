#pragma once

#include <cstddef>
#include <functional>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// A ramp curve given by the inner control points of a cubic Bézier timing function
// from (0, 0) to (1, 1). The values are kept as given (the curve editor may overshoot).
class CubicBezierCurve {
public:
    CubicBezierCurve(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}

    double x1() const { return x1_; }
    double y1() const { return y1_; }
    double x2() const { return x2_; }
    double y2() const { return y2_; }

    // The easing curve with the same four control values.
    Cubic toCurve() const { return Cubic(x1_, y1_, x2_, y2_); }

    // {"type": "bezier", "x1", "y1", "x2", "y2"}; read by AnimationCurve::fromJson.
    Json toJson() const;

    bool operator==(const CubicBezierCurve& other) const = default;

private:
    double x1_;
    double y1_;
    double x2_;
    double y2_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CubicBezierCurve> {
    std::size_t operator()(const quorvane::CubicBezierCurve& c) const noexcept {
        return std::hash<quorvane::Cubic>{}(c.toCurve());
    }
};
