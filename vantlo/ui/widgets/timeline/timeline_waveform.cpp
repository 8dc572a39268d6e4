#include "vantlo/ui/widgets/timeline/timeline_waveform.h"

#include <algorithm>
#include <cmath>

namespace vantlo {

std::pair<std::size_t, std::size_t> TimelineWaveform::range(quorvane::Duration start, quorvane::Duration end) const {
    const auto n = static_cast<double>(size());
    if (n == 0 || bucketsPerSecond <= 0) {
        return {0, 0};
    }
    const double bps = bucketsPerSecond;
    const double a = std::clamp(std::floor(quorvane::toSeconds(start) * bps), 0.0, n);
    const double b = std::clamp(std::ceil(quorvane::toSeconds(end) * bps), 0.0, n);
    if (!(b > a)) {
        return {0, 0};
    }
    return {static_cast<std::size_t>(a), static_cast<std::size_t>(b)};
}

std::vector<float> reducePeaks(const float* samples, std::size_t n, std::size_t buckets) {
    if (buckets < 2 || n <= buckets) {
        return std::vector<float>(samples, samples + n);
    }
    std::vector<float> out(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t from = b * n / buckets;
        const std::size_t to = std::max(from + 1, (b + 1) * n / buckets);
        out[b] = *std::max_element(samples + from, samples + to);
    }
    return out;
}

WaveformShape buildWaveformShape(const std::vector<float>& samples, double w, double h) {
    WaveformShape shape;
    const std::size_t n = samples.size();
    if (n < 2 || !(w > 0) || !(h > 0)) {
        return shape;
    }
    auto point = [&](std::size_t i) {
        float v = samples[i];
        v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        return QPointF(static_cast<double>(i) / static_cast<double>(n - 1) * w, h - 0.6 * h * v);
    };
    QPainterPath curve(point(0));
    curve.reserve(static_cast<int>(n) + 2);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const QPointF p0 = point(i > 0 ? i - 1 : 0);
        const QPointF p1 = point(i);
        const QPointF p2 = point(i + 1);
        const QPointF p3 = point(std::min(i + 2, n - 1));
        curve.cubicTo(p1 + (p2 - p0) / 6.0, p2 - (p3 - p1) / 6.0, p2);
    }
    shape.area = curve;
    shape.area.lineTo(w, h);
    shape.area.lineTo(0, h);
    shape.area.closeSubpath();
    shape.curve = std::move(curve);
    return shape;
}

const WaveformShape& WaveformPathCache::shape(const TimelineWaveform& wave, std::size_t first, std::size_t last,
                                              double w, double h, double dpr) {
    const int wPx = static_cast<int>(std::lround(w * 4));  // quarter-pixel key: widths animate smoothly
    const int hPx = static_cast<int>(std::lround(h));
    const void* data = wave.peaks ? wave.peaks->data() : nullptr;
    if (data == data_ && first == first_ && last == last_ && wPx == wPx_ && hPx == hPx_ && dpr == dpr_) {
        return shape_;
    }
    data_ = data;
    first_ = first;
    last_ = last;
    wPx_ = wPx;
    hPx_ = hPx;
    dpr_ = dpr;
    ++builds_;
    if (data == nullptr || last <= first || last > wave.size()) {
        shape_ = {};
        return shape_;
    }
    const auto buckets = static_cast<std::size_t>(std::max(2.0, std::floor(w * std::max(dpr, 1.0))));
    shape_ = buildWaveformShape(reducePeaks(wave.peaks->data() + first, last - first, buckets), w, h);
    return shape_;
}

}  // namespace vantlo
