#pragma once

#include <QImage>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Sampling shared by the scene and cursor motion blurs: premultiplied ARGB pixels read
// bilinearly with the edges clamped, accumulated along a straight path with fixed-point
// weights, and rows shared among the worker threads.
namespace quorvane::motion_blur {

// Fixed-point positions: 16 fractional bits; the bilinear weights use the top 8 of them.
constexpr int kFracBits = 16;
constexpr std::int64_t kOne = std::int64_t(1) << kFracBits;
// The weights of one path sum to this.
constexpr std::uint32_t kWeightSum = 1u << 16;

// A pixel spread to 32-bit lanes: (red, blue) and (alpha, green), one channel per half.
inline std::uint64_t spreadRB(std::uint32_t p) {
    return (std::uint64_t(p & 0x00ff0000u) << 16) | (p & 0xffu);
}
inline std::uint64_t spreadAG(std::uint32_t p) {
    return (std::uint64_t(p >> 24) << 32) | ((p >> 8) & 0xffu);
}

// A read-only view of a premultiplied image.
struct Texture {
    const uchar* bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int height = 0;

    explicit Texture(const QImage& image)
        : bits(image.constBits()), stride(image.bytesPerLine()), width(image.width()), height(image.height()) {}

    const std::uint32_t* row(int y) const { return reinterpret_cast<const std::uint32_t*>(bits + y * stride); }
    std::uint32_t at(int x, int y) const { return row(y)[x]; }
};

// Running sum of weighted bilinear taps. Positions are in fixed point with texel centres at
// integers (callers subtract half a pixel); positions beyond the edges read the edge.
struct Accumulator {
    std::uint64_t rb = 0;
    std::uint64_t ag = 0;

    inline void add(const Texture& tex, std::int64_t fx, std::int64_t fy, std::uint32_t weight) {
        const std::int64_t maxX = std::int64_t(tex.width - 1) << kFracBits;
        const std::int64_t maxY = std::int64_t(tex.height - 1) << kFracBits;
        fx = std::clamp<std::int64_t>(fx, 0, maxX);
        fy = std::clamp<std::int64_t>(fy, 0, maxY);
        const int x0 = int(fx >> kFracBits), y0 = int(fy >> kFracBits);
        const int x1 = std::min(x0 + 1, tex.width - 1), y1 = std::min(y0 + 1, tex.height - 1);
        const auto wx = std::uint64_t((fx >> (kFracBits - 8)) & 0xff);
        const auto wy = std::uint64_t((fy >> (kFracBits - 8)) & 0xff);
        const std::uint32_t* r0 = tex.row(y0);
        const std::uint32_t* r1 = tex.row(y1);
        const std::uint32_t a = r0[x0], b = r0[x1], c = r1[x0], d = r1[x1];
        // Each lane holds channel x 256 after the first blend and channel x 65536 after the
        // second; shifting back by 8 keeps 8 fractional bits, so the weighted sum of a whole
        // path (weights summing to 65536) stays within 32 bits per lane.
        const std::uint64_t topRB = spreadRB(a) * (256 - wx) + spreadRB(b) * wx;
        const std::uint64_t botRB = spreadRB(c) * (256 - wx) + spreadRB(d) * wx;
        const std::uint64_t topAG = spreadAG(a) * (256 - wx) + spreadAG(b) * wx;
        const std::uint64_t botAG = spreadAG(c) * (256 - wx) + spreadAG(d) * wx;
        constexpr std::uint64_t lanes = 0x00ffffff00ffffffull;
        const std::uint64_t rbv = ((topRB * (256 - wy) + botRB * wy) >> 8) & lanes;
        const std::uint64_t agv = ((topAG * (256 - wy) + botAG * wy) >> 8) & lanes;
        rb += rbv * weight;
        ag += agv * weight;
    }

    // The sum as a pixel, rounded; the weights must have summed to kWeightSum.
    inline std::uint32_t pixel() const {
        constexpr std::uint64_t half = (std::uint64_t(1) << 23) | (std::uint64_t(1) << 55);
        const std::uint64_t r = rb + half, g = ag + half;
        const auto lo = [](std::uint64_t v) { return std::uint32_t((v >> 24) & 0xff); };
        const auto hi = [](std::uint64_t v) { return std::uint32_t((v >> 56) & 0xff); };
        return (hi(g) << 24) | (hi(r) << 16) | (lo(g) << 8) | lo(r);
    }
};

// Weights of 1 … maxCount taps, each set summing to kWeightSum exactly; `shape(s)` gives the
// relative weight at s in 0..1 along the path (0 being the sampled point itself).
class WeightTable {
public:
    template <typename Shape>
    void build(int maxCount, Shape shape) {
        if (maxCount == builtFor_) return;
        builtFor_ = maxCount;
        offsets_.assign(std::size_t(maxCount) + 1, 0);
        weights_.clear();
        for (int n = 1; n <= maxCount; ++n) {
            offsets_[std::size_t(n)] = weights_.size();
            double sum = 0;
            for (int i = 0; i < n; ++i) sum += shape(n == 1 ? 0.0 : double(i) / (n - 1));
            std::uint32_t used = 0;
            for (int i = 0; i < n; ++i) {
                const double w = shape(n == 1 ? 0.0 : double(i) / (n - 1)) / sum;
                const auto q = std::uint32_t(std::lround(w * kWeightSum));
                weights_.push_back(q);
                used += q;
            }
            // Rounding leftovers go to the first tap so the set sums exactly.
            weights_[offsets_[std::size_t(n)]] += kWeightSum - used;
        }
    }
    const std::uint32_t* of(int count) const { return weights_.data() + offsets_[std::size_t(count)]; }
    int maxCount() const { return builtFor_; }

private:
    int builtFor_ = 0;
    std::vector<std::size_t> offsets_;
    std::vector<std::uint32_t> weights_;
};

// Below this many pixels the hand-off to worker threads costs more than it saves.
constexpr qsizetype kParallelPixels = 64 * 1024;
constexpr int kRowsPerTask = 8;

// Runs body(firstRow, endRow) over [0, rows), in chunks on the worker threads for large
// areas. `starts` is the caller's scratch list, kept between frames.
template <typename Body>
void forRows(int rows, qsizetype pixels, std::vector<int>& starts, Body body) {
    if (pixels < kParallelPixels || rows < 2 * kRowsPerTask) {
        body(0, rows);
        return;
    }
    starts.clear();
    for (int y = 0; y < rows; y += kRowsPerTask) starts.push_back(y);
    QtConcurrent::blockingMap(starts, [&](int start) { body(start, std::min(rows, start + kRowsPerTask)); });
}

}  // namespace quorvane::motion_blur
