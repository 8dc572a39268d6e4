#pragma once

#include "quorvane_engine/models/spring_description.h"

namespace quorvane {

// The closed-form motion of the spring m·x″ + c·x′ + k·(x − target) = 0 (mass m,
// stiffness k, damping coefficient c, not a ratio; MotionSpring and ClickSpring give one
// through toDescription) released at time 0 from a start position and velocity towards a
// fixed target. Times are in seconds; positions and
// velocities in the caller's units. Cheap to build: callers make one per step and read it.
class DampedSpring {
public:
    enum class Kind { critical, overdamped, underdamped };

    DampedSpring(const SpringDescription& spring, double start, double target, double velocity);

    double position(double t) const;
    double velocity(double t) const;

    Kind kind() const { return kind_; }
    double target() const { return target_; }

private:
    Kind kind_;
    double target_;
    // Roots r1, r2 (overdamped), r (critical, underdamped) and w (underdamped), with the
    // two constants of the solution for the start offset.
    double r1_ = 0.0;
    double r2_ = 0.0;
    double w_ = 0.0;
    double c1_ = 0.0;
    double c2_ = 0.0;
};

}  // namespace quorvane
