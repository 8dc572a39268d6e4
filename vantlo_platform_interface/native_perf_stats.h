#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/encodable_value.h"

namespace vantlo {

// The capture plug-in's performance samples of one capture.
class NativePerfStats {
public:
    NativePerfStats(std::int64_t droppedFrames, std::vector<double> cpuPctSamples,
                    std::vector<std::int64_t> memBytesSamples)
        : droppedFrames_(droppedFrames),
          cpuPctSamples_(std::move(cpuPctSamples)),
          memBytesSamples_(std::move(memBytesSamples)) {}

    std::int64_t droppedFrames() const { return droppedFrames_; }
    const std::vector<double>& cpuPctSamples() const { return cpuPctSamples_; }
    const std::vector<std::int64_t>& memBytesSamples() const { return memBytesSamples_; }

    double cpuPctAvg() const;
    // The sample at round((n − 1) × 0.95) of the sorted samples.
    double cpuPctP95() const;
    std::int64_t memBytesPeak() const;

    // Every key optional; a list element that is not a number is a TypeError.
    static NativePerfStats fromMap(const toolkit::EncodableMap& map);

private:
    std::int64_t droppedFrames_;
    std::vector<double> cpuPctSamples_;
    std::vector<std::int64_t> memBytesSamples_;
};

}  // namespace vantlo
