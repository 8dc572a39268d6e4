#pragma once

#include <algorithm>
#include <cmath>

namespace vantlo {

// The interface's animation curves, on t in 0..1.
inline double easeOutQuint(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return 1 - std::pow(1 - t, 5);
}
inline double easeOutCubic(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return 1 - std::pow(1 - t, 3);
}
inline double easeInOut(double t) {
    // The toolkit's standard ease-in-out: cubic-bezier(0.42, 0, 0.58, 1).
    if (t <= 0 || t >= 1) {
        return t <= 0 ? 0.0 : 1.0;
    }
    double lo = 0, hi = 1, u = t;
    for (int i = 0; i < 40; ++i) {
        u = (lo + hi) / 2;
        const double x = 3 * (1 - u) * (1 - u) * u * 0.42 + 3 * (1 - u) * u * u * 0.58 + u * u * u;
        (x < t ? lo : hi) = u;
    }
    return 3 * (1 - u) * u * u + u * u * u;
}

// A value moving from one number to another over a fixed time on a curve.
struct Tween {
    double from = 0;
    double to = 0;
    double startMs = 0;
    double durationMs = 0;
    double (*curve)(double) = easeOutQuint;

    double at(double nowMs) const {
        if (durationMs <= 0 || nowMs >= startMs + durationMs) {
            return to;
        }
        return from + (to - from) * curve((nowMs - startMs) / durationMs);
    }
    bool running(double nowMs) const { return durationMs > 0 && nowMs < startMs + durationMs; }
    // Retargets from wherever it is now.
    void retarget(double target, double nowMs, double duration) {
        if (target == to) {
            return;
        }
        from = at(nowMs);
        to = target;
        startMs = nowMs;
        durationMs = duration;
    }
};

}  // namespace vantlo
