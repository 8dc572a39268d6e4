/*
 * Checks the closed-form spring against a numerical integration of the same equation of motion,
 * for critical, underdamped and overdamped springs. ratio() turns a damping ratio into the damping
 * coefficient, and integrate() gives the position and velocity to compare with. Separate tests
 * cover the critical formula written out by hand and a spring without mass.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/rendering/damped_spring.h"

using namespace quorvane;

namespace {

// Critical damping is 2·√(m·k), so zeta 1 is critical. For m = 1, k = 100 and zeta 1.6 the
// coefficient is 1.6 · 2 · 10 = 32, which is overdamped.
SpringDescription ratio(double m, double k, double zeta) { return {m, k, zeta * 2.0 * std::sqrt(m * k)}; }

// Integrates m·x″ + c·x′ + k·(x − target) = 0 with small RK4 steps: an independent
// reference for the closed form.
std::pair<double, double> integrate(const SpringDescription& s, double x, double v, double target, double t) {
    const int steps = 20000;
    const double h = t / steps;
    // The equation solved for x″; it divides by the mass, so integrate() cannot be used for a
    // massless spring.
    auto acc = [&](double px, double pv) { return (-s.damping * pv - s.stiffness * (px - target)) / s.mass; };
    for (int i = 0; i < steps; ++i) {
        const double k1x = v, k1v = acc(x, v);
        const double k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
        const double k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
        const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
        // The k values are already fixed, so updating x before v does not disturb the step.
        x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return {x, v};
}

}  // namespace

TEST(DampedSpring, MatchesIntegratedMotionForEveryKind) {
    struct Case {
        SpringDescription spring;
        DampedSpring::Kind kind;
    };
    const Case cases[] = {
        {ratio(1.0, 380.0, 1.0), DampedSpring::Kind::critical},
        {ratio(1.0, 1400.0, 1.0), DampedSpring::Kind::critical},
        {ratio(1.0, 180.0, 0.85), DampedSpring::Kind::underdamped},
        {ratio(2.0, 400.0, 0.5), DampedSpring::Kind::underdamped},
        {ratio(1.0, 100.0, 1.6), DampedSpring::Kind::overdamped},
    };
    for (const auto& c : cases) {
        for (const double t : {0.004, 0.016, 0.05, 0.2}) {
            // The constructor takes start, target, velocity, while integrate() takes start,
            // velocity, target.
            const DampedSpring spring(c.spring, 10.0, 250.0, -300.0);
            EXPECT_EQ(spring.kind(), c.kind);
            const auto [x, v] = integrate(c.spring, 10.0, -300.0, 250.0, t);
            EXPECT_NEAR(spring.position(t), x, 1e-6) << c.spring.stiffness << " t=" << t;
            EXPECT_NEAR(spring.velocity(t), v, 1e-5) << c.spring.stiffness << " t=" << t;
        }
    }
}

TEST(DampedSpring, CriticalClosedFormAndStartValues) {
    // x(t) = target + (x0 + (v0 + ω·x0)·t)·e^(−ωt) with ω = √k.
    const double k = 380.0;
    const double w = std::sqrt(k);
    const DampedSpring spring(ratio(1.0, k, 1.0), 0.0, 100.0, 50.0);
    EXPECT_DOUBLE_EQ(spring.position(0.0), 0.0);
    EXPECT_DOUBLE_EQ(spring.velocity(0.0), 50.0);
    for (const double t : {0.01, 0.033, 0.1}) {
        // The formula works on the offset from the target: 0 − 100.
        const double x0 = -100.0;
        EXPECT_NEAR(spring.position(t), 100.0 + (x0 + (50.0 + w * x0) * t) * std::exp(-w * t), 1e-9);
    }
    EXPECT_NEAR(spring.position(5.0), 100.0, 1e-9);
}

TEST(DampedSpring, MasslessSpringRestsAtTarget) {
    // Start 3 and velocity 1 are ignored: the spring reports its target and no motion.
    const DampedSpring spring(SpringDescription{0.0, 100.0, 5.0}, 3.0, 7.0, 1.0);
    EXPECT_EQ(spring.position(0.1), 7.0);
    EXPECT_EQ(spring.velocity(0.1), 0.0);
}
