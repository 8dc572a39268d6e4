/*
 * Works out which time the preview shows and how its zoom level moves between values. The
 * functions keep no state: the caller passes in the last raw and steady playheads, or the
 * remembered region start and level, and stores the new ones for the next call.
 */
#include "vantlo/ui/widgets/zoom/preview_timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantlo {

std::optional<Duration> durationFromMillis(double ms) {
    if (!std::isfinite(ms)) {
        return std::nullopt;
    }
    // A finite input can still become infinite here, as 1e306 does, so the product is tested
    // again.
    const double us = ms * 1000.0;
    // Past ±2^62 µs (146 000 years) the conversion would overflow.
    if (!std::isfinite(us) || std::abs(us) > 4.6e18) {
        return std::nullopt;
    }
    return quorvane::roundMicros(us);
}

Duration previewPlayheadWithLatency(Duration latency, Duration rawPlayhead) {
    const Duration capped = std::clamp(latency, Duration(0), kMaxPreviewLatency);
    return std::max(Duration(0), rawPlayhead - capped);
}

Duration steadyPreviewPlayhead(Duration latency, std::optional<Duration> lastSteadyPlayhead,
                               std::optional<Duration> lastRawPlayhead, Duration rawPlayhead) {
    const Duration behind = previewPlayheadWithLatency(latency, rawPlayhead);
    if (!lastRawPlayhead || !lastSteadyPlayhead || rawPlayhead < *lastRawPlayhead) {
        return behind;
    }
    // With 80 ms shown last and the raw playhead at 110 ms, a latency grown to 50 ms gives 60 ms,
    // so 80 ms stays.
    return std::max(std::max(behind, *lastSteadyPlayhead), rawPlayhead - kMaxPreviewLatency);
}

BadgeTweenDecision badgeTweenDecision(Duration regionStart, std::optional<Duration> rememberedStart, double level,
                                      double displayedLevel, std::optional<double> rememberedLevel) {
    if (!rememberedStart || *rememberedStart != regionStart) {
        return {BadgeTweenAction::snap, level, level, regionStart, level};
    }
    if (!rememberedLevel || *rememberedLevel != level) {
        return {BadgeTweenAction::animate, displayedLevel, level, regionStart, level};
    }
    return {BadgeTweenAction::hold, displayedLevel, level, regionStart, level};
}

double badgeDisplayedLevel(const quorvane::Cubic& curve, double fromLevel, double toLevel, double progress) {
    // NaN is caught first because std::clamp would let it through.
    const double p = std::isnan(progress) ? 1.0 : std::clamp(progress, 0.0, 1.0);
    return fromLevel + (toLevel - fromLevel) * curve.transform(p);
}

}  // namespace vantlo
