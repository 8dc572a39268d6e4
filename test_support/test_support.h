#pragma once

#include <QDir>
#include <QString>

#include "quorvane_engine/utils/run_task.h"

namespace quorvane::testing {

// Folder under the build tree where tests leave pictures and data for a reader to inspect.
inline QString outputDir() {
    const QString dir = QStringLiteral(QUORVANE_TEST_OUTPUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Runs a coroutine to completion on the test's event loop; rethrows what it threw.
using quorvane::runTask;

}  // namespace quorvane::testing
