/*
 * Runs ffmpeg as a child process that writes raw bgra pictures into a pipe, and hands them out one
 * by one as a FrameStream. The decoder builds the command line and gives out a single stream,
 * which starts the child at the first next(). Both share a State: the stream puts pointers to its
 * process and reader there while it runs and its final figures when it ends. Through it the
 * decoder can kill the child and answer queries without owning either.
 */
#include "quorvane_engine/export/ffmpeg_decoder.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <stdexcept>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/export/pipe_chunk_reader.h"

namespace quorvane {

// Fixed notation with microsecond digits, never an exponent: 1.5 s becomes "1.500000".
QString ffmpegSeconds(Duration time) { return QString::number(toSeconds(time), 'f', 6); }

// With the prefix and an absolute path, a file name containing a colon is not taken for a
// protocol, nor one starting with a dash for an option.
QString localFileUrl(const QString& path) { return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath(); }

// The whitelist is an input option and must stand before -i. It keeps ffmpeg from opening network
// addresses that a playlist-like input may refer to.
QStringList localInputArguments(const QString& path) {
    return {QStringLiteral("-protocol_whitelist"), QStringLiteral("file,pipe"), QStringLiteral("-i"),
            localFileUrl(path)};
}

// The pointers are borrowed from the stream and are null before the start and after the end.
// `killed` is never reset, so a kill also holds for a child not yet started.
struct FfmpegDecoder::State {
    bool killed = false;
    ChildProcess* process = nullptr;
    PipeChunkReader* reader = nullptr;
    qint64 decodeTimeMs = 0;
    qsizetype peakHeldBytes = 0;
    qint64 bytesRead = 0;
};

namespace {

class DecoderFrameStream final : public FrameStream {
public:
    DecoderFrameStream(std::shared_ptr<FfmpegDecoder::State> state, QStringList args, int frameWidth,
                       int frameHeight, int pipeBytes, int readAhead)
        : state_(std::move(state)),
          args_(std::move(args)),
          frameWidth_(frameWidth),
          frameHeight_(frameHeight),
          pipeBytes_(pipeBytes),
          readAhead_(readAhead) {}

    ~DecoderFrameStream() override {
        // Must come first: it saves the reader's figures and clears the shared pointers before the
        // objects behind them are destroyed.
        cancel();
        reader_.reset();
        // A child still running is killed by cancel() and reaped in the background.
        process_.reset();
    }

    QCoro::Task<std::optional<QByteArray>> next() override {
        if (ended_) {
            co_return std::nullopt;
        }
        if (!reader_) {
            co_await startProcess();
            // A decoder killed before its first frame ends here without a child.
            if (ended_) {
                co_return std::nullopt;
            }
        }
        std::optional<QByteArray> frame;
        try {
            frame = co_await reader_->next();
        } catch (...) {
            // A failed read can leave the child running, so it is stopped before the error goes
            // on.
            cancel();
            throw;
        }
        if (frame) {
            co_return frame;
        }
        // No more frames can mean the end of the movie or a crash; only the exit status tells them
        // apart. A child that was killed counts as a normal end, any other failure throws, so that
        // a cut-off movie is not taken for a whole one.
        const ChildExit exit = co_await process_->waitForExit();
        end();
        if (exit.success() || exit.killedByUs || state_->killed) {
            co_return std::nullopt;
        }
        throw ChildProcessException(process_->role(), exit.code, process_->errorText());
    }

    void cancel() override {
        if (ended_) {
            return;
        }
        if (reader_) {
            reader_->stop();
        }
        if (process_) {
            process_->kill();
        }
        end();
    }

private:
    QCoro::Task<void> startProcess() {
        if (state_->killed) {
            ended_ = true;
            co_return;
        }
        // Four bytes per bgra pixel: 1920 × 1080 gives 8,294,400. The reader cuts the pipe's bytes
        // into frames by this size.
        const qsizetype frameBytes = qsizetype(frameWidth_) * frameHeight_ * 4;
        if (frameWidth_ <= 0 || frameHeight_ <= 0) {
            ended_ = true;
            throw std::logic_error(QStringLiteral("FfmpegDecoder: invalid frame dimensions %1x%2")
                                       .arg(frameWidth_)
                                       .arg(frameHeight_)
                                       .toStdString());
        }
        QString program;
        try {
            program = Ffmpeg::resolve();
        } catch (...) {
            // Marks the stream as finished, so a further next() returns nothing instead of trying
            // to start again.
            ended_ = true;
            throw;
        }
        MediaPipe pipe = MediaPipe::create(pipeBytes_);
        process_ = std::make_unique<ChildProcess>(QStringLiteral("ffmpeg decode"), program, args_);
        process_->setLogLine(QStringLiteral("decode: ") + ChildProcess::commandLine(program, args_));
        process_->setStandardOutput(std::move(pipe.writeEnd));
        reader_ = std::make_unique<PipeChunkReader>(std::move(pipe.readEnd), frameBytes);
        reader_->setReadAhead(readAhead_);
        // Shared before the await, so that a kill() during the start finds the process.
        state_->process = process_.get();
        state_->reader = reader_.get();
        try {
            co_await process_->start();
        } catch (...) {
            end();
            throw;
        }
        stopwatch_.start();
        // A kill may have arrived while start() was suspended, so it is repeated now that the
        // child has started.
        if (state_->killed) {
            process_->kill();
        }
        reader_->start();
    }

    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        // The stopwatch is valid only if the child started; otherwise the decode time stays 0.
        if (stopwatch_.isValid()) {
            state_->decodeTimeMs = stopwatch_.elapsed();
        }
        // Copied before the pointers are cleared, because the decoder's queries switch to these
        // values once `reader` is null.
        if (reader_) {
            state_->peakHeldBytes = reader_->peakHeldBytes();
            state_->bytesRead = reader_->bytesRead();
        }
        state_->process = nullptr;
        state_->reader = nullptr;
    }

    std::shared_ptr<FfmpegDecoder::State> state_;
    QStringList args_;
    int frameWidth_;
    int frameHeight_;
    int pipeBytes_;
    int readAhead_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<PipeChunkReader> reader_;
    QElapsedTimer stopwatch_;
    bool ended_ = false;
};

}  // namespace

FfmpegDecoder::FfmpegDecoder(QString path, int sourceWidth, int sourceHeight, int fps, int frameWidth,
                             int frameHeight, Duration start, std::optional<Duration> end)
    : path_(std::move(path)),
      sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      fps_(fps),
      frameWidth_(frameWidth),
      frameHeight_(frameHeight),
      start_(start),
      end_(end),
      state_(std::make_shared<State>()) {}

FfmpegDecoder::~FfmpegDecoder() = default;

QStringList uprightFilters(int clockwiseDegrees) {
    // In C++ the remainder keeps the sign, hence the second step: -90 becomes 270. An angle that
    // is no quarter turn gets no filter.
    switch (((clockwiseDegrees % 360) + 360) % 360) {
        case 90:
            return {QStringLiteral("transpose=clock")};
        case 180:
            return {QStringLiteral("hflip"), QStringLiteral("vflip")};
        case 270:
            return {QStringLiteral("transpose=cclock")};
        default:
            return {};
    }
}

QStringList FfmpegDecoder::buildArgs() const {
    // The grid starts at the span's start whatever the first picture's time: a stream that
    // begins late (B-frame delay, a later first packet) holds its first picture until then
    // instead of shifting every frame earlier.
    QStringList filters{QStringLiteral("fps=%1:start_time=0").arg(fps_)};
    // The turn comes before the scaling, so the scale filter's width and height are those of the
    // upright picture.
    if (rotation_) {
        filters << uprightFilters(*rotation_);
    }
    if (frameWidth_ != sourceWidth_ || frameHeight_ != sourceHeight_) {
        filters << QStringLiteral("scale=%1:%2:flags=lanczos").arg(frameWidth_).arg(frameHeight_);
    }
    QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error")};
    // Without this ffmpeg would also turn the picture by the file's own rotation data, and it
    // would be turned twice.
    if (rotation_) {
        args << QStringLiteral("-noautorotate");
    }
    // Placed before -i, it seeks in the input instead of decoding and discarding everything up to
    // the start.
    if (start_ > Duration::zero()) {
        args << QStringLiteral("-ss") << ffmpegSeconds(start_);
    }
    args << localInputArguments(path_);
    // -t takes a length, not an end time: a span from 2 s to 5 s gives -ss 2.000000 and -t
    // 3.000000. An end not after the start is ignored, and decoding runs to the end of the file.
    if (end_ && *end_ > start_) {
        args << QStringLiteral("-t") << ffmpegSeconds(*end_ - start_);
    }
    args << QStringLiteral("-vf") << filters.join(QLatin1Char(','));
    // The filter's frames as they are: no duplicates or drops by the output's own rate keeping.
    args << QStringLiteral("-fps_mode") << QStringLiteral("passthrough");
    // Raw video has no headers or separators, so size and pixel format here must match the frame
    // size the stream reads by; "-" is standard output.
    args << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("bgra")
         << QStringLiteral("-");
    return args;
}

std::unique_ptr<FrameStream> FfmpegDecoder::frames() {
    // Both streams would write to the same State, so a second one is refused.
    if (listened_) {
        throw std::logic_error("FfmpegDecoder.frames is listened to once");
    }
    listened_ = true;
    return std::make_unique<DecoderFrameStream>(state_, buildArgs(), frameWidth_, frameHeight_, pipeBytes_,
                                                readAheadFrames_);
}

void FfmpegDecoder::kill() {
    // The flag is set first and works without a process: a stream not yet started sees it and
    // ends.
    state_->killed = true;
    if (state_->process) {
        state_->process->kill();
    }
}

bool FfmpegDecoder::killed() const { return state_->killed; }
qint64 FfmpegDecoder::decodeTimeMs() const { return state_->decodeTimeMs; }
// Held and queued bytes, like the process id, fall to 0 after the end, while the peak and the
// bytes read keep their final values.
qsizetype FfmpegDecoder::heldBytes() const { return state_->reader ? state_->reader->heldBytes() : 0; }
qsizetype FfmpegDecoder::peakHeldBytes() const {
    return state_->reader ? state_->reader->peakHeldBytes() : state_->peakHeldBytes;
}
qint64 FfmpegDecoder::bytesRead() const { return state_->reader ? state_->reader->bytesRead() : state_->bytesRead; }
qsizetype FfmpegDecoder::queuedPipeBytes() const { return state_->reader ? state_->reader->queuedBytes() : 0; }
qint64 FfmpegDecoder::processId() const { return state_->process ? state_->process->processId() : 0; }
bool FfmpegDecoder::running() const { return state_->process && state_->process->running(); }

}  // namespace quorvane
