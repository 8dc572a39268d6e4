#include "vantlo/startup.h"

namespace vantlo {

QString applicationVersion() {
    // Both come from the build's configuration; the count is 0 outside a git checkout.
    return versionString(QStringLiteral(QUORVANE_PROJECT_VERSION), QStringLiteral(QUORVANE_BUILD_NUMBER));
}

}  // namespace vantlo
