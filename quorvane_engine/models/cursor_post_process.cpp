/*
 * Copies, saves, loads, compares and hashes one set of cursor options. Limits are applied only
 * while loading, so an object built in code can hold values that a save and reload changes: an
 * endFreezeMs of 5000 is written as 5000 and comes back as 2000. A new option has to be added to
 * each function here, or it is lost on copying or saving, or ignored when comparing.
 */
#include "quorvane_engine/models/cursor_post_process.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

CursorPostProcess CursorPostProcess::copyWith(const Changes& c) const {
    // An empty optional keeps the current value, so an explicit false or 0 still overrides it. The
    // result is not clamped.
    return CursorPostProcess(Options{
        .endFreezeMs = c.endFreezeMs.value_or(o_.endFreezeMs),
        .removeShakes = c.removeShakes.value_or(o_.removeShakes),
        .shakeThresholdPx = c.shakeThresholdPx.value_or(o_.shakeThresholdPx),
        .optimizeChanges = c.optimizeChanges.value_or(o_.optimizeChanges),
        .hideWhenIdle = c.hideWhenIdle.value_or(o_.hideWhenIdle),
        .loopPosition = c.loopPosition.value_or(o_.loopPosition),
    });
}

Json CursorPostProcess::toJson() const {
    Json j = Json::object();
    j["endFreezeMs"] = o_.endFreezeMs;
    j["removeShakes"] = o_.removeShakes;
    j["shakeThresholdPx"] = json::realValue(o_.shakeThresholdPx);
    j["optimizeChanges"] = o_.optimizeChanges;
    j["hideWhenIdle"] = o_.hideWhenIdle;
    j["loopPosition"] = o_.loopPosition;
    return j;
}

CursorPostProcess CursorPostProcess::fromJson(const Json& j) {
    constexpr const char* reader = "CursorPostProcess.fromJson";
    const auto freeze = json::optionalInt(j, "endFreezeMs", reader).value_or(0);
    double threshold = json::optionalReal(j, "shakeThresholdPx", reader).value_or(20.0);
    // std::clamp hands NaN back unchanged, because its comparisons are all false, so NaN must be
    // replaced before the clamp below.
    if (std::isnan(threshold)) {
        threshold = 20.0;
    }
    // The freeze is clamped as a 64-bit value before the cast: 5000000000 becomes 2000 instead of
    // being narrowed to an unrelated int.
    return CursorPostProcess(Options{
        .endFreezeMs = static_cast<int>(std::clamp<std::int64_t>(freeze, 0, 2000)),
        .removeShakes = json::optionalBool(j, "removeShakes", reader).value_or(false),
        .shakeThresholdPx = std::clamp(threshold, 1.0, 100.0),
        .optimizeChanges = json::optionalBool(j, "optimizeChanges", reader).value_or(false),
        .hideWhenIdle = json::optionalBool(j, "hideWhenIdle", reader).value_or(false),
        .loopPosition = json::optionalBool(j, "loopPosition", reader).value_or(false),
    });
}

// Exact comparison, also for the threshold: an object given a NaN threshold is unequal even to
// itself.
bool CursorPostProcess::operator==(const CursorPostProcess& other) const {
    const Options& a = o_;
    const Options& b = other.o_;
    return a.endFreezeMs == b.endFreezeMs && a.removeShakes == b.removeShakes &&
           a.shakeThresholdPx == b.shakeThresholdPx && a.optimizeChanges == b.optimizeChanges &&
           a.hideWhenIdle == b.hideWhenIdle && a.loopPosition == b.loopPosition;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::CursorPostProcess>::operator()(const quorvane::CursorPostProcess& p) const noexcept {
    // Covers the same fields as operator==. A field hashed here but not compared there could give
    // equal objects different hashes and break unordered lookups.
    return quorvane::hashValues(p.endFreezeMs(), p.removeShakes(), p.shakeThresholdPx(), p.optimizeChanges(),
                                p.hideWhenIdle(), p.loopPosition());
}
