/*
 * Converts between speed and slider position through logarithms, so equal slider steps multiply
 * the speed by equal factors; position 0.5 gives about 2.45x.
 */
#include "quorvane_engine/editor/speed_scale.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvane {

double SpeedScale::lnRange() {
    static const double value = std::log(maxSpeed / minSpeed);
    return value;
}

double SpeedScale::speedFromPos(double pos) {
    const double p = std::clamp(pos, 0.0, 1.0);
    return minSpeed * std::pow(maxSpeed / minSpeed, p);
}

double SpeedScale::posFromSpeed(double speed) {
    return std::log(std::clamp(speed, minSpeed, maxSpeed) / minSpeed) / lnRange();
}

double SpeedScale::snap(double speed) {
    const double clamped = std::clamp(speed, minSpeed, maxSpeed);
    const double p = posFromSpeed(clamped);
    // Starting at the window width makes it the cutoff: 1.05 lies about 0.011 from stop 1.0 and
    // snaps, 1.2 lies about 0.04 away and stays.
    double best = snapWindow;
    std::optional<double> chosen;
    for (const double stop : stops) {
        const double d = std::abs(posFromSpeed(stop) - p);
        if (d <= best) {
            chosen = stop;
            best = d;
        }
    }
    return chosen.value_or(clamped);
}

}  // namespace quorvane
