#pragma once

#include <QString>

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

// One audio stream of a movie; ffmpeg addresses it as "a:" + audioIndex.
class AudioStreamInfo {
public:
    AudioStreamInfo(int audioIndex, int channels, QString codec, std::optional<int> bitrateKbps, std::int64_t startMicros)
        : audioIndex_(audioIndex),
          channels_(channels),
          codec_(std::move(codec)),
          bitrateKbps_(bitrateKbps),
          startMicros_(startMicros) {}

    int audioIndex() const { return audioIndex_; }
    int channels() const { return channels_; }
    const QString& codec() const { return codec_; }
    std::optional<int> bitrateKbps() const { return bitrateKbps_; }
    std::int64_t startMicros() const { return startMicros_; }

    bool operator==(const AudioStreamInfo&) const = default;

private:
    int audioIndex_;
    int channels_;
    QString codec_;
    std::optional<int> bitrateKbps_;
    std::int64_t startMicros_;
};

class FfmpegProbeResult {
public:
    FfmpegProbeResult(int width, int height, std::optional<double> duration, std::vector<AudioStreamInfo> audioStreams)
        : width_(width), height_(height), duration_(duration), audioStreams_(std::move(audioStreams)) {}

    int width() const { return width_; }
    int height() const { return height_; }
    std::optional<double> duration() const { return duration_; }
    const std::vector<AudioStreamInfo>& audioStreams() const { return audioStreams_; }

    bool operator==(const FfmpegProbeResult&) const = default;

private:
    int width_;
    int height_;
    std::optional<double> duration_;
    std::vector<AudioStreamInfo> audioStreams_;
};

enum class AudioRole { microphone, system };

inline constexpr EnumNames audioRoleNames{std::array<std::pair<AudioRole, std::string_view>, 2>{{
    {AudioRole::microphone, "microphone"},
    {AudioRole::system, "system"},
}}};

// Picture size, duration and audio streams of a movie, cached per file version (path, size,
// modification time, frame-rate hint) for the 32 most recently used versions. Concurrent
// callers of one version share one ffprobe run; a failed probe leaves nothing cached.
QCoro::Task<FfmpegProbeResult> ffmpegProbe(QString path, std::optional<int> metadataFps = std::nullopt);
// One probe without the cache.
QCoro::Task<FfmpegProbeResult> ffmpegProbeUncached(std::optional<int> metadataFps, QString path);
// The audio streams; an empty list on any failure.
QCoro::Task<std::vector<AudioStreamInfo>> probeAudioStreams(QString path);

// ffprobe's JSON stream list. Throws on a malformed entry.
std::vector<AudioStreamInfo> parseAudioStreams(const QString& json);
std::map<AudioRole, int> inferAudioRoles(const std::vector<AudioStreamInfo>& streams);

// A frame rate such as "30000/1001" or "60", rounded; none for "", "N/A", "0/0" and nonsense.
std::optional<int> parseProbeRate(const std::optional<QString>& text);

// Empties the probe cache (tests).
void clearProbeCacheForTesting();
std::size_t probeCacheSizeForTesting();

}  // namespace quorvane

template <>
struct std::hash<quorvane::AudioStreamInfo> {
    std::size_t operator()(const quorvane::AudioStreamInfo& s) const noexcept;
};
