#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "host/player/libav_player.h"

namespace host {

// The player's callbacks, turned into channel events by EventBridge.
class VideoEventListener {
public:
    virtual ~VideoEventListener() = default;
    virtual void videoPlayerDidInitializeWithDuration(std::int64_t durationMs, double width, double height) = 0;
    virtual void videoPlayerDidErrorWithMessage(const std::string& message) = 0;
    virtual void videoPlayerDidComplete() = 0;
    virtual void videoPlayerDidStartBuffering() = 0;
    virtual void videoPlayerDidEndBuffering() = 0;
    // [start ms, duration ms] pairs.
    virtual void videoPlayerDidUpdateBufferRegions(const std::vector<std::pair<std::int64_t, std::int64_t>>& regions) = 0;
    virtual void videoPlayerDidSetPlaying(bool playing) = 0;
    virtual void videoPlayerWasDisposed() = 0;
};

// Makes the libav player of each new VideoPlayer.
using PlayerFactory = std::function<std::shared_ptr<LibavPlayer>()>;
PlayerFactory defaultPlayerFactory(LibavPlayerOptions options = {});

// One player of one movie: applies the stream's orientation, reports readiness, size,
// buffering, play state, completion and load errors to its listener, and carries out the
// per-player operations. Everything runs on the GUI thread.
class VideoPlayer : public QObject {
public:
    // url: the item to play (a file: URL).
    VideoPlayer(const QString& url, const PlayerFactory& factory);
    ~VideoPlayer() override;

    // The first listener also installs the observers (and hears the current status).
    void setEventListener(std::shared_ptr<VideoEventListener> listener);
    void setOnDisposed(std::function<void()> onDisposed) { onDisposed_ = std::move(onDisposed); }

    void play();
    void pause();
    std::int64_t position() const;  // milliseconds
    // completion runs on the GUI thread once the seek has ended (finished or overtaken).
    virtual void seekTo(std::int64_t ms, std::function<void()> completion);
    void setLooping(bool looping) { isLooping_ = looping; }
    void setVolume(double volume);
    void setPlaybackSpeed(double speed);
    virtual void dispose();

    std::int64_t duration() const;  // milliseconds
    bool isPlaying() const { return isPlaying_; }
    bool isInitialized() const { return isInitialized_; }
    bool isLooping() const { return isLooping_; }
    bool disposed() const { return disposed_; }
    std::optional<double> targetPlaybackSpeed() const { return targetPlaybackSpeed_; }
    // The engine playing the item; shared with native views, which keep showing what it
    // shows (nothing once the player is disposed).
    const std::shared_ptr<LibavPlayer>& player() const { return player_; }

    // Milliseconds of a time in microseconds, truncated toward zero.
    static std::int64_t millisOf(std::int64_t micros) { return micros / 1000; }

protected:
    virtual void updatePlayingState();

private:
    void reportStatusForPlayerItem();
    void reportInitialized();
    void sendFailedToLoadVideoEvent();
    void updateRate();
    void itemDidPlayToEndTime();

    std::shared_ptr<LibavPlayer> player_;
    std::shared_ptr<VideoEventListener> eventListener_;
    std::function<void()> onDisposed_;
    std::vector<QMetaObject::Connection> observers_;
    bool listenersRegistered_ = false;
    bool disposed_ = false;
    bool isLooping_ = false;
    bool isPlaying_ = false;
    bool isInitialized_ = false;
    std::optional<double> targetPlaybackSpeed_;
};

}  // namespace host
