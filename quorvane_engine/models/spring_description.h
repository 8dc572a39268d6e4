#pragma once

namespace quorvane {

// A physical damped spring: m·x″ + c·x′ + k·(x − target) = 0, with c the damping
// coefficient (not a ratio).
struct SpringDescription {
    double mass = 1.0;
    double stiffness = 0.0;
    double damping = 0.0;

    bool operator==(const SpringDescription& other) const = default;
};

}  // namespace quorvane
