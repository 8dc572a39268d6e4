/*
 * Finds the largest absolute sample in each run of 80 and scales those maxima so the loudest
 * becomes 1.0. addBytes() pairs streamed bytes into samples, and addSample() folds each one into
 * the open bucket, closing it at the 80th. Raw integer maxima are kept until peaks() is called,
 * because the loudest bucket is known only then.
 */
#include "quorvane_engine/audio/waveform_peak_reducer.h"

#include <algorithm>
#include <cstdlib>

namespace quorvane {

namespace {

// -32768 has magnitude 32768, one more than int16_t can hold, so the result is 32 bits wide.
std::int32_t magnitude(std::int16_t sample) { return std::abs(std::int32_t(sample)); }

// One formula for both reductions, so streamed and whole-buffer peaks are bit-equal.
std::vector<double> normalised(const std::vector<std::int32_t>& maxima) {
    std::vector<double> peaks;
    peaks.reserve(maxima.size());
    double loudest = 0.0;
    for (const std::int32_t m : maxima) {
        peaks.push_back(double(m) / 32768.0);
        loudest = std::max(loudest, peaks.back());
    }
    // Skipped for silence, where 0 / 0 would make every peak NaN.
    if (loudest > 0.0) {
        for (double& p : peaks) {
            p /= loudest;
        }
    }
    return peaks;
}

}  // namespace

void WaveformPeakReducer::addSample(std::int16_t sample) {
    currentMax_ = std::max(currentMax_, magnitude(sample));
    if (++inCurrent_ == kSamplesPerBucket) {
        bucketMax_.push_back(currentMax_);
        currentMax_ = 0;
        inCurrent_ = 0;
    }
}

void WaveformPeakReducer::addSamples(std::span<const std::int16_t> samples) {
    for (const std::int16_t s : samples) {
        addSample(s);
    }
}

void WaveformPeakReducer::addBytes(const char* data, std::size_t size) {
    byteCount_ += std::int64_t(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    // The waiting byte came first, so it is the low half: chunks 01 02 03 and 04 give 0x0201 and
    // 0x0403.
    if (hasPendingByte_ && size > 0) {
        addSample(std::int16_t(std::uint16_t(pendingByte_) | std::uint16_t(bytes[0]) << 8));
        hasPendingByte_ = false;
        i = 1;
    }
    for (; i + 1 < size; i += 2) {
        addSample(std::int16_t(std::uint16_t(bytes[i]) | std::uint16_t(bytes[i + 1]) << 8));
    }
    if (i < size) {
        pendingByte_ = bytes[i];
        hasPendingByte_ = true;
    }
}

std::vector<double> WaveformPeakReducer::peaks() const {
    if (inCurrent_ == 0) {
        return normalised(bucketMax_);
    }
    // Works on a copy, so the open bucket can still take more samples after this call.
    std::vector<std::int32_t> maxima = bucketMax_;
    maxima.push_back(currentMax_);
    return normalised(maxima);
}

std::vector<double> reducePcmToPeaks(std::span<const std::int16_t> samples) {
    const std::size_t n = samples.size();
    // Rounds up: 81 samples give (81 + 79) / 80 = 2 buckets, the second holding one sample.
    const std::size_t buckets = (n + WaveformPeakReducer::kSamplesPerBucket - 1) / WaveformPeakReducer::kSamplesPerBucket;
    std::vector<std::int32_t> maxima(buckets, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t& m = maxima[i / WaveformPeakReducer::kSamplesPerBucket];
        m = std::max(m, magnitude(samples[i]));
    }
    return normalised(maxima);
}

}  // namespace quorvane
