/*
 * Turns a capture's marker into a JSON object and back. Writing never checks values, while reading
 * tests each field and throws with the key's name at the first one that does not fit, so a marker
 * is built only from a whole set of fields. The id, both paths and the start time are required.
 * The sizes, the rate, the device flag and the camera label may be absent or null and then keep
 * their defaults.
 */
#include "vantlo/state/session_marker.h"

#include <cmath>
#include <stdexcept>

namespace vantlo {

using quorvane::Json;

namespace {

QString requiredString(const Json& j, const char* key) {
    const Json* v = quorvane::json::field(j, key);
    if (v == nullptr || !v->is_string()) {
        throw std::runtime_error(std::string("session marker: \"") + key + "\" must be a string");
    }
    return QString::fromStdString(v->get<std::string>());
}

// Absent or null counts as 0. A fraction is cut towards zero: 29.97 gives 29 and -1.5 gives -1.
int truncatedNumber(const Json& j, const char* key) {
    const Json* v = quorvane::json::field(j, key);
    if (v == nullptr || v->is_null()) {
        return 0;
    }
    if (!v->is_number()) {
        throw std::runtime_error(std::string("session marker: \"") + key + "\" must be a number");
    }
    const double d = v->get<double>();
    // NaN and infinity have no int value, and converting them would be undefined behaviour.
    if (!std::isfinite(d)) {
        throw std::runtime_error(std::string("session marker: \"") + key + "\" is not finite");
    }
    return static_cast<int>(std::trunc(d));
}

}  // namespace

Json SessionMarker::toJson() const {
    Json j = Json::object();
    j["id"] = f_.id.toStdString();
    j["videoPath"] = f_.videoPath.toStdString();
    j["cursorNdjsonPath"] = f_.cursorNdjsonPath.toStdString();
    j["startedAt"] = f_.startedAt.toUTC().toString(Qt::ISODateWithMs).toStdString();
    j["width"] = f_.width;
    j["height"] = f_.height;
    j["fps"] = f_.fps;
    j["isDeviceCapture"] = f_.isDeviceCapture;
    // An explicit null, which fromJson reads back as no label, so an empty label and a missing one
    // stay distinct.
    j["cameraDeviceLabel"] = f_.cameraDeviceLabel ? Json(f_.cameraDeviceLabel->toStdString()) : Json(nullptr);
    return j;
}

SessionMarker SessionMarker::fromJson(const Json& j) {
    if (!j.is_object()) {
        throw std::runtime_error("session marker: not an object");
    }
    Fields f;
    f.id = requiredString(j, "id");
    f.videoPath = requiredString(j, "videoPath");
    f.cursorNdjsonPath = requiredString(j, "cursorNdjsonPath");
    const QString started = requiredString(j, "startedAt");
    f.startedAt = QDateTime::fromString(started, Qt::ISODateWithMs);
    if (!f.startedAt.isValid()) {
        throw std::runtime_error("session marker: \"startedAt\" is not an ISO-8601 time");
    }
    // A text with an offset is accepted too: 12:00 at +02:00 is held as 10:00 UTC.
    f.startedAt = f.startedAt.toUTC();
    f.width = truncatedNumber(j, "width");
    f.height = truncatedNumber(j, "height");
    f.fps = truncatedNumber(j, "fps");
    const Json* device = quorvane::json::field(j, "isDeviceCapture");
    if (device != nullptr && !device->is_null()) {
        if (!device->is_boolean()) {
            throw std::runtime_error("session marker: \"isDeviceCapture\" must be a boolean");
        }
        f.isDeviceCapture = device->get<bool>();
    }
    const Json* label = quorvane::json::field(j, "cameraDeviceLabel");
    if (label != nullptr && !label->is_null()) {
        if (!label->is_string()) {
            throw std::runtime_error("session marker: \"cameraDeviceLabel\" must be a string");
        }
        f.cameraDeviceLabel = QString::fromStdString(label->get<std::string>());
    }
    return SessionMarker(std::move(f));
}

}  // namespace vantlo
