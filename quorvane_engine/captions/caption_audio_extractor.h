#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/models/caption_audio_source.h"

namespace quorvane {

// Cuts the chosen audio of a recording into a 16 kHz mono WAV file in a private work folder
// ("quorvane_caption_" + a random suffix in the temporary folder, mode 0700), which the
// caption job deletes when it ends.
class CaptionAudioExtractor {
public:
    static constexpr const char* kFolderPrefix = "quorvane_caption_";
    static constexpr const char* kWavName = "caption_audio.wav";
    // 16 kHz 16-bit mono is 32 kB per second; the rest is headroom for whisper-cli's output.
    static constexpr std::int64_t kBytesPerSecond = 32'000;
    static constexpr std::int64_t kSpareBytes = 64LL * 1024 * 1024;

    using FreeBytes = std::function<std::int64_t(const QString& folder)>;

    // Free space read from the file system, unless a test gives its own.
    explicit CaptionAudioExtractor(FreeBytes freeBytes = {});

    // The WAV path, or none when the recording has no audio or ffmpeg fails (the work folder
    // is then gone). Throws CaptionCancelledException, and CaptionJobException when the
    // temporary folder cannot hold the audio.
    QCoro::Task<std::optional<QString>> extract(QString videoPath, CaptionAudioSource source,
                                                std::optional<CancelToken> token = std::nullopt) const;

private:
    FreeBytes freeBytes_;
};

// ffmpeg's arguments for the chosen source: the microphone and system streams as
// inferAudioRoles tells them apart, mixed for `mixed`; a single stream serves every source.
QStringList buildCaptionAudioArgs(const QString& videoPath, CaptionAudioSource source,
                                  const std::vector<AudioStreamInfo>& streams, const QString& wavPath);

// Where the chosen audio starts in the movie, so caption times become source times.
std::int64_t captionAudioOffsetMicros(CaptionAudioSource source, const std::vector<AudioStreamInfo>& streams);

}  // namespace quorvane
