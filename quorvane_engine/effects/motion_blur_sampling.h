#pragma once

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Sampling shared by the scene and cursor motion blurs: premultiplied ARGB pixels read
// bilinearly with the edges clamped, accumulated along a straight path with fixed-point
// weights.
namespace quorvane::motion_blur {

// Fixed-point positions: 16 fractional bits; the bilinear weights use the top 8 of them.
constexpr int kFracBits = 16;
constexpr std::int64_t kOne = std::int64_t(1) << kFracBits;

// Pixels of the scale a Texture holds: 8-bit premultiplied ARGB, or the blurs' intermediate
// buffers of 16 bits per channel holding channel x 128 (kept exact enough to blur twice).
template <typename Pixel>
struct Texture {
    const Pixel* data = nullptr;
    qsizetype stride = 0;  // in pixels
    int width = 0;
    int height = 0;

    const Pixel* row(int y) const { return data + y * stride; }
};
using Texture8 = Texture<std::uint32_t>;
using Texture16 = Texture<std::uint64_t>;

inline Texture8 textureOf(const QImage& image) {
    return {reinterpret_cast<const std::uint32_t*>(image.constBits()), image.bytesPerLine() / 4, image.width(),
            image.height()};
}

// Nearest integer of v (ties may go either way); a single instruction where libm's floor would
// be a call per pixel.
inline std::int64_t roundToFixed(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_si64(_mm_set_sd(v));
#else
    return std::llround(v);
#endif
}

// Channel scale of each texture kind, relative to 8-bit channels.
template <typename Pixel>
constexpr float kChannelScale = sizeof(Pixel) == 4 ? 1.0f : 128.0f;

// Running weighted sum of bilinear taps, channels in memory order (blue, green, red, alpha),
// in the source texture's channel scale times 256.
struct Accumulator {
#if defined(__SSE2__)
    __m128 sum = _mm_setzero_ps();
#else
    float sum[4] = {0, 0, 0, 0};
#endif

    // A bilinear read at fixed-point texel coordinates (texel centres at integers); beyond
    // the edges the edge texel repeats. Textures are at least 2 x 2.
    template <typename Pixel>
    inline void add(const Texture<Pixel>& tex, std::int64_t fx, std::int64_t fy, float weight) {
        fx = std::clamp<std::int64_t>(fx, 0, std::int64_t(tex.width - 1) << kFracBits);
        fy = std::clamp<std::int64_t>(fy, 0, std::int64_t(tex.height - 1) << kFracBits);
        int x0 = int(fx >> kFracBits), y0 = int(fy >> kFracBits);
        int wx = int((fx >> (kFracBits - 8)) & 0xff), wy = int((fy >> (kFracBits - 8)) & 0xff);
        // Keep the 2 x 2 block inside: at the last column or row, read it as the far corner.
        if (x0 == tex.width - 1) --x0, wx = 256;
        if (y0 == tex.height - 1) --y0, wy = 256;
        const Pixel* r0 = tex.row(y0) + x0;
        const Pixel* r1 = tex.row(y0 + 1) + x0;
        const float fx1 = float(wx) * (1.0f / 256.0f);
#if defined(__SSE2__)
        __m128i top, bottom;  // 16-bit channels of (left, right) pixels in each row
        if constexpr (sizeof(Pixel) == 4) {
            const __m128i zero = _mm_setzero_si128();
            top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)), zero);
            bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)), zero);
        } else {
            top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
            bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
        }
        // Rows interleaved per channel, blended vertically by one multiply-add.
        const __m128i wv = _mm_set1_epi32(((wy) << 16) | (256 - wy));
        const __m128 left = _mm_cvtepi32_ps(_mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), wv));
        const __m128 right = _mm_cvtepi32_ps(_mm_madd_epi16(_mm_unpackhi_epi16(top, bottom), wv));
        sum = _mm_add_ps(sum, _mm_add_ps(_mm_mul_ps(left, _mm_set1_ps(weight * (1.0f - fx1))),
                                         _mm_mul_ps(right, _mm_set1_ps(weight * fx1))));
#else
        const float fy1 = float(wy);
        for (int ch = 0; ch < 4; ++ch) {
            const auto c = [&](const Pixel* p, int i) { return float((p[i] >> (sizeof(Pixel) * 2 * ch)) & (sizeof(Pixel) == 4 ? 0xffu : 0xffffu)); };
            const float left = c(r0, 0) * (256.0f - fy1) + c(r1, 0) * fy1;
            const float right = c(r0, 1) * (256.0f - fy1) + c(r1, 1) * fy1;
            sum[ch] += weight * (left * (1.0f - fx1) + right * fx1);
        }
#endif
    }

    // The sum (weights summing to 1) as an 8-bit premultiplied pixel, rounded.
    template <typename Pixel>
    inline std::uint32_t pixel8() const {
        constexpr float k = 1.0f / (256.0f * kChannelScale<Pixel>);
#if defined(__SSE2__)
        const __m128i v = _mm_cvtps_epi32(_mm_mul_ps(sum, _mm_set1_ps(k)));
        const __m128i w = _mm_packs_epi32(v, v);
        return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
#else
        std::uint32_t p = 0;
        for (int ch = 0; ch < 4; ++ch) p |= std::uint32_t(std::clamp(std::lround(sum[ch] * k), 0L, 255L)) << (8 * ch);
        return p;
#endif
    }

    // The sum as a 16-bit intermediate pixel (channel x 128).
    template <typename Pixel>
    inline std::uint64_t pixel16() const {
        constexpr float k = 128.0f / (256.0f * kChannelScale<Pixel>);
#if defined(__SSE2__)
        const __m128i v = _mm_cvtps_epi32(_mm_mul_ps(sum, _mm_set1_ps(k)));
        std::uint64_t out;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), _mm_packs_epi32(v, v));
        return out;
#else
        std::uint64_t p = 0;
        for (int ch = 0; ch < 4; ++ch) p |= std::uint64_t(std::clamp(std::lround(sum[ch] * k), 0L, 32767L)) << (16 * ch);
        return p;
#endif
    }
};

// An 8-bit pixel at the intermediate scale, and back.
inline std::uint64_t widen(std::uint32_t p) {
    std::uint64_t out = 0;
    for (int ch = 0; ch < 4; ++ch) out |= std::uint64_t(((p >> (8 * ch)) & 0xff) * 128) << (16 * ch);
    return out;
}
inline std::uint32_t narrow(std::uint64_t p) {
    std::uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) out |= std::uint32_t((((p >> (16 * ch)) & 0xffff) + 64) >> 7) << (8 * ch);
    return out;
}

// Weights proportional to `relative`, summing to 1. Reuses `out`'s storage.
inline void normaliseWeights(const std::vector<double>& relative, std::vector<float>& out) {
    double sum = 0;
    for (double w : relative) sum += w;
    out.resize(relative.size());
    for (std::size_t i = 0; i < relative.size(); ++i) out[i] = float(relative[i] / sum);
}

}  // namespace quorvane::motion_blur
