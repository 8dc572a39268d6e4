/*
 * Derives ramp and badge timing from the stored style and converts that style to and from JSON.
 * Each getter tests for focused and gives smooth's values otherwise, so a further style would
 * silently animate as smooth until every getter handled it.
 */
#include "quorvane_engine/models/screen_animation_config.h"

#include "quorvane_engine/utils/json_util.h"

#include "quorvane_engine/models/json_read.h"

namespace quorvane {

double ScreenAnimationConfig::rampDurationScale() const {
    // A ramp of 1000 ms lasts 500 ms when focused and 1700 ms when smooth.
    return style_ == ScreenAnimationStyle::focused ? 0.5 : 1.7;
}

Cubic ScreenAnimationConfig::rampCurve() const {
    return style_ == ScreenAnimationStyle::focused ? Cubic(0.2, 0.0, 0.0, 1.0) : Cubic(0.65, 0.0, 0.35, 1.0);
}

Duration ScreenAnimationConfig::badgeDuration() const {
    return style_ == ScreenAnimationStyle::focused ? millis(140) : millis(600);
}

Cubic ScreenAnimationConfig::badgeCurve() const {
    return style_ == ScreenAnimationStyle::focused ? curves::easeOutCubic : curves::easeInOutCubic;
}

Json ScreenAnimationConfig::toJson() const {
    Json j = Json::object();
    // Writes the current name, so a project read with the old preset name is saved as "focused".
    j["preset"] = screenAnimationStyleNames.nameString(style_);
    return j;
}

ScreenAnimationConfig ScreenAnimationConfig::fromJson(const Json& j) {
    const auto preset = json::optionalString(j, "preset", "ScreenAnimationConfig.fromJson");
    if (!preset) {
        return ScreenAnimationConfig();
    }
    // Projects from before the presets were renamed.
    if (*preset == "legacySnappy") {
        return ScreenAnimationConfig(ScreenAnimationStyle::focused);
    }
    return ScreenAnimationConfig(screenAnimationStyleNames.fromName(*preset, ScreenAnimationStyle::smooth));
}

}  // namespace quorvane
