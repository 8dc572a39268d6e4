#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace vantlo {

// Where the camera movie should be for a position of the main movie.
struct CameraPlaybackSync {
    using Duration = std::chrono::microseconds;
    static constexpr Duration seekTolerance{60'000};

    // The main position minus the camera's start offset, kept inside the camera movie.
    static Duration desiredCameraPosition(Duration cameraDuration, Duration mainPosition, std::int64_t offsetMicros) {
        const Duration desired = mainPosition - Duration(offsetMicros);
        return std::clamp(desired, Duration(0), std::max(cameraDuration, Duration(0)));
    }
    // Re-seek only past 60 ms of drift.
    static bool shouldSeek(Duration a, Duration b) { return std::llabs((a - b).count()) > seekTolerance.count(); }
};

}  // namespace vantlo
