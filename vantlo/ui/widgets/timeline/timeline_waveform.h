#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <QImage>
#include <QPainterPath>
#include <QVector>

#include "quorvane_engine/utils/duration.h"

namespace vantlo {

// The recording's audio peaks as the timeline reads them: one value 0..1 per bucket from
// the start of the recording. Shared, never copied per slice: an hour holds 360,000 peaks.
struct TimelineWaveform {
    std::shared_ptr<const std::vector<float>> peaks;
    int bucketsPerSecond = 100;

    std::size_t size() const { return peaks ? peaks->size() : 0; }
    // The index range [first, last) that a played span covers: floor(start) to ceil(end)
    // in buckets, both clamped into the list; empty for an empty span or no peaks.
    std::pair<std::size_t, std::size_t> range(quorvane::Duration start, quorvane::Duration end) const;
    bool operator==(const TimelineWaveform& o) const {
        return peaks == o.peaks && bucketsPerSecond == o.bucketsPerSecond;
    }
};

// The samples reduced to at most `buckets` points, each the maximum of its bucket so
// that short peaks survive the reduction.
std::vector<float> reducePeaks(const float* samples, std::size_t n, std::size_t buckets);

// The smooth waveform outline over w x h: point i at x = i / (n - 1) * w, rising from the
// bottom to at most 60 % of the height; a closed area and the open curve.
struct WaveformShape {
    QPainterPath area;
    QPainterPath curve;
    // Straight segments at one point per pixel: stroked with the thin fast pen.
    bool dense = false;
    // A dense outline's area as one column per point: filling rectangles is a fraction of
    // what the rasteriser spends on a polygon of thousands of points.
    QVector<QRectF> columns;
};
WaveformShape buildWaveformShape(const std::vector<float>& samples, double w, double h);
// The same outline for the points [from, to] only (a slice wider than the view). Where
// points are under 2 px apart straight segments replace the curve: at that density they
// look the same and cost far less to fill and stroke.
WaveformShape buildWaveformShape(const std::vector<float>& samples, double w, double h, std::size_t from,
                                 std::size_t to);

// One slice's waveform: the peaks reduced once per width (one point per device pixel),
// and the outline of the part in view, rebuilt only when the peaks, span, size or the
// part in view change.
class WaveformPathCache {
public:
    // visibleX0..visibleX1: what is in view, in the slice's own x (0..w).
    const WaveformShape& shape(const TimelineWaveform& wave, std::size_t first, std::size_t last, double w, double h,
                               double dpr, double visibleX0 = -1e300, double visibleX1 = 1e300);
    // A dense outline's area as a picture of device pixels, each column shaded from its top
    // as the raster engine fills it: filling thousands of rectangles with a gradient of
    // their own cost more than the rest of the lane. Made once per outline and sub-pixel
    // position of the slice's origin, deviceOrigin (the painter's map of (0, 0), times dpr);
    // drawn at the device pixel *at.
    const QImage& denseFill(double dpr, QPointF deviceOrigin, QPoint* at);
    int builds() const { return builds_; }
    const std::vector<float>& reduced() const { return reduced_; }

private:
    const void* data_ = nullptr;
    std::size_t first_ = 0, last_ = 0;
    int wPx_ = -1, hPx_ = -1;
    double dpr_ = 0;
    std::vector<float> reduced_;
    std::size_t from_ = 0, to_ = 0;
    bool shapeValid_ = false;
    WaveformShape shape_;
    QImage fill_;
    double fillDpr_ = 0;
    QPointF fillPhase_;
    QPoint fillAt_;
    int builds_ = 0;
};

}  // namespace vantlo
