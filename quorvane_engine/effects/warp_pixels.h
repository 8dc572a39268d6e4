#pragma once

// Pixel arithmetic shared by the perspective warps: premultiplied ARGB32, weights in 0..256.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::warp_pixels {

// Blend of two premultiplied pixels, w in 0..256 being b's share; two channels per lane.
inline std::uint32_t lerp(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t iw = 256 - w;
    const std::uint32_t rb = (((a & 0x00ff00ffu) * iw + (b & 0x00ff00ffu) * w) >> 8) & 0x00ff00ffu;
    const std::uint32_t ag = (((a >> 8) & 0x00ff00ffu) * iw + ((b >> 8) & 0x00ff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

// x * a / 255 per channel, rounded.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0x00ff00ffu) * a;
    t = ((t + ((t >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    std::uint32_t u = ((x >> 8) & 0x00ff00ffu) * a;
    u = (u + ((u >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return u | t;
}

#if defined(__SSE2__)
// Bilinear sample from two rows, each given at its left texel (the right one follows it in
// memory); weights in 0..256. All four channels at once in 16-bit lanes: every product stays
// below 65536.
inline std::uint32_t bilinear(const std::uint32_t* r0, const std::uint32_t* r1, std::uint32_t wx, std::uint32_t wy) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)), zero);
    const __m128i column = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(short(256 - wy))),
                      _mm_mullo_epi16(bottom, _mm_set1_epi16(short(wy)))),
        8);
    // Left texel's lanes by 256 - wx, right texel's by wx, then the two halves summed.
    const __m128i weights = _mm_unpacklo_epi64(_mm_set1_epi16(short(256 - wx)), _mm_set1_epi16(short(wx)));
    const __m128i both = _mm_mullo_epi16(column, weights);
    const __m128i sum = _mm_srli_epi16(_mm_add_epi16(both, _mm_srli_si128(both, 8)), 8);
    return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
}
#else
inline std::uint32_t bilinear(const std::uint32_t* r0, const std::uint32_t* r1, std::uint32_t wx, std::uint32_t wy) {
    return lerp(lerp(r0[0], r0[1], wx), lerp(r1[0], r1[1], wx), wy);
}
#endif

}  // namespace quorvane::warp_pixels
