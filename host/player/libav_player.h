#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include "host/player/image_pool.h"
#include "host/player/playback_clock.h"
#include "host/player/video_orientation.h"

namespace host {

class AudioOutput;

inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

struct LibavPlayerOptions {
    TimeSource timeSource;     // empty: the steady clock
    bool audioOutput = true;   // play sound when a device exists
    // Buffers shared by the players of one program; empty: the player keeps its own.
    std::shared_ptr<ImagePool> imagePool;
};

// Plays one local movie with FFmpeg's libraries: a demux thread, a decoder thread per
// stream, a thread converting the decoded pictures, pictures handed over under one mutex,
// a clock that runs at the rate.
// The object itself lives on the GUI thread: its operations, getters and signals are
// used there only; the threads reach it only through queued calls.
class LibavPlayer : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, readyToPlay, failed };

    struct Frame {
        QImage image;  // upright, Format_RGB32; null before the first picture
        std::int64_t pts = kNoTime;
        std::uint64_t sequence = 0;  // grows with every picture shown
    };

    struct ItemInfo {
        std::int64_t duration = 0;  // microseconds
        bool durationKnown = true;  // false for streams that do not say how long they are
        QSize storedSize{0, 0};
        QSize presentationSize{0, 0};  // upright; 0 x 0 without video
        VideoOrientation orientation;
        bool hasVideo = false;
        bool hasAudio = false;
        std::int64_t frameDuration = 0;  // microseconds, from the stream's frame rate
    };

    explicit LibavPlayer(LibavPlayerOptions options = {});
    ~LibavPlayer() override;

    // Starts opening on the demux thread; statusChanged() tells the outcome. Only file:
    // URLs open.
    void open(const QString& url);
    Status status() const { return status_; }
    const QString& errorText() const { return errorText_; }
    const ItemInfo& info() const { return info_; }
    bool hasItem() const { return pipeline_ != nullptr; }
    bool playbackLikelyToKeepUp() const { return status_ == Status::readyToPlay; }
    // [start, duration] pairs in microseconds: a local file is loaded whole.
    std::vector<std::pair<std::int64_t, std::int64_t>> loadedTimeRanges() const;

    std::int64_t currentTime() const;
    std::int64_t hostTimeNow() const { return clock_.hostNow(); }
    std::int64_t itemTimeForHostTime(std::int64_t hostMicros) const;
    double rate() const { return rate_; }
    // 0 pauses; positive finite rates play forward at that speed.
    void setRate(double rate);
    float volume() const { return volume_; }
    void setVolume(float volume);
    // True when no sound device drives the clock.
    bool usesSilentClock() const { return audio_ == nullptr; }
    const AudioOutput* audioOutput() const { return audio_.get(); }

    // Exact: completes (finished = true) once the picture whose interval holds the target
    // is ready; past the end, the last picture. A later seek completes earlier ones with
    // finished = false. Called on the GUI thread, never re-entrantly.
    using SeekCompletion = std::function<void(bool finished)>;
    void seek(std::int64_t target, SeekCompletion done);

    // Stops and joins every thread and drops the item: no pictures, no time.
    void replaceItemWithNone();

    // Moves the shown picture to the newest one due at itemTime and returns it.
    Frame frameForItemTime(std::int64_t itemTime);
    Frame currentFrame() const;

    std::uint64_t droppedFrames() const { return dropped_.load(); }
    std::uint64_t convertedFrames() const { return converted_.load(); }

signals:
    void statusChanged();
    void rateChanged();
    void didPlayToEnd();
    void loadedTimeRangesChanged();
    void playbackLikelyToKeepUpChanged();
    // A decoded picture waits (coalesced: at most one queued notice at a time).
    void newFrameAvailable();

private:
    struct Pipeline;
    friend struct Pipeline;

    void onOpened(bool ok, QString error, ItemInfo info);
    void onSeekReady(int serial);
    void checkEnd();
    void updateEndWatch();
    void completeSeeks(bool finished, int upToSerial);

    LibavPlayerOptions options_;
    PlaybackClock clock_;
    std::unique_ptr<Pipeline> pipeline_;
    std::unique_ptr<AudioOutput> audio_;
    Status status_ = Status::unknown;
    QString errorText_;
    ItemInfo info_;
    double rate_ = 0.0;
    float volume_ = 1.0f;
    bool ended_ = false;
    QTimer endWatch_;
    std::vector<std::pair<int, SeekCompletion>> pendingSeeks_;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> converted_{0};
};

}  // namespace host
