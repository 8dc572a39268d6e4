#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include "toolkit/movie_player.h"

namespace vantlo {

// What the editor needs of a movie player: the real one (MoviePlayerAdapter) and the
// tests' scripted one implement it.
class EditorPlayer {
public:
    using Duration = std::chrono::microseconds;
    using Value = toolkit::MoviePlayerValue;

    virtual ~EditorPlayer() = default;

    virtual const Value& value() const = 0;
    // Listeners hear every change of the value.
    virtual std::uint64_t addListener(std::function<void()> listener) = 0;
    virtual void removeListener(std::uint64_t id) = 0;

    // The host's id of the player, for "quorvane/video_sync"; -1 before initialize.
    virtual std::int64_t playerId() const = 0;

    // Throws when the movie cannot be played.
    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> seekTo(Duration position) = 0;
    virtual QCoro::Task<> setVolume(double volume) = 0;
    virtual QCoro::Task<> setPlaybackSpeed(double speed) = 0;
    virtual QCoro::Task<> dispose() = 0;

    // The picture shown now; a null image before the first. Never waits.
    virtual QImage currentFrame() = 0;
    // Told whenever a new picture waits.
    virtual std::uint64_t addFrameListener(std::function<void()> listener) = 0;
    virtual void removeFrameListener(std::uint64_t id) = 0;
};

// Makes the player of one movie file (not yet initialised).
using EditorPlayerFactory = std::function<std::unique_ptr<EditorPlayer>(const QString& path)>;

}  // namespace vantlo
