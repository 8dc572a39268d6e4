/*
 * Implements VantloPlatform by turning its calls and streams into traffic on named channels. The
 * private helpers do the shared work: status() and call() wrap one method call, and raw() supplies
 * the event stream that each public stream maps to its own type. A reply of the wrong shape
 * surfaces from the awaited task, and a payload that its reader refuses surfaces as an error event
 * on the stream.
 */
#pragma once

#include <map>
#include <memory>
#include <string>

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

// The capture plug-in reached over its channels: every call is one round trip on the
// method channel; every stream is a mapped view of one broadcast stream per event channel.
class MethodChannelVantloMacos : public VantloPlatform {
public:
    // Both ends match channel names as plain strings, so a change to one of these needs the same
    // change in the plug-in.
    static constexpr const char* kChannelName = "com.quorvane.vantlo/recording";
    static constexpr const char* kCursorChannel = "com.quorvane.vantlo/cursor";
    static constexpr const char* kMicLevelChannel = "com.quorvane.vantlo/micLevel";
    static constexpr const char* kKeystrokesChannel = "com.quorvane.vantlo/keystrokes";
    static constexpr const char* kRecordingErrorChannel = "com.quorvane.vantlo/recordingError";
    static constexpr const char* kRecordingNoticeChannel = "com.quorvane.vantlo/recordingNotice";
    static constexpr const char* kCameraPresenceChannel = "com.quorvane.vantlo/cameraPresence";
    static constexpr const char* kSleepChannel = "com.quorvane.vantlo/sleep";
    static constexpr const char* kHotkeysChannel = "com.quorvane.vantlo/hotkeys";

    explicit MethodChannelVantloMacos(toolkit::BinaryMessenger& messenger);
    ~MethodChannelVantloMacos() override;

    const toolkit::MethodChannel& channel() const { return channel_; }

    QCoro::Task<PermissionStatus> getScreenRecordingPermission() override;
    QCoro::Task<PermissionStatus> getMicrophonePermission() override;
    QCoro::Task<PermissionStatus> getAccessibilityPermission() override;
    QCoro::Task<PermissionStatus> getCameraPermission() override;
    QCoro::Task<PermissionStatus> requestScreenRecordingPermission() override;
    QCoro::Task<PermissionStatus> requestMicrophonePermission() override;
    QCoro::Task<PermissionStatus> requestCameraPermission() override;
    QCoro::Task<void> requestAccessibilityPermission() override;
    QCoro::Task<void> showScreenRecordingPermissionGuide() override;
    QCoro::Task<void> showAccessibilityPermissionGuide() override;

    QCoro::Task<std::map<std::string, StockCursorImage>> getStockCursorImages() override;

    // An empty config in a menu result is ambiguous alone: check cancelled() to tell a dismissed
    // menu from a cleared choice.
    QCoro::Task<CameraMenuResult> showCameraMenu(std::optional<CameraConfig> current) override;
    QCoro::Task<MicrophoneMenuResult> showMicrophoneMenu(std::optional<MicrophoneConfig> current) override;
    QCoro::Task<SystemAudioMenuResult> showSystemAudioMenu(std::optional<SystemAudioConfig> current) override;
    // For this and the next two calls, nullopt means that the plug-in answered null.
    QCoro::Task<std::optional<std::string>> showDeviceMenu() override;
    QCoro::Task<std::optional<RegionSelection>> selectRegion() override;
    QCoro::Task<std::optional<PickedSource>> pickSource(RecordingSource kind) override;

    // Default arguments follow the static type, so a call through a VantloPlatform reference uses
    // that class's declaration, not this default.
    QCoro::Task<void> startLiveRecording(RecordingSettings settings, std::string outputPath,
                                         std::optional<RegionSelection> region = std::nullopt) override;
    QCoro::Task<void> startDeviceRecording(std::string deviceId, std::optional<MicrophoneConfig> microphone,
                                           std::string outputPath) override;
    // Throws std::logic_error when the plug-in answers null.
    QCoro::Task<RecordingResult> stopLiveRecording() override;
    QCoro::Task<void> pauseRecording() override;
    QCoro::Task<void> resumeRecording() override;

    QCoro::Task<void> startMicMonitor(MicrophoneConfig microphone) override;
    QCoro::Task<void> stopMicMonitor() override;
    QCoro::Task<void> startSleepObserver() override;
    QCoro::Task<void> registerRecordingHotkeys() override;
    QCoro::Task<void> unregisterRecordingHotkeys() override;

    // Hold on to the subscription that listen() returns: destroying it detaches the listener.
    EventStream<quorvane::CursorPosition> cursorStream() override;
    EventStream<quorvane::KeystrokeEvent> keystrokeStream() override;
    EventStream<std::string> recordingErrorStream() override;
    EventStream<std::string> recordingNoticeStream() override;
    EventStream<std::vector<CameraConfig>> cameraPresenceStream() override;
    EventStream<double> micLevelStream() override;
    EventStream<toolkit::EncodableMap> sleepEvents() override;
    EventStream<toolkit::EncodableMap> hotkeyEvents() override;

    // The readers of the event payloads; each throws TypeError on a payload it cannot read.
    static quorvane::CursorPosition cursorFromEvent(const toolkit::EncodableValue& event);
    static quorvane::KeystrokeEvent keystrokeFromEvent(const toolkit::EncodableValue& event);
    // The exception among these readers: a payload it cannot read gives a fixed message, not a
    // TypeError.
    static std::string recordingErrorFromEvent(const toolkit::EncodableValue& event);
    static double micLevelFromEvent(const toolkit::EncodableValue& event);
    static toolkit::EncodableMap mapFromEvent(const toolkit::EncodableValue& event);

private:
    // Declared only by name, which shared_ptr allows, so the stream handling stays in the source
    // file.
    class Broadcast;

    QCoro::Task<PermissionStatus> status(std::string method);
    QCoro::Task<void> call(std::string method, toolkit::EncodableValue arguments = {});
    EventStream<toolkit::EncodableValue> raw(const std::string& channel);

    // Not owned. raw() uses it whenever a channel is first asked for, so the messenger must
    // outlive this object.
    toolkit::BinaryMessenger* messenger_;
    toolkit::MethodChannel channel_;
    // Keyed by channel name and filled on demand by raw(). Entries stay for the life of the
    // object, and access is not locked, so ask for streams from one thread.
    std::map<std::string, std::shared_ptr<Broadcast>> broadcasts_;
};

}  // namespace vantlo
