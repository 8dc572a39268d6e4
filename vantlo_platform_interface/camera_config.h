/*
 * Keeps a camera's id and label as a value without setters, which can be compared, written to a
 * channel map, or used as a key in unordered containers through the hash at the end.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "toolkit/encodable_value.h"

namespace vantlo {

// A chosen camera.
class CameraConfig {
public:
    CameraConfig(std::string deviceUid, std::string deviceLabel)
        : deviceUid_(std::move(deviceUid)), deviceLabel_(std::move(deviceLabel)) {}

    const std::string& deviceUid() const { return deviceUid_; }
    const std::string& deviceLabel() const { return deviceLabel_; }

    // Both keys are required Strings; throws TypeError otherwise.
    static CameraConfig fromJson(const toolkit::EncodableMap& map);
    toolkit::EncodableMap toJson() const;
    // Prints the label only, so two devices that share a label look the same here.
    std::string toString() const { return "CameraConfig(" + deviceLabel_ + ")"; }

    // Compares both fields: the same deviceUid under another label is a different value.
    bool operator==(const CameraConfig&) const = default;

private:
    std::string deviceUid_;
    std::string deviceLabel_;
};

}  // namespace vantlo

template <>
struct std::hash<vantlo::CameraConfig> {
    std::size_t operator()(const vantlo::CameraConfig& c) const noexcept;
};
