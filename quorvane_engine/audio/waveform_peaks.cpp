/*
 * Cuts time ranges out of a recording's peaks and converts the peaks to and from JSON. toJson()
 * scales each peak to 0..255 and rounds it, and fromJson() divides by 255 again, so a round trip
 * can shift a peak slightly and the result need not equal the original. The hash reads only part
 * of the data that operator== compares.
 */
#include "quorvane_engine/audio/waveform_peaks.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

// Start rounds down and end rounds up, so partly covered buckets count: at 100 per second, 15 ms
// to 25 ms gives 1.5 and 2.5, hence buckets 1 and 2.
std::vector<double> WaveformPeaks::slice(Duration start, Duration end) const {
    if (peaks_.empty()) {
        return {};
    }
    const auto count = static_cast<double>(peaks_.size());
    // Multiplying before dividing keeps bucket edges such as 15 ms exact.
    const double first = std::clamp(std::floor(double(start.count()) * bucketsPerSecond_ / 1e6), 0.0, count);
    const double last = std::clamp(std::ceil(double(end.count()) * bucketsPerSecond_ / 1e6), 0.0, count);
    // Also catches a reversed range and one wholly outside the peaks, where both ends clamp to the
    // same edge.
    if (!(first < last)) {
        return {};
    }
    return std::vector<double>(peaks_.begin() + std::ptrdiff_t(first), peaks_.begin() + std::ptrdiff_t(last));
}

Json WaveformPeaks::toJson() const {
    Json stored = Json::array();
    for (const double peak : peaks_) {
        stored.push_back(roundHalfAwayFromZero(std::clamp(peak, 0.0, 1.0) * 255.0));
    }
    Json json = Json::object();
    json["version"] = 1;
    json["bucketsPerSecond"] = bucketsPerSecond_;
    json["sourceDurationMicros"] = sourceDuration_.count();
    json["peaks"] = std::move(stored);
    return json;
}

WaveformPeaks WaveformPeaks::fromJson(const Json& json) {
    const Json* version = json::field(json, "version");
    if (version == nullptr || !version->is_number() || version->get<double>() != 1.0) {
        const std::string text = version == nullptr ? "null" : version->is_string() ? version->get<std::string>()
                                                                                       : version->dump();
        throw FormatException("WaveformPeaks: unsupported version " + text);
    }
    const Json* buckets = json::field(json, "bucketsPerSecond");
    const Json* duration = json::field(json, "sourceDurationMicros");
    const Json* peaks = json::field(json, "peaks");
    const auto bucketsValue = json::asTruncatedInt(buckets);
    const auto durationValue = json::asTruncatedInt(duration);
    if (!bucketsValue || !durationValue || peaks == nullptr || !peaks->is_array()) {
        throw FormatException("WaveformPeaks: malformed json");
    }
    std::vector<double> values;
    values.reserve(peaks->size());
    for (const Json& element : *peaks) {
        const auto stored = json::asTruncatedInt(&element);
        // An element that yields no integer becomes 0 instead of being dropped, so later peaks
        // keep their bucket positions.
        values.push_back(stored ? double(*stored) / 255.0 : 0.0);
    }
    // Clamped before the cast, since a 64-bit value outside int's range would change when
    // narrowed.
    return WaveformPeaks(int(std::clamp<std::int64_t>(*bucketsValue, INT32_MIN, INT32_MAX)), std::move(values),
                         Duration(*durationValue));
}

}  // namespace quorvane

// Takes only the middle peak, so the cost doesn't grow with the recording; lists that differ
// elsewhere collide, and operator== tells them apart.
std::size_t std::hash<quorvane::WaveformPeaks>::operator()(const quorvane::WaveformPeaks& p) const noexcept {
    const auto& peaks = p.peaks();
    const double middle = peaks.empty() ? 0.0 : peaks[peaks.size() / 2];
    return quorvane::hashValues(p.bucketsPerSecond(), p.sourceDuration().count(), peaks.size(), middle);
}
