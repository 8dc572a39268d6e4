#include "quorvane_engine/models/sidecar_io.h"

#include <QFile>

#include <limits>
#include <stdexcept>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/sidecar_file.h"

namespace quorvane::sidecar_io {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    return bytes;
}

Json parseObject(const QByteArray& bytes, const char* owner) {
    Json j;
    try {
        j = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception& e) {
        throw FormatException(std::string(owner) + ": not JSON: " + e.what());
    }
    if (!j.is_object()) {
        throw FormatException(std::string(owner) + ": not a JSON object");
    }
    return j;
}

int strictIntField(const Json& j, std::string_view key, int fallback, std::string_view reader) {
    const Json* v = json::field(j, key);
    if (json::isAbsent(v)) {
        return fallback;
    }
    const auto n = json::asStrictInt(v);
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
        json::throwWrongType(reader, key, "an integer");
    }
    return static_cast<int>(*n);
}

void writeJson(const QString& path, const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    sidecar_file::writeAll(path, QByteArray::fromStdString(text));
}

}  // namespace quorvane::sidecar_io
