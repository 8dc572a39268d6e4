#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/coroutine_waiters.h"
#include "quorvane_engine/models/caption_audio_source.h"

namespace vantlo {

// The sources a recording with that many audio streams offers for captions: none for a
// silent one, the microphone for one stream, then system audio and the mix of both.
std::vector<quorvane::CaptionAudioSource> captionSourcesForStreams(std::size_t audioStreams);

// Probes the movie's audio streams; throws when it cannot be probed.
QCoro::Task<std::vector<quorvane::CaptionAudioSource>> probeCaptionSources(QString videoPath);

// The caption sources of recordings, remembered per version of the file (path, size and
// modification time): a tab shown again answers at once, and a file written anew is probed
// anew. Callers asking for one version while it is probed share that probe. A failed probe
// answers "no sources" to its callers and is forgotten, so the next caller probes again.
// A path that names no file answers "no sources" without a probe. UI thread only.
class CaptionSourceCache : public std::enable_shared_from_this<CaptionSourceCache> {
public:
    using Sources = std::vector<quorvane::CaptionAudioSource>;
    using Probe = std::function<QCoro::Task<Sources>(QString videoPath)>;
    static constexpr std::size_t kEntries = 8;

    explicit CaptionSourceCache(Probe probe);

    // The answer for the file as it is now, when a finished probe of this version gave one.
    std::optional<Sources> known(const QString& videoPath) const;
    QCoro::Task<Sources> sources(QString videoPath);
    // Remembered versions, including probes under way.
    std::size_t size() const { return entries_.size(); }

    // The cache every editor shares, probing with probeCaptionSources.
    static std::shared_ptr<CaptionSourceCache> shared();

private:
    struct Version {
        std::int64_t size = 0;
        std::int64_t modifiedNanos = 0;
        bool operator==(const Version&) const = default;
    };
    struct Run {
        bool done = false;
        std::optional<Sources> answer;  // none after a failure
        quorvane::CoroutineWaiters waiters;
    };
    struct Entry {
        QString path;
        Version version;
        std::shared_ptr<Run> run;
    };

    static std::optional<Version> versionOf(const QString& path);
    std::vector<Entry>::iterator find(const QString& path);
    std::vector<Entry>::const_iterator find(const QString& path) const;
    void forget(const QString& path, const std::shared_ptr<Run>& run);

    Probe probe_;
    std::vector<Entry> entries_;  // least recently used first
};

}  // namespace vantlo
