#include "quorvane_engine/rendering/tilted_layer_warp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "quorvane_engine/effects/band_workers.h"
#include "quorvane_engine/effects/warp_pixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVANE_WARP_AVX2 1
#endif

namespace quorvane {

namespace {

using warp_pixels::bilinear;
using warp_pixels::byteMul;
using warp_pixels::lerp;

// std::llround() without the library call (it is not inlined): half away from zero, exact
// for the magnitudes of 16.16 texel coordinates.
inline int64_t roundHalfAway(double x) {
    auto i = int64_t(x);
    const double fraction = x - double(i);
    if (fraction >= 0.5) ++i;
    else if (fraction <= -0.5) --i;
    return i;
}

// The source point of target pixels along one row: (m11 xc + bx, m12 xc + by) / (m13 xc + bw)
// at the pixel centre xc, in 16.16 texels from the texel centres, clamped a few texels
// beyond the source; far off (and dropped) where the row meets the horizon.
struct RowLine {
    double m11, m12, m13, bx, by, bw, width, height;
    static constexpr int64_t kBehind = -(int64_t(1) << 20);

    void points(const int* xs, int from, int count, int64_t* u, int64_t* v) const {
        for (int k = from; k < count; ++k) {
            const double xc = xs[k] + 0.5;
            const double w = m13 * xc + bw;
            if (!(w > 1e-12)) {
                u[k] = v[k] = kBehind;
                continue;
            }
            const double su = (m11 * xc + bx) / w - 0.5;
            const double sv = (m12 * xc + by) / w - 0.5;
            u[k] = roundHalfAway(std::clamp(su, -4.0, width + 4.0) * 65536.0);
            v[k] = roundHalfAway(std::clamp(sv, -4.0, height + 4.0) * 65536.0);
        }
    }
#if defined(QUORVANE_WARP_AVX2)
    void pointsAvx2(const int* xs, int count, int64_t* u, int64_t* v) const;
#endif
};

struct Job {
    const uchar* bits;
    qsizetype stride;  // bytes
    int width, height;
    int64_t uLimit, vLimit;
    unsigned innerW, innerH;
    bool replace;

    inline uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return reinterpret_cast<const uint32_t*>(bits + y * stride)[x];
    }

    // One target pixel from the source point (u, v) in 16.16 texels.
    inline void pixel(uint32_t* out, int64_t u, int64_t v) const {
        if (u <= -65536 || v <= -65536 || u >= uLimit || v >= vLimit) {
            if (replace) *out = 0;
            return;
        }
        const int sx = int(u >> 16), sy = int(v >> 16);
        const auto wx = uint32_t(((u & 0xffff) + 128) >> 8);
        const auto wy = uint32_t(((v & 0xffff) + 128) >> 8);
        uint32_t c;
        if (unsigned(sx) < innerW && unsigned(sy) < innerH) {
            const auto* r0 = reinterpret_cast<const uint32_t*>(bits + sy * stride) + sx;
            const auto* r1 = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uchar*>(r0) + stride);
            c = bilinear(r0, r1, wx, wy);
        } else {
            c = lerp(lerp(at(sx, sy), at(sx + 1, sy), wx), lerp(at(sx, sy + 1), at(sx + 1, sy + 1), wx), wy);
        }
        if (replace) {
            *out = c;
            return;
        }
        const uint32_t alpha = c >> 24;
        if (alpha == 0) return;
        *out = alpha == 255 ? c : c + byteMul(*out, 255 - alpha);
    }

    void span(uint32_t* out, int n, int64_t u, int64_t v, int64_t du, int64_t dv) const {
        for (int i = 0; i < n; ++i, u += du, v += dv) pixel(out + i, u, v);
    }
};

#if defined(QUORVANE_WARP_AVX2)
// Two channels of eight bilinear samples, in the 16-bit halves of each lane: down each column,
// then across, each step rounded down.
__attribute__((target("avx2"), always_inline)) inline __m256i sample(__m256i iwx, __m256i wx, __m256i iwy,
                                                                     __m256i wy, __m256i tl, __m256i tr,
                                                                     __m256i bl, __m256i br) {
    const __m256i l = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(tl, iwy), _mm256_mullo_epi16(bl, wy)), 8);
    const __m256i r = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(tr, iwy), _mm256_mullo_epi16(br, wy)), 8);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(l, iwx), _mm256_mullo_epi16(r, wx)), 8);
}

// The even (odd) dwords of a and b, a's and b's alternately in pairs within each half.
__attribute__((target("avx2"), always_inline)) inline __m256i evens(__m256i a, __m256i b) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
}
__attribute__((target("avx2"), always_inline)) inline __m256i odds(__m256i a, __m256i b) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xdd));
}

// A span of up to 16 pixels, eight at a time where every sample of the eight lies inside the
// source (all four texels present); the others one by one. Same arithmetic as Job::pixel.
__attribute__((target("avx2"))) void spanAvx2(const Job& j, uint32_t* out, int n, int64_t u, int64_t v,
                                              int64_t du, int64_t dv) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i half = _mm256_set1_epi32(128);
    const __m256i channels = _mm256_set1_epi32(0x00ff00ff);
    const __m256i both256 = _mm256_set1_epi32(0x01000100);
    const __m256i round = _mm256_set1_epi32(0x00800080);
    const __m256i highBytes = _mm256_set1_epi32(int(0xff00ff00u));
    const __m256i all255 = _mm256_set1_epi32(255);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i innerW = _mm256_set1_epi32(int(j.innerW));
    const __m256i innerH = _mm256_set1_epi32(int(j.innerH));
    const int strideWords = int(j.stride / 4);
    const __m256i strideV = _mm256_set1_epi32(strideWords);
    const int* base = reinterpret_cast<const int*>(j.bits);
    const __m256i du8 = _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(du)));
    const __m256i dv8 = _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(dv)));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int64_t ui = u + i * du, vi = v + i * dv;
        const __m256i uu = _mm256_add_epi32(_mm256_set1_epi32(int(ui)), du8);
        const __m256i vv = _mm256_add_epi32(_mm256_set1_epi32(int(vi)), dv8);
        const __m256i sx = _mm256_srai_epi32(uu, 16);
        const __m256i sy = _mm256_srai_epi32(vv, 16);
        const __m256i inside = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(sx, minusOne), _mm256_cmpgt_epi32(innerW, sx)),
            _mm256_and_si256(_mm256_cmpgt_epi32(sy, minusOne), _mm256_cmpgt_epi32(innerH, sy)));
        if (_mm256_movemask_epi8(inside) != -1) {
            j.span(out + i, 8, ui, vi, du, dv);
            continue;
        }
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(sy, strideV), sx);
        // Each pixel's left and right texels are one 8-byte load per row (gathers are slow
        // on several CPUs); split into left and right registers by one shuffle per row.
        alignas(32) int offsets[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), at);
        const auto pair = [&](int k, int row) {
            long long q;
            std::memcpy(&q, base + offsets[k] + row, sizeof q);
            return q;
        };
        // Pairs loaded as lanes 0 1 4 5 and 2 3 6 7: the shuffle works within each half, so
        // its even (odd) dwords then come out as lanes 0 to 7.
        const __m256i top0 = _mm256_setr_epi64x(pair(0, 0), pair(1, 0), pair(4, 0), pair(5, 0));
        const __m256i top1 = _mm256_setr_epi64x(pair(2, 0), pair(3, 0), pair(6, 0), pair(7, 0));
        const __m256i bot0 = _mm256_setr_epi64x(pair(0, strideWords), pair(1, strideWords), pair(4, strideWords), pair(5, strideWords));
        const __m256i bot1 = _mm256_setr_epi64x(pair(2, strideWords), pair(3, strideWords), pair(6, strideWords), pair(7, strideWords));
        const __m256i tl = evens(top0, top1), tr = odds(top0, top1);
        const __m256i bl = evens(bot0, bot1), br = odds(bot0, bot1);
        // Weights 0..256 in both 16-bit halves of each lane.
        __m256i wx = _mm256_srli_epi32(_mm256_add_epi32(_mm256_and_si256(uu, low16), half), 8);
        __m256i wy = _mm256_srli_epi32(_mm256_add_epi32(_mm256_and_si256(vv, low16), half), 8);
        wx = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
        wy = _mm256_or_si256(wy, _mm256_slli_epi32(wy, 16));
        const __m256i iwx = _mm256_sub_epi16(both256, wx);
        const __m256i iwy = _mm256_sub_epi16(both256, wy);
        const __m256i rb = sample(iwx, wx, iwy, wy, _mm256_and_si256(tl, channels), _mm256_and_si256(tr, channels),
                                  _mm256_and_si256(bl, channels), _mm256_and_si256(br, channels));
        const __m256i ag = sample(iwx, wx, iwy, wy, _mm256_and_si256(_mm256_srli_epi32(tl, 8), channels),
                                  _mm256_and_si256(_mm256_srli_epi32(tr, 8), channels),
                                  _mm256_and_si256(_mm256_srli_epi32(bl, 8), channels),
                                  _mm256_and_si256(_mm256_srli_epi32(br, 8), channels));
        const __m256i c = _mm256_or_si256(rb, _mm256_slli_epi32(ag, 8));
        auto* o = reinterpret_cast<__m256i*>(out + i);
        if (j.replace) {
            _mm256_storeu_si256(o, c);
            continue;
        }
        // c + dst * (255 - alpha) / 255: the reference's three cases (alpha 0, 255, between) in one.
        __m256i ia = _mm256_sub_epi32(all255, _mm256_srli_epi32(c, 24));
        if (_mm256_testz_si256(ia, ia)) {
            _mm256_storeu_si256(o, c);
            continue;
        }
        ia = _mm256_or_si256(ia, _mm256_slli_epi32(ia, 16));
        const __m256i dst = _mm256_loadu_si256(o);
        __m256i t = _mm256_mullo_epi16(_mm256_and_si256(dst, channels), ia);
        t = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), round), 8);
        __m256i s = _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(dst, 8), channels), ia);
        s = _mm256_and_si256(_mm256_add_epi16(_mm256_add_epi16(s, _mm256_srli_epi16(s, 8)), round), highBytes);
        _mm256_storeu_si256(o, _mm256_add_epi32(c, _mm256_or_si256(s, t)));
    }
    if (i < n) j.span(out + i, n - i, u + i * du, v + i * dv, du, dv);
}

// roundHalfAway() in each lane.
__attribute__((target("avx2"), always_inline)) inline __m256d roundedHalfAway(__m256d x) {
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    __m256d t = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d f = _mm256_sub_pd(x, t);
    t = _mm256_add_pd(t, _mm256_and_pd(_mm256_cmp_pd(f, half, _CMP_GE_OQ), one));
    return _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one));
}

// RowLine::points four at a time: the same operations in the same order (no fused
// multiply-adds), so the same bits.
__attribute__((target("avx2"))) void RowLine::pointsAvx2(const int* xs, int count, int64_t* u, int64_t* v) const {
    const __m256d half = _mm256_set1_pd(0.5), scale = _mm256_set1_pd(65536.0);
    const __m256d lowest = _mm256_set1_pd(-4.0);
    const __m256d uHighest = _mm256_set1_pd(width + 4.0), vHighest = _mm256_set1_pd(height + 4.0);
    const __m256d behind = _mm256_set1_pd(double(kBehind)), tiny = _mm256_set1_pd(1e-12);
    int k = 0;
    alignas(32) double ud[4], vd[4];
    for (; k + 4 <= count; k += 4) {
        const __m256d xc = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + k))), half);
        const __m256d w = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(m13), xc), _mm256_set1_pd(bw));
        const __m256d su = _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(m11), xc), _mm256_set1_pd(bx)), w), half);
        const __m256d sv = _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(m12), xc), _mm256_set1_pd(by)), w), half);
        const __m256d front = _mm256_cmp_pd(w, tiny, _CMP_GT_OQ);
        const __m256d uu = roundedHalfAway(_mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(su, lowest), uHighest), scale));
        const __m256d vv = roundedHalfAway(_mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(sv, lowest), vHighest), scale));
        _mm256_store_pd(ud, _mm256_blendv_pd(behind, uu, front));
        _mm256_store_pd(vd, _mm256_blendv_pd(behind, vv, front));
        for (int i = 0; i < 4; ++i) {
            u[k + i] = int64_t(ud[i]);
            v[k + i] = int64_t(vd[i]);
        }
    }
    points(xs, k, count, u, v);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

void warpTiltedLayer(QImage& target, const QImage& sourceImage, const QTransform& sourceToTarget, WarpBlend blend) {
    const std::optional<WarpPlan> plan = planWarp(target, sourceImage, sourceToTarget, blend);
    if (!plan) return;
    const bool replace = blend == WarpBlend::replace;
    const QImage& source = plan->source;
    const QTransform& inv = plan->targetToSource;
    const QRect area = plan->area;

    // Workers write through this pointer: scanLine() would run the detach check from every thread.
    uchar* const targetBits = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    const int targetWidth = target.width();
    const Job job{source.constBits(),
                  source.bytesPerLine(),
                  source.width(),
                  source.height(),
                  int64_t(source.width()) << 16,
                  int64_t(source.height()) << 16,
                  unsigned(source.width() - 1),
                  unsigned(source.height() - 1),
                  replace};
#if defined(QUORVANE_WARP_AVX2)
    // Lanes hold 16.16 coordinates and word offsets in 32 bits.
    const bool wide = haveAvx2() && source.width() <= 16384 && source.height() <= 16384 &&
                      source.bytesPerLine() * qsizetype(source.height()) < (qsizetype(1) << 31);
#endif
    const double m11 = inv.m11(), m12 = inv.m12(), m13 = inv.m13();
    const double m21 = inv.m21(), m22 = inv.m22(), m23 = inv.m23();
    const double m31 = inv.m31(), m32 = inv.m32(), m33 = inv.m33();
    const double width = job.width, height = job.height;

    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(targetBits + y * targetStride);
            const auto [x0, x1] = plan->rowRun(y);
            const double py = y + 0.5;
            const double bx = m21 * py + m31, by = m22 * py + m32, bw = m23 * py + m33;
            if (replace) {
                std::fill(out, out + x0, 0u);
                std::fill(out + x1, out + targetWidth, 0u);
            }
            if (x0 == x1) continue;

            // Exact (divided) source points every kSpan pixels, fixed-point steps between;
            // the points of up to kChunk spans worked out together.
            constexpr int kSpan = 16, kChunk = 32;
            const RowLine line{m11, m12, m13, bx, by, bw, width, height};
            int xs[kChunk + 1];
            int64_t us[kChunk + 1], vs[kChunk + 1];
            for (int from = x0; from < x1;) {
                int count = 0;
                for (int x = from; count <= kChunk; x = std::min(x + kSpan, x1)) {
                    xs[count++] = x;
                    if (x == x1) break;
                }
#if defined(QUORVANE_WARP_AVX2)
                if (wide)
                    line.pointsAvx2(xs, count, us, vs);
                else
#endif
                    line.points(xs, 0, count, us, vs);
                for (int k = 0; k + 1 < count; ++k) {
                    const int n = xs[k + 1] - xs[k];
                    // Whole spans divide by the constant (a shift, not a division instruction
                    // per span); the same truncated quotient.
                    const auto step = [n](int64_t d) { return n == kSpan ? d / kSpan : d / n; };
                    const int64_t du = step(us[k + 1] - us[k]), dv = step(vs[k + 1] - vs[k]);
#if defined(QUORVANE_WARP_AVX2)
                    if (wide)
                        spanAvx2(job, out + xs[k], n, us[k], vs[k], du, dv);
                    else
#endif
                        job.span(out + xs[k], n, us[k], vs[k], du, dv);
                }
                from = xs[count - 1];
            }
        }
    };
    BandWorkers::forRows(area.top(), area.bottom() + 1, qsizetype(area.width()) * area.height(), rows);
}

}  // namespace quorvane
