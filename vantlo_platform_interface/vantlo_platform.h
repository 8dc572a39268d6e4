#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/cursor_position.h"
#include "toolkit/encodable_value.h"
#include "vantlo_platform_interface/camera_config.h"
#include "vantlo_platform_interface/device_menu_result.h"
#include "vantlo_platform_interface/event_stream.h"
#include "vantlo_platform_interface/permission_status.h"
#include "vantlo_platform_interface/picked_source.h"
#include "vantlo_platform_interface/recording_result.h"
#include "vantlo_platform_interface/recording_settings.h"
#include "vantlo_platform_interface/region_selection.h"
#include "vantlo_platform_interface/stock_cursor_image.h"

namespace quorvane {
class KeystrokeEvent;
}

namespace vantlo {

// Asked for a capture feature that no platform implementation provides.
class UnimplementedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application's side of the capture plug-in; start-up registers the implementation.
// Every operation here fails with UnimplementedError unless the implementation provides it.
class VantloPlatform {
public:
    virtual ~VantloPlatform() = default;

    // Throws UnimplementedError until an implementation is registered.
    static VantloPlatform& instance();
    static void setInstance(std::shared_ptr<VantloPlatform> platform);

    virtual QCoro::Task<PermissionStatus> getScreenRecordingPermission();
    virtual QCoro::Task<PermissionStatus> getMicrophonePermission();
    virtual QCoro::Task<PermissionStatus> getAccessibilityPermission();
    virtual QCoro::Task<PermissionStatus> getCameraPermission();
    virtual QCoro::Task<PermissionStatus> requestScreenRecordingPermission();
    virtual QCoro::Task<PermissionStatus> requestMicrophonePermission();
    virtual QCoro::Task<PermissionStatus> requestCameraPermission();
    // No answer: read the status again afterwards.
    virtual QCoro::Task<void> requestAccessibilityPermission();
    virtual QCoro::Task<void> showScreenRecordingPermissionGuide();
    virtual QCoro::Task<void> showAccessibilityPermissionGuide();

    // Cursor-state wire name to image; fails on a channel error or a malformed entry.
    virtual QCoro::Task<std::map<std::string, StockCursorImage>> getStockCursorImages();

    // A dismissed menu reads as cancelled.
    virtual QCoro::Task<CameraMenuResult> showCameraMenu(std::optional<CameraConfig> current);
    virtual QCoro::Task<MicrophoneMenuResult> showMicrophoneMenu(std::optional<MicrophoneConfig> current);
    virtual QCoro::Task<SystemAudioMenuResult> showSystemAudioMenu(std::optional<SystemAudioConfig> current);
    // The chosen device's id; none when dismissed.
    virtual QCoro::Task<std::optional<std::string>> showDeviceMenu();
    virtual QCoro::Task<std::optional<RegionSelection>> selectRegion();
    // Asks for a window when kind is window, for a display otherwise; none when cancelled.
    virtual QCoro::Task<std::optional<PickedSource>> pickSource(RecordingSource kind);

    // Completes once the capture runs; an area capture passes its region.
    virtual QCoro::Task<void> startLiveRecording(RecordingSettings settings, std::string outputPath,
                                                 std::optional<RegionSelection> region = std::nullopt);
    virtual QCoro::Task<void> startDeviceRecording(std::string deviceId, std::optional<MicrophoneConfig> microphone,
                                                   std::string outputPath);
    // Ends live and device captures; the movie is complete when this completes.
    virtual QCoro::Task<RecordingResult> stopLiveRecording();
    virtual QCoro::Task<void> pauseRecording();
    virtual QCoro::Task<void> resumeRecording();

    virtual QCoro::Task<void> startMicMonitor(MicrophoneConfig microphone);
    virtual QCoro::Task<void> stopMicMonitor();
    virtual QCoro::Task<void> startSleepObserver();
    virtual QCoro::Task<void> registerRecordingHotkeys();
    virtual QCoro::Task<void> unregisterRecordingHotkeys();

    // Broadcast streams; an event that cannot be read arrives as an error event.
    virtual EventStream<quorvane::CursorPosition> cursorStream();
    virtual EventStream<quorvane::KeystrokeEvent> keystrokeStream();
    // The message of an unasked end of the capture.
    virtual EventStream<std::string> recordingErrorStream();
    // Words for the user about the running capture that do not end it; by default none come.
    virtual EventStream<std::string> recordingNoticeStream();
    // The cameras present, each time that changes (the first when listening starts); by
    // default none come.
    virtual EventStream<std::vector<CameraConfig>> cameraPresenceStream();
    // 0..1 is the level; a negative value means the microphone was lost.
    virtual EventStream<double> micLevelStream();
    // {"event": "willSleep" | "didWake"}, as it came.
    virtual EventStream<toolkit::EncodableMap> sleepEvents();
    // {"action": "start" | "stop" | "pauseToggle"} or {"event": "conflict", "id": ...}, as it came.
    virtual EventStream<toolkit::EncodableMap> hotkeyEvents();
};

}  // namespace vantlo
