/*
 * Polls the host on a repeating timer and turns its answers into a smoothed latency for listeners.
 * Each tick starts pollOnce, whose sample goes through take into the smoother; latency_ and the
 * listeners change only when the rounded value does. alive_ is shared with polls still waiting for
 * an answer, so one that resumes after destruction touches no member.
 */
#include "vantlo/state/display_latency_probe.h"

#include <cmath>

#include "toolkit/encodable_value.h"
#include "toolkit/method_channel.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

void DisplayLatencySmoother::add(std::optional<double> sampleMicros) {
    if (!sampleMicros || !std::isfinite(*sampleMicros)) return;
    const double sample = std::max(0.0, *sampleMicros);
    // The first sample is taken whole; later ones are blended in. After 1000, a sample of 2000
    // gives 0.3 * 2000 + 0.7 * 1000 = 1300.
    value_ = value_ ? factor * sample + (1.0 - factor) * *value_ : sample;
}

std::chrono::microseconds DisplayLatencySmoother::value() const {
    return std::chrono::microseconds(value_ ? static_cast<std::int64_t>(std::llround(*value_)) : 0);
}

DisplayLatencyProbe::DisplayLatencyProbe(toolkit::BinaryMessenger* messenger, std::int64_t playerId)
    : messenger_(messenger), playerId_(playerId) {}

DisplayLatencyProbe::~DisplayLatencyProbe() {
    *alive_ = false;
    dispose();
}

void DisplayLatencyProbe::start() {
    if (timer_ && timer_->isActive()) return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(interval);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { startUnawaited(pollOnce(), loggingErrorSink()); });
    timer_->start();
}

QCoro::Task<void> DisplayLatencyProbe::pollOnce() {
    // The coroutine holds its own reference, because the probe may be gone when the answer
    // arrives.
    const std::shared_ptr<bool> alive = alive_;
    std::optional<double> sample;
    try {
        if (messenger_) {
            toolkit::MethodChannel channel(kChannel, *messenger_);
            toolkit::EncodableMap arguments{{toolkit::EncodableValue("playerId"), toolkit::EncodableValue(playerId_)}};
            const toolkit::EncodableValue answer =
                co_await channel.invokeMethod("getDisplayLatencyMicros", toolkit::EncodableValue(std::move(arguments)));
            // Only an integer is an answer; a real number, text or nothing is no sample.
            if (answer.isInteger()) {
                sample = static_cast<double>(answer.integerValue());
            }
        }
    } catch (...) {
        sample.reset();
    }
    if (*alive) take(sample);
}

void DisplayLatencyProbe::take(std::optional<double> sample) {
    smoother_.add(sample);
    const auto next = smoother_.value();
    // Compared in whole microseconds: a move from 1000.2 to 1000.4 notifies nobody.
    if (next == latency_) return;
    latency_ = next;
    listeners_.notify();
}

void DisplayLatencyProbe::dispose() {
    timer_.reset();
    listeners_.clear();
}

}  // namespace vantlo
