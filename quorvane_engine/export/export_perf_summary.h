#pragma once

#include <QString>
#include <QStringList>

namespace quorvane {

// The result of one MP4 or GIF export, with its log text.
struct ExportPerfSummary {
    double inputDuration = 0.0;  // seconds of edited output
    double exportWallTime = 0.0;  // seconds from the start of the stages to the encoder's exit
    double decodeMsPerFrame = 0.0;
    double compositeMsPerFrame = 0.0;
    double encodeMsPerFrame = 0.0;
    qint64 outputBytes = 0;
    QString outputCodec;
    bool hwEncoder = false;
    QStringList warnings;
    qint64 skippedFrames = 0;

    // At least as fast as real time.
    bool pass() const { return exportWallTime > 0 && inputDuration / exportWallTime >= 1.0; }
    // Two lines: "[Export] summary: …" and "[Export] verdict: …".
    QString format() const;
};

}  // namespace quorvane
