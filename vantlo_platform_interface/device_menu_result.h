#pragma once

#include <optional>

#include "vantlo_platform_interface/camera_config.h"
#include "vantlo_platform_interface/capture_map_reader.h"
#include "vantlo_platform_interface/microphone_config.h"
#include "vantlo_platform_interface/system_audio_config.h"

namespace vantlo {

// The answer of a native device menu: cancelled, or the chosen configuration (none
// means the device was switched off). Compared by identity.
template <typename Config>
class DeviceMenuResult {
public:
    DeviceMenuResult(bool cancelled, std::optional<Config> config)
        : cancelled_(cancelled), config_(std::move(config)) {}

    bool cancelled() const { return cancelled_; }
    const std::optional<Config>& config() const { return config_; }

    // "cancelled" optional bool; "config" absent/null or a map; throws TypeError.
    static DeviceMenuResult fromJson(const toolkit::EncodableMap& map) {
        const CaptureMapReader r(map);
        const bool cancelled = r.optionalBool("cancelled").value_or(false);
        std::optional<Config> config;
        if (const toolkit::EncodableValue* v = r.value("config")) {
            config = Config::fromJson(CaptureMapReader::stringKeyedMap(*v, "config"));
        }
        return DeviceMenuResult(cancelled, std::move(config));
    }

private:
    bool cancelled_;
    std::optional<Config> config_;
};

using CameraMenuResult = DeviceMenuResult<CameraConfig>;
using MicrophoneMenuResult = DeviceMenuResult<MicrophoneConfig>;
using SystemAudioMenuResult = DeviceMenuResult<SystemAudioConfig>;

}  // namespace vantlo
