/*
 * Turns the raw figures of a finished capture into ratios, four threshold checks and a two-line
 * text. fromStop derives the expected and captured frame counts and passes them to the
 * constructor, which stores its arguments unchecked. dropRatio and actualFps are worked out from
 * those fields on demand, the checks compare figures with limits, and format prints both the
 * figures and the outcome of the checks.
 */
#include "quorvane_engine/models/recording_perf_summary.h"

#include <cmath>
#include <cstdio>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

namespace {

// Fixed-point text with exactly n decimals, an exact half rounded away from zero (printf
// would round it to even); non-finite values spelled out.
std::string fixed(double v, int decimals) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "Infinity" : "-Infinity";
    }
    // Large enough for the biggest double, whose integer part has 309 digits, plus sign, point and
    // a few decimals.
    char buffer[400];
    // A double times a small power of ten is exact in long double's 64-bit mantissa.
    const long double scale = std::pow(10.0L, decimals);
    const long double scaled = static_cast<long double>(v) * scale;
    // Only a value lying exactly on a half takes the rounding branch. 0.25 with one decimal scales
    // to 2.5, rounds to 3 and prints 0.3, where printf alone would give 0.2.
    if (std::fabs(scaled) < 1e17L && std::fabs(scaled - std::trunc(scaled)) == 0.5L) {
        std::snprintf(buffer, sizeof buffer, "%.*Lf", decimals, std::round(scaled) / scale);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    }
    return buffer;
}

const char* mark(bool ok) { return ok ? "\u2713" : "\u2717"; }

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Text of nothing but whitespace returns here, because substr throws when its start is npos.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

RecordingPerfSummary::RecordingPerfSummary(double durationSeconds, std::int64_t frames, std::int64_t expectedFrames,
                                           std::int64_t droppedFrames, double cpuPctAvg, double cpuPctP95,
                                           std::int64_t memPeakBytes, std::int64_t outputBytes, int targetFps)
    : durationSeconds_(durationSeconds),
      frames_(frames),
      expectedFrames_(expectedFrames),
      droppedFrames_(droppedFrames),
      cpuPctAvg_(cpuPctAvg),
      cpuPctP95_(cpuPctP95),
      memPeakBytes_(memPeakBytes),
      outputBytes_(outputBytes),
      targetFps_(targetFps) {}

RecordingPerfSummary RecordingPerfSummary::fromStop(std::int64_t durationMs, int targetFps,
                                                    std::int64_t droppedFrames, double cpuPctAvg, double cpuPctP95,
                                                    std::int64_t memPeakBytes, std::int64_t outputBytes) {
    // The cast comes first so that the product is formed in double, not in integers. 10050 ms at
    // 30 fps gives 301.5, so 302 expected frames; with 2 dropped, frames becomes 300.
    const std::int64_t expected =
        roundHalfAwayFromZero(static_cast<double>(durationMs) * targetFps / 1000.0);
    return RecordingPerfSummary(static_cast<double>(durationMs) / 1000.0, expected - droppedFrames, expected,
                                droppedFrames, cpuPctAvg, cpuPctP95, memPeakBytes, outputBytes, targetFps);
}

double RecordingPerfSummary::dropRatio() const {
    // Nothing expected counts as nothing dropped, which also avoids dividing by zero. 3 drops out
    // of 300 give 0.01, still within dropsOk's inclusive limit.
    return expectedFrames_ >= 1 ? static_cast<double>(droppedFrames_) / static_cast<double>(expectedFrames_) : 0.0;
}

// A capture without a positive duration has a rate of 0, so fpsOk fails it for a positive target.
double RecordingPerfSummary::actualFps() const {
    return durationSeconds_ > 0 ? static_cast<double>(frames_) / durationSeconds_ : 0.0;
}

bool RecordingPerfSummary::cpuOk() const { return cpuPctAvg_ <= maxCpuPctAvg; }
bool RecordingPerfSummary::memOk() const { return memPeakBytes_ <= maxMemPeakBytes; }
// Tolerates a shortfall of 3%: a target of 30 needs at least 29.1 frames per second.
bool RecordingPerfSummary::fpsOk() const { return actualFps() >= 0.97 * targetFps_; }
bool RecordingPerfSummary::dropsOk() const { return dropRatio() <= 0.01; }
// The 95th percentile CPU figure is printed by format but has no part in the verdict.
bool RecordingPerfSummary::pass() const { return cpuOk() && memOk() && fpsOk() && dropsOk(); }

std::int64_t RecordingPerfSummary::memPeakMB() const {
    // For display only: memOk compares the bytes, so a peak one byte above the limit prints as 500
    // and still fails.
    return roundHalfAwayFromZero(static_cast<double>(memPeakBytes_) / 1048576.0);
}

std::string RecordingPerfSummary::format() const {
    std::string s = "[Recording] summary: duration=" + fixed(durationSeconds_, 1);
    s += "s frames=" + std::to_string(frames_);
    s += " expectedFrames=" + std::to_string(expectedFrames_);
    s += " droppedFrames=" + std::to_string(droppedFrames_);
    s += " (" + fixed(dropRatio() * 100, 2) + "%) actualFps=" + fixed(actualFps(), 1);
    s += " cpuPctAvg=" + fixed(cpuPctAvg_, 1);
    s += " cpuPctP95=" + fixed(cpuPctP95_, 1);
    s += " memPeakMB=" + std::to_string(memPeakMB());
    s += " outputBytes=" + std::to_string(outputBytes_);
    // The limits in this text are literals, so a change to the constants or to dropsOk must be
    // repeated here. The fps shown is the target, not the measured rate.
    s += "\n[Recording] verdict: cpuPct\u226410 ";
    s += mark(cpuOk());
    s += "  memPeak\u2264500MB ";
    s += mark(memOk());
    s += "  fps=" + std::to_string(targetFps_) + " " + mark(fpsOk());
    s += "  drops\u22641% ";
    s += mark(dropsOk());
    s += "  -> ";
    s += pass() ? "PASS" : "FAIL";
    return trimmed(s);
}

}  // namespace quorvane
