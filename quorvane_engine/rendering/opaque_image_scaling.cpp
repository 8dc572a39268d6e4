#include "quorvane_engine/rendering/opaque_image_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "quorvane_engine/effects/band_workers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVANE_SCALE_AVX2 1
#endif

namespace quorvane {

namespace {

// Where target pixel i (of `count` from `first`) samples the source along one axis: the texel
// at its left (or top) and the share of the next one, 0..256. Every tap has a next texel (the
// far edge is its last pair at full share), so no sample needs a bounds check.
struct Taps {
    std::vector<int> index;
    std::vector<std::uint16_t> weight;
};

// Positions in 16.16 fixed point with the weights' low bits dropped, as QPainter's sampler
// takes them, so that both give the same pixels to within a level: a row's position is
// computed at `stepFrom` and then stepped by the truncated fixed-point step (a column's,
// along the span the painter would fill); rows are each computed (no stepFrom).
Taps tapsFor(int first, int count, double scale, double offset, int sourceLength, std::optional<int> stepFrom) {
    Taps t;
    t.index.resize(std::size_t(count));
    t.weight.resize(std::size_t(count));
    const double inverse = 1.0 / scale, shift = -offset / scale;
    const auto fixedAt = [&](int x) { return std::int64_t((x + 0.5) * inverse * 65536 + shift * 65536) - 32768; };
    const auto step = std::int64_t(inverse * 65536);
    const std::int64_t start = stepFrom ? fixedAt(*stepFrom) : 0;
    const std::int64_t last = std::int64_t(sourceLength - 1) << 16;
    for (int i = 0; i < count; ++i) {
        const std::int64_t fixed = stepFrom ? start + (first + i - *stepFrom) * step : fixedAt(first + i);
        int at = 0, w = 0;
        if (fixed >= last) {
            at = sourceLength - 2, w = 256;
        } else if (fixed > 0) {
            at = int(fixed >> 16);
            w = int((fixed & 0xffff) >> 8);
        }
        t.index[std::size_t(i)] = at;
        t.weight[std::size_t(i)] = std::uint16_t(w);
    }
    return t;
}

// The target columns' horizontal weights, ready for the row pass: per column the left texel's
// share in four 16-bit lanes, then the right one's.
struct ColumnWeights {
    std::vector<int> index;
    std::vector<std::uint16_t> lanes;  // 8 per column
    // The same shares split: the left texels' of consecutive columns, then the right ones'
    // (4 lanes per column), for the eight-column path.
    std::vector<std::uint16_t> leftLanes, rightLanes;
    int sourceWidth = 0;
};

ColumnWeights columnWeights(const Taps& taps, int sourceWidth) {
    ColumnWeights c;
    c.index = taps.index;
    c.sourceWidth = sourceWidth;
    c.lanes.resize(taps.weight.size() * 8);
    c.leftLanes.resize(taps.weight.size() * 4);
    c.rightLanes.resize(taps.weight.size() * 4);
    for (std::size_t i = 0; i < taps.weight.size(); ++i)
        for (int k = 0; k < 4; ++k) {
            c.lanes[i * 8 + std::size_t(k)] = std::uint16_t(256 - taps.weight[i]);
            c.lanes[i * 8 + 4 + std::size_t(k)] = taps.weight[i];
            c.leftLanes[i * 4 + std::size_t(k)] = std::uint16_t(256 - taps.weight[i]);
            c.rightLanes[i * 4 + std::size_t(k)] = taps.weight[i];
        }
    return c;
}

#if defined(QUORVANE_SCALE_AVX2)
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// The texel pairs of columns k and k + 1, widened to 16 bits and weighted, one per half.
__attribute__((target("avx2"), always_inline)) inline __m256i weightedPairs(const std::uint32_t* row, const int* at,
                                                                           const std::uint16_t* lanes, std::size_t k) {
    __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[k]));
    two = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(two), reinterpret_cast<const double*>(row + at[k + 1])));
    return _mm256_mullo_epi16(_mm256_cvtepu8_epi16(two), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + k * 8)));
}

// Four columns from their texel pairs: each 128-bit half holds one column's pair.
__attribute__((target("avx2"), always_inline)) inline void fourColumns(const std::uint32_t* row, const int* at,
                                                                      const std::uint16_t* lanes, std::size_t i,
                                                                      std::uint32_t* out) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i a = weightedPairs(row, at, lanes, i), b = weightedPairs(row, at, lanes, i + 2);  // [L0 R0 | L1 R1], [L2 R2 | L3 R3]
    const __m256i sum = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)), 8);
    // Packed: columns 0 2 in the low half, 1 3 in the high one.
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(sum, _mm256_setzero_si256()), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
}

// Four columns from their left and right texels (8-bit channels) and the two shares: 16-bit
// channels, truncated.
__attribute__((target("avx2"), always_inline)) inline __m256i blendedColumns(__m128i l, __m128i r,
                                                                            const std::uint16_t* leftShares,
                                                                            const std::uint16_t* rightShares) {
    const __m256i a = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(l), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(leftShares)));
    const __m256i b = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(r), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rightShares)));
    return _mm256_srli_epi16(_mm256_add_epi16(a, b), 8);
}

// across() eight columns at a time where their texels lie within eight neighbouring ones (an
// enlargement): those eight loaded once and each column's pair picked by a permute; four at a
// time from texel pairs elsewhere. The same products and sums, the same bits.
__attribute__((target("avx2"))) std::size_t acrossAvx2(const std::uint32_t* row, const ColumnWeights& columns,
                                                       std::size_t n, std::uint32_t* out) {
    const int* at = columns.index.data();
    const std::uint16_t* lanes = columns.lanes.data();
    const std::uint16_t* left = columns.leftLanes.data();
    const std::uint16_t* right = columns.rightLanes.data();
    const int lastWindow = columns.sourceWidth - 8;
    const __m256i one = _mm256_set1_epi32(1);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int first = at[i];
        const __m256i offsets = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i)),
                                                 _mm256_set1_epi32(first));
        // Texels never go back along a row (the scale is positive): the last column's bounds
        // them all; a shrink fails here.
        if (first > lastWindow || at[i + 7] - first > 6) {
            fourColumns(row, at, lanes, i, out);
            fourColumns(row, at, lanes, i + 4, out);
            continue;
        }
        const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first));
        const __m256i l = _mm256_permutevar8x32_epi32(window, offsets);
        const __m256i r = _mm256_permutevar8x32_epi32(window, _mm256_add_epi32(offsets, one));
        const __m256i low = blendedColumns(_mm256_castsi256_si128(l), _mm256_castsi256_si128(r), left + i * 4, right + i * 4);
        const __m256i high = blendedColumns(_mm256_extracti128_si256(l, 1), _mm256_extracti128_si256(r, 1),
                                            left + (i + 4) * 4, right + (i + 4) * 4);
        // Packed per half: columns 0 1 4 5 | 2 3 6 7.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    for (; i + 4 <= n; i += 4) fourColumns(row, at, lanes, i, out);
    return i;
}

// down() eight pixels at a time.
__attribute__((target("avx2"))) int downAvx2(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w,
                                             std::uint32_t* out, int n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wb = _mm256_set1_epi16(short(w)), wa = _mm256_set1_epi16(short(256 - w));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(va, zero), wa),
                                                              _mm256_mullo_epi16(_mm256_unpacklo_epi8(vb, zero), wb)),
                                             8);
        const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(va, zero), wa),
                                                              _mm256_mullo_epi16(_mm256_unpackhi_epi8(vb, zero), wb)),
                                             8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}
#endif

// One source row interpolated across to the target columns.
void across(const std::uint32_t* row, const ColumnWeights& columns, std::uint32_t* out) {
    const std::size_t n = columns.index.size();
    const int* at = columns.index.data();
    const std::uint16_t* lanes = columns.lanes.data();
    std::size_t i = 0;
#if defined(QUORVANE_SCALE_AVX2)
    if (haveAvx2()) i = acrossAvx2(row, columns, n, out);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto pairTimesWeights = [&](std::size_t k) {
        const __m128i pair = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[k])), zero);
        return _mm_mullo_epi16(pair, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + k * 8)));
    };
    for (; i + 2 <= n; i += 2) {
        const __m128i a = pairTimesWeights(i), b = pairTimesWeights(i + 1);
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(_mm_srli_epi16(sum, 8), zero));
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t a = row[at[i]], b = row[at[i] + 1], w = lanes[i * 8 + 4];
        std::uint32_t c = 0;
        for (int s = 0; s < 32; s += 8) c |= ((((a >> s) & 0xff) * (256 - w) + ((b >> s) & 0xff) * w) >> 8) << s;
        out[i] = c;
    }
}

// out = (a × (256 − w) + b × w) / 256 per channel, w in 1..256, truncated as QPainter's sampler does.
void down(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out, int n) {
    int i = 0;
#if defined(QUORVANE_SCALE_AVX2)
    if (haveAvx2()) i = downAvx2(a, b, w, out, n);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(short(w)), wa = _mm_set1_epi16(short(256 - w));
    for (; i + 4 <= n; i += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                                          8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) {
        std::uint32_t c = 0;
        for (int s = 0; s < 32; s += 8) {
            const std::uint32_t v = (((a[i] >> s) & 0xff) * (256 - w) + ((b[i] >> s) & 0xff) * w) >> 8;
            c |= v << s;
        }
        out[i] = c;
    }
}

}  // namespace

bool scaleOpaqueImage(QImage& target, const QRect& areaIn, const QImage& source, const QTransform& map,
                      std::optional<int> spanLeft) {
    if ((target.format() != QImage::Format_ARGB32_Premultiplied && target.format() != QImage::Format_RGB32) ||
        (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32_Premultiplied) ||
        source.width() < 2 || source.height() < 2 || map.type() > QTransform::TxScale || !(map.m11() > 0) || !(map.m22() > 0))
        return false;
    const QRect area = areaIn & target.rect();
    if (area.isEmpty()) return true;
    const ColumnWeights columns = columnWeights(
        tapsFor(area.left(), area.width(), map.m11(), map.dx(), source.width(), spanLeft.value_or(area.left())),
        source.width());
    const Taps rows = tapsFor(area.top(), area.height(), map.m22(), map.dy(), source.height(), std::nullopt);

    // Detached once here: the workers then write through the pointer.
    uchar* const bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const uchar* const sourceBits = source.constBits();
    const qsizetype sourceStride = source.bytesPerLine();
    const int width = area.width();
    const auto sourceRow = [&](int y) { return reinterpret_cast<const std::uint32_t*>(sourceBits + y * sourceStride); };

    // Unscaled across at a whole-pixel offset: each row is the source's own, read in place.
    bool copiesAcross = true;
    for (std::size_t i = 0; i < columns.index.size() && copiesAcross; ++i)
        copiesAcross = columns.lanes[i * 8 + 4] == 0 && columns.index[i] == columns.index[0] + int(i);
    if (copiesAcross) {
        const int left = columns.index[0];
        BandWorkers::forRows(0, area.height(), std::int64_t(width) * area.height(), [&](int first, int end) {
            for (int i = first; i < end; ++i) {
                auto* out = reinterpret_cast<std::uint32_t*>(bits + (area.top() + i) * stride) + area.left();
                const int y = rows.index[std::size_t(i)];
                const std::uint32_t w = rows.weight[std::size_t(i)];
                if (w == 0)
                    std::memcpy(out, sourceRow(y) + left, std::size_t(width) * 4);
                else
                    down(sourceRow(y) + left, sourceRow(y + 1) + left, w, out, width);
            }
        });
        return true;
    }

    BandWorkers::forRows(
        0, area.height(), std::int64_t(width) * area.height(),
        [&](int first, int end) {
            // Two source rows interpolated across, the latest kept for the next target row.
            thread_local std::vector<std::uint32_t> kept[2];
            thread_local int keptRow[2];
            for (auto& k : kept)
                if (k.size() < std::size_t(width)) k.resize(std::size_t(width));
            keptRow[0] = keptRow[1] = -1;
            const auto acrossRow = [&](int y) -> const std::uint32_t* {
                for (int k = 0; k < 2; ++k)
                    if (keptRow[k] == y) return kept[k].data();
                // Replace the one not needed by the pair being made (the other is y's neighbour).
                const int slot = keptRow[0] == y - 1 || keptRow[0] == y + 1 ? 1 : 0;
                across(sourceRow(y), columns, kept[slot].data());
                keptRow[slot] = y;
                return kept[slot].data();
            };
            for (int i = first; i < end; ++i) {
                auto* out = reinterpret_cast<std::uint32_t*>(bits + (area.top() + i) * stride) + area.left();
                const int y = rows.index[std::size_t(i)];
                const std::uint32_t w = rows.weight[std::size_t(i)];
                if (w == 0) {
                    std::memcpy(out, acrossRow(y), std::size_t(width) * 4);
                    continue;
                }
                const std::uint32_t* a = acrossRow(y);
                const std::uint32_t* b = acrossRow(y + 1);
                down(a, b, w, out, width);
            }
        },
        32);
    return true;
}

}  // namespace quorvane
