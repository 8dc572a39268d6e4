#pragma once

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/state/motion_tuning.h"
#include "toolkit/provider_container.h"

namespace quorvane {

// Reads the optional override file "motion_tuning.json". Nothing writes it.
class MotionTuningStore {
public:
    static constexpr const char* fileName = "motion_tuning.json";

    explicit MotionTuningStore(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // None when the file is missing or blank; a broken file is logged and ignored.
    // Never throws.
    QCoro::Task<std::shared_ptr<const MotionTuning>> load() const;

private:
    QString path_;
};

// The store that start-up creates; reading it before start-up injected one fails.
inline const toolkit::Provider<MotionTuningStore> motionTuningStoreProvider{"motionTuningStoreProvider"};

// Throws toolkit::ProviderNotOverriddenException with the start-up hint when the store was
// not injected.
std::shared_ptr<MotionTuningStore> readMotionTuningStore(const toolkit::ProviderContainer& container);

// Start-up's step: loads the file at supportDir/"motion_tuning.json" once and injects the
// store and a controller holding the loaded tuning (or the no-file constant).
QCoro::Task<void> loadMotionTuningAtStartup(toolkit::ProviderContainer& container, const QString& supportDir);

}  // namespace quorvane
