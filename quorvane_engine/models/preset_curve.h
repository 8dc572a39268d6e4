#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// A ramp curve named by a preset id. It is stored and compared only: nothing turns it
// into an easing curve, so readers that evaluate a curve refuse it.
class PresetCurve {
public:
    explicit PresetCurve(std::string presetId) : presetId_(std::move(presetId)) {}

    const std::string& presetId() const { return presetId_; }

    // {"type": "preset", "presetId": ...}; read by AnimationCurve::fromJson.
    Json toJson() const;

    bool operator==(const PresetCurve& other) const = default;

private:
    std::string presetId_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::PresetCurve> {
    std::size_t operator()(const quorvane::PresetCurve& c) const noexcept {
        return std::hash<std::string>{}(c.presetId());
    }
};
