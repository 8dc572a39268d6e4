#pragma once

#include <chrono>
#include <functional>

#include <QTimer>

namespace quorvane {

// A restartable one-shot timer, so that code which waits for quiet can be driven by a
// test clock instead of the wall clock.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // Starts (or restarts) the timer; `onExpiry` runs once, on the owner's event loop.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> onExpiry) = 0;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// The timer of the running application: a single-shot QTimer on the current thread's
// event loop.
class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer();
    void start(std::chrono::milliseconds delay, std::function<void()> onExpiry) override;
    void cancel() override;
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> onExpiry_;
};

}  // namespace quorvane
