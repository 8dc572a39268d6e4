/*
 * Estimates how long an export takes and how large its file gets, and words both for display.
 * formatLine is the entry that joins the rest: it computes the time and the bytes, then hands them
 * to formatTime and formatSize. The multiplier fixed at construction is the only state, so calls
 * need no order.
 */
#include "quorvane_engine/export/export_estimator.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/export/export_telemetry_store.h"

namespace quorvane {

ExportEstimator::ExportEstimator(double normalizedRealtimeMultiplier)
    // A stored multiplier is positive; anything else would divide by zero or go negative.
    : multiplier_(normalizedRealtimeMultiplier > 0 && std::isfinite(normalizedRealtimeMultiplier)
                      ? normalizedRealtimeMultiplier
                      : kDefaultMultiplier) {}

Duration ExportEstimator::estimateExportTime(int fps, std::int64_t pixels, double seconds) const {
    // 10 s at 60 fps and 2,073,600 pixels with multiplier 0.7 gives 10 × 2 × 1 / 0.7, about 28.571
    // s.
    double t = seconds * (fps / kReferenceFps) * (double(pixels) / kReferencePixels) / multiplier_;
    // Negated so that NaN also becomes 0.5; a plain t < 0.5 would let it through to llround.
    if (!(t >= 0.5)) {
        t = 0.5;
    }
    // Far beyond any real export; keeps the conversion to an integer defined.
    t = std::min(t, 1e12);
    return std::chrono::duration_cast<Duration>(std::chrono::milliseconds(std::llround(t * 1000)));
}

std::int64_t ExportEstimator::estimateOutputBytes(std::optional<int> audioKbps, int videoKbps, ExportFormat format,
                                                  double seconds) const {
    // 1,000 kbps over 10 s is 1,280,000 bytes; as a GIF that becomes 768,000.
    const double videoBytes = videoKbps * seconds / 8 * 1024;
    if (format == ExportFormat::gif) {
        return std::llround(0.6 * videoBytes);
    }
    const double audioBytes = audioKbps ? *audioKbps * seconds / 8 * 1024 : 0.0;
    return std::llround(videoBytes + audioBytes);
}

QString ExportEstimator::formatLine(std::optional<int> audioKbps, int videoKbps, ExportFormat format, int fps,
                                    std::int64_t pixels, double seconds) const {
    return QStringLiteral("Estimation \u2014 Export time %1 \u2014 Output size %2")
        .arg(formatTime(estimateExportTime(fps, pixels, seconds)),
             formatSize(estimateOutputBytes(audioKbps, videoKbps, format, seconds)));
}

QString ExportEstimator::plural(std::int64_t count, const QString& unit) {
    if (count == 1) {
        return QStringLiteral("1 ") + unit;
    }
    return QStringLiteral("%1 %2s").arg(count).arg(unit);
}

QString ExportEstimator::formatTime(Duration duration) {
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // Rounds up, so a remainder of 1 ms still counts as a second: 28,571 ms reads "29 seconds".
    // Negative durations read as 0.
    const std::int64_t s = ms <= 0 ? 0 : (ms + 999) / 1000;
    if (s < 60) {
        return plural(s, QStringLiteral("second"));
    }
    if (s < 3600) {
        const std::int64_t m = s / 60;
        const std::int64_t r = s % 60;
        const QString minutes = plural(m, QStringLiteral("minute"));
        return r == 0 ? minutes : minutes + QLatin1Char(' ') + plural(r, QStringLiteral("second"));
    }
    const std::int64_t h = s / 3600;
    // From an hour on, leftover seconds are dropped: 3,659 s reads "1 hour".
    const std::int64_t m = (s % 3600) / 60;
    const QString hours = plural(h, QStringLiteral("hour"));
    return m == 0 ? hours : hours + QLatin1Char(' ') + plural(m, QStringLiteral("minute"));
}

QString ExportEstimator::formatSize(std::int64_t bytes) {
    // Units are powers of 1024: 1,280,000 bytes reads "1.2MB".
    if (bytes < 1048576) {
        return QString::number(double(bytes) / 1024, 'f', 1) + QStringLiteral("KB");
    }
    if (bytes < 1073741824) {
        return QString::number(double(bytes) / 1048576, 'f', 1) + QStringLiteral("MB");
    }
    return QString::number(double(bytes) / 1073741824, 'f', 1) + QStringLiteral("GB");
}

}  // namespace quorvane
