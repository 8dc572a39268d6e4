#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/audio/waveform_peaks.h"

namespace quorvane {

// Turns a recording's audio into peaks per 10 ms: ffmpeg decodes it to 8 kHz mono PCM on a
// pipe, and a background worker reduces the samples as they arrive.
class WaveformExtractor {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr int kBucketsPerSecond = 100;

    // None for a movie without audio and on any failure; never throws.
    QCoro::Task<std::optional<WaveformPeaks>> extract(QString videoPath) const;
};

// ffmpeg's arguments: the first audio stream, or the first two mixed, as raw s16le mono
// 8 kHz samples on standard output.
QStringList buildWaveformPcmArgs(const QString& videoPath, int audioStreamCount);

}  // namespace quorvane
