#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace vantlo {

// Puts the files and their folders on the disk from a worker: an fsync waits for the disk,
// however busy. Throws what syncToDisk throws.
inline QCoro::Task<void> syncToDiskInWorker(QStringList files) {
    auto work = [files = std::move(files)] {
        quorvane::syncToDisk(files);
        return true;
    };
    auto outcome = co_await quorvane::sidecar_file::startInWorker(std::move(work));
    outcome.take();
}

}  // namespace vantlo
