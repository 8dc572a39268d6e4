/*
 * Drives one libav player on behalf of a listener: requests to play, pause or change speed are
 * stored and turned into a playback rate, while the engine's signals become listener callbacks.
 * Rate changes wait until the item has been reported ready once, at which point the stored
 * requests take effect. Disposal takes effect once: it cuts the signals, empties the engine, then
 * notifies the owner and last the listener.
 */
#include "host/player/video_player.h"

#include <algorithm>
#include <cmath>

namespace host {

PlayerFactory defaultPlayerFactory(LibavPlayerOptions options) {
    return [options] { return std::make_shared<LibavPlayer>(options); };
}

VideoPlayer::VideoPlayer(const QString& url, const PlayerFactory& factory) : player_(factory()) {
    player_->open(url);
}

// The engine is shared and may outlive this object, while its observers capture this, so they are
// cut before the members go.
VideoPlayer::~VideoPlayer() {
    for (const auto& c : observers_) {
        disconnect(c);
    }
}

void VideoPlayer::setEventListener(std::shared_ptr<VideoEventListener> listener) {
    eventListener_ = std::move(listener);
    // A later listener takes over the existing observers, which read eventListener_ when they
    // fire; it gets no replay of the current status. Null just silences them.
    if (!eventListener_ || listenersRegistered_) {
        return;
    }
    // The item was opened in the constructor, so it may already be ready or failed; reporting here
    // covers a change made before the observers exist.
    reportStatusForPlayerItem();
    LibavPlayer* p = player_.get();
    observers_.push_back(connect(p, &LibavPlayer::statusChanged, this, [this] { reportStatusForPlayerItem(); }));
    observers_.push_back(connect(p, &LibavPlayer::loadedTimeRangesChanged, this, [this] {
        std::vector<std::pair<std::int64_t, std::int64_t>> regions;
        for (const auto& [start, length] : player_->loadedTimeRanges()) {
            regions.emplace_back(millisOf(start), millisOf(length));
        }
        if (eventListener_) {
            eventListener_->videoPlayerDidUpdateBufferRegions(regions);
        }
    }));
    observers_.push_back(connect(p, &LibavPlayer::playbackLikelyToKeepUpChanged, this, [this] {
        updatePlayingState();
        if (!eventListener_) {
            return;
        }
        if (player_->playbackLikelyToKeepUp()) {
            eventListener_->videoPlayerDidEndBuffering();
        } else {
            eventListener_->videoPlayerDidStartBuffering();
        }
    }));
    observers_.push_back(connect(p, &LibavPlayer::rateChanged, this, [this] {
        if (eventListener_) {
            eventListener_->videoPlayerDidSetPlaying(player_->rate() > 0);
        }
    }));
    observers_.push_back(connect(p, &LibavPlayer::didPlayToEnd, this, [this] { itemDidPlayToEndTime(); }));
    listenersRegistered_ = true;
}

void VideoPlayer::reportStatusForPlayerItem() {
    if (!eventListener_) {
        return;
    }
    switch (player_->status()) {
        case LibavPlayer::Status::failed:
            sendFailedToLoadVideoEvent();
            break;
        case LibavPlayer::Status::readyToPlay:
            if (!isInitialized_) {
                reportInitialized();
                // Applies a play or speed request that updatePlayingState ignored while the item
                // was not ready.
                updatePlayingState();
            }
            break;
        case LibavPlayer::Status::unknown:
            break;
    }
}

void VideoPlayer::reportInitialized() {
    isInitialized_ = true;
    const QSize size = player_->info().presentationSize;
    eventListener_->videoPlayerDidInitializeWithDuration(duration(), size.width(), size.height());
}

void VideoPlayer::sendFailedToLoadVideoEvent() {
    std::string message = "Failed to load video";
    const std::string reason = player_->errorText().toStdString();
    if (!reason.empty() && reason != message) {
        message += ": " + reason;
    }
    eventListener_->videoPlayerDidErrorWithMessage(message);
}

void VideoPlayer::updatePlayingState() {
    if (!isInitialized_) {
        return;
    }
    // Pausing wins over speed: a speed set while paused is kept and used by the next play().
    if (!isPlaying_) {
        player_->setRate(0);
    } else if (targetPlaybackSpeed_) {
        updateRate();
    } else {
        player_->setRate(1.0);
    }
}

void VideoPlayer::updateRate() {
    // Any positive finite speed plays forward at that speed; anything else holds the
    // picture where it is.
    const double speed = *targetPlaybackSpeed_;
    player_->setRate(std::isfinite(speed) && speed > 0 ? speed : 0.0);
}

void VideoPlayer::play() {
    isPlaying_ = true;
    updatePlayingState();
}

void VideoPlayer::pause() {
    isPlaying_ = false;
    updatePlayingState();
}

std::int64_t VideoPlayer::position() const { return millisOf(player_->currentTime()); }

std::int64_t VideoPlayer::duration() const {
    // An item that does not say how long it is reports the indefinite time.
    if (player_->status() == LibavPlayer::Status::readyToPlay && !player_->info().durationKnown) {
        return -9223372036854775807;
    }
    return millisOf(player_->info().duration);
}

void VideoPlayer::seekTo(std::int64_t ms, std::function<void()> completion) {
    // The engine takes microseconds: 1500 ms becomes 1500000. The flag passed to the callback is
    // dropped, so completion runs whatever its value.
    player_->seek(ms * 1000, [completion = std::move(completion)](bool) {
        if (completion) {
            completion();
        }
    });
}

void VideoPlayer::setVolume(double volume) {
    const float v = volume < 0 ? 0.0f : static_cast<float>(std::min(1.0, volume));
    // std::min(1.0, NaN) yields 1.0, so without this check NaN would mean full volume. Otherwise
    // 1.7 becomes 1 and -0.2 becomes 0.
    player_->setVolume(std::isnan(volume) ? 0.0f : v);
}

void VideoPlayer::setPlaybackSpeed(double speed) {
    targetPlaybackSpeed_ = speed;
    updatePlayingState();
}

void VideoPlayer::itemDidPlayToEndTime() {
    if (isLooping_) {
        player_->seek(0, {});
        return;
    }
    if (eventListener_) {
        eventListener_->videoPlayerDidComplete();
    }
}

void VideoPlayer::dispose() {
    if (disposed_) {
        return;
    }
    // Set before the rest so that a nested or repeated call returns at once.
    disposed_ = true;
    if (listenersRegistered_) {
        for (const auto& c : observers_) {
            disconnect(c);
        }
        observers_.clear();
    }
    // With the observers gone, signals raised while the item is removed no longer reach the
    // listener.
    player_->replaceItemWithNone();
    if (onDisposed_) {
        // Moved out first: the handler may drop the last reference to this player.
        const auto onDisposed = std::move(onDisposed_);
        onDisposed();
    }
    // Reads a member after the handler has run, so the caller must hold a reference to the player
    // throughout dispose().
    if (eventListener_) {
        eventListener_->videoPlayerWasDisposed();
    }
}

}  // namespace host
