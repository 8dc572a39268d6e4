/*
 * Reads, parses and writes JSON sidecars, with size and type checks on the way in. A load passes
 * the bytes of readFile to parseObject and can then pick integers with strictIntField; writeJson
 * is the way back.
 */
#include "quorvane_engine/models/sidecar_io.h"

#include <QFile>

#include <limits>
#include <stdexcept>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/sidecar_file.h"

namespace quorvane::sidecar_io {

QByteArray readFile(const QString& path, std::size_t maxBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    // Refused before reading: a huge file must not first be pulled into memory whole.
    if (file.size() > 0 && static_cast<std::uint64_t>(file.size()) > maxBytes) {
        throw FormatException(path.toStdString() + " is larger than " + std::to_string(maxBytes) + " bytes");
    }
    QByteArray bytes = file.readAll();
    // readAll reports no failure itself and may return only part of the data, so the error state
    // is checked before the bytes are handed on.
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    return bytes;
}

Json parseObject(const QByteArray& bytes, const json::ReadLimits& limits, const char* owner) {
    // The explicit length keeps a zero byte in the file from ending the text early.
    return json::parseObjectLimited(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                    limits, owner);
}

int strictIntField(const Json& j, std::string_view key, int fallback, std::string_view reader) {
    const Json* v = json::field(j, key);
    if (json::isAbsent(v)) {
        return fallback;
    }
    const auto n = json::asStrictInt(v);
    // Checked before the narrowing cast: 2147483648 is refused instead of wrapping to a negative
    // number.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
        json::throwWrongType(reader, key, "an integer");
    }
    return static_cast<int>(*n);
}

void writeJson(const QString& path, const Json& value, json::WriteReport* report) {
    // The text is complete before writing starts, so an exception while building it leaves the
    // existing file untouched.
    sidecar_file::writeAll(path, QByteArray::fromStdString(json::dumpText(value, report)));
}

}  // namespace quorvane::sidecar_io
