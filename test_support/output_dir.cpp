/*
 * Creates the output folder fixed at build time if missing, and returns its path.
 */
#include <QDir>

#include "quorvane_test_paths.h"
#include "test_support/test_support.h"

namespace quorvane::testing {

QString outputDir() {
    const QString dir = QStringLiteral(QUORVANE_TEST_OUTPUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

}  // namespace quorvane::testing
