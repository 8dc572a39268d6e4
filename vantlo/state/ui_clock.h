#pragma once

#include <chrono>
#include <memory>

#include "quorvane_engine/state/one_shot_timer.h"

namespace vantlo {

// Time and timers for the interface's own timing (alert lifetimes, animations), so that
// tests can drive it instead of the wall clock.
class UiClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~UiClock() = default;
    virtual TimePoint now() const = 0;
    virtual std::unique_ptr<quorvane::OneShotTimer> makeTimer() = 0;

    // The running program's clock: the steady clock and event-loop timers.
    static std::shared_ptr<UiClock> system();
};

}  // namespace vantlo
