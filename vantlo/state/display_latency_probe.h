#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QTimer>

#include <qcoro/qcorotask.h>

#include "vantlo/state/listener_list.h"

namespace toolkit {
class BinaryMessenger;
}

namespace vantlo {

// An exponential average of latency samples.
class DisplayLatencySmoother {
public:
    static constexpr double factor = 0.3;

    // No sample is ignored; a negative one counts as 0.
    void add(std::optional<double> sampleMicros);
    std::chrono::microseconds value() const;

private:
    std::optional<double> value_;
};

// Asks the host every 125 ms how far the player's shown frame lags behind its clock.
class DisplayLatencyProbe {
public:
    static constexpr const char* kChannel = "quorvane/video_sync";
    static constexpr std::chrono::milliseconds interval{125};

    // Without a messenger every poll gives no sample.
    DisplayLatencyProbe(toolkit::BinaryMessenger* messenger, std::int64_t playerId);
    ~DisplayLatencyProbe();

    void start();
    // One question; its answer (when an integer) reaches the smoother when it arrives.
    QCoro::Task<void> pollOnce();
    void dispose();

    std::chrono::microseconds latency() const { return latency_; }
    bool running() const { return timer_ && timer_->isActive(); }
    std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
    void removeListener(std::uint64_t id) { listeners_.remove(id); }

private:
    void take(std::optional<double> sample);

    toolkit::BinaryMessenger* messenger_;
    std::int64_t playerId_;
    DisplayLatencySmoother smoother_;
    std::chrono::microseconds latency_{0};
    std::unique_ptr<QTimer> timer_;
    ListenerList listeners_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
