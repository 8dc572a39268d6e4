#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

namespace host {

// Monotonic microseconds; tests inject their own.
using TimeSource = std::function<std::int64_t()>;
TimeSource steadyTimeSource();

// The player's clock: item time in microseconds that runs at the playback rate from an
// anchor. Without a sound device it is the whole clock (monotonic time x rate); with one
// the sound output re-anchors it to the samples played. Read from any thread.
class PlaybackClock {
public:
    explicit PlaybackClock(TimeSource source);

    std::int64_t hostNow() const { return source_(); }
    // Item time now, and at a host time (for a frame due at the next refresh).
    std::int64_t now() const;
    std::int64_t at(std::int64_t hostMicros) const;

    double rate() const;
    void setRate(double rate);
    void setTime(std::int64_t itemMicros);
    // The clock stands still at this item time (the end of the item).
    void setLimit(std::int64_t itemMicros);

private:
    std::int64_t atLocked(std::int64_t hostMicros) const;

    TimeSource source_;
    mutable std::mutex mutex_;
    std::int64_t anchorItem_ = 0;
    std::int64_t anchorHost_ = 0;
    double rate_ = 0.0;
    std::int64_t limit_ = std::numeric_limits<std::int64_t>::max();
};

}  // namespace host
