/*
 * The model behind the alert pile: immutable entries, a notifier that carries the current list,
 * and a controller that owns the timers. Callers raise alerts through the static helpers; a view
 * listens to the notifier and calls back to dismiss, pause or resume. Entries are copied freely,
 * and their key ties every copy to the same timer. The list and the timer maps change together, so
 * they should be changed through the controller.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "toolkit/state_notifier.h"
#include "vantlo/state/ui_clock.h"

namespace vantlo {

class OverlayLayer;

enum class AlertType { success, error, warning, info };

std::chrono::milliseconds alertDuration(AlertType type);
uint32_t alertColour(AlertType type);

struct AppAlertAction {
    QString label;
    std::function<void()> callback;
};

// One visible alert; its key is its identity for dismissal and timers.
class AlertEntry {
public:
    AlertEntry(AlertType type, QString message, std::optional<AppAlertAction> action = std::nullopt);

    AlertType type() const { return type_; }
    const QString& message() const { return message_; }
    std::chrono::milliseconds duration() const { return duration_; }
    const std::optional<AppAlertAction>& action() const { return action_; }
    std::uint64_t key() const { return key_; }

    // Compares keys alone: copies of one alert are equal, while two alerts with the same text are
    // not.
    bool operator==(const AlertEntry& other) const { return key_ == other.key_; }

private:
    AlertType type_;
    QString message_;
    std::chrono::milliseconds duration_;
    std::optional<AppAlertAction> action_;
    std::uint64_t key_;
};

using AlertList = std::vector<AlertEntry>;

// The visible alerts, oldest first; every change publishes a fresh list.
class AlertEntriesNotifier : public toolkit::StateNotifier<AlertList> {
public:
    AlertEntriesNotifier() : toolkit::StateNotifier<AlertList>(AlertList{}) {}
    void publish(AlertList list) { setState(std::move(list)); }
};

// Keeps at most three alerts and their timers; one per process.
class AppAlertsController {
public:
    static constexpr std::size_t kMaxVisible = 3;

    explicit AppAlertsController(std::shared_ptr<UiClock> clock = UiClock::system());
    static AppAlertsController& instance();

    AlertEntriesNotifier& entries() { return entries_; }
    const AlertList& list() const { return entries_.state(); }
    UiClock& clock() const { return *clock_; }
    // Best called while no timer runs, as a pause subtracts a start time taken from the clock in
    // use when the timer began.
    void setClock(std::shared_ptr<UiClock> clock) { clock_ = std::move(clock); }

    void pushEntry(AlertEntry entry);
    void dismiss(const AlertEntry& entry);
    void pauseTimer(const AlertEntry& entry);
    void resumeTimer(const AlertEntry& entry);
    // Clears every alert and timer, then shows the stack made by `builder` above all
    // that the overlay holds.
    void attach(OverlayLayer& overlay, const std::function<QWidget*()>& builder);

    // False for a paused alert as well as for an unknown one; remaining() tells them apart.
    bool timerRunning(std::uint64_t key) const { return timers_.contains(key); }
    std::optional<std::chrono::milliseconds> remaining(std::uint64_t key) const;

private:
    void startTimer(std::uint64_t key, std::chrono::milliseconds duration);
    void cancelTimer(std::uint64_t key);

    std::shared_ptr<UiClock> clock_;
    AlertEntriesNotifier entries_;
    // Holds a key just while its timer is running; pausing takes it out.
    std::map<std::uint64_t, std::unique_ptr<quorvane::OneShotTimer>> timers_;
    // Survives a pause, which is what lets resumeTimer carry on; erased when the alert goes.
    std::map<std::uint64_t, std::chrono::milliseconds> remaining_;
    // Start of the current run, not of the alert: each resume writes it anew.
    std::map<std::uint64_t, UiClock::TimePoint> started_;
    OverlayLayer* overlay_ = nullptr;
    QPointer<QWidget> overlayEntry_;
};

// Raising alerts from anywhere, without a view.
struct AppAlerts {
    static void info(const QString& message);
    static void warning(const QString& message);
    static void error(const QString& message);
    static void success(const QString& message, std::optional<AppAlertAction> action = std::nullopt);
    static void attach(OverlayLayer& overlay, const std::function<QWidget*()>& builder);
};

}  // namespace vantlo
