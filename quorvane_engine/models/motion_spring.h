#pragma once

#include <cstddef>
#include <functional>

#include "quorvane_engine/models/spring_description.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The cursor's per-axis position spring. Only the four presets below exist; a stiffness
// that is not positive (the `none` preset) means no spring runs at all.
class MotionSpring {
public:
    static constexpr MotionSpring smooth() { return {180.0, 0.85}; }
    static constexpr MotionSpring medium() { return {380.0, 1.0}; }
    static constexpr MotionSpring rapid() { return {1400.0, 1.0}; }
    static constexpr MotionSpring none() { return {-1.0, -1.0}; }

    double stiffness() const { return stiffness_; }
    // A damping ratio: 1.0 is critical damping.
    double damping() const { return damping_; }
    double mass() const { return mass_; }

    bool runsSpring() const { return stiffness_ > 0.0; }

    // Mass 1.0, the stiffness, and the coefficient damping × 2 × √stiffness. Only
    // meaningful when runsSpring().
    SpringDescription toDescription() const;

    // Written for diagnostics and look exports; never read back.
    Json toJson() const;

    bool operator==(const MotionSpring& other) const = default;

private:
    constexpr MotionSpring(double stiffness, double damping) : stiffness_(stiffness), damping_(damping) {}

    double stiffness_;
    double damping_;
    double mass_ = 1.0;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::MotionSpring> {
    std::size_t operator()(const quorvane::MotionSpring& s) const noexcept;
};
