/*
 * Keeps a shown position that advances every frame although the player reports less regularly.
 * While playing, the ticker publishes the base position plus elapsed clock time multiplied by the
 * speed; a report moves the base only when it strays beyond the drift limits. Pauses, seeks and
 * forward snaps set the position themselves and then hold off reports that would pull it back. A
 * change of speed or position must rebase, or time already counted is counted again.
 */
#include "vantlo/ui/screens/playback/smooth_playhead_controller.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vantlo {

namespace {

using Duration = SmoothPlayheadController::Duration;

Duration scale(Duration d, double speed) {
    return Duration(static_cast<std::int64_t>(std::llround(static_cast<double>(d.count()) * speed)));
}

}  // namespace

SmoothPlayheadController::SmoothPlayheadController(EditorPlayer& player, const FrameTickerFactory& tickers,
                                                   std::shared_ptr<UiClock> clock)
    : player_(&player), clock_(std::move(clock)) {
    const auto& value = player.value();
    position_ = basePosition_ = value.position;
    baseTimestamp_ = now();
    wasPlaying_ = value.isPlaying;
    lastPlaybackSpeed_ = value.playbackSpeed;
    ticker_ = tickers([this] { onTick(); });
    playerListener_ = player.addListener([this] { onVideoUpdate(); });
    syncTickerToPlayState();
}

SmoothPlayheadController::~SmoothPlayheadController() {
    dispose();
    *alive_ = false;
}

Duration SmoothPlayheadController::now() const {
    return std::chrono::duration_cast<Duration>(clock_->now().time_since_epoch());
}

Duration SmoothPlayheadController::extrapolated() const {
    return basePosition_ + scale(now() - baseTimestamp_, player_->value().playbackSpeed);
}

void SmoothPlayheadController::rebase(Duration p) {
    basePosition_ = p;
    baseTimestamp_ = now();
}

void SmoothPlayheadController::publish(Duration p) {
    if (p == position_) return;
    position_ = p;
    listeners_.notify();
}

Duration SmoothPlayheadController::resolvePausedPosition(Duration position, Duration duration) {
    // In a 10 s movie a pause at 9.95 s shows 10 s, while 9.9 s stays, since its distance is not
    // below endSnap. A duration of 0 counts as unknown and changes nothing.
    if (duration > Duration(0) && (position > duration || duration - position < endSnap)) {
        return duration;
    }
    return position;
}

void SmoothPlayheadController::syncTickerToPlayState() {
    if (!ticker_) return;
    if (player_->value().isPlaying) {
        ticker_->start();
    } else {
        ticker_->stop();
    }
}

void SmoothPlayheadController::onTick() {
    if (disposed_) return;
    const Duration duration = player_->value().duration;
    // std::clamp needs an upper bound that is not below the lower one.
    const Duration upper = std::max(duration, Duration(0));
    publish(std::clamp(extrapolated(), Duration(0), upper));
}

void SmoothPlayheadController::onVideoUpdate() {
    if (disposed_) return;
    const auto& value = player_->value();
    if (value.playbackSpeed != lastPlaybackSpeed_) {
        // The extrapolation applies the player's present speed to all time since the base. Going
        // from 1x to 2x after 4 s without a rebase would jump from 4 s to 8 s.
        rebase(position_);
        lastPlaybackSpeed_ = value.playbackSpeed;
    }
    // Positions reported during a seek may still be the old ones, so only the play state is taken
    // over.
    if (seeking_) {
        if (value.isPlaying != wasPlaying_) {
            wasPlaying_ = value.isPlaying;
            syncTickerToPlayState();
        }
        return;
    }
    Duration p;
    if (value.isPlaying == wasPlaying_) {
        if (value.isPlaying) {
            if (snapForwardHold_) {
                if (value.position < *snapForwardHold_) return;
                snapForwardHold_.reset();
            }
            // With the extrapolation at 10 s, a report of 9.2 s is left alone, while 10.3 s moves
            // the base and the next tick shows it.
            const Duration drift = value.position - extrapolated();
            if (drift >= -maxBehind && drift <= maxAhead) return;
            rebase(value.position);
            return;
        }
        if (pausedHold_) {
            // The same report repeated after a pause must not replace the position the playhead
            // stopped at; a different one ends the hold.
            if (value.position == pausedAt_) return;
            pausedHold_ = false;
        }
        p = resolvePausedPosition(value.position, value.duration);
    } else {
        p = value.isPlaying ? position_ : resolvePausedPosition(position_, value.duration);
        rebase(p);
        wasPlaying_ = value.isPlaying;
        pausedHold_ = !value.isPlaying;
        if (!value.isPlaying) pausedAt_ = value.position;
        syncTickerToPlayState();
        if (value.isPlaying) return;
    }
    publish(p);
}

QCoro::Task<> SmoothPlayheadController::seekTo(Duration target) {
    const Duration duration = player_->value().duration;
    if (target < Duration(0)) target = Duration(0);
    if (duration > Duration(0) && target > duration) target = duration;
    // A later seek raises the number, so an earlier one that completes afterwards leaves seeking_
    // to its successor.
    const int generation = ++seekGeneration_;
    seeking_ = true;
    snapForwardHold_.reset();
    pausedHold_ = false;
    basePosition_ = target;
    baseTimestamp_ = now();
    publish(target);

    const std::shared_ptr<bool> alive = alive_;
    std::exception_ptr failure;
    try {
        co_await player_->seekTo(target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (*alive && !disposed_ && generation == seekGeneration_) {
            seeking_ = false;
            const Duration actual = player_->value().position;
            rebase(actual);
            publish(actual);
        }
        std::rethrow_exception(failure);
    }
    if (!*alive || disposed_) co_return;
    if (generation == seekGeneration_) {
        seeking_ = false;
        // Takes in what the player reported while positions were being ignored.
        onVideoUpdate();
    }
}

void SmoothPlayheadController::snapForward(Duration target) {
    if (disposed_ || position_ >= target) return;
    rebase(target);
    snapForwardHold_ = target;
    pausedHold_ = false;
    position_ = target;
    listeners_.notify();
}

void SmoothPlayheadController::dispose() {
    if (disposed_) return;
    disposed_ = true;
    ticker_.reset();
    player_->removeListener(playerListener_);
    listeners_.clear();
}

}  // namespace vantlo
