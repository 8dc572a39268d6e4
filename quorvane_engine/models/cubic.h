#pragma once

#include <cstddef>
#include <functional>

namespace quorvane {

// A cubic Bézier timing curve from (0, 0) to (1, 1) with the inner control points
// (x1, y1) and (x2, y2): maps animation progress to eased progress. y may leave 0..1
// (an overshooting curve); x1 and x2 are expected in 0..1 so that x grows with the
// parameter.
class Cubic {
public:
    constexpr Cubic(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}

    double x1() const { return x1_; }
    double y1() const { return y1_; }
    double x2() const { return x2_; }
    double y2() const { return y2_; }

    // Eased progress at t; t is clamped to 0..1, and the ends map to exactly 0 and 1.
    double transform(double t) const;

    constexpr bool operator==(const Cubic& other) const = default;

private:
    double x1_;
    double y1_;
    double x2_;
    double y2_;
};

// The named easing curves the renderer and the editor share.
namespace curves {
inline constexpr Cubic easeInOutQuad{0.455, 0.03, 0.515, 0.955};
inline constexpr Cubic easeInOut{0.42, 0.0, 0.58, 1.0};
inline constexpr Cubic easeOut{0.0, 0.0, 0.58, 1.0};
inline constexpr Cubic easeInCubic{0.55, 0.055, 0.675, 0.19};
inline constexpr Cubic easeOutCubic{0.215, 0.61, 0.355, 1.0};
inline constexpr Cubic easeInOutCubic{0.645, 0.045, 0.355, 1.0};
inline constexpr Cubic easeOutBack{0.175, 0.885, 0.32, 1.275};
}  // namespace curves

}  // namespace quorvane

template <>
struct std::hash<quorvane::Cubic> {
    std::size_t operator()(const quorvane::Cubic& c) const noexcept;
};
