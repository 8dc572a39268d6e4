/*
 * Turns the timing of an export into one speed figure comparable across sizes and frame rates, and
 * keeps it in a small JSON file. The calculation gives nothing unless the result is positive and
 * finite, and loading tests the stored number again, while saving writes what it is given. File
 * access goes through a shared ExportStoreFile that each running load or save holds on to.
 */
#include "quorvane_engine/export/export_telemetry_store.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

std::optional<double> normalizedRealtimeMultiplier(double inputDurationSeconds, double exportWallTimeSeconds, int fps,
                                                   QSize outputSize) {
    const double r = exportWallTimeSeconds > 0 ? inputDurationSeconds / exportWallTimeSeconds : 0.0;
    // Written as !(r > 0) so that NaN is rejected too, which r <= 0 would let through.
    if (!(r > 0) || !std::isfinite(r)) {
        return std::nullopt;
    }
    const double pixels = double(outputSize.width()) * double(outputSize.height());
    // 60 s exported in 30 s gives r = 2; at 60 fps and 3840 × 2160 that is 2 × 2 × 4 = 16.
    const double m = r * (fps / kReferenceFps) * (pixels / kReferencePixels);
    // A frame rate of zero or an empty output size makes the product zero even when r was good.
    if (!(m > 0) || !std::isfinite(m)) {
        return std::nullopt;
    }
    return m;
}

std::optional<double> normalizedRealtimeMultiplier(const ExportPerfSummary& summary, int fps, QSize outputSize) {
    return normalizedRealtimeMultiplier(summary.inputDuration, summary.exportWallTime, fps, outputSize);
}

ExportTelemetryStore::ExportTelemetryStore(QString path, ExportStoreFile::FileWriter writer)
    : file_(std::make_shared<ExportStoreFile>(QStringLiteral("ExportTelemetryStore"), std::move(path),
                                              std::move(writer))) {}

QCoro::Task<ExportTelemetryStore> ExportTelemetryStore::resolveDefault() {
    // The folder is looked up on a pool thread, so the calling thread is not held up.
    QFuture<QString> folder = QtConcurrent::run([] { return ExportStoreFile::supportFolder(); });
    const QString dir = co_await folder;
    co_return ExportTelemetryStore(dir + QLatin1Char('/') + QLatin1String(fileName));
}

QCoro::Task<std::optional<double>> ExportTelemetryStore::loadRealtimeMultiplier() const {
    // The local copy keeps the file object alive across the awaits, even if the store is destroyed
    // meanwhile.
    const std::shared_ptr<ExportStoreFile> file = file_;
    const ExportStoreFile::ReadOutcome outcome = co_await file->read();
    const ZoneLogger& log = AppLogger::zone(LogZone::ui);
    // A missing file is normal and stays silent; an unusable one is logged with its reason. Both
    // read as no measurement.
    switch (outcome.kind) {
        case ExportStoreFile::ReadOutcome::Kind::absent:
            co_return std::nullopt;
        case ExportStoreFile::ReadOutcome::Kind::unusable:
            log.warning(
                QStringLiteral("ExportTelemetryStore: failed to parse %1, ignoring: %2").arg(file->path(), outcome.error));
            co_return std::nullopt;
        case ExportStoreFile::ReadOutcome::Kind::object:
            break;
    }
    const ExportStoreFile::Schema schema = ExportStoreFile::schemaOf(outcome.json);
    if (schema.kind == ExportStoreFile::Schema::Kind::newer) {
        file->throwNewer(schema);
    }
    if (schema.kind == ExportStoreFile::Schema::Kind::old) {
        log.warning(QStringLiteral("ExportTelemetryStore: missing/old schemaVersion (%1) in %2, ignoring")
                        .arg(schema.versionText, file->path()));
        co_return std::nullopt;
    }
    const auto value = json::asFiniteReal(json::field(outcome.json, "normalizedRealtimeMultiplier"));
    if (!value || !(*value > 0)) {
        co_return std::nullopt;
    }
    co_return *value;
}

QCoro::Task<void> ExportTelemetryStore::saveRealtimeMultiplier(double value) {
    Json document = Json::object();
    // A load takes a document without this field for an old one and ignores its value.
    document["schemaVersion"] = 1;
    document["normalizedRealtimeMultiplier"] = value;
    const std::shared_ptr<ExportStoreFile> file = file_;
    co_await file->write(std::move(document));
}

}  // namespace quorvane
