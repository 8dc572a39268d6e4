#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "quorvane_engine/export/export_settings.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The export dialog's one-line estimate: how long the export takes on this machine and
// how large the file gets. Pure arithmetic.
class ExportEstimator {
public:
    // The speed assumed before this machine finished its first MP4 export.
    static constexpr double kDefaultMultiplier = 0.7;

    explicit ExportEstimator(double normalizedRealtimeMultiplier = kDefaultMultiplier);

    double normalizedRealtimeMultiplier() const { return multiplier_; }

    // seconds × (fps / 30) × (pixels / 2,073,600) / multiplier, at least 0.5 s, in whole ms.
    Duration estimateExportTime(int fps, std::int64_t pixels, double seconds) const;
    // kbps / 8 × 1024 bytes per second; a GIF is 0.6 of its video bytes and has no audio.
    std::int64_t estimateOutputBytes(std::optional<int> audioKbps, int videoKbps, ExportFormat format,
                                     double seconds) const;
    // "Estimation — Export time <time> — Output size <size>".
    QString formatLine(std::optional<int> audioKbps, int videoKbps, ExportFormat format, int fps, std::int64_t pixels,
                       double seconds) const;

    static QString formatTime(Duration duration);
    static QString formatSize(std::int64_t bytes);
    static QString plural(std::int64_t count, const QString& unit);

private:
    double multiplier_;
};

}  // namespace quorvane
