/*
 * Probes a movie, picks the audio streams for the requested source and has ffmpeg write them to a
 * WAV file in a fresh temporary folder. chooseStreams() makes the choice for both the ffmpeg
 * arguments and the start offset, so the two agree on which stream is meant. extract() owns the
 * folder until ffmpeg succeeds, then leaves it to the caller. Cancellation and lack of space leave
 * as exceptions, while other failures are logged and give no path.
 */
#include "quorvane_engine/captions/caption_audio_extractor.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>

#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

namespace {

// Both pointers point into the vector given to chooseStreams(), so that vector must outlive the
// choice. mic is null only when there are no streams.
struct StreamChoice {
    const AudioStreamInfo* mic = nullptr;
    const AudioStreamInfo* system = nullptr;  // null with a single stream
};

// Matches the stream's own audioIndex(), which need not be its position in the vector; null when
// no stream has it.
const AudioStreamInfo* byAudioIndex(const std::vector<AudioStreamInfo>& streams, int audioIndex) {
    const auto it = std::find_if(streams.begin(), streams.end(),
                                 [audioIndex](const AudioStreamInfo& s) { return s.audioIndex() == audioIndex; });
    return it == streams.end() ? nullptr : &*it;
}

// Which stream plays which part: the probe's roles (a mono microphone and stereo system
// audio are told apart by their channels, in either order); a single stream is everything.
StreamChoice chooseStreams(const std::vector<AudioStreamInfo>& streams) {
    StreamChoice choice;
    if (streams.empty()) {
        return choice;
    }
    choice.mic = &streams[0];
    if (streams.size() < 2) {
        return choice;
    }
    const auto roles = inferAudioRoles(streams);
    const auto mic = roles.find(AudioRole::microphone);
    const auto system = roles.find(AudioRole::system);
    // A role that wasn't inferred falls back to position: the first stream for the microphone, the
    // second for system audio. The null checks below do the same for an inferred index that
    // matches no stream.
    choice.mic = mic == roles.end() ? &streams[0] : byAudioIndex(streams, mic->second);
    choice.system = system == roles.end() ? &streams[1] : byAudioIndex(streams, system->second);
    if (choice.mic == nullptr) {
        choice.mic = &streams[0];
    }
    if (choice.system == nullptr) {
        choice.system = &streams[1];
    }
    return choice;
}

// ffmpeg's specifier for audio stream N of the first input, counted from 0 among the audio streams
// only.
QString streamLabel(const AudioStreamInfo& stream) { return QStringLiteral("0:a:%1").arg(stream.audioIndex()); }

// bytesAvailable() is what the current user may use, and -1 for an invalid volume, which extract()
// then treats as too little space.
std::int64_t systemFreeBytes(const QString& folder) { return QStorageInfo(folder).bytesAvailable(); }

}  // namespace

QStringList buildCaptionAudioArgs(const QString& videoPath, CaptionAudioSource source,
                                  const std::vector<AudioStreamInfo>& streams, const QString& wavPath) {
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), videoPath};
    const StreamChoice choice = chooseStreams(streams);
    if (choice.system != nullptr && source == CaptionAudioSource::mixed) {
        // duration=longest keeps the mix going until the longer stream ends; amix would otherwise
        // be free to stop with a shorter one only if told so, and the bracketed [aout] label is
        // what -map picks up.
        args << QStringLiteral("-filter_complex")
             << QStringLiteral("[%1][%2]amix=inputs=2:duration=longest[aout]")
                    .arg(streamLabel(*choice.mic), streamLabel(*choice.system))
             << QStringLiteral("-map") << QStringLiteral("[aout]");
    } else if (choice.system != nullptr && source == CaptionAudioSource::system) {
        args << QStringLiteral("-map") << streamLabel(*choice.system);
    } else if (choice.system != nullptr) {
        args << QStringLiteral("-map") << streamLabel(*choice.mic);
    } else {
        // Reached with one stream or none, so the requested source makes no difference here.
        args << QStringLiteral("-map") << QStringLiteral("0:a:0");
    }
    // These options apply to the output, so they must stand before wavPath. One channel of 16-bit
    // samples at 16000 per second is the 32000 bytes per second that extract() budgets for.
    args << QStringLiteral("-vn") << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar")
         << QStringLiteral("16000") << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le") << QStringLiteral("-f")
         << QStringLiteral("wav") << wavPath;
    return args;
}

std::int64_t captionAudioOffsetMicros(CaptionAudioSource source, const std::vector<AudioStreamInfo>& streams) {
    const StreamChoice choice = chooseStreams(streams);
    if (choice.mic == nullptr) {
        return 0;
    }
    if (choice.system == nullptr) {
        return choice.mic->startMicros();
    }
    // A mix starts with whichever stream starts first: microphone at 20000 and system at 0 give 0
    // for mixed, 20000 for mic.
    switch (source) {
    case CaptionAudioSource::mixed:
        return std::min(choice.mic->startMicros(), choice.system->startMicros());
    case CaptionAudioSource::system:
        return choice.system->startMicros();
    case CaptionAudioSource::mic:
        break;
    }
    return choice.mic->startMicros();
}

CaptionAudioExtractor::CaptionAudioExtractor(FreeBytes freeBytes) : freeBytes_(std::move(freeBytes)) {
    // An empty std::function would throw when called, so extract() can rely on having a target.
    if (!freeBytes_) {
        freeBytes_ = &systemFreeBytes;
    }
}

QCoro::Task<std::optional<QString>> CaptionAudioExtractor::extract(QString videoPath, CaptionAudioSource source,
                                                                   std::optional<CancelToken> token) const {
    const auto cancelled = [&token] { return token && token->isCancelled(); };
    if (cancelled()) {
        throw CaptionCancelledException();
    }
    // Copied: the extractor may be gone before the job resumes.
    const FreeBytes freeBytes = freeBytes_;
    // Deletes the folder on every exit, thrown or returned, until auto-removal is switched off
    // below.
    std::unique_ptr<QTemporaryDir> folder;
    try {
        // Named tasks, never temporaries inside a co_await: g++ 12 destroys those twice.
        QCoro::Task<FfmpegProbeResult> probing = ffmpegProbe(videoPath);
        const FfmpegProbeResult probe = co_await std::move(probing);
        if (cancelled()) {
            throw CaptionCancelledException();
        }
        const std::vector<AudioStreamInfo>& streams = probe.audioStreams();
        if (streams.empty()) {
            co_return std::nullopt;
        }
        // An unknown duration counts as 0, leaving just the spare bytes. A 60 s recording needs
        // 1,920,000 + 67,108,864 = 69,028,864 bytes.
        const double seconds = std::max(0.0, probe.duration().value_or(0.0));
        const std::int64_t needed = std::int64_t(std::ceil(seconds * kBytesPerSecond)) + kSpareBytes;
        if (freeBytes(QDir::tempPath()) < needed) {
            throw CaptionJobException(
                QStringLiteral("Not enough free space in the temporary folder to transcribe this recording."));
        }
        folder = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QLatin1String(kFolderPrefix) +
                                                                                 QStringLiteral("XXXXXX")));
        if (!folder->isValid()) {
            AppLogger::ffmpeg().warning(QStringLiteral("caption audio: no work folder: ") + folder->errorString());
            co_return std::nullopt;
        }
        const QString wavPath = QDir(folder->path()).filePath(QLatin1String(kWavName));

        auto child = std::make_shared<ChildProcess>(QStringLiteral("ffmpeg caption audio"), Ffmpeg::resolve(),
                                                    buildCaptionAudioArgs(videoPath, source, streams, wavPath));
        // Registered before the start, so a cancel during the start or the wait reaches the child
        // too. The weak pointer keeps the callback from holding the process object after the job
        // is done with it.
        if (token) {
            token->onCancelled([weak = std::weak_ptr<ChildProcess>(child)] {
                if (const auto alive = weak.lock()) {
                    alive->kill();
                }
            });
        }
        co_await child->start();
        const ChildExit exit = co_await child->waitForExit();
        // Checked before the exit code: a killed ffmpeg would otherwise be logged as a failure and
        // returned as missing audio.
        if (cancelled()) {
            throw CaptionCancelledException();
        }
        if (exit.success() && QFileInfo(wavPath).isFile()) {
            // From here the folder stays on disk and the caller has to delete it.
            folder->setAutoRemove(false);
            co_return wavPath;
        }
        AppLogger::ffmpeg().warning(
            QStringLiteral("caption audio: ffmpeg exited %1: %2").arg(exit.code).arg(child->errorText().trimmed()));
        co_return std::nullopt;
    } catch (const CaptionCancelledException&) {
        // Both caption exceptions derive from std::exception, so without these two handlers the
        // last one would swallow them and return none.
        throw;
    } catch (const CaptionJobException&) {
        throw;
    } catch (const std::exception& error) {
        AppLogger::ffmpeg().warning(QStringLiteral("caption audio: no audio extracted: ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

}  // namespace quorvane
