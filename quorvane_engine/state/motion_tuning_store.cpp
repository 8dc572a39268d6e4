/*
 * Carries the tuning from the override file into the provider container. At start-up the store
 * reads and parses the file, fromJson migrates and clamps it, and a controller holding the result
 * is injected beside the store. A null pointer from load stands for a missing, blank or broken
 * file alike. Start-up then uses a feed-forward strength of 0.25, whereas a container that
 * start-up never filled falls back to the plain defaults with 0.5.
 */
#include "quorvane_engine/state/motion_tuning_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/state/motion_tuning_controller.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

QCoro::Task<std::shared_ptr<const MotionTuning>> MotionTuningStore::load() const {
    // A directory at this path also fails the test and is passed over without a warning.
    if (!QFileInfo(path_).isFile()) {
        co_return std::shared_ptr<const MotionTuning>();
    }
    try {
        const auto& limits = json::smallFileLimits;
        const QByteArray bytes = sidecar_io::readFile(path_, limits.maxBytes);
        if (bytes.trimmed().isEmpty()) {
            co_return std::shared_ptr<const MotionTuning>();
        }
        const Json json = json::parseLimited(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                             limits, "MotionTuningStore");
        if (!json.is_object()) {
            // Caught by the handler below, so a top-level array is logged and ignored like
            // malformed text.
            throw std::runtime_error("expected a JSON object at the top level");
        }
        co_return std::make_shared<const MotionTuning>(MotionTuning::fromJson(json));
    } catch (const std::exception& e) {
        AppLogger::zone(LogZone::ui)
            .warning(QStringLiteral("MotionTuningStore: failed to load %1, ignoring file").arg(path_),
                     QString::fromUtf8(e.what()));
    }
    co_return std::shared_ptr<const MotionTuning>();
}

std::shared_ptr<MotionTuningStore> readMotionTuningStore(const toolkit::ProviderContainer& container) {
    if (!container.has(motionTuningStoreProvider)) {
        throw toolkit::ProviderNotOverriddenException(
            "motionTuningStoreProvider not overridden — app startup must override with a MotionTuningStore "
            "that knows its file path");
    }
    return container.read(motionTuningStoreProvider);
}

std::shared_ptr<MotionTuningController> readMotionTuningController(toolkit::ProviderContainer& container) {
    // Stores the fallback before reading, so later calls get the same controller and the same
    // state pointer.
    if (!container.has(motionTuningProvider)) {
        container.override(motionTuningProvider, std::make_shared<MotionTuningController>());
    }
    return container.read(motionTuningProvider);
}

QCoro::Task<void> loadMotionTuningAtStartup(toolkit::ProviderContainer& container, const QString& supportDir) {
    const QString path = QDir(supportDir).filePath(QString::fromLatin1(MotionTuningStore::fileName));
    auto store = std::make_shared<MotionTuningStore>(path);
    auto tuning = co_await store->load();
    if (tuning) {
        AppLogger::zone(LogZone::platform).info(QStringLiteral("MotionTuning loaded from %1").arg(path));
    }
    // The store is injected even when no tuning was loaded, so readMotionTuningStore works once
    // start-up has finished.
    container.override(motionTuningStoreProvider, store);
    container.override(motionTuningProvider,
                       std::make_shared<MotionTuningController>(tuning ? tuning : MotionTuning::withoutFile()));
}

}  // namespace quorvane
