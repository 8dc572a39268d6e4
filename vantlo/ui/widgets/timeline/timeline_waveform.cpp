/*
 * Turns a range of audio peaks into paths, columns and a filled image for painting.
 * WaveformPathCache::shape reduces the peaks to at most about one per device pixel, then has
 * buildWaveformShape lay out a window around the view. When the points lie under 2 px apart the
 * shape is dense and also gets columns, which denseFill rasterises. denseFill works on the shape
 * stored last, so shape must be called first; a rebuilt shape drops the old image. Both return
 * references to members that later calls overwrite.
 */
#include "vantlo/ui/widgets/timeline/timeline_waveform.h"

#include <algorithm>
#include <cmath>

#include <QPoint>

namespace vantlo {

std::pair<std::size_t, std::size_t> TimelineWaveform::range(quorvane::Duration start, quorvane::Duration end) const {
    const auto n = static_cast<double>(size());
    if (n == 0 || bucketsPerSecond <= 0) {
        return {0, 0};
    }
    const double bps = bucketsPerSecond;
    // Rounds outwards so that partly covered buckets count: at 10 buckets per second, 0.25 s to
    // 0.51 s gives 2 up to but not including 6. Clamping comes before the casts, which are
    // undefined for negative values.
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
        // Neighbouring ranges meet without gaps or overlap: 10 samples in 4 buckets split at 0, 2,
        // 5, 7 and 10. Taking the maximum keeps a short peak that an average would flatten.
        const std::size_t from = b * n / buckets;
        const std::size_t to = std::max(from + 1, (b + 1) * n / buckets);
        out[b] = *std::max_element(samples + from, samples + to);
    }
    return out;
}

WaveformShape buildWaveformShape(const std::vector<float>& samples, double w, double h) {
    // The empty case is tested because size() - 1 would wrap around.
    return buildWaveformShape(samples, w, h, 0, samples.empty() ? 0 : samples.size() - 1);
}

WaveformShape buildWaveformShape(const std::vector<float>& samples, double w, double h, std::size_t from,
                                 std::size_t to) {
    WaveformShape shape;
    const std::size_t n = samples.size();
    if (n < 2 || !(w > 0) || !(h > 0) || from >= n) {
        return shape;
    }
    to = std::min(to, n - 1);
    if (to <= from) {
        return shape;
    }
    // Spacing comes from the full sample count, so a partial window lands where it would in the
    // whole curve.
    const double dx = w / static_cast<double>(n - 1);
    auto point = [&](std::size_t i) {
        float v = samples[i];
        v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        // y grows downwards: silence lies on the foot h and a full peak reaches 0.4 h. With h =
        // 50, a value of 0.5 gives y = 35.
        return QPointF(static_cast<double>(i) * dx, h - 0.6 * h * v);
    };
    QPainterPath curve(point(from));
    curve.reserve(static_cast<int>(to - from) + 4);
    const bool smooth = dx >= 2;
    for (std::size_t i = from; i < to; ++i) {
        const QPointF p2 = point(i + 1);
        if (!smooth) {
            curve.lineTo(p2);
            continue;
        }
        // Neighbours are read from all the samples, even outside the window, so the curve keeps
        // its form at the window's edges. At the first and last sample the end point stands in for
        // the absent one.
        const QPointF p0 = point(i > 0 ? i - 1 : 0);
        const QPointF p1 = point(i);
        const QPointF p3 = point(std::min(i + 2, n - 1));
        // A Catmull-Rom segment as a cubic Bezier: the tangent at p1 is (p2 - p0) / 2, and a third
        // of it gives the control point.
        curve.cubicTo(p1 + (p2 - p0) / 6.0, p2 - (p3 - p1) / 6.0, p2);
    }
    shape.area = curve;
    shape.area.lineTo(static_cast<double>(to) * dx, h);
    shape.area.lineTo(static_cast<double>(from) * dx, h);
    shape.area.closeSubpath();
    shape.curve = std::move(curve);
    shape.dense = !smooth;
    if (shape.dense) {
        shape.columns.reserve(static_cast<qsizetype>(to - from));
        QPointF a = point(from);
        for (std::size_t i = from; i < to; ++i) {
            const QPointF b = point(i + 1);
            // A flat top at the mean height of both ends stands in for the slope, which spans less
            // than 2 px.
            const double top = (a.y() + b.y()) / 2;
            shape.columns.push_back(QRectF(a.x(), top, b.x() - a.x(), h - top));
            a = b;
        }
    }
    return shape;
}

const WaveformShape& WaveformPathCache::shape(const TimelineWaveform& wave, std::size_t first, std::size_t last,
                                              double w, double h, double dpr, double visibleX0, double visibleX1) {
    const int wPx = static_cast<int>(std::lround(w * 4));  // quarter-pixel key: widths animate smoothly
    const int hPx = static_cast<int>(std::lround(h));
    // Peaks are recognised by their buffer's address, not by their contents.
    const void* data = wave.peaks ? wave.peaks->data() : nullptr;
    if (data != data_ || first != first_ || last != last_ || wPx != wPx_ || hPx != hPx_ || dpr != dpr_) {
        fill_ = QImage();
        data_ = data;
        first_ = first;
        last_ = last;
        wPx_ = wPx;
        hPx_ = hPx;
        dpr_ = dpr;
        shapeValid_ = false;
        reduced_.clear();
        if (data != nullptr && last > first && last <= wave.size() && w > 0) {
            // At least two buckets, since a line needs two points and reducePeaks copies
            // everything when asked for fewer.
            const auto buckets = static_cast<std::size_t>(std::max(2.0, std::floor(w * std::max(dpr, 1.0))));
            reduced_ = reducePeaks(wave.peaks->data() + first, last - first, buckets);
        }
    }
    const std::size_t n = reduced_.size();
    if (n < 2) {
        shape_ = {};
        return shape_;
    }
    // The points in view, with two to spare on each side for the curve's neighbours.
    const double dx = w / static_cast<double>(n - 1);
    const double a = std::floor(std::max(visibleX0, 0.0) / dx) - 2;
    const double b = std::ceil(std::min(visibleX1, w) / dx) + 2;
    const std::size_t from = a <= 0 ? 0 : static_cast<std::size_t>(std::min(a, static_cast<double>(n - 1)));
    const std::size_t to = b <= 0 ? 0 : static_cast<std::size_t>(std::min(b, static_cast<double>(n - 1)));
    // With 101 points 4 px apart and a view from 100 to 200, the view needs points 23 to 52 and
    // the build covers 9 to 66. Scrolling reuses it until a point outside that window is needed.
    if (shapeValid_ && from >= from_ && to <= to_) {
        return shape_;
    }
    // Build a little more than the view so that small scrolls reuse it.
    const std::size_t spare = (to - from) / 2;
    from_ = from > spare ? from - spare : 0;
    to_ = std::min(n - 1, to + spare);
    shape_ = buildWaveformShape(reduced_, w, h, from_, to_);
    // The image was drawn from the previous columns, so it goes with them.
    fill_ = QImage();
    shapeValid_ = true;
    ++builds_;
    return shape_;
}

}  // namespace vantlo

namespace vantlo {

const QImage& WaveformPathCache::denseFill(double dpr, QPointF deviceOrigin, QPoint* at) {
    // Only the fraction of the origin changes the pixels. Moving from 10.25 to 11.25 keeps the
    // phase at 0.25, so the image is reused and just its position shifts.
    const QPointF whole(std::floor(deviceOrigin.x()), std::floor(deviceOrigin.y()));
    const QPointF phase = deviceOrigin - whole;
    if (!fill_.isNull() && fillDpr_ == dpr && fillPhase_ == phase) {
        *at = fillAt_ + whole.toPoint();
        return fill_;
    }
    // Cleared first: if no image can be made below, the caller gets a null one and *at stays
    // untouched.
    fill_ = QImage();
    fillDpr_ = dpr;
    fillPhase_ = phase;
    const QVector<QRectF>& columns = shape_.columns;
    if (!shape_.dense || columns.isEmpty() || !(dpr > 0)) {
        return fill_;
    }
    // In device pixels from the whole pixel of the origin: a rectangle covers the pixels
    // whose centres it holds, and its gradient runs from its own top to its foot.
    const auto dx = [&](double x) { return x * dpr + phase.x(); };
    const auto dy = [&](double y) { return y * dpr + phase.y(); };
    const int x0 = static_cast<int>(std::floor(dx(columns.front().left())));
    const int x1 = static_cast<int>(std::ceil(dx(columns.back().right())));
    double bottom = 0;
    for (const QRectF& c : columns) {
        bottom = std::max(bottom, c.bottom());
    }
    const int width = x1 - x0 + 1;
    const int height = static_cast<int>(std::ceil(dy(bottom))) + 1;
    if (width <= 0 || height <= 0 || width > 32768 || height > 4096) {
        return fill_;
    }
    fill_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the loops below skip those that stay transparent.
    fill_.fill(Qt::transparent);
    fillAt_ = QPoint(x0, 0);
    for (const QRectF& c : columns) {
        // The first pixel whose centre is at or past the edge. A column from 3.2 to 4.7 fills
        // pixels 3 and 4, and the next one starts at 5, so shared edges leave neither gap nor
        // overlap.
        const int left = std::max(0, static_cast<int>(std::ceil(dx(c.left()) - 0.5)) - x0);
        const int right = std::min(width, static_cast<int>(std::ceil(dx(c.right()) - 0.5)) - x0);
        const int top = std::max(0, static_cast<int>(std::ceil(dy(c.top()) - 0.5)));
        const int foot = std::min(height, static_cast<int>(std::ceil(dy(c.bottom()) - 0.5)));
        const double span = c.height() * dpr;
        if (right <= left || foot <= top || !(span > 0)) {
            continue;
        }
        for (int y = top; y < foot; ++y) {
            // White rising from nothing at a fifth of the column to 30 % at its foot.
            const double t = (y + 0.5 - dy(c.top())) / span;
            // Halfway up the ramp, at t = 0.6, this gives 0.5 * 0.3 * 255 = 38.
            const int a = t <= 0.2 ? 0 : static_cast<int>(std::lround(std::min(1.0, (t - 0.2) / 0.8) * 0.3 * 255));
            if (a == 0) {
                continue;
            }
            auto* line = reinterpret_cast<QRgb*>(fill_.scanLine(y));
            // The format is premultiplied, so white at alpha a has a in each channel.
            std::fill(line + left, line + right, qRgba(a, a, a, a));
        }
    }
    fill_.setDevicePixelRatio(dpr);
    *at = fillAt_ + whole.toPoint();
    return fill_;
}

}  // namespace vantlo
