#include "vantlo/state/recording_settings_controller.h"

namespace vantlo {

QCoro::Task<void> RecordingSettingsController::commit(app::RecordingSettings next) {
    setState(std::move(next));
    // The whole current state is written: the file ends with the latest settings.
    app::RecordingSettings current = state();
    co_await store_->save(std::move(current));
}

QCoro::Task<void> RecordingSettingsController::setCountdownSeconds(int seconds) {
    if (!app::RecordingSettings::isCountdown(seconds)) {
        co_return;
    }
    app::RecordingSettings next = state().copyWith({.countdownSeconds = seconds});
    co_await commit(std::move(next));
}

QCoro::Task<void> RecordingSettingsController::setMicrophone(std::optional<MicrophoneConfig> microphone) {
    app::RecordingSettings next = state().copyWith({.microphone = microphone, .clearMicrophone = !microphone});
    co_await commit(std::move(next));
}

QCoro::Task<void> RecordingSettingsController::setSystemAudio(std::optional<SystemAudioConfig> systemAudio) {
    app::RecordingSettings next = state().copyWith({.systemAudio = systemAudio, .clearSystemAudio = !systemAudio});
    co_await commit(std::move(next));
}

QCoro::Task<void> RecordingSettingsController::setCamera(std::optional<CameraConfig> camera) {
    app::RecordingSettings next = state().copyWith({.camera = camera, .clearCamera = !camera});
    co_await commit(std::move(next));
}

}  // namespace vantlo
