/*
 * Converts a camera choice to and from a channel map, and hashes it over the same two fields that
 * equality compares, so equal values hash alike.
 */
#include "vantlo_platform_interface/camera_config.h"

#include "quorvane_engine/utils/hashing.h"
#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

CameraConfig CameraConfig::fromJson(const toolkit::EncodableMap& map) {
    const CaptureMapReader r(map);
    // An empty string is accepted for either key; an absent or null one throws.
    return CameraConfig(r.requiredString("deviceUid"), r.requiredString("deviceLabel"));
}

toolkit::EncodableMap CameraConfig::toJson() const {
    toolkit::EncodableMap map;
    map.insertOrAssign("deviceUid", deviceUid_);
    map.insertOrAssign("deviceLabel", deviceLabel_);
    return map;
}

}  // namespace vantlo

std::size_t std::hash<vantlo::CameraConfig>::operator()(const vantlo::CameraConfig& c) const noexcept {
    return quorvane::hashValues(c.deviceUid(), c.deviceLabel());
}
