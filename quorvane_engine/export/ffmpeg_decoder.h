#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "quorvane_engine/export/frame_stream.h"
#include "quorvane_engine/export/unique_fd.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

class ChildProcess;
class PipeChunkReader;

// Decodes a span of a movie into tightly packed BGRA frames of a chosen size at a fixed
// frame rate, through one ffmpeg process. Frame k shows the picture on screen at start + k ÷ fps
// (the first picture while none has begun yet), counted from the movie's start, so the frames
// sit on the grid every export stage numbers by. Nothing runs until frames() is read; ffmpeg writes
// into a pipe of our own that is read only as fast as the listener takes frames.
class FfmpegDecoder {
public:
    FfmpegDecoder(QString path, int sourceWidth, int sourceHeight, int fps, int frameWidth, int frameHeight,
                  Duration start, std::optional<Duration> end = std::nullopt);
    ~FfmpegDecoder();
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    const QString& path() const { return path_; }
    int frameWidth() const { return frameWidth_; }
    int frameHeight() const { return frameHeight_; }
    int fps() const { return fps_; }
    qsizetype frameBytes() const { return qsizetype(frameWidth_) * frameHeight_ * 4; }

    // The one stream of this decoder. Throws a state error for a second call.
    std::unique_ptr<FrameStream> frames();
    // Ends decoding; the stream ends without error. Safe at any time, repeatedly.
    void kill();
    bool killed() const;

    // Wall time of the process from its start to the end of its output; 0 until then.
    qint64 decodeTimeMs() const;
    // What the decoder side holds in memory now and at most (the read-ahead plus one frame).
    qsizetype heldBytes() const;
    qsizetype peakHeldBytes() const;
    qint64 bytesRead() const;
    // Bytes ffmpeg wrote that wait in the pipe.
    qsizetype queuedPipeBytes() const;
    // Whether a process runs now, and its id (0 when none).
    bool running() const;
    qint64 processId() const;

    QStringList buildArgs() const;

    // Capacity asked for the frame pipe.
    void setPipeBytes(int bytes) { pipeBytes_ = bytes; }
    // Decoded frames the reading thread may hold ahead of the listener (default 1).
    void setReadAheadFrames(int frames) { readAheadFrames_ = frames; }
    // The turn (clockwise 0, 90, 180 or 270, as the probe says) that makes the stored picture
    // upright; the source and frame sizes are then the upright ones. Unset, ffmpeg turns the
    // picture by its own reading of the movie.
    void setRotation(int clockwiseDegrees) { rotation_ = clockwiseDegrees; }
    std::optional<int> rotation() const { return rotation_; }

    struct State;

private:
    QString path_;
    int sourceWidth_;
    int sourceHeight_;
    int fps_;
    int frameWidth_;
    int frameHeight_;
    Duration start_;
    std::optional<Duration> end_;
    int pipeBytes_ = MediaPipe::kDefaultBytes;
    int readAheadFrames_ = 1;
    std::optional<int> rotation_;
    bool listened_ = false;
    std::shared_ptr<State> state_;
};

// The filters that turn a stored picture upright by a clockwise quarter-turn count (none for 0).
QStringList uprightFilters(int clockwiseDegrees);

// Media time in seconds with exactly six decimals, as ffmpeg's -ss and -t take it.
QString ffmpegSeconds(Duration time);

// The arguments that open a local file as an ffmpeg or ffprobe input: only the file and pipe
// protocols, and a "file:" URL of the absolute path so that no name is read as a protocol
// or an option.
QStringList localInputArguments(const QString& path);
QString localFileUrl(const QString& path);

}  // namespace quorvane
