/*
 * Applies changes to the recording settings, saves them, and ties the recording bar's three device
 * controllers to them. A setter makes a changed copy of the state with copyWith and hands it to
 * commit, which publishes first and saves after. A choice made in the bar travels through the
 * device controller's callback into the matching setter, so the settings state and the file follow
 * the bar.
 */
#include "vantlo/state/recording_settings_controller.h"

#include "vantlo/state/unawaited.h"

namespace vantlo {

// A save that throws does not take the published state back; the exception goes to the awaiting
// caller.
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
    // The empty choice has to set the clear flag, because copyWith reads an empty value as no
    // change.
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

void installDeviceChoices(toolkit::ProviderContainer& container, std::shared_ptr<RecordingSettingsController> settings) {
    // Held weakly, so the callbacks do not keep the settings alive; once those are gone, a choice
    // is still published but not written.
    const std::weak_ptr<RecordingSettingsController> weak = settings;
    // A failed write is logged; the choice stays in memory for this run.
    const auto writeThrough = [weak](auto setter) {
        return [weak, setter](const auto& choice) {
            if (const auto s = weak.lock()) startUnawaited(((*s).*setter)(choice), loggingErrorSink());
        };
    };
    const app::RecordingSettings& saved = settings->state();
    // The saved choice enters through the constructor, not through set, so installing triggers no
    // write.
    container.override(microphoneControllerProvider,
                       std::make_shared<MicrophoneController>(
                           saved.microphone(), writeThrough(&RecordingSettingsController::setMicrophone)));
    container.override(systemAudioControllerProvider,
                       std::make_shared<SystemAudioController>(
                           saved.systemAudio(), writeThrough(&RecordingSettingsController::setSystemAudio)));
    container.override(cameraControllerProvider,
                       std::make_shared<CameraController>(saved.camera(),
                                                          writeThrough(&RecordingSettingsController::setCamera)));
}

}  // namespace vantlo
