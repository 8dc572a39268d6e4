/*
 * Checks the configured path on disk at each call; an empty text or a plain file gives the
 * fallback.
 */
#include "vantlo/services/save_directory.h"

#include <QFileInfo>

namespace vantlo {

QString resolveSaveDirectory(const std::optional<QString>& configured, const QString& fallback) {
    if (configured && !configured->isEmpty() && QFileInfo(*configured).isDir()) {
        return *configured;
    }
    return fallback;
}

}  // namespace vantlo
