#pragma once

#include <optional>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/duration.h"

namespace vantlo {

using quorvane::Duration;

// The timeline's mapping between edited time and horizontal position. Positions come from
// whole milliseconds; a position turned back into time is rounded to whole milliseconds.

// width / (duration in whole ms / 1000) * scale; 0 under 1 ms or for a non-finite input.
double pixelsPerSecond(Duration duration, double width, double scale);
// (whole ms / 1000) * pps; 0 for a non-finite pps.
double timeToX(Duration time, double pps);
// round(x / pps * 1000) whole ms; zero for pps <= 0 or any non-finite value.
Duration xToTime(double x, double pps);

// The time in seconds with the microseconds below a millisecond dropped.
double wholeMillisSeconds(Duration d);
// A double count of microseconds as a Duration, rounded half away from zero; none for
// NaN or infinity, so no undefined conversion reaches a callback.
std::optional<Duration> durationFromMicros(double us);
// A speed that is not above 0 (or not a number) counts as 1.
double effectiveSpeed(double speed);
// round((trimEnd - trimStart) / speed) with the guarded speed.
Duration sliceEditedLength(const quorvane::ClipSlice& slice);
// std::clamp without its precondition: an empty range gives lo.
double clampRange(double v, double lo, double hi);

// Where content x = 0 lies in a lane's own coordinates, with the pixels per second and
// the content width: what every lane needs to place edited time.
struct TimeAxis {
    double pps = 0;
    double contentWidth = 0;
    double originX = 0;

    double xOf(Duration t) const { return originX + timeToX(t, pps); }
    bool operator==(const TimeAxis&) const = default;
};

}  // namespace vantlo
