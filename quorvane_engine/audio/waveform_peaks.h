#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/json_util.h"

namespace quorvane {

// The loudness of a recording's audio, one value 0..1 per bucket of source time (100 per
// second from the extractor). Its JSON form is the "<video>.waveform.json" sidecar, which
// stores each peak in 8 bits.
class WaveformPeaks {
public:
    WaveformPeaks(int bucketsPerSecond, std::vector<double> peaks, Duration sourceDuration)
        : bucketsPerSecond_(bucketsPerSecond), peaks_(std::move(peaks)), sourceDuration_(sourceDuration) {}

    int bucketsPerSecond() const { return bucketsPerSecond_; }
    const std::vector<double>& peaks() const { return peaks_; }
    Duration sourceDuration() const { return sourceDuration_; }

    // The peaks covering source times start..end: empty when none do.
    std::vector<double> slice(Duration start, Duration end) const;

    Json toJson() const;
    // Accepts what toJson wrote; throws FormatException on anything else.
    static WaveformPeaks fromJson(const Json& json);

    bool operator==(const WaveformPeaks& other) const = default;

private:
    int bucketsPerSecond_;
    std::vector<double> peaks_;
    Duration sourceDuration_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::WaveformPeaks> {
    std::size_t operator()(const quorvane::WaveformPeaks& p) const noexcept;
};
