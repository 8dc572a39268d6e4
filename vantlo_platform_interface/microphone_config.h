/*
 * Keeps a microphone's id, label and switches as a value without setters, which can be compared,
 * sent as a channel map, or used as a key in unordered containers through the hash at the end.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "toolkit/encodable_value.h"

namespace vantlo {

// A chosen microphone with its two processing switches.
class MicrophoneConfig {
public:
    // The defaults match what fromJson() uses for absent switches, so keep the two in step.
    MicrophoneConfig(std::string deviceUid, std::string deviceLabel, bool reduceNoise = false, bool disableAgc = false)
        : deviceUid_(std::move(deviceUid)),
          deviceLabel_(std::move(deviceLabel)),
          reduceNoise_(reduceNoise),
          disableAgc_(disableAgc) {}

    const std::string& deviceUid() const { return deviceUid_; }
    const std::string& deviceLabel() const { return deviceLabel_; }
    bool reduceNoise() const { return reduceNoise_; }
    bool disableAgc() const { return disableAgc_; }

    // The ids are required Strings, the switches optional bools (false); throws TypeError.
    static MicrophoneConfig fromJson(const toolkit::EncodableMap& map);
    toolkit::EncodableMap toJson() const;
    std::string toString() const;

    // Compares all four fields. A new field joins this comparison by itself, but toJson(),
    // fromJson() and the hash list their fields by hand.
    bool operator==(const MicrophoneConfig&) const = default;

private:
    std::string deviceUid_;
    std::string deviceLabel_;
    bool reduceNoise_;
    bool disableAgc_;
};

}  // namespace vantlo

template <>
struct std::hash<vantlo::MicrophoneConfig> {
    std::size_t operator()(const vantlo::MicrophoneConfig& c) const noexcept;
};
