/*
 * Works out which audio sources a recording offers for captions and remembers the answers for a
 * few files. sources() stores an entry with a shared Run before it starts the probe, so a second
 * caller finds that Run and waits on it. Entries and waiting coroutines own the Run together, so
 * an entry can be dropped while its probe is still under way.
 */
#include "vantlo/ui/widgets/inspector/tabs/captions_sources.h"

#include <QFile>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

using quorvane::CaptionAudioSource;

std::vector<CaptionAudioSource> captionSourcesForStreams(std::size_t audioStreams) {
    if (audioStreams == 0) {
        return {};
    }
    if (audioStreams == 1) {
        return {CaptionAudioSource::mic};
    }
    return {CaptionAudioSource::mic, CaptionAudioSource::system, CaptionAudioSource::mixed};
}

QCoro::Task<std::vector<CaptionAudioSource>> probeCaptionSources(QString videoPath) {
    QCoro::Task<quorvane::FfmpegProbeResult> probing = quorvane::ffmpegProbe(videoPath);
    const quorvane::FfmpegProbeResult probe = co_await std::move(probing);
    co_return captionSourcesForStreams(probe.audioStreams().size());
}

CaptionSourceCache::CaptionSourceCache(Probe probe) : probe_(std::move(probe)) {}

std::shared_ptr<CaptionSourceCache> CaptionSourceCache::shared() {
    // Made at the first call and kept until the process ends, so answers outlive the tabs that
    // asked for them.
    static const std::shared_ptr<CaptionSourceCache> cache =
        std::make_shared<CaptionSourceCache>([](QString path) { return probeCaptionSources(std::move(path)); });
    return cache;
}

std::optional<CaptionSourceCache::Version> CaptionSourceCache::versionOf(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds are joined into one number: 12 s and 5 ns become 12,000,000,005.
    return Version{std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::vector<CaptionSourceCache::Entry>::iterator CaptionSourceCache::find(const QString& path) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
}

std::vector<CaptionSourceCache::Entry>::const_iterator CaptionSourceCache::find(const QString& path) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
}

void CaptionSourceCache::forget(const QString& path, const std::shared_ptr<Run>& run) {
    const auto it = find(path);
    // The run is compared as well as the path: while a probe was failing, the file may have been
    // rewritten and its entry replaced by a newer run, which has to stay.
    if (it != entries_.end() && it->run == run) {
        entries_.erase(it);
    }
}

std::optional<CaptionSourceCache::Sources> CaptionSourceCache::known(const QString& videoPath) const {
    const auto it = find(videoPath);
    if (it == entries_.end() || !it->run->done || !it->run->answer) {
        return std::nullopt;
    }
    if (versionOf(videoPath) != std::optional<Version>(it->version)) {
        return std::nullopt;
    }
    return it->run->answer;
}

QCoro::Task<CaptionSourceCache::Sources> CaptionSourceCache::sources(QString videoPath) {
    // Keeps the cache alive while this coroutine is suspended, since forget() is called on it
    // after the probe.
    const std::shared_ptr<CaptionSourceCache> self = shared_from_this();
    const std::optional<Version> version = versionOf(videoPath);
    if (!version) {
        co_return Sources{};
    }
    std::shared_ptr<Run> run;
    if (auto it = find(videoPath); it != entries_.end() && it->version == *version) {
        run = it->run;
        // Moves the entry to the end as the most recently used: [A, B, C] with a hit on A becomes
        // [B, C, A]. The run is taken first because the iterator then points at another entry.
        std::rotate(it, it + 1, entries_.end());
        while (!run->done) {
            co_await run->waiters.wait();
        }
    } else {
        if (it != entries_.end()) {
            entries_.erase(it);  // an older version of the file
        }
        run = std::make_shared<Run>();
        entries_.push_back(Entry{videoPath, *version, run});
        // A ninth entry pushes out the first, least recently used one. Its callers still get their
        // answer through their own hold on the run.
        if (entries_.size() > kEntries) {
            entries_.erase(entries_.begin());
        }
        try {
            QCoro::Task<Sources> probing = probe_(videoPath);
            run->answer = co_await std::move(probing);
        } catch (...) {
            quorvane::AppLogger::ffmpeg().debug(QStringLiteral("captions: no audio sources: ") +
                                                describeError(std::current_exception()));
        }
        // Set after a failure too; otherwise the callers looping on done would never leave their
        // wait.
        run->done = true;
        if (!run->answer) {
            self->forget(videoPath, run);
        }
        // Resume the others from the event loop, not from inside this coroutine.
        QTimer::singleShot(0, [run] { run->waiters.wakeAll(); });
    }
    co_return run->answer.value_or(Sources{});
}

}  // namespace vantlo
