#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"
#include "vantlo/state/recording_settings_store.h"

namespace vantlo {

// Publishes the recording settings and writes every accepted change through to the store.
class RecordingSettingsController : public toolkit::StateNotifier<app::RecordingSettings> {
public:
    RecordingSettingsController(app::RecordingSettings initial, std::shared_ptr<RecordingSettingsStore> store)
        : StateNotifier(std::move(initial)), store_(std::move(store)) {}

    // Only 0, 3 and 5 are taken; anything else changes and writes nothing.
    QCoro::Task<void> setCountdownSeconds(int seconds);
    // None clears the device.
    QCoro::Task<void> setMicrophone(std::optional<MicrophoneConfig> microphone);
    QCoro::Task<void> setSystemAudio(std::optional<SystemAudioConfig> systemAudio);
    QCoro::Task<void> setCamera(std::optional<CameraConfig> camera);

private:
    QCoro::Task<void> commit(app::RecordingSettings next);

    std::shared_ptr<RecordingSettingsStore> store_;
};

inline const toolkit::Provider<RecordingSettingsController> recordingSettingsControllerProvider{
    "recordingSettingsControllerProvider"};

// One optional device choice of the recording bar. A different choice is published and
// handed to the change callback, which start-up points at the settings controller.
template <typename Config>
class DeviceChoiceController : public toolkit::StateNotifier<std::optional<Config>> {
public:
    using Callback = std::function<void(const std::optional<Config>&)>;

    explicit DeviceChoiceController(std::optional<Config> initial = std::nullopt, Callback onChanged = {})
        : toolkit::StateNotifier<std::optional<Config>>(std::move(initial)), onChanged_(std::move(onChanged)) {}

    void set(std::optional<Config> choice) {
        if (choice == this->state()) {
            return;
        }
        this->setState(choice);
        if (onChanged_) {
            onChanged_(choice);
        }
    }

private:
    Callback onChanged_;
};

using MicrophoneController = DeviceChoiceController<MicrophoneConfig>;
using SystemAudioController = DeviceChoiceController<SystemAudioConfig>;
using CameraController = DeviceChoiceController<CameraConfig>;

inline const toolkit::Provider<MicrophoneController> microphoneControllerProvider{
    "microphoneControllerProvider",
    [](const toolkit::ProviderContainer&) { return std::make_shared<MicrophoneController>(); }};
inline const toolkit::Provider<SystemAudioController> systemAudioControllerProvider{
    "systemAudioControllerProvider",
    [](const toolkit::ProviderContainer&) { return std::make_shared<SystemAudioController>(); }};
inline const toolkit::Provider<CameraController> cameraControllerProvider{
    "cameraControllerProvider", [](const toolkit::ProviderContainer&) { return std::make_shared<CameraController>(); }};

// Points the bar's three device choices at the settings: each starts from the saved choice
// and every different choice is written through `settings`.
void installDeviceChoices(toolkit::ProviderContainer& container, std::shared_ptr<RecordingSettingsController> settings);

}  // namespace vantlo
