#pragma once

#include <QByteArray>
#include <QString>

#include "quorvane_engine/utils/json_util.h"

namespace quorvane::sidecar_io {

// The whole file; throws std::runtime_error naming the file when it cannot be read.
QByteArray readFile(const QString& path);

// Parses bytes as one JSON object; throws FormatException (prefixed by owner) otherwise.
Json parseObject(const QByteArray& bytes, const char* owner);

// An int under key taken only from a JSON integer in int range; fallback when absent or
// null; throws FormatException (naming reader) for any other value.
int strictIntField(const Json& j, std::string_view key, int fallback, std::string_view reader);

// Writes the compact UTF-8 JSON of value to path through a temporary file and a rename, so
// a crash never leaves half a sidecar. Throws SidecarFileException.
void writeJson(const QString& path, const Json& value);

}  // namespace quorvane::sidecar_io
