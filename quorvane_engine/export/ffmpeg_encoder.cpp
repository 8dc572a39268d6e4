/*
 * Builds an ffmpeg command line, runs it as a child process and feeds it raw frames through a pipe
 * until the movie is written. start() goes through tryStart(), which gives the pipe's read end to
 * the process and its write end to the frame writer; writeFrame() then passes frames on, and
 * finish() closes the pipe and waits for the exit. The process and the writer are set together, so
 * a set process_ is what marks the encoder as started. inputClosed_ records that no more frames
 * are taken, whether a write failed or finish() closed the pipe.
 */
#include "quorvane_engine/export/ffmpeg_encoder.h"

#include <cstring>
#include <stdexcept>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/export/pipe_chunk_writer.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

namespace {

const QString kHardwareCodec = QStringLiteral("h264_videotoolbox");
const QString kSoftwareCodec = QStringLiteral("libx264");

}  // namespace

qsizetype rawFrameBytes(FfmpegPixelFormat format, int width, int height) {
    const qsizetype pixels = qsizetype(width) * height;
    if (format == FfmpegPixelFormat::yuv420p) {
        // Chroma sides round up so that odd sizes keep their last row and column: 5x3 in yuv420p
        // is 15 luma bytes plus two planes of 3x2, 27 in all. Widening before each multiplication
        // keeps large frames from overflowing int.
        const qsizetype chroma = qsizetype((width + 1) / 2) * ((height + 1) / 2);
        return pixels + 2 * chroma;
    }
    return pixels * 4;
}

FfmpegEncoder::FfmpegEncoder(Options options) : options_(std::move(options)) {}

FfmpegEncoder::~FfmpegEncoder() {
    // A destructor cannot await the orderly close that finish() does, so the writer is aborted
    // instead. It goes before the process it feeds.
    if (writer_) {
        writer_->abort();
    }
    writer_.reset();
    process_.reset();
}

bool FfmpegEncoder::hardwareEncoderAvailable() { return false; }

QStringList FfmpegEncoder::buildArgs(const QString& codec) const {
    const Options& o = options_;
    const QString whitelist = QStringLiteral("-protocol_whitelist");
    const QString local = QStringLiteral("file,pipe");
    // ffmpeg applies options to the file named after them, so this group describes the raw input,
    // which has no header to tell its size, layout or rate. The final "-" is standard input and
    // becomes input 0 of the filter graph.
    QStringList args{QStringLiteral("-loglevel"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     whitelist,
                     local,
                     QStringLiteral("-f"),
                     QStringLiteral("rawvideo"),
                     QStringLiteral("-pix_fmt"),
                     QString::fromLatin1(ffmpegPixelFormatNames.name(o.pixelFormat)),
                     QStringLiteral("-s"),
                     QStringLiteral("%1x%2").arg(o.inputWidth).arg(o.inputHeight),
                     QStringLiteral("-r"),
                     QString::number(o.inputFps),
                     QStringLiteral("-i"),
                     QStringLiteral("-")};
    auto videoCodec = [&] {
        args << QStringLiteral("-c:v") << codec << QStringLiteral("-b:v") << QStringLiteral("%1k").arg(o.videoBitrateKbps)
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
        // The preset name belongs to libx264, so another codec must not be given it.
        if (codec == kSoftwareCodec) {
            args << QStringLiteral("-preset") << QStringLiteral("veryfast");
        }
    };
    if (!o.filterGraph.isEmpty()) {
        // Needs both the label and the file. The movie is then input 1 and the music input 2;
        // without it the music moves up to input 1, and the stream numbers in filterGraph have to
        // match.
        const bool audio = o.audioLabel && o.audioInput;
        if (audio) {
            args << localInputArguments(*o.audioInput);
        }
        if (o.musicInput) {
            args << localInputArguments(*o.musicInput);
        }
        args << QStringLiteral("-filter_complex") << o.filterGraph << QStringLiteral("-map") << o.videoLabel;
        if (audio) {
            args << QStringLiteral("-map") << *o.audioLabel;
        }
        videoCodec();
        args << QStringLiteral("-r") << QString::number(o.outputFps);
        if (audio) {
            args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
                 << QStringLiteral("%1k").arg(o.audioBitrateKbps);
        }
    } else {
        videoCodec();
        // Fits the picture inside the output and centres it on black. For 1920x1080 into 1280x1280
        // it scales to 1280x720 and pads (1280 - 720) / 2 = 280 rows above and below.
        if (o.inputWidth != o.outputWidth || o.inputHeight != o.outputHeight) {
            const int w = o.outputWidth;
            const int h = o.outputHeight;
            args << QStringLiteral("-vf")
                 << QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1")
                        .arg(w)
                        .arg(h);
        }
        args << QStringLiteral("-r") << QString::number(o.outputFps);
    }
    // faststart moves the index to the front of the finished file, so playback can begin before
    // all of it has loaded.
    args << QStringLiteral("-movflags") << QStringLiteral("+faststart") << localFileUrl(o.outputPath);
    return args;
}

QCoro::Task<bool> FfmpegEncoder::tryStart(QString program, QString codec) {
    const QStringList args = buildArgs(codec);
    MediaPipe pipe = MediaPipe::create(pipeBytes_);
    auto process = std::make_unique<ChildProcess>(QStringLiteral("ffmpeg encode"), program, args);
    process->setLogLine(QStringLiteral("encode (%1): %2").arg(codec, ChildProcess::commandLine(program, args)));
    process->setStandardInput(std::move(pipe.readEnd));
    // On failure the members stay unset and the local pipe ends are released, so start() can try
    // another codec with a fresh pipe.
    try {
        co_await process->start();
    } catch (const std::exception& error) {
        AppLogger::ffmpeg().warning(QStringLiteral("%1 start with %2 failed: %3").arg(program, codec, QString::fromUtf8(error.what())));
        co_return false;
    }
    process_ = std::move(process);
    writer_ = std::make_unique<PipeChunkWriter>(
        std::move(pipe.writeEnd),
        PipeChunkWriter::Options{.queueDepth = options_.queuedFrames, .prepare = options_.frameConverter});
    codec_ = codec;
    co_return true;
}

QCoro::Task<void> FfmpegEncoder::start() {
    if (process_) {
        throw std::logic_error("FfmpegEncoder.start called twice");
    }
    const QString program = Ffmpeg::resolve();
    bool started = false;
    if (hardwareEncoderAvailable()) {
        started = co_await tryStart(program, kHardwareCodec);
    }
    if (!started) {
        started = co_await tryStart(program, kSoftwareCodec);
    }
    if (!started) {
        throw std::runtime_error("Could not start ffmpeg with any encoder");
    }
    stopwatch_.start();
}

QCoro::Task<bool> FfmpegEncoder::writeFrame(QByteArray frame) {
    if (!process_) {
        throw std::logic_error("FfmpegEncoder.writeFrame before start");
    }
    if (inputClosed_) {
        co_return false;
    }
    const bool written = co_await writer_->write(std::move(frame));
    if (!written) {
        // Another write may have set the flag while this one was suspended, so the closing is
        // logged once. A closed input is an answer, not an error: a trim in the graph can have all
        // its frames early, and finish() judges the exit code.
        if (!inputClosed_) {
            inputClosed_ = true;
            AppLogger::ffmpeg().debug(QStringLiteral("FfmpegEncoder: stdin closed mid-write (likely trim-satisfied): ") +
                                      QString::fromLocal8Bit(std::strerror(writer_->brokenError())));
        }
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> FfmpegEncoder::finish() {
    if (!process_) {
        co_return;
    }
    // Closing must come before the wait: ffmpeg reads until the end of its input, so with the pipe
    // still open it would not exit.
    if (!inputClosed_) {
        co_await writer_->close();
        inputClosed_ = true;
    }
    const ChildExit exit = co_await process_->waitForExit();
    encodeTimeMs_ = stopwatch_.isValid() ? stopwatch_.elapsed() : 0;
    // Our own kill still fails the encode: its output is not a complete movie.
    if (!exit.success()) {
        throw ChildProcessException(process_->role(), exit.code, process_->errorText());
    }
    const QString text = process_->errorText();
    // Reached only after a successful exit. The hardware codec counts as used only if ffmpeg's
    // messages mention neither videotoolbox nor a failed initialisation.
    hwEncoder_ = codec_ == kHardwareCodec && !text.contains(QLatin1String("videotoolbox")) &&
                 !text.contains(QLatin1String("Error initializing"));
}

void FfmpegEncoder::kill() {
    if (process_) {
        process_->kill();
    }
    if (writer_) {
        writer_->abort();
    }
}

// These getters may be called before start(), when there is no writer or process yet, and then
// answer zero or empty text.
qint64 FfmpegEncoder::convertTimeMs() const { return writer_ ? writer_->prepareMs() : 0; }
QString FfmpegEncoder::errorText() const { return process_ ? process_->errorText() : QString(); }
qsizetype FfmpegEncoder::pendingBytes() const { return writer_ ? writer_->pendingBytes() : 0; }
qsizetype FfmpegEncoder::peakPendingBytes() const { return writer_ ? writer_->peakPendingBytes() : 0; }

}  // namespace quorvane
