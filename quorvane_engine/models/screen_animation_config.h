#pragma once

#include <cstddef>
#include <functional>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

enum class ScreenAnimationStyle { focused, smooth };

inline constexpr EnumNames screenAnimationStyleNames{std::array{
    std::pair{ScreenAnimationStyle::focused, std::string_view("focused")},
    std::pair{ScreenAnimationStyle::smooth, std::string_view("smooth")},
}};

// The zoom camera's animation preset. Only the style is stored; every number the
// renderer needs follows from it.
class ScreenAnimationConfig {
public:
    ScreenAnimationConfig() = default;
    explicit ScreenAnimationConfig(ScreenAnimationStyle style) : style_(style) {}

    ScreenAnimationStyle style() const { return style_; }

    // Multiplies a zoom region's enter and exit ramp lengths.
    double rampDurationScale() const;
    // Easing of a zoom's ramps when the region has no override.
    Cubic rampCurve() const;
    // The editor preview's zoom-level badge animation.
    Duration badgeDuration() const;
    Cubic badgeCurve() const;

    Json toJson() const;
    // "preset" absent or null, or an unknown name: smooth; "legacySnappy": focused.
    // Throws FormatException when "preset" is not text.
    static ScreenAnimationConfig fromJson(const Json& json);

    bool operator==(const ScreenAnimationConfig& other) const = default;

private:
    ScreenAnimationStyle style_ = ScreenAnimationStyle::smooth;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::ScreenAnimationConfig> {
    std::size_t operator()(const quorvane::ScreenAnimationConfig& c) const noexcept {
        return std::hash<int>{}(static_cast<int>(c.style()));
    }
};
