/*
 * Holds one capture request as a struct of named fields behind read-only accessors. A caller fills
 * Fields, the constructor takes it over, and toJson then writes the map that is sent. There are no
 * setters, so a request changes only by being assigned over as a whole.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/encodable_value.h"
#include "vantlo_platform_interface/camera_config.h"
#include "vantlo_platform_interface/microphone_config.h"
#include "vantlo_platform_interface/recording_source.h"
#include "vantlo_platform_interface/system_audio_config.h"

namespace vantlo {

// The capture request sent to the capture plug-in; never read back.
class RecordingSettings {
public:
    // Suits designated initializers, which must follow the order of declaration. A field left out
    // keeps its default, so giving only source and sourceId asks for 60 frames a second with the
    // cursor and without audio or camera.
    struct Fields {
        RecordingSource source = RecordingSource::screen;
        std::string sourceId;
        std::int64_t frameRate = 60;
        // An empty optional means off and is sent as null.
        std::optional<MicrophoneConfig> microphone;
        std::optional<SystemAudioConfig> systemAudio;
        std::optional<CameraConfig> camera;
        bool captureCursor = true;
        std::optional<std::int64_t> maxDurationSeconds;
    };

    explicit RecordingSettings(Fields fields) : f_(std::move(fields)) {}

    RecordingSource source() const { return f_.source; }
    const std::string& sourceId() const { return f_.sourceId; }
    std::int64_t frameRate() const { return f_.frameRate; }
    const std::optional<MicrophoneConfig>& microphone() const { return f_.microphone; }
    const std::optional<SystemAudioConfig>& systemAudio() const { return f_.systemAudio; }
    const std::optional<CameraConfig>& camera() const { return f_.camera; }
    bool captureCursor() const { return f_.captureCursor; }
    const std::optional<std::int64_t>& maxDurationSeconds() const { return f_.maxDurationSeconds; }

    // Every key, in a fixed order; absent values as null.
    toolkit::EncodableMap toJson() const;
    std::string toString() const;

private:
    Fields f_;
};

}  // namespace vantlo
