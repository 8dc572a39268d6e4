/*
 * Decodes performance samples from a channel map and reduces them on demand to an average, a high
 * percentile and a peak. Nothing is cached, so each call walks the samples again, and an empty
 * list gives 0.
 */
#include "vantlo_platform_interface/native_perf_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

double NativePerfStats::cpuPctAvg() const {
    if (cpuPctSamples_.empty()) {
        return 0.0;
    }
    // The 0.0 start makes the sum a double; an integer 0 would cut off the fraction at each step.
    return std::accumulate(cpuPctSamples_.begin(), cpuPctSamples_.end(), 0.0) /
           static_cast<double>(cpuPctSamples_.size());
}

double NativePerfStats::cpuPctP95() const {
    if (cpuPctSamples_.empty()) {
        return 0.0;
    }
    // Sorts a copy, leaving the stored samples in the order they were given.
    std::vector<double> sorted = cpuPctSamples_;
    std::sort(sorted.begin(), sorted.end());
    // std::round rounds halves away from zero.
    const auto index = static_cast<std::size_t>(std::round(static_cast<double>(sorted.size() - 1) * 0.95));
    // Returns a real sample without interpolating. For 20 samples, 19 × 0.95 = 18.05 rounds to
    // index 18, the second largest.
    return sorted[index];
}

std::int64_t NativePerfStats::memBytesPeak() const {
    if (memBytesSamples_.empty()) {
        return 0;
    }
    return *std::max_element(memBytesSamples_.begin(), memBytesSamples_.end());
}

NativePerfStats NativePerfStats::fromMap(const toolkit::EncodableMap& map) {
    const CaptureMapReader r(map);
    std::vector<double> cpu;
    for (const toolkit::EncodableValue& v : r.optionalList("cpuPctSamples")) {
        // optionalList() checks only the list itself, so each element is tested here before it is
        // converted.
        if (!v.isNumber()) {
            CaptureMapReader::wrongType("cpuPctSamples", v, "number");
        }
        cpu.push_back(v.numberValue());
    }
    std::vector<std::int64_t> mem;
    for (const toolkit::EncodableValue& v : r.optionalList("memBytesSamples")) {
        if (!v.isNumber()) {
            CaptureMapReader::wrongType("memBytesSamples", v, "number");
        }
        mem.push_back(v.integerValue());
    }
    return NativePerfStats(r.optionalInteger("droppedFrames").value_or(0), std::move(cpu), std::move(mem));
}

}  // namespace vantlo
