#pragma once

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/export_perf_summary.h"
#include "quorvane_engine/export/export_settings_store.h"

namespace quorvane {

// The work of one second of 1080p (1920 × 1080) at 30 frames per second.
inline constexpr double kReferencePixels = 2073600.0;
inline constexpr double kReferenceFps = 30.0;

// How fast an MP4 export ran, scaled to 1080p at 30 fps: r × (fps / 30) × (W × H / 2,073,600)
// with r = input duration / wall time. None when r is not above 0 (no wall time, nothing
// exported), so that a failed measurement never replaces a good one.
std::optional<double> normalizedRealtimeMultiplier(double inputDurationSeconds, double exportWallTimeSeconds, int fps,
                                                   QSize outputSize);
// The same from an MP4 export's summary, its settings' frame rate and its output size.
std::optional<double> normalizedRealtimeMultiplier(const ExportPerfSummary& summary, int fps, QSize outputSize);

// Keeps the machine's measured export speed, the normalised realtime multiplier.
class ExportTelemetryStore {
public:
    static constexpr const char* fileName = "export_telemetry.json";

    explicit ExportTelemetryStore(QString path, ExportStoreFile::FileWriter writer = {});

    static QCoro::Task<ExportTelemetryStore> resolveDefault();

    const QString& path() const { return file_->path(); }

    // The stored multiplier, or none for a missing, blank, unusable or older file or a
    // value that is not a positive number. Throws ExportStoreSchemaException for a newer
    // schema.
    QCoro::Task<std::optional<double>> loadRealtimeMultiplier() const;
    QCoro::Task<void> saveRealtimeMultiplier(double value);

private:
    std::shared_ptr<ExportStoreFile> file_;
};

}  // namespace quorvane
