#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/state/editor_project_store.h"

namespace vantlo::testing {

// Project stores for an editor under test: plain writes (no rename) that fail with "disk full"
// while *failWrites holds, counted in *writes when given, and a clock fixed at 2026-12-16 10:15 UTC.
inline std::function<std::shared_ptr<quorvane::EditorProjectStore>(const QString&)> testProjectStores(
    const bool* failWrites, int* writes = nullptr) {
    return [failWrites, writes](const QString& path) {
        return std::make_shared<quorvane::EditorProjectStore>(
            path,
            quorvane::EditorProjectStore::FileWriter([failWrites, writes](const QString& p, const QByteArray& bytes) {
                if (*failWrites) throw std::runtime_error("disk full");
                if (writes) ++*writes;
                QFile f(p);
                if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write");
                f.write(bytes);
            }),
            quorvane::EditorProjectStore::Clock([] { return QDateTime(QDate(2026, 12, 16), QTime(10, 15), Qt::UTC); }));
    };
}

// No device frames at all.
inline QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>> noDeviceFrames() {
    co_return std::make_shared<const quorvane::DeviceFrameCatalog>();
}

}  // namespace vantlo::testing
