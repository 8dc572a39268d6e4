#pragma once

// What the editor timeline's source files share: timings, easing and the callback helper.

#include <algorithm>
#include <cmath>

#include "vantlo/ui/widgets/timeline/editor_timeline.h"

namespace vantlo::editor_timeline_internal {

constexpr double kPadMs = 220;
constexpr double kRevealMs = 260;
constexpr double kPinMs = 700;
constexpr double kFloatMs = 1800;
constexpr double kEdgeZone = 64;
constexpr double kFlingTau = 0.12;  // seconds: a short glide
constexpr double kTapSlop = 8;
constexpr double kNoZoom = 0.002;
constexpr double kWheelNotchScale = 1.25;
constexpr int kWheelGestureRestMs = 200;

inline double linear(double t) { return std::clamp(t, 0.0, 1.0); }
inline double easeInCubic(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * t;
}

// Callbacks may replace the parameters that hold them: call a copy.
template <typename F, typename... A>
inline void callBack(const F& f, A&&... args) {
    const F copy = f;
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}

// An animation controller's run: the remaining part of its full duration.
inline void runTo(Tween& t, double target, double now, double fullMs) {
    const double from = t.at(now);
    t = Tween{from, target, now, fullMs * std::abs(target - from), linear};
}

inline bool keystrokeLaneWanted(const EditorTimeline::Params& p) {
    return p.keystrokeOverlay.enabled() && p.keystrokeOverlay.showTimeline();
}

}  // namespace vantlo::editor_timeline_internal
