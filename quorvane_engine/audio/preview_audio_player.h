#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// An audio-only player of one rendered preview file, as the music preview drives it. The
// program's one is a movie player of the host (MoviePreviewAudioPlayer); tests use fakes.
class PreviewAudioPlayer {
public:
    virtual ~PreviewAudioPlayer() = default;

    // Opens the file and completes when it can play; throws when it cannot.
    virtual QCoro::Task<> open() = 0;
    virtual Duration duration() const = 0;
    virtual bool initialized() const = 0;
    virtual bool playing() const = 0;
    virtual double speed() const = 0;

    virtual QCoro::Task<> setVolume(double volume) = 0;
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> seekTo(Duration position) = 0;
    virtual QCoro::Task<> setSpeed(double speed) = 0;
    virtual QCoro::Task<> dispose() = 0;
};

// Makes the (not yet opened) player of one file.
using PreviewAudioPlayerFactory = std::function<std::shared_ptr<PreviewAudioPlayer>(const QString& path)>;

}  // namespace quorvane
