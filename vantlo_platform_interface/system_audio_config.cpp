/*
 * Reads, writes, compares and hashes the system-audio choice. fromJson checks the mode name and
 * each id before it builds the object. toJson writes the same two keys back, so a choice can make
 * the trip over the channel and be read again.
 */
#include "vantlo_platform_interface/system_audio_config.h"

#include <unordered_set>

#include "quorvane_engine/utils/hashing.h"
#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

SystemAudioConfig SystemAudioConfig::fromJson(const toolkit::EncodableMap& map) {
    const CaptureMapReader r(map);
    const std::string modeName = r.requiredString("mode");
    // The lookup gives an empty result for an unknown name, so "someApps" ends in a TypeError
    // instead of turning into some default mode.
    const auto mode = systemAudioModeNames.tryFromName(modeName);
    if (!mode) {
        throw TypeError("\"mode\": \"" + modeName + "\" is not a SystemAudioMode");
    }
    std::vector<std::string> ids;
    // Without "bundleIds" the loop runs zero times and ids stays empty.
    for (const toolkit::EncodableValue& v : r.optionalList("bundleIds")) {
        const auto* s = v.string();
        if (s == nullptr) {
            CaptureMapReader::wrongType("bundleIds", v, "String");
        }
        ids.push_back(*s);
    }
    return SystemAudioConfig(*mode, std::move(ids));
}

toolkit::EncodableMap SystemAudioConfig::toJson() const {
    toolkit::EncodableList ids(bundleIds_.begin(), bundleIds_.end());
    toolkit::EncodableMap map;
    map.insertOrAssign("mode", systemAudioModeNames.nameString(mode_));
    map.insertOrAssign("bundleIds", std::move(ids));
    return map;
}

std::string SystemAudioConfig::toString() const {
    return "SystemAudioConfig(SystemAudioMode." + systemAudioModeNames.nameString(mode_) + ", " +
           std::to_string(bundleIds_.size()) + " apps)";
}

bool SystemAudioConfig::operator==(const SystemAudioConfig& other) const {
    // The sizes must match first because the loop below looks one way only: {"a"} would otherwise
    // pass against {"a", "b"}.
    if (mode_ != other.mode_ || bundleIds_.size() != other.bundleIds_.size()) {
        return false;
    }
    const std::unordered_set<std::string> theirs(other.bundleIds_.begin(), other.bundleIds_.end());
    for (const std::string& id : bundleIds_) {
        if (!theirs.contains(id)) {
            return false;
        }
    }
    return true;
}

}  // namespace vantlo

std::size_t std::hash<vantlo::SystemAudioConfig>::operator()(const vantlo::SystemAudioConfig& c) const noexcept {
    // Order-independent over the ids, matching equality.
    std::size_t ids = 0;
    for (const std::string& id : c.bundleIds()) {
        // Unsigned addition wraps on overflow and gives the same sum for "a" then "b" as for "b"
        // then "a".
        ids += std::hash<std::string>{}(id);
    }
    return quorvane::hashValues(static_cast<int>(c.mode()), ids);
}
