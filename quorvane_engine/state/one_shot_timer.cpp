/*
 * Pairs a single-shot QTimer with one stored callback: starting replaces both delay and callback,
 * and cancelling drops them.
 */
#include "quorvane_engine/state/one_shot_timer.h"

namespace quorvane {

QtOneShotTimer::QtOneShotTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // The callback may restart the timer; take it first.
        auto callback = std::move(onExpiry_);
        // Moving from a std::function leaves its content unspecified, so it is emptied explicitly.
        onExpiry_ = nullptr;
        if (callback) callback();
    });
}

void QtOneShotTimer::start(std::chrono::milliseconds delay, std::function<void()> onExpiry) {
    onExpiry_ = std::move(onExpiry);
    timer_.start(delay);
}

void QtOneShotTimer::cancel() {
    timer_.stop();
    onExpiry_ = nullptr;
}

}  // namespace quorvane
