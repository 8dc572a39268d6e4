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

// What a movie shows. width and height are the displayed (upright) size: the stored picture
// turned by `rotation`, so a phone movie stored 1280x720 with a quarter turn is 720x1280.
// duration is the recording's length, where its picture ends: the video stream's end,
// counted from the movie's start (the time every export, preview and card measures from);
// a longer audio stream does not lengthen it.
class FfmpegProbeResult {
public:
    FfmpegProbeResult(int width, int height, std::optional<double> duration, std::vector<AudioStreamInfo> audioStreams,
                      int rotation = 0, std::optional<double> containerDuration = std::nullopt)
        : width_(width),
          height_(height),
          duration_(duration),
          audioStreams_(std::move(audioStreams)),
          rotation_(normalizedRotation(rotation)),
          containerDuration_(containerDuration) {}

    int width() const { return width_; }
    int height() const { return height_; }
    std::optional<double> duration() const { return duration_; }
    const std::vector<AudioStreamInfo>& audioStreams() const { return audioStreams_; }
    // Clockwise quarter turns from the stored picture to the displayed one: 0, 90, 180 or 270.
    int rotation() const { return rotation_; }
    // The stored picture's size, as the decoder reads it before turning it.
    int storedWidth() const { return rotation_ % 180 == 0 ? width_ : height_; }
    int storedHeight() const { return rotation_ % 180 == 0 ? height_ : width_; }
    // The container's length: its longest stream (a sound running past the picture included).
    std::optional<double> containerDuration() const { return containerDuration_; }

    // Any angle as one of the four quarter turns, clockwise (the nearest; 45 goes to 90).
    static int normalizedRotation(double degrees);

    bool operator==(const FfmpegProbeResult&) const = default;

private:
    int width_;
    int height_;
    std::optional<double> duration_;
    std::vector<AudioStreamInfo> audioStreams_;
    int rotation_ = 0;
    std::optional<double> containerDuration_;
};

// The fields ffprobe reports for the first video stream and the container, as read from its
// key=value output (sections optional).
struct ProbedVideoFields {
    std::map<QString, QString> stream;  // the stream's own keys, its tags as "TAG:name"
    std::map<QString, QString> sideData;
    std::map<QString, QString> format;
};
ProbedVideoFields parseProbedVideoFields(const QString& output);
// Clockwise degrees of the display: from the display matrix (whose rotation ffprobe reports
// counter-clockwise), else the legacy "rotate" tag (clockwise), else 0.
int displayRotationOf(const ProbedVideoFields& fields);
// Where the picture ends, counted from the movie's start: the stream's start plus its
// duration less the container's start, or the end its "DURATION" tag states (Matroska);
// else the container's duration.
std::optional<double> videoEndOf(const ProbedVideoFields& fields);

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
