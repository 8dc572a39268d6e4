/*
 * Turns the user's recording choices into JSON and back, and makes changed copies of them. The
 * device configs read and write toolkit maps while the settings themselves use Json, so two
 * recursive converters sit between: toJson sends a config's map through toJsonValue, and fromJson
 * sends a JSON object through toEncodable before the config reads it. A device that is not chosen
 * is left out of the JSON and comes back as not chosen. copyWith leaves the object it is called on
 * unchanged.
 */
#include "vantlo/state/recording_settings.h"

#include "toolkit/encodable_value.h"

namespace vantlo::app {

namespace {

using quorvane::Json;
using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

// Map entries whose key is not a string are dropped, since a JSON key must be one. A value of a
// kind not tested here becomes null.
Json toJsonValue(const EncodableValue& v) {
    if (v.isNull()) {
        return nullptr;
    }
    if (const auto* b = v.getIf<bool>()) {
        return *b;
    }
    if (v.isInteger()) {
        return v.integerValue();
    }
    if (const auto* d = v.getIf<double>()) {
        return *d;
    }
    if (const auto* s = v.string()) {
        return *s;
    }
    if (const auto* list = v.list()) {
        Json out = Json::array();
        for (const auto& e : *list) {
            out.push_back(toJsonValue(e));
        }
        return out;
    }
    if (const auto* map = v.map()) {
        Json out = Json::object();
        for (const auto& [k, e] : *map) {
            if (const auto* key = k.string()) {
                out[*key] = toJsonValue(e);
            }
        }
        return out;
    }
    return nullptr;
}

EncodableValue toEncodable(const Json& j) {
    if (j.is_boolean()) {
        return j.get<bool>();
    }
    // Tested before is_number, which is true for integers too: 3 stays an integer, while 3.0 goes
    // on to become a double.
    if (j.is_number_integer()) {
        return EncodableValue::integer(j.get<std::int64_t>());
    }
    if (j.is_number()) {
        return j.get<double>();
    }
    if (j.is_string()) {
        return j.get<std::string>();
    }
    if (j.is_array()) {
        EncodableList list;
        for (const auto& e : j) {
            list.push_back(toEncodable(e));
        }
        return list;
    }
    if (j.is_object()) {
        EncodableMap map;
        for (const auto& [k, e] : j.items()) {
            map.insertOrAssign(k, toEncodable(e));
        }
        return map;
    }
    return EncodableValue();
}

}  // namespace

RecordingSettings RecordingSettings::copyWith(const Changes& c) const {
    RecordingSettings next = *this;
    if (c.countdownSeconds) {
        next.countdownSeconds_ = *c.countdownSeconds;
    }
    // The clear flag wins over a value given with it. An empty value alone means no change, so it
    // cannot remove the device.
    if (c.clearMicrophone) {
        next.microphone_.reset();
    } else if (c.microphone) {
        next.microphone_ = c.microphone;
    }
    if (c.clearSystemAudio) {
        next.systemAudio_.reset();
    } else if (c.systemAudio) {
        next.systemAudio_ = c.systemAudio;
    }
    if (c.clearCamera) {
        next.camera_.reset();
    } else if (c.camera) {
        next.camera_ = c.camera;
    }
    return next;
}

Json RecordingSettings::toJson() const {
    Json j = Json::object();
    j["countdownSeconds"] = countdownSeconds_;
    if (microphone_) {
        j["microphone"] = toJsonValue(microphone_->toJson());
    }
    if (systemAudio_) {
        j["systemAudio"] = toJsonValue(systemAudio_->toJson());
    }
    if (camera_) {
        j["camera"] = toJsonValue(camera_->toJson());
    }
    return j;
}

RecordingSettings RecordingSettings::fromJson(const Json& json) {
    RecordingSettings s;
    const Json* countdown = quorvane::json::field(json, "countdownSeconds");
    if (countdown != nullptr && countdown->is_number_integer()) {
        const auto v = countdown->get<std::int64_t>();
        // Checked at 64 bits, before the narrowing: 4294967301 cast to int first could pass as 5.
        // A refused number leaves the default.
        if (v == 0 || v == 3 || v == 5) {
            s.countdownSeconds_ = static_cast<int>(v);
        }
    }
    auto object = [&](const char* key) -> std::optional<EncodableMap> {
        const Json* v = quorvane::json::field(json, key);
        if (v == nullptr || !v->is_object()) {
            return std::nullopt;
        }
        return toEncodable(*v).get<EncodableMap>();
    };
    // Read in this order; the first device that cannot be read ends the reading.
    try {
        // A missing or non-object entry gives nullopt and the next device is still read; it takes
        // an exception from a config's fromJson to skip the rest.
        if (auto m = object("microphone")) {
            s.microphone_ = MicrophoneConfig::fromJson(*m);
        }
        if (auto m = object("systemAudio")) {
            s.systemAudio_ = SystemAudioConfig::fromJson(*m);
        }
        if (auto m = object("camera")) {
            s.camera_ = CameraConfig::fromJson(*m);
        }
    } catch (const std::exception&) {
    }
    return s;
}

}  // namespace vantlo::app
