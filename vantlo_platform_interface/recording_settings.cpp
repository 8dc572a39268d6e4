/*
 * Writes a capture request in two forms, the map for the capture plug-in and a short text, turning
 * each optional part of the map into a value or null.
 */
#include "vantlo_platform_interface/recording_settings.h"

namespace vantlo {

namespace {

// Calls toJson only on a config that is present; a default-constructed EncodableValue is the null.
template <typename T>
toolkit::EncodableValue mapOrNull(const std::optional<T>& config) {
    return config ? toolkit::EncodableValue(config->toJson()) : toolkit::EncodableValue();
}

}  // namespace

toolkit::EncodableMap RecordingSettings::toJson() const {
    toolkit::EncodableMap map;
    map.insertOrAssign("source", recordingSourceNames.nameString(f_.source));
    map.insertOrAssign("sourceId", f_.sourceId);
    map.insertOrAssign("frameRate", toolkit::EncodableValue::integer(f_.frameRate));
    map.insertOrAssign("microphone", mapOrNull(f_.microphone));
    map.insertOrAssign("systemAudio", mapOrNull(f_.systemAudio));
    map.insertOrAssign("camera", mapOrNull(f_.camera));
    map.insertOrAssign("captureCursor", f_.captureCursor);
    map.insertOrAssign("maxDurationSeconds", f_.maxDurationSeconds
                                                 ? toolkit::EncodableValue::integer(*f_.maxDurationSeconds)
                                                 : toolkit::EncodableValue());
    return map;
}

// Leaves out systemAudio, camera and maxDurationSeconds, so two different requests can give the
// same text.
std::string RecordingSettings::toString() const {
    // The qualified name is needed because the member toString hides the free function here.
    return "RecordingSettings(source: " + vantlo::toString(f_.source) + ", sourceId: " + f_.sourceId +
           ", fps: " + std::to_string(f_.frameRate) +
           ", mic: " + (f_.microphone ? f_.microphone->deviceLabel() : std::string("off")) +
           ", cursor: " + (f_.captureCursor ? "true" : "false") + ")";
}

}  // namespace vantlo
