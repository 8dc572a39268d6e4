/*
 * Makes altered copies of the camera look, moves it to and from JSON, and compares and hashes it.
 * The values sit together in o_, and copyWith and fromJson each fill a fresh Options instead of
 * touching an existing object. Ranges are applied on reading alone, so a value given to copyWith
 * reaches toJson unclamped. A new field has to be added to copying, both JSON directions, equality
 * and the hash.
 */
#include "quorvane_engine/models/camera_settings.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

// An empty optional keeps the current value, so a change to false or 0.0 still counts as a change.
CameraSettings CameraSettings::copyWith(const Changes& c) const {
    return CameraSettings(Options{
        .enabled = c.enabled.value_or(o_.enabled),
        .shape = c.shape.value_or(o_.shape),
        .roundness = c.roundness.value_or(o_.roundness),
        .mirror = c.mirror.value_or(o_.mirror),
        .borderWidth = c.borderWidth.value_or(o_.borderWidth),
        .borderColor = c.borderColor.value_or(o_.borderColor),
        .shadow = c.shadow.value_or(o_.shadow),
        .opacity = c.opacity.value_or(o_.opacity),
    });
}

Json CameraSettings::toJson() const {
    Json j = Json::object();
    j["enabled"] = o_.enabled;
    // Written by name, so stored data does not depend on the order of the enumerators.
    j["shape"] = cameraShapeNames.nameString(o_.shape);
    j["roundness"] = json::realValue(o_.roundness);
    j["mirror"] = o_.mirror;
    j["borderWidth"] = json::realValue(o_.borderWidth);
    j["borderColor"] = o_.borderColor;
    j["shadow"] = o_.shadow;
    j["opacity"] = json::realValue(o_.opacity);
    return j;
}

CameraSettings CameraSettings::fromJson(const Json& j) {
    constexpr const char* reader = "CameraSettings.fromJson";
    // A key that yields no finite number gets the fallback; other values move to the nearest
    // bound, so a borderWidth of 100 becomes 64 and one of -3 becomes 0.
    const auto clamped = [&](const char* key, double lo, double hi, double fallback) {
        const auto v = json::finiteReal(j, key);
        return v ? std::clamp(*v, lo, hi) : fallback;
    };
    const auto shape = json::string(j, "shape");
    // The cast below keeps the low 32 bits, so -1 reads as 0xFFFFFFFF.
    const auto color = json::optionalInt(j, "borderColor", reader);
    return CameraSettings(Options{
        .enabled = json::optionalBool(j, "enabled", reader).value_or(true),
        .shape = shape ? cameraShapeNames.fromName(*shape, CameraShape::circle) : CameraShape::circle,
        .roundness = clamped("roundness", 0.0, 1.0, 1.0),
        .mirror = json::optionalBool(j, "mirror", reader).value_or(true),
        .borderWidth = clamped("borderWidth", 0.0, 64.0, 0.0),
        // A colour keeps its four 8-bit channels.
        .borderColor = color ? static_cast<std::uint32_t>(*color) : 0xFFFFFFFFu,
        .shadow = json::optionalBool(j, "shadow", reader).value_or(true),
        .opacity = clamped("opacity", 0.0, 1.0, 1.0),
    });
}

bool CameraSettings::operator==(const CameraSettings& other) const {
    const Options& a = o_;
    const Options& b = other.o_;
    // Doubles are compared exactly, and a NaN stored by copyWith makes an object unequal even to
    // itself.
    return a.enabled == b.enabled && a.shape == b.shape && a.roundness == b.roundness && a.mirror == b.mirror &&
           a.borderWidth == b.borderWidth && a.borderColor == b.borderColor && a.shadow == b.shadow &&
           a.opacity == b.opacity;
}

}  // namespace quorvane

// Must read no field that operator== ignores, or equal settings could land in different buckets.
std::size_t std::hash<quorvane::CameraSettings>::operator()(const quorvane::CameraSettings& s) const noexcept {
    return quorvane::hashValues(s.enabled(), static_cast<int>(s.shape()), s.roundness(), s.mirror(), s.borderWidth(),
                                s.borderColor(), s.shadow(), s.opacity());
}
