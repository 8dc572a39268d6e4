/*
 * Converts between edited time and horizontal pixels, and turns unusable numbers into plain
 * fallbacks before they can reach a cast or a caller.
 */
#include "vantlo/ui/widgets/timeline/time_axis.h"

#include <cmath>

namespace vantlo {

// The integer division comes first and cuts the rest off: 1,234,999 us gives 1234 ms, so 1.234 s.
double wholeMillisSeconds(Duration d) { return static_cast<double>(d.count() / 1000) / 1000.0; }

double pixelsPerSecond(Duration duration, double width, double scale) {
    const auto ms = duration.count() / 1000;
    if (ms < 1 || !std::isfinite(width) || !std::isfinite(scale)) {
        return 0;
    }
    return width / (static_cast<double>(ms) / 1000.0) * scale;
}

double timeToX(Duration time, double pps) {
    if (!std::isfinite(pps)) {
        return 0;
    }
    return wholeMillisSeconds(time) * pps;
}

Duration xToTime(double x, double pps) {
    // Written as a negation so that NaN is refused too.
    if (!(pps > 0) || !std::isfinite(pps) || !std::isfinite(x)) {
        return Duration(0);
    }
    const double ms = x / pps * 1000.0;
    // Finite inputs can still overflow here when pps is tiny.
    if (!std::isfinite(ms)) {
        return Duration(0);
    }
    return quorvane::millis(quorvane::roundHalfAwayFromZero(ms));
}

std::optional<Duration> durationFromMicros(double us) {
    if (!std::isfinite(us)) {
        return std::nullopt;
    }
    return quorvane::roundMicros(us);
}

double effectiveSpeed(double speed) { return speed > 0 && std::isfinite(speed) ? speed : 1.0; }

Duration sliceEditedLength(const quorvane::ClipSlice& slice) {
    const double span = static_cast<double>(slice.trimSpan().count());
    return quorvane::roundMicros(span / effectiveSpeed(slice.playbackSpeed()));
}

double clampRange(double v, double lo, double hi) {
    // A NaN bound also fails this comparison and gives lo.
    if (!(hi >= lo)) {
        return lo;
    }
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace vantlo
