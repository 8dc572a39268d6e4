/*
 * Gives code that uses timers a time under the test's control. A timer registers with the clock
 * when made and leaves the list when destroyed; advance() runs those that fall due. Each timer
 * shares ownership of the clock, while the clock keeps plain pointers back. The clock itself must
 * be owned by a shared_ptr, or makeTimer() throws.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "vantlo/state/ui_clock.h"

namespace vantlo::testing {

// A clock that moves only when told: timers fire, in order, as advance() passes them.
class FakeUiClock final : public UiClock, public std::enable_shared_from_this<FakeUiClock> {
public:
    TimePoint now() const override { return now_; }

    std::unique_ptr<quorvane::OneShotTimer> makeTimer() override {
        return std::make_unique<Timer>(shared_from_this());
    }

    void advance(std::chrono::milliseconds by) {
        const TimePoint end = now_ + by;
        // Searches afresh after each callback, which may start, cancel, create or destroy timers.
        // A 100 ms timer that restarts itself fires at 100 and 200 within advance(250), and the
        // clock ends at 250.
        for (;;) {
            Timer* next = nullptr;
            for (Timer* t : timers_) {
                // The strict comparison lets the timer created first win when two are due
                // together.
                if (t->active_ && t->due_ <= end && (next == nullptr || t->due_ < next->due_)) {
                    next = t;
                }
            }
            if (next == nullptr) {
                break;
            }
            now_ = next->due_;
            // Cleared before the callback runs, so a restart from inside it stays active.
            next->active_ = false;
            // Handed over first: the callback may restart or destroy its timer.
            auto callback = std::move(next->callback_);
            callback();
        }
        now_ = end;
    }

    std::size_t activeTimers() const {
        return std::size_t(std::ranges::count_if(timers_, [](const Timer* t) { return t->active_; }));
    }

private:
    class Timer final : public quorvane::OneShotTimer {
    public:
        explicit Timer(std::shared_ptr<FakeUiClock> clock) : clock_(std::move(clock)) { clock_->timers_.push_back(this); }
        ~Timer() override { std::erase(clock_->timers_, this); }
        void start(std::chrono::milliseconds delay, std::function<void()> onExpiry) override {
            // Counted from the clock's current time; a restart replaces both the deadline and the
            // callback.
            due_ = clock_->now_ + delay;
            callback_ = std::move(onExpiry);
            active_ = true;
        }
        void cancel() override {
            active_ = false;
            callback_ = nullptr;
        }
        bool isActive() const override { return active_; }

        std::shared_ptr<FakeUiClock> clock_;
        TimePoint due_{};
        std::function<void()> callback_;
        bool active_ = false;
    };

    TimePoint now_{std::chrono::hours(1)};
    std::vector<Timer*> timers_;
};

}  // namespace vantlo::testing
