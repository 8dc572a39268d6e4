#pragma once

#include <array>

namespace quorvane {

// The logarithmic scale of the slice speed slider: position 0..1 maps to 0.25x..24x.
class SpeedScale {
public:
    SpeedScale() = delete;

    static constexpr double minSpeed = 0.25;
    static constexpr double maxSpeed = 24.0;
    static constexpr std::array<double, 9> stops{0.25, 0.5, 1.0, 1.5, 2.0, 4.0, 8.0, 16.0, 24.0};
    // How near (in slider position) a speed must be to a stop to land on it.
    static constexpr double snapWindow = 0.02;

    static double speedFromPos(double pos);
    static double posFromSpeed(double speed);
    // The nearest stop within snapWindow (a later stop wins a tie), else the clamped speed.
    static double snap(double speed);

private:
    static double lnRange();  // ln 96, computed once
};

}  // namespace quorvane
