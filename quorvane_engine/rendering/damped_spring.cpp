#include "quorvane_engine/rendering/damped_spring.h"

#include <cmath>

namespace quorvane {

DampedSpring::DampedSpring(const SpringDescription& spring, double start, double target, double velocity)
    : target_(target) {
    const double m = spring.mass;
    const double c = spring.damping;
    const double k = spring.stiffness;
    const double x0 = start - target;
    const double cmk = c * c - 4.0 * m * k;
    // A coefficient built from a ratio of exactly 1 (c = 2√(mk)) misses c² = 4mk by a
    // rounding error; the overdamped form would then divide by a near-zero root gap and
    // cancel huge terms, so such springs take the critical form they were meant to have.
    const double tolerance = 1e-9 * std::abs(4.0 * m * k);
    if (!(m > 0.0)) {
        // Without mass there is no motion to solve: the spring is at its target.
        kind_ = Kind::critical;
    } else if (std::abs(cmk) <= tolerance) {
        kind_ = Kind::critical;
        r1_ = -c / (2.0 * m);
        c1_ = x0;
        c2_ = velocity - r1_ * x0;
    } else if (cmk > 0.0) {
        kind_ = Kind::overdamped;
        r1_ = (-c - std::sqrt(cmk)) / (2.0 * m);
        r2_ = (-c + std::sqrt(cmk)) / (2.0 * m);
        c2_ = (velocity - r1_ * x0) / (r2_ - r1_);
        c1_ = x0 - c2_;
    } else {
        kind_ = Kind::underdamped;
        w_ = std::sqrt(-cmk) / (2.0 * m);
        r1_ = -c / (2.0 * m);
        c1_ = x0;
        c2_ = (velocity - r1_ * x0) / w_;
    }
}

double DampedSpring::position(double t) const {
    switch (kind_) {
    case Kind::critical:
        return target_ + (c1_ + c2_ * t) * std::exp(r1_ * t);
    case Kind::overdamped:
        return target_ + c1_ * std::exp(r1_ * t) + c2_ * std::exp(r2_ * t);
    case Kind::underdamped:
        return target_ + std::exp(r1_ * t) * (c1_ * std::cos(w_ * t) + c2_ * std::sin(w_ * t));
    }
    return target_;
}

double DampedSpring::velocity(double t) const {
    switch (kind_) {
    case Kind::critical: {
        const double e = std::exp(r1_ * t);
        return r1_ * (c1_ + c2_ * t) * e + c2_ * e;
    }
    case Kind::overdamped:
        return c1_ * r1_ * std::exp(r1_ * t) + c2_ * r2_ * std::exp(r2_ * t);
    case Kind::underdamped: {
        const double e = std::exp(r1_ * t);
        const double cs = std::cos(w_ * t);
        const double sn = std::sin(w_ * t);
        return e * (r1_ * (c1_ * cs + c2_ * sn) + w_ * (c2_ * cs - c1_ * sn));
    }
    }
    return 0.0;
}

}  // namespace quorvane
