#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvane {

// Every time inside the project model and the renderer is a count of microseconds.
using Duration = std::chrono::microseconds;

constexpr Duration micros(std::int64_t us) { return Duration(us); }
constexpr Duration millis(std::int64_t ms) { return Duration(ms * 1000); }
constexpr Duration seconds(std::int64_t s) { return Duration(s * 1'000'000); }

// Rounds to the nearest integer, halves away from zero (std::llround's rule), saturating
// at the int64 range; NaN gives 0.
inline std::int64_t roundHalfAwayFromZero(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double r = std::round(value);
    if (r >= 9.2233720368547748e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (r <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(r);
}

inline Duration roundMicros(double us) { return Duration(roundHalfAwayFromZero(us)); }

inline double toSeconds(Duration d) { return static_cast<double>(d.count()) / 1e6; }
inline double toMillis(Duration d) { return static_cast<double>(d.count()) / 1e3; }
inline Duration fromSeconds(double s) { return roundMicros(s * 1e6); }

}  // namespace quorvane
