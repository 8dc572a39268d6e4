/*
 * Counts down by re-arming a one-second timer from each tick, keeping the start callback aside
 * until the last one. run(f, 3) publishes 3, then 2 and 1 a second apart, and calls f after three
 * seconds.
 */
#include "vantlo/state/countdown_controller.h"

namespace vantlo {

using std::chrono::milliseconds;

CountdownController::CountdownController(std::shared_ptr<UiClock> clock)
    : StateNotifier(CountdownState{}), clock_(clock ? std::move(clock) : UiClock::system()) {}

CountdownController::~CountdownController() = default;

void CountdownController::run(std::function<void()> onStart, int seconds) {
    if (state().active) {
        return;
    }
    if (seconds <= 0) {
        soon_ = clock_->makeTimer();
        soon_->start(milliseconds(0), std::move(onStart));
        return;
    }
    pending_ = std::move(onStart);
    setState(CountdownState{seconds, true});
    if (!timer_) {
        timer_ = clock_->makeTimer();
    }
    timer_->start(milliseconds(1000), [this] { tick(); });
}

void CountdownController::tick() {
    if (state().secondsLeft - 1 > 0) {
        setState(CountdownState{state().secondsLeft - 1, true});
        timer_->start(milliseconds(1000), [this] { tick(); });
        return;
    }
    setState(CountdownState{0, false});
    // The callback is moved out and pending_ cleared before the call, so it may call run() again
    // without its new callback being wiped.
    auto start = std::move(pending_);
    pending_ = nullptr;
    if (start) {
        start();
    }
}

void CountdownController::cancel() {
    if (timer_) {
        timer_->cancel();
    }
    pending_ = nullptr;
    if (state().active) {
        setState(CountdownState{0, false});
    }
}

// Unlike cancel(), this publishes no state.
void CountdownController::dispose() {
    if (timer_) {
        timer_->cancel();
    }
    pending_ = nullptr;
}

}  // namespace vantlo
