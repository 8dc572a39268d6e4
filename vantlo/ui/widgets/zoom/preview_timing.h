#pragma once

#include <optional>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/utils/duration.h"

namespace vantlo {

using quorvane::Duration;

// The most of the player's display latency the preview makes up for.
inline constexpr Duration kMaxPreviewLatency{50'000};

// Milliseconds as microseconds, rounded half away from zero; none for NaN, infinity, or a
// value beyond what a duration holds.
std::optional<Duration> durationFromMillis(double ms);

// The raw playhead moved back by the latency (at most 50 ms, negative counts as 0), not
// before 0.
Duration previewPlayheadWithLatency(Duration latency, Duration rawPlayhead);

// The time the playing preview shows: the playhead moved back by the latency, but never
// earlier than the last shown time (so the picture does not step backwards when the latency
// estimate grows) nor more than 50 ms behind; a backwards seek or a fresh start follows at once.
Duration steadyPreviewPlayhead(Duration latency, std::optional<Duration> lastSteadyPlayhead,
                               std::optional<Duration> lastRawPlayhead, Duration rawPlayhead);

enum class BadgeTweenAction { snap, animate, hold };

struct BadgeTweenDecision {
    BadgeTweenAction action = BadgeTweenAction::snap;
    double fromLevel = 1.0;
    double toLevel = 1.0;
    Duration regionStart{0};
    double level = 1.0;  // always the to-level

    bool operator==(const BadgeTweenDecision&) const = default;
};

// A region is known across edits by its start: another start snaps to its level, a new level
// of the same region animates from what is shown, anything else holds.
BadgeTweenDecision badgeTweenDecision(Duration regionStart, std::optional<Duration> rememberedStart, double level,
                                      double displayedLevel, std::optional<double> rememberedLevel);

// from + (to − from) × curve(progress clamped to 0..1); a progress that is not a number counts
// as finished.
double badgeDisplayedLevel(const quorvane::Cubic& curve, double fromLevel, double toLevel, double progress);

}  // namespace vantlo
