/*
 * Converts a microphone choice to and from a channel map, prints it and hashes it. The map carries
 * all four fields, so toJson() followed by fromJson() gives an equal value, and the hash covers
 * the fields that equality compares.
 */
#include "vantlo_platform_interface/microphone_config.h"

#include "quorvane_engine/utils/hashing.h"
#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

MicrophoneConfig MicrophoneConfig::fromJson(const toolkit::EncodableMap& map) {
    const CaptureMapReader r(map);
    // A switch that is absent or null reads as false, but one of another type throws and does not
    // fall back.
    return MicrophoneConfig(r.requiredString("deviceUid"), r.requiredString("deviceLabel"),
                            r.optionalBool("reduceNoise").value_or(false), r.optionalBool("disableAgc").value_or(false));
}

toolkit::EncodableMap MicrophoneConfig::toJson() const {
    toolkit::EncodableMap map;
    map.insertOrAssign("deviceUid", deviceUid_);
    map.insertOrAssign("deviceLabel", deviceLabel_);
    map.insertOrAssign("reduceNoise", reduceNoise_);
    map.insertOrAssign("disableAgc", disableAgc_);
    return map;
}

std::string MicrophoneConfig::toString() const {
    return "MicrophoneConfig(" + deviceLabel_ + ", reduceNoise: " + (reduceNoise_ ? "true" : "false") +
           ", disableAgc: " + (disableAgc_ ? "true" : "false") + ")";
}

}  // namespace vantlo

std::size_t std::hash<vantlo::MicrophoneConfig>::operator()(const vantlo::MicrophoneConfig& c) const noexcept {
    return quorvane::hashValues(c.deviceUid(), c.deviceLabel(), c.reduceNoise(), c.disableAgc());
}
