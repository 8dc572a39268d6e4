/*
 * Derives the cursor's motion numbers from one stored style and maps that style to and from JSON,
 * so a new style needs a case in the switches here as well as an entry in the name table both JSON
 * directions use.
 */
#include "quorvane_engine/models/cursor_animation_config.h"

#include "quorvane_engine/utils/json_util.h"

#include "quorvane_engine/models/json_read.h"

namespace quorvane {

MotionSpring CursorAnimationConfig::motionSpring() const {
    // With no default label, a compiler can warn about an unhandled style; none breaks out to the
    // return below.
    switch (style_) {
        case CursorAnimationStyle::smooth:
            return MotionSpring::smooth();
        case CursorAnimationStyle::medium:
            return MotionSpring::medium();
        case CursorAnimationStyle::rapid:
            return MotionSpring::rapid();
        case CursorAnimationStyle::none:
            break;
    }
    return MotionSpring::none();
}

double CursorAnimationConfig::feedforwardStrength() const {
    switch (style_) {
        case CursorAnimationStyle::smooth:
            return 0.25;
        case CursorAnimationStyle::medium:
            return 0.5;
        case CursorAnimationStyle::rapid:
            return 0.85;
        case CursorAnimationStyle::none:
            break;
    }
    return 0.0;
}

Duration CursorAnimationConfig::pathSmoothingSigma() const {
    // Medium and rapid get zero just as none does.
    return style_ == CursorAnimationStyle::smooth ? millis(80) : Duration(0);
}

Json CursorAnimationConfig::toJson() const {
    Json j = Json::object();
    j["preset"] = cursorAnimationStyleNames.nameString(style_);
    return j;
}

CursorAnimationConfig CursorAnimationConfig::fromJson(const Json& j) {
    const auto preset = json::optionalString(j, "preset", "CursorAnimationConfig.fromJson");
    if (!preset) {
        return CursorAnimationConfig();
    }
    // Projects from before the presets were renamed.
    if (*preset == "legacySnappy") {
        // Must come before the table lookup, which lacks this name and would fall back to smooth.
        // Saving then writes "medium", so the old name does not survive a round trip.
        return CursorAnimationConfig(CursorAnimationStyle::medium);
    }
    return CursorAnimationConfig(cursorAnimationStyleNames.fromName(*preset, CursorAnimationStyle::smooth));
}

}  // namespace quorvane
