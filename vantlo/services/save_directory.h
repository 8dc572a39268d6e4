#pragma once

#include <QString>

#include <optional>

namespace vantlo {

// The folder of a new movie: the configured one when it is given and exists, else the
// fallback (the user's Documents folder).
QString resolveSaveDirectory(const std::optional<QString>& configured, const QString& fallback);

}  // namespace vantlo
