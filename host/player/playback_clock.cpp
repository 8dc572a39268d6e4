/*
 * Computes item time from an anchor pair, one item time and the host time it belongs to, plus a
 * rate. Each setter moves the anchor to the present under the mutex, so later readings are
 * measured from there.
 */
#include "host/player/playback_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace host {

TimeSource steadyTimeSource() {
    return [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

PlaybackClock::PlaybackClock(TimeSource source) : source_(source ? std::move(source) : steadyTimeSource()) {
    anchorHost_ = source_();
}

std::int64_t PlaybackClock::atLocked(std::int64_t hostMicros) const {
    // With the anchor at item time 2,000,000, 500,000 host microseconds at rate 1.5 give
    // 2,750,000. The result is held between 0 and the limit, and a negative limit counts as 0.
    const double advanced = static_cast<double>(hostMicros - anchorHost_) * rate_;
    const std::int64_t t = anchorItem_ + static_cast<std::int64_t>(std::llround(advanced));
    return std::clamp<std::int64_t>(t, 0, std::max<std::int64_t>(limit_, 0));
}

std::int64_t PlaybackClock::now() const {
    const std::int64_t host = source_();
    const std::lock_guard lock(mutex_);
    return atLocked(host);
}

std::int64_t PlaybackClock::at(std::int64_t hostMicros) const {
    const std::lock_guard lock(mutex_);
    return atLocked(hostMicros);
}

double PlaybackClock::rate() const {
    const std::lock_guard lock(mutex_);
    return rate_;
}

void PlaybackClock::setRate(double rate) {
    const std::int64_t host = source_();
    const std::lock_guard lock(mutex_);
    // The time reached so far must be fixed at the old rate first; otherwise the new rate would
    // apply to the time already elapsed and the clock would jump.
    anchorItem_ = atLocked(host);
    anchorHost_ = host;
    // Negative, infinite and NaN rates all pause the clock.
    rate_ = std::isfinite(rate) && rate > 0 ? rate : 0.0;
}

void PlaybackClock::setTime(std::int64_t itemMicros) {
    const std::int64_t host = source_();
    const std::lock_guard lock(mutex_);
    anchorItem_ = std::clamp<std::int64_t>(itemMicros, 0, std::max<std::int64_t>(limit_, 0));
    anchorHost_ = host;
}

void PlaybackClock::setLimit(std::int64_t itemMicros) {
    const std::int64_t host = source_();
    const std::lock_guard lock(mutex_);
    // Anchored under the old limit, so a clock standing at its end continues from there when the
    // limit is raised, without jumping ahead.
    anchorItem_ = atLocked(host);
    anchorHost_ = host;
    limit_ = itemMicros;
}

}  // namespace host
