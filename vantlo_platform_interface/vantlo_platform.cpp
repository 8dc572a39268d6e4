/*
 * Keeps the one registered platform and supplies default bodies for the VantloPlatform methods.
 * setInstance stores the platform and instance() hands it out, so registration has to come first.
 * The task methods report a missing implementation through the task they return, while a stream
 * method without a default throws at the call itself. Two streams, recordingNoticeStream and
 * cameraPresenceStream, stay silent instead of throwing.
 */
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

namespace {

// A function-local static is created on first use, so registering works even while globals
// elsewhere are still being initialized. It is returned by reference because setInstance assigns
// through it.
std::shared_ptr<VantloPlatform>& registered() {
    static std::shared_ptr<VantloPlatform> platform;
    return platform;
}

// Being [[noreturn]], this lets the stream methods below end with the call and no return
// statement. A name such as "pickSource" becomes "pickSource() has not been implemented."
[[noreturn]] void unimplemented(const char* method) {
    throw UnimplementedError(std::string(method) + "() has not been implemented.");
}

}  // namespace

// The reference does not keep the platform alive: a later setInstance can release the object, so
// look it up again rather than storing the result.
VantloPlatform& VantloPlatform::instance() {
    if (!registered()) {
        throw UnimplementedError(
            "VantloPlatform has not been implemented. Make sure to register a platform implementation.");
    }
    return *registered();
}

// Replaces an earlier platform without complaint; passing null clears the registration, after
// which instance() throws again.
void VantloPlatform::setInstance(std::shared_ptr<VantloPlatform> platform) { registered() = std::move(platform); }

// The error reaches whoever awaits the task.
#define VANTLO_UNIMPLEMENTED_TASK(Type, name, ...)   \
    QCoro::Task<Type> VantloPlatform::name(__VA_ARGS__) { \
        unimplemented(#name);                        \
        co_return;                                   \
    }

// The co_return is never reached, but it makes the function a coroutine. Without it the error
// would be thrown straight at the caller; as it is, the task carries the error until it is
// awaited. The same holds for the other task methods written out below.
QCoro::Task<PermissionStatus> VantloPlatform::getScreenRecordingPermission() {
    unimplemented("getScreenRecordingPermission");
    co_return PermissionStatus::notDetermined;
}
QCoro::Task<PermissionStatus> VantloPlatform::getMicrophonePermission() {
    unimplemented("getMicrophonePermission");
    co_return PermissionStatus::notDetermined;
}
QCoro::Task<PermissionStatus> VantloPlatform::getAccessibilityPermission() {
    unimplemented("getAccessibilityPermission");
    co_return PermissionStatus::notDetermined;
}
QCoro::Task<PermissionStatus> VantloPlatform::getCameraPermission() {
    unimplemented("getCameraPermission");
    co_return PermissionStatus::notDetermined;
}
QCoro::Task<PermissionStatus> VantloPlatform::requestScreenRecordingPermission() {
    unimplemented("requestScreenRecordingPermission");
    co_return PermissionStatus::notDetermined;
}
QCoro::Task<PermissionStatus> VantloPlatform::requestMicrophonePermission() {
    unimplemented("requestMicrophonePermission");
    co_return PermissionStatus::notDetermined;
}
QCoro::Task<PermissionStatus> VantloPlatform::requestCameraPermission() {
    unimplemented("requestCameraPermission");
    co_return PermissionStatus::notDetermined;
}
// The macro fits these methods because they yield no value; its bare co_return would not compile
// for a task with a result. #name turns the method name into the text for the error.
VANTLO_UNIMPLEMENTED_TASK(void, requestAccessibilityPermission)
VANTLO_UNIMPLEMENTED_TASK(void, showScreenRecordingPermissionGuide)
VANTLO_UNIMPLEMENTED_TASK(void, showAccessibilityPermissionGuide)

QCoro::Task<std::map<std::string, StockCursorImage>> VantloPlatform::getStockCursorImages() {
    unimplemented("getStockCursorImages");
    co_return {};
}

QCoro::Task<CameraMenuResult> VantloPlatform::showCameraMenu(std::optional<CameraConfig>) {
    unimplemented("showCameraMenu");
    co_return CameraMenuResult(true, std::nullopt);
}
QCoro::Task<MicrophoneMenuResult> VantloPlatform::showMicrophoneMenu(std::optional<MicrophoneConfig>) {
    unimplemented("showMicrophoneMenu");
    co_return MicrophoneMenuResult(true, std::nullopt);
}
QCoro::Task<SystemAudioMenuResult> VantloPlatform::showSystemAudioMenu(std::optional<SystemAudioConfig>) {
    unimplemented("showSystemAudioMenu");
    co_return SystemAudioMenuResult(true, std::nullopt);
}
QCoro::Task<std::optional<std::string>> VantloPlatform::showDeviceMenu() {
    unimplemented("showDeviceMenu");
    co_return std::nullopt;
}
QCoro::Task<std::optional<RegionSelection>> VantloPlatform::selectRegion() {
    unimplemented("selectRegion");
    co_return std::nullopt;
}
QCoro::Task<std::optional<PickedSource>> VantloPlatform::pickSource(RecordingSource) {
    unimplemented("pickSource");
    co_return std::nullopt;
}

// The parameters are given as types without names, since the body uses none of them; the commas
// between them pass through __VA_ARGS__.
VANTLO_UNIMPLEMENTED_TASK(void, startLiveRecording, RecordingSettings, std::string, std::optional<RegionSelection>)
VANTLO_UNIMPLEMENTED_TASK(void, startDeviceRecording, std::string, std::optional<MicrophoneConfig>, std::string)

QCoro::Task<RecordingResult> VantloPlatform::stopLiveRecording() {
    unimplemented("stopLiveRecording");
    co_return RecordingResult(RecordingResult::Fields{});
}

VANTLO_UNIMPLEMENTED_TASK(void, pauseRecording)
VANTLO_UNIMPLEMENTED_TASK(void, resumeRecording)
VANTLO_UNIMPLEMENTED_TASK(void, startMicMonitor, MicrophoneConfig)
VANTLO_UNIMPLEMENTED_TASK(void, stopMicMonitor)
VANTLO_UNIMPLEMENTED_TASK(void, startSleepObserver)
VANTLO_UNIMPLEMENTED_TASK(void, registerRecordingHotkeys)
VANTLO_UNIMPLEMENTED_TASK(void, unregisterRecordingHotkeys)

EventStream<quorvane::CursorPosition> VantloPlatform::cursorStream() { unimplemented("cursorStream"); }
// Without a co_return this is an ordinary function, so the error is thrown at the call, before
// there is a stream to listen to.
EventStream<quorvane::KeystrokeEvent> VantloPlatform::keystrokeStream() { unimplemented("keystrokeStream"); }
EventStream<std::string> VantloPlatform::recordingErrorStream() { unimplemented("recordingErrorStream"); }
// Gives a stream instead of throwing: the listener is dropped and the subscription is built from
// null, so no notice arrives. Callers need not catch UnimplementedError here.
EventStream<std::string> VantloPlatform::recordingNoticeStream() {
    return EventStream<std::string>(
        [](StreamListener<std::string>) { return std::make_unique<StreamSubscription>(nullptr); });
}
// Silent in the same way: not even an empty list arrives, so a caller must not wait for a first
// one.
EventStream<std::vector<CameraConfig>> VantloPlatform::cameraPresenceStream() {
    return EventStream<std::vector<CameraConfig>>(
        [](StreamListener<std::vector<CameraConfig>>) { return std::make_unique<StreamSubscription>(nullptr); });
}
EventStream<double> VantloPlatform::micLevelStream() { unimplemented("micLevelStream"); }
EventStream<toolkit::EncodableMap> VantloPlatform::sleepEvents() { unimplemented("sleepEvents"); }
EventStream<toolkit::EncodableMap> VantloPlatform::hotkeyEvents() { unimplemented("hotkeyEvents"); }

}  // namespace vantlo
