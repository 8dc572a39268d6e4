#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/json_write.h"
#include "quorvane_engine/utils/json_util.h"

namespace quorvane::sidecar_io {

// The whole file; throws std::runtime_error naming the file when it cannot be read, and
// FormatException when it is larger than maxBytes (checked before anything is read).
QByteArray readFile(const QString& path, std::size_t maxBytes);

// Parses bytes as one JSON object within the limits; throws FormatException (prefixed by
// owner) otherwise.
Json parseObject(const QByteArray& bytes, const json::ReadLimits& limits, const char* owner);

// An int under key taken only from a JSON integer in int range; fallback when absent or
// null; throws FormatException (naming reader) for any other value.
int strictIntField(const Json& j, std::string_view key, int fallback, std::string_view reader);

// Writes the compact UTF-8 JSON of value (json::dumpText) to path through a temporary file
// and a rename, so a crash never leaves half a sidecar. Throws SidecarFileException.
void writeJson(const QString& path, const Json& value, json::WriteReport* report = nullptr);

}  // namespace quorvane::sidecar_io
