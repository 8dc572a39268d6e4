#pragma once

#include <optional>

#include "quorvane_engine/utils/json_util.h"
#include "vantlo_platform_interface/camera_config.h"
#include "vantlo_platform_interface/microphone_config.h"
#include "vantlo_platform_interface/system_audio_config.h"

// The user's lasting recording choices. Named apart from the capture request the
// plug-in receives (vantlo::RecordingSettings), which has the same name.
namespace vantlo::app {

class RecordingSettings {
public:
    struct Changes {
        std::optional<int> countdownSeconds;
        std::optional<MicrophoneConfig> microphone;
        bool clearMicrophone = false;
        std::optional<SystemAudioConfig> systemAudio;
        bool clearSystemAudio = false;
        std::optional<CameraConfig> camera;
        bool clearCamera = false;
    };

    RecordingSettings() = default;
    RecordingSettings(int countdownSeconds, std::optional<MicrophoneConfig> microphone,
                      std::optional<SystemAudioConfig> systemAudio, std::optional<CameraConfig> camera)
        : countdownSeconds_(countdownSeconds),
          microphone_(std::move(microphone)),
          systemAudio_(std::move(systemAudio)),
          camera_(std::move(camera)) {}

    int countdownSeconds() const { return countdownSeconds_; }
    const std::optional<MicrophoneConfig>& microphone() const { return microphone_; }
    const std::optional<SystemAudioConfig>& systemAudio() const { return systemAudio_; }
    const std::optional<CameraConfig>& camera() const { return camera_; }

    RecordingSettings copyWith(const Changes& c) const;

    static bool isCountdown(int seconds) { return seconds == 0 || seconds == 3 || seconds == 5; }

    // "countdownSeconds" always, each device only when chosen.
    quorvane::Json toJson() const;
    // Never fails: a bad countdown reads 3; a device that cannot be read clears it and
    // every device after it (microphone, system audio, camera).
    static RecordingSettings fromJson(const quorvane::Json& json);

    bool operator==(const RecordingSettings&) const = default;

private:
    int countdownSeconds_ = 3;
    std::optional<MicrophoneConfig> microphone_;
    std::optional<SystemAudioConfig> systemAudio_;
    std::optional<CameraConfig> camera_;
};

}  // namespace vantlo::app
