/*
 * Holds the list of visible alerts and closes each one when its time runs out. Pushing an alert
 * publishes a new list and starts a one-shot timer under the alert's key; the timer's callback
 * looks the key up again and dismisses the alert. Pausing turns the running timer into a stored
 * remainder, and resuming starts a new timer from it. The static helpers all go through the single
 * process-wide controller.
 */
#include "vantlo/ui/app_alerts.h"

#include <atomic>

#include "vantlo/ui/root_navigator.h"

namespace vantlo {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

milliseconds alertDuration(AlertType type) {
    return type == AlertType::error || type == AlertType::warning ? milliseconds(6000) : milliseconds(4000);
}

uint32_t alertColour(AlertType type) {
    switch (type) {
        case AlertType::success:
            return 0xFF34C759;
        case AlertType::error:
            return 0xFFFF453A;
        case AlertType::warning:
            return 0xFFFF9F0A;
        case AlertType::info:
            return 0xFF0A84FF;
    }
    return 0xFF0A84FF;
}

namespace {
// Counts up from 1, so 0 is never a key and a repeated message still gets a key of its own.
std::uint64_t nextKey() {
    static std::uint64_t key = 0;
    return ++key;
}
}  // namespace

AlertEntry::AlertEntry(AlertType type, QString message, std::optional<AppAlertAction> action)
    : type_(type),
      message_(std::move(message)),
      duration_(alertDuration(type)),
      action_(std::move(action)),
      key_(nextKey()) {}

AppAlertsController::AppAlertsController(std::shared_ptr<UiClock> clock) : clock_(std::move(clock)) {}

AppAlertsController& AppAlertsController::instance() {
    static AppAlertsController controller;
    return controller;
}

void AppAlertsController::pushEntry(AlertEntry entry) {
    AlertList next = list();
    next.push_back(entry);
    // A fourth alert drops the oldest at the front of the copy, together with its timer state.
    // Both changes go out in one publish, so listeners don't see a list of four.
    if (next.size() > kMaxVisible) {
        const std::uint64_t oldest = next.front().key();
        next.erase(next.begin());
        cancelTimer(oldest);
        remaining_.erase(oldest);
        started_.erase(oldest);
    }
    entries_.publish(std::move(next));
    if (entry.duration() > milliseconds(0)) {
        startTimer(entry.key(), entry.duration());
    }
}

void AppAlertsController::startTimer(std::uint64_t key, milliseconds duration) {
    // The full time left and the moment it began are kept together: pauseTimer needs both to work
    // out the remainder.
    remaining_[key] = duration;
    started_[key] = clock_->now();
    auto timer = clock_->makeTimer();
    timer->start(duration, [this, key] {
        // Out of the map before dismissing, which would cancel it; it dies when this
        // callback returns (timers hand their callback over before they call it).
        std::unique_ptr<quorvane::OneShotTimer> fired;
        if (const auto it = timers_.find(key); it != timers_.end()) {
            fired = std::move(it->second);
            timers_.erase(it);
        }
        // The callback holds just the key, so the alert is searched for afresh; if it is no longer
        // listed, nothing happens.
        for (const AlertEntry& e : list()) {
            if (e.key() == key) {
                const AlertEntry entry = e;  // the list it sits in is replaced
                dismiss(entry);
                return;
            }
        }
    });
    timers_[key] = std::move(timer);
}

void AppAlertsController::cancelTimer(std::uint64_t key) {
    const auto it = timers_.find(key);
    if (it != timers_.end()) {
        it->second->cancel();
        timers_.erase(it);
    }
}

void AppAlertsController::dismiss(const AlertEntry& entry) {
    const std::uint64_t key = entry.key();
    cancelTimer(key);
    remaining_.erase(key);
    started_.erase(key);
    AlertList next;
    for (const AlertEntry& e : list()) {
        if (e.key() != key) {
            next.push_back(e);
        }
    }
    // An alert that has already gone leaves the size unchanged, and listeners are not told of a
    // change that didn't happen.
    if (next.size() != list().size()) {
        entries_.publish(std::move(next));
    }
}

void AppAlertsController::pauseTimer(const AlertEntry& entry) {
    const std::uint64_t key = entry.key();
    if (!timers_.contains(key)) {
        return;
    }
    cancelTimer(key);
    const auto started = started_.find(key);
    if (started == started_.end()) {
        return;
    }
    const auto elapsed = duration_cast<milliseconds>(clock_->now() - started->second);
    started_.erase(started);
    const auto stored = remaining_.find(key);
    // A 4000 ms alert paused after 1500 ms stores 2500. Resuming restarts from 2500, so a second
    // pause 1000 ms later stores 1500: time spent paused is not counted.
    milliseconds left = (stored != remaining_.end() ? stored->second : entry.duration()) - elapsed;
    // A paused alert at the very end of its time still closes once resumed.
    if (left <= milliseconds(0)) {
        left = milliseconds(1);
    }
    remaining_[key] = left;
}

void AppAlertsController::resumeTimer(const AlertEntry& entry) {
    const std::uint64_t key = entry.key();
    if (timers_.contains(key)) {
        return;
    }
    const auto stored = remaining_.find(key);
    // Dismissing erases the remainder, so resuming a dismissed alert cannot start a timer for it.
    if (stored == remaining_.end()) {
        return;
    }
    startTimer(key, stored->second);
}

// The value is written at start and at pause and does not count down in between: a 4000 ms timer
// that has run for a second still reports 4000.
std::optional<milliseconds> AppAlertsController::remaining(std::uint64_t key) const {
    const auto it = remaining_.find(key);
    return it == remaining_.end() ? std::nullopt : std::optional(it->second);
}

void AppAlertsController::attach(OverlayLayer& overlay, const std::function<QWidget*()>& builder) {
    // The tracked widget reads as null once destroyed, so a stack that is already gone is not
    // removed a second time.
    if (overlayEntry_ && overlay_ != nullptr) {
        overlay_->remove(overlayEntry_);
    }
    for (auto& [key, timer] : timers_) {
        timer->cancel();
    }
    timers_.clear();
    remaining_.clear();
    started_.clear();
    // Published before the builder runs, so the new stack is built against an empty list.
    entries_.publish(AlertList{});
    overlay_ = &overlay;
    QWidget* entry = builder();
    overlayEntry_ = entry;
    overlay.insert(entry, {});
}

void AppAlerts::info(const QString& message) { AppAlertsController::instance().pushEntry({AlertType::info, message}); }

void AppAlerts::warning(const QString& message) {
    AppAlertsController::instance().pushEntry({AlertType::warning, message});
}

void AppAlerts::error(const QString& message) {
    AppAlertsController::instance().pushEntry({AlertType::error, message});
}

void AppAlerts::success(const QString& message, std::optional<AppAlertAction> action) {
    AppAlertsController::instance().pushEntry({AlertType::success, message, std::move(action)});
}

void AppAlerts::attach(OverlayLayer& overlay, const std::function<QWidget*()>& builder) {
    AppAlertsController::instance().attach(overlay, builder);
}

}  // namespace vantlo
