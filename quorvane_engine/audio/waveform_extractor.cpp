/*
 * Computes the waveform peaks of a recording by letting ffmpeg decode its audio to raw mono
 * samples on a pipe. extract() probes the streams, starts ffmpeg with the arguments from
 * buildWaveformPcmArgs(), and has reducePipe() consume the pipe on a worker thread while the
 * samples arrive, so the decoded audio is never held in memory as a whole. Failures are logged at
 * most at debug level and give an empty result.
 */
#include "quorvane_engine/audio/waveform_extractor.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrent>

#include <cerrno>
#include <unistd.h>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/audio/waveform_peak_reducer.h"
#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/export/unique_fd.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

namespace {

struct Reduction {
    std::vector<double> peaks;
    std::int64_t bytes = 0;
    // The errno of a failed read, 0 when the pipe was read to its end.
    int readError = 0;
};

// Runs on a worker: reads the pipe to its end, keeping only the peaks.
Reduction reducePipe(int fd) {
    // Takes over the descriptor and closes it on return, so the caller must have released it.
    const UniqueFd pipe(fd);
    WaveformPeakReducer reducer;
    std::vector<char> buffer(64 * 1024);
    Reduction result;
    for (;;) {
        const ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got > 0) {
            reducer.addBytes(buffer.data(), std::size_t(got));
        } else if (got == 0) {
            // Zero means that the write end is closed. An interrupted read (EINTR) matches no
            // branch and is simply tried again.
            break;
        } else if (errno != EINTR) {
            result.readError = errno;
            break;
        }
    }
    result.peaks = reducer.peaks();
    result.bytes = reducer.byteCount();
    return result;
}

}  // namespace

QStringList buildWaveformPcmArgs(const QString& videoPath, int audioStreamCount) {
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), videoPath};
    // With two or more streams the first two are mixed and further ones are ignored; "longest"
    // keeps the tail when one of them ends early.
    if (audioStreamCount < 2) {
        args << QStringLiteral("-map") << QStringLiteral("0:a:0");
    } else {
        args << QStringLiteral("-filter_complex") << QStringLiteral("[0:a:0][0:a:1]amix=inputs=2:duration=longest[aout]")
             << QStringLiteral("-map") << QStringLiteral("[aout]");
    }
    // "-flush_packets 0" lets ffmpeg fill its 32 KiB output buffer before each write: the
    // same bytes, but a pipe written packet by packet costs half as much again as the decode.
    args << QStringLiteral("-vn") << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar")
         << QString::number(WaveformExtractor::kSampleRate) << QStringLiteral("-flush_packets") << QStringLiteral("0")
         << QStringLiteral("-f") << QStringLiteral("s16le") << QStringLiteral("-");
    return args;
}

QCoro::Task<std::optional<WaveformPeaks>> WaveformExtractor::extract(QString videoPath) const {
    try {
        // Named tasks, never temporaries inside a co_await: g++ 12 destroys those twice.
        QCoro::Task<FfmpegProbeResult> probing = ffmpegProbe(videoPath);
        const FfmpegProbeResult probe = co_await std::move(probing);
        const int streams = int(probe.audioStreams().size());
        if (streams == 0) {
            co_return std::nullopt;
        }
        MediaPipe pipe = MediaPipe::create();
        ChildProcess child(QStringLiteral("ffmpeg waveform"), Ffmpeg::resolve(), buildWaveformPcmArgs(videoPath, streams));
        child.setStandardOutput(std::move(pipe.writeEnd));
        co_await child.start();
        // Reading has to begin before the exit is awaited: ffmpeg blocks once the pipe is full and
        // would never finish.
        QFuture<Reduction> reading = QtConcurrent::run(reducePipe, pipe.readEnd.release());
        const Reduction reduced = co_await reading;
        const ChildExit exit = co_await child.waitForExit();
        // Peaks from a failed run are dropped, since they may cover only part of the recording.
        if (!exit.success()) {
            AppLogger::ffmpeg().debug(QStringLiteral("waveform: ffmpeg exited %1: %2").arg(exit.code).arg(child.errorText()));
            co_return std::nullopt;
        }
        // Fewer than 2 bytes do not make one 16-bit sample.
        if (reduced.readError != 0 || reduced.bytes < 2 || reduced.peaks.empty()) {
            co_return std::nullopt;
        }
        // The length comes from the decoded bytes, not from the probe: 2 × kSampleRate bytes are
        // one second, or 1000000 microseconds.
        const Duration duration = roundMicros(double(reduced.bytes) / 2.0 / kSampleRate * 1e6);
        co_return WaveformPeaks(kBucketsPerSecond, reduced.peaks, duration);
    } catch (const std::exception& error) {
        AppLogger::ffmpeg().debug(QStringLiteral("waveform: no peaks for this recording: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        AppLogger::ffmpeg().debug(QStringLiteral("waveform: no peaks for this recording"));
    }
    co_return std::nullopt;
}

}  // namespace quorvane
