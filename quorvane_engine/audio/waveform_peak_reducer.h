#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane {

// Reduces signed 16-bit little-endian mono PCM to peaks while it streams in: bytes may
// arrive in chunks of any size (an odd byte waits for its partner), and only one value per
// bucket of 80 samples is kept, so memory grows with the peaks, not with the audio.
class WaveformPeakReducer {
public:
    static constexpr int kSamplesPerBucket = 80;  // 10 ms at 8000 samples per second

    void addBytes(const char* data, std::size_t size);
    void addSamples(std::span<const std::int16_t> samples);

    // Every byte seen, the odd trailing one included.
    std::int64_t byteCount() const { return byteCount_; }
    // The peaks so far, each bucket's largest magnitude over the loudest bucket's (all 0
    // when the audio is silent); a partly filled last bucket counts.
    std::vector<double> peaks() const;

private:
    void addSample(std::int16_t sample);

    std::vector<std::int32_t> bucketMax_;  // largest |sample| of each full bucket
    std::int32_t currentMax_ = 0;
    int inCurrent_ = 0;
    bool hasPendingByte_ = false;
    unsigned char pendingByte_ = 0;
    std::int64_t byteCount_ = 0;
};

// The whole-buffer reduction: ceil(n / 80) buckets of the largest |sample| / 32768, then
// scaled so the loudest bucket is 1.0 (left at 0 when every sample is 0).
std::vector<double> reducePcmToPeaks(std::span<const std::int16_t> samples);

}  // namespace quorvane
