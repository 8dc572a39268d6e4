#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "vantlo/ui/screens/playback/editor_player.h"
#include "vantlo/ui/screens/playback/frame_ticker.h"
#include "vantlo/state/listener_list.h"
#include "vantlo/state/ui_clock.h"

namespace vantlo {

// A playhead that moves every frame between the player's position reports: it
// extrapolates from the last known position with a monotonic clock and the playback
// speed, and corrects itself only when a report drifts beyond set limits. Its position
// is source time.
class SmoothPlayheadController {
public:
    using Duration = std::chrono::microseconds;

    // Reports up to this far ahead of the extrapolation, or this far behind, leave it alone.
    static constexpr Duration maxAhead{250'000};
    static constexpr Duration maxBehind{1'000'000};
    static constexpr Duration endSnap{100'000};

    // The player must outlive the controller (or its dispose).
    SmoothPlayheadController(EditorPlayer& player, const FrameTickerFactory& tickers, std::shared_ptr<UiClock> clock);
    ~SmoothPlayheadController();
    SmoothPlayheadController(const SmoothPlayheadController&) = delete;
    SmoothPlayheadController& operator=(const SmoothPlayheadController&) = delete;

    Duration position() const { return position_; }
    int seekGeneration() const { return seekGeneration_; }
    bool tickerActive() const { return ticker_ && ticker_->isActive(); }

    // Shows the (clamped) target at once; completes when the player's seek has, and
    // rethrows its failure after resynchronising with the player.
    QCoro::Task<> seekTo(Duration target);
    // Moves forward to target (never back) and ignores reports behind it while playing.
    void snapForward(Duration target);

    // A pause within 100 ms of the end shows the very end.
    static Duration resolvePausedPosition(Duration position, Duration duration);

    // Told whenever, and only when, the position changes.
    std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
    void removeListener(std::uint64_t id) { listeners_.remove(id); }

    void dispose();

    // The per-frame step; the ticker calls it.
    void onTick();

private:
    Duration now() const;
    Duration extrapolated() const;
    void rebase(Duration p);
    void publish(Duration p);
    void onVideoUpdate();
    void syncTickerToPlayState();

    EditorPlayer* player_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<PlaybackTicker> ticker_;
    std::uint64_t playerListener_ = 0;
    ListenerList listeners_;

    Duration basePosition_{0};
    Duration baseTimestamp_{0};
    bool wasPlaying_ = false;
    double lastPlaybackSpeed_ = 1.0;
    Duration position_{0};
    std::optional<Duration> snapForwardHold_;
    int seekGeneration_ = 0;
    bool seeking_ = false;
    bool disposed_ = false;
    bool pausedHold_ = false;
    Duration pausedAt_{0};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
