#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/unique_fd.h"
#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

class ChildProcess;
class PipeChunkWriter;

// Layout of the raw frames the encoder reads: four bytes per pixel for rgba and bgra; planar
// 4:2:0 (a full luma plane, then quarter-size U and V planes) for yuv420p.
enum class FfmpegPixelFormat { rgba, bgra, yuv420p };

inline constexpr EnumNames ffmpegPixelFormatNames{std::array<std::pair<FfmpegPixelFormat, std::string_view>, 3>{{
    {FfmpegPixelFormat::rgba, "rgba"},
    {FfmpegPixelFormat::bgra, "bgra"},
    {FfmpegPixelFormat::yuv420p, "yuv420p"},
}}};

qsizetype rawFrameBytes(FfmpegPixelFormat format, int width, int height);

// The ffmpeg process that makes an export's MP4: raw frames on standard input (through a pipe
// of our own, fed by a thread, so a write completes only when ffmpeg's pipe took the whole
// frame), the source movie and the music file as further inputs, one filter graph, H.264 and
// AAC out. Serves one export.
class FfmpegEncoder {
public:
    struct Options {
        QString outputPath;
        int outputWidth = 0;
        int outputHeight = 0;
        int outputFps = 30;
        int videoBitrateKbps = 0;
        int inputWidth = 0;
        int inputHeight = 0;
        int inputFps = 30;
        FfmpegPixelFormat pixelFormat = FfmpegPixelFormat::rgba;
        std::optional<QString> audioInput;
        std::optional<QString> musicInput;
        QString filterGraph;
        QString videoLabel = QStringLiteral("[outv_scaled]");
        std::optional<QString> audioLabel;
        int audioBitrateKbps = 192;
        // Frames that may wait for the pipe (queued, converted or being written) on threads of
        // their own, so the pipe is fed while the caller is busy. 1: a write returns once ffmpeg
        // took the whole frame.
        int queuedFrames = 1;
        // Turns each written frame into `pixelFormat` on a thread of its own (none: frames are
        // written as given).
        std::function<QByteArray(const QByteArray&)> frameConverter;
    };

    explicit FfmpegEncoder(Options options);
    ~FfmpegEncoder();
    FfmpegEncoder(const FfmpegEncoder&) = delete;
    FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

    const Options& options() const { return options_; }

    // Resolves ffmpeg, chooses the codec and starts the process. Throws FfmpegNotFoundException
    // or "Could not start ffmpeg with any encoder".
    QCoro::Task<void> start();
    // True when ffmpeg's pipe took the whole frame (or, with queued frames, the frame was
    // queued); false once its input is closed (ffmpeg stopped reading, or was killed). Throws
    // a state error before start.
    QCoro::Task<bool> writeFrame(QByteArray frame);
    // Closes the input and waits for the exit; throws "ffmpeg encode exited <code>: <text>".
    QCoro::Task<void> finish();
    // SIGKILL; a waiting write answers false.
    void kill();

    QStringList buildArgs(const QString& codec) const;

    const QString& codec() const { return codec_; }
    bool hwEncoder() const { return hwEncoder_; }
    qint64 encodeTimeMs() const { return encodeTimeMs_; }
    // Time the frame converter ran, over all frames.
    qint64 convertTimeMs() const;
    bool inputClosed() const { return inputClosed_; }
    QString errorText() const;
    // What waits in this process for the pipe, now and at most (one frame at most).
    qsizetype pendingBytes() const;
    qsizetype peakPendingBytes() const;

    void setPipeBytes(int bytes) { pipeBytes_ = bytes; }

    // Whether the hardware H.264 encoder can be used, decided once per process. This build
    // has none, so the answer is false without starting anything.
    static bool hardwareEncoderAvailable();

private:
    QCoro::Task<bool> tryStart(QString program, QString codec);

    Options options_;
    int pipeBytes_ = MediaPipe::kDefaultBytes;
    QString codec_ = QStringLiteral("h264_videotoolbox");
    bool hwEncoder_ = false;
    qint64 encodeTimeMs_ = 0;
    bool inputClosed_ = false;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<PipeChunkWriter> writer_;
    QElapsedTimer stopwatch_;
};

}  // namespace quorvane
