#pragma once

namespace vantlo {

// Why Screen Recording is asked for: system audio comes with the screen here too.
enum class ScreenRecordingPermissionPurpose { screenCapture, systemAudio };

}  // namespace vantlo
