#include "quorvane_engine/models/cubic.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// One coordinate of the Bézier at parameter m, its end points being 0 and 1.
double bezier(double a, double b, double m) {
    const double n = 1.0 - m;
    return 3.0 * a * n * n * m + 3.0 * b * n * m * m + m * m * m;
}

double bezierSlope(double a, double b, double m) {
    const double n = 1.0 - m;
    return 3.0 * a * n * n + 6.0 * (b - a) * n * m + 3.0 * (1.0 - b) * m * m;
}

}  // namespace

double Cubic::transform(double t) const {
    if (!(t > 0.0)) {
        return 0.0;
    }
    if (t >= 1.0) {
        return 1.0;
    }
    // Find the parameter whose x is t: Newton steps from t, and bisection (x grows with
    // the parameter on 0..1) where Newton would leave the bracket or stall.
    constexpr double tolerance = 1e-10;
    double lo = 0.0;
    double hi = 1.0;
    double m = t;
    for (int i = 0; i < 64; ++i) {
        const double x = bezier(x1_, x2_, m) - t;
        if (std::abs(x) < tolerance) {
            break;
        }
        if (x < 0.0) {
            lo = m;
        } else {
            hi = m;
        }
        const double slope = bezierSlope(x1_, x2_, m);
        double next = slope > 1e-12 ? m - x / slope : lo - 1.0;
        if (!(next > lo && next < hi)) {
            next = 0.5 * (lo + hi);
        }
        m = next;
    }
    return bezier(y1_, y2_, m);
}

}  // namespace quorvane

std::size_t std::hash<quorvane::Cubic>::operator()(const quorvane::Cubic& c) const noexcept {
    return quorvane::hashValues(c.x1(), c.y1(), c.x2(), c.y2());
}
