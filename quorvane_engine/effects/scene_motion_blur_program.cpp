#include "quorvane_engine/effects/scene_motion_blur_program.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <cmath>

#include "quorvane_engine/effects/band_workers.h"
#include "quorvane_engine/effects/motion_blur_sampling.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVANE_SCENE_BLUR_AVX2 1
#endif

namespace quorvane {

using namespace motion_blur;

namespace {

using Path = SceneMotionBlurProgram::Path;
constexpr int kWeight = SceneMotionBlurProgram::kWeightOne;

// The largest path length over a grid of points of the frame. The length varies smoothly, so
// the grid only decides the working size and the number of positions.
double longestPath(const Homography& sweep, double w, double h) {
    double longest = 0;
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j) {
            const double x = w * i / 4.0, y = h * j / 4.0;
            const QPointF e = sweep.map(x, y);
            longest = std::max(longest, std::hypot(e.x() - x, e.y() - y));
        }
    return std::isfinite(longest) ? longest : 0.0;
}

// A map of output pixels as one of working pixels.
Homography toWork(const Homography& map, int factor) {
    return Homography::scale(1.0 / factor, 1.0 / factor) * map * Homography::scale(factor, factor);
}

// sweep^(1 / 2^k) for k = 0 … levels, taken in coordinates of about unit size around the
// frame's centre where the roots are well conditioned. A sweep without real roots (it would
// take a flip or a half turn in 30 ms) falls back to its translation at the centre, split
// evenly.
std::vector<Homography> rootsOf(const Homography& sweep, double w, double h, int levels) {
    const double unit = std::max({w, h, 1.0}) / 2.0;
    const Homography toUnit = Homography::scale(1 / unit, 1 / unit) * Homography::translation(-w / 2, -h / 2);
    const Homography fromUnit = Homography::translation(w / 2, h / 2) * Homography::scale(unit, unit);
    std::vector<Homography> roots{sweep};
    Homography current = toUnit * sweep * fromUnit;
    for (int k = 1; k <= levels; ++k) {
        const auto root = current.squareRoot();
        if (!root) {
            const QPointF c = sweep.map(w / 2, h / 2);
            roots.resize(1);
            for (int i = 1; i <= levels; ++i) {
                const double part = std::ldexp(1.0, -i);
                roots.push_back(Homography::translation((c.x() - w / 2) * part, (c.y() - h / 2) * part));
            }
            return roots;
        }
        current = *root;
        Homography back = fromUnit * current * toUnit;
        // Roots of an affine map are affine: drop the rounding that would make them projective.
        if (sweep.isAffine()) back = Homography{{back[0] / back[8], back[1] / back[8], back[2] / back[8],
                                                 back[3] / back[8], back[4] / back[8], back[5] / back[8], 0, 0, 1}};
        roots.push_back(back);
    }
    return roots;
}

}  // namespace

Path Path::fromUniforms(const Uniforms& u) {
    Path path;
    const double w = std::isfinite(u[0]) ? std::max(0.0, double(u[0])) : 0.0;
    const double h = std::isfinite(u[1]) ? std::max(0.0, double(u[1])) : 0.0;
    const double cx = u[2], cy = u[3];
    const double tx = std::isfinite(u[6]) ? u[6] : 0.0;
    const double ty = std::isfinite(u[7]) ? u[7] : 0.0;
    const double scale = u[21] > 0 && std::isfinite(u[21]) ? u[21] : 1.0;
    bool haveSweep = false;
    if (u[8] > 0.5) {
        // The homography maps the frame's canvas to the lookback camera's (logical units); a
        // pixel's content came from where the inverse takes it. In output pixels that is
        // S · inverse · S⁻¹ with S the render scale, re-anchored so the centre stays put and
        // moved by the pan.
        Homography given;
        for (std::size_t i = 0; i < 9; ++i) given.m[i] = u[9 + i];
        const auto inverse = given.isFinite() ? given.inverse() : std::nullopt;
        if (inverse) {
            const Homography m = Homography::scale(scale, scale) * *inverse * Homography::scale(1 / scale, 1 / scale);
            const QPointF centre = m.map(cx, cy);
            path.sweep = Homography::translation(tx + cx - centre.x(), ty + cy - centre.y()) * m;
            haveSweep = path.sweep.isFinite();
        }
    }
    if (!haveSweep) {
        const double zoomScale = std::isfinite(u[4]) && 1.0 - u[4] > 1e-6 ? 1.0 / (1.0 - u[4]) : 1.0;
        path.sweep = Homography::translation(cx + tx, cy + ty) * Homography::scale(zoomScale, zoomScale) *
                     Homography::translation(-cx, -cy);
    }

    if (path.sweep[8] != 0 && path.sweep[8] != 1) path.sweep = path.sweep.scaled(1.0 / path.sweep[8]);
    const double longest = longestPath(path.sweep, w, h);
    const double samples = std::isfinite(u[5]) ? std::clamp(std::round(double(u[5])), 1.0, 256.0) : 1.0;
    if (samples < 2 || longest < kStill) return path;
    path.factor = longest >= kHalfSizeLength && w >= 8 && h >= 8 ? 2 : 1;
    path.blendLength = path.factor == 2 ? 3.0 : 1.0;
    // At least the sample count of positions, but none closer than half a working pixel (and
    // at least four, so a short path still reaches three quarters along).
    int levels = int(std::ceil(std::log2(samples)));
    while (levels > 2 && longest / path.factor / double(1 << levels) < 0.5) --levels;
    path.positions = 1 << levels;

    const std::vector<Homography> roots = rootsOf(path.sweep, w, h, levels);
    // Weight r^k at position k, falling to kOldestWeight at the last one; pass j pairs
    // positions 2^j apart, so its far pixel weighs r^(2^j) against the near one's 1.
    const double r = std::pow(kOldestWeight, 1.0 / (path.positions - 1));
    for (int j = 0; j < levels; ++j) {
        path.steps.push_back(toWork(roots[std::size_t(levels - j)], path.factor));
        path.nearWeights.push_back(int(std::lround(kWeight / (1.0 + std::pow(r, double(1 << j))))));
    }
    return path;
}


namespace {

// Continuous coordinates (pixel centres at +0.5) to fixed-point texel coordinates (texel
// centres at integers).
inline std::int64_t toTexel(double v) {
    // Far-off points clamp at the edges anyway; keep the conversion in range.
    return roundToFixed(std::clamp((v - 0.5) * double(motion_blur::kOne), -1e15, 1e15));
}

// Four channels (memory order blue, green, red, alpha) at the working scale, channel x 128.
constexpr int kWeightBits = 10;
static_assert(kWeight == 1 << kWeightBits);

#if defined(__SSE2__)
using Lanes = __m128i;  // four int32

[[gnu::always_inline]] inline Lanes widen8(std::uint32_t p) {
    return _mm_slli_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), _mm_setzero_si128()),
                                             _mm_setzero_si128()),
                          7);
}
[[gnu::always_inline]] inline Lanes load16(std::uint64_t p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p));
    return _mm_unpacklo_epi16(v, _mm_setzero_si128());
}
[[gnu::always_inline]] inline std::uint64_t store(Lanes v) {
    std::uint64_t out;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), _mm_packs_epi32(v, v));
    return out;
}
// a + (b − a) × weight / kWeight, rounded.
[[gnu::always_inline]] inline Lanes mix(Lanes a, Lanes b, int weight) {
    const __m128i both = _mm_packs_epi32(a, b);
    const __m128i pairs = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
    const __m128i sum = _mm_madd_epi16(pairs, _mm_set1_epi32((weight << 16) | (kWeight - weight)));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kWeight / 2)), kWeightBits);
}
// The same for two pixels at the working scale, without unpacking them first.
[[gnu::always_inline]] inline Lanes mix16(std::uint64_t a, std::uint64_t b, int weight) {
    const __m128i pairs = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b)));
    const __m128i sum = _mm_madd_epi16(pairs, _mm_set1_epi32((weight << 16) | (kWeight - weight)));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kWeight / 2)), kWeightBits);
}
[[gnu::always_inline]] inline std::uint32_t narrow(Lanes v) {
    const __m128i r = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(64)), 7);
    const __m128i w = _mm_packs_epi32(r, r);
    return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}
// Source over: s + d × (255 − alpha of s) / 255.
[[gnu::always_inline]] inline std::uint32_t over(std::uint32_t s, std::uint32_t d) {
    const unsigned inverse = 255 - (s >> 24);
    if (inverse == 0) return s;
    __m128i v = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(d)), _mm_setzero_si128()),
                                _mm_set1_epi16(short(inverse)));
    v = _mm_add_epi16(v, _mm_set1_epi16(128));
    v = _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    return std::uint32_t(_mm_cvtsi128_si32(_mm_adds_epu8(_mm_packus_epi16(v, v), _mm_cvtsi32_si128(int(s)))));
}
#else
struct Lanes {
    std::int32_t c[4];
};
[[gnu::always_inline]] inline Lanes widen8(std::uint32_t p) {
    return {{std::int32_t(p & 0xff) << 7, std::int32_t((p >> 8) & 0xff) << 7, std::int32_t((p >> 16) & 0xff) << 7,
             std::int32_t(p >> 24) << 7}};
}
[[gnu::always_inline]] inline Lanes load16(std::uint64_t p) {
    Lanes v;
    for (int ch = 0; ch < 4; ++ch) v.c[ch] = std::int16_t(p >> (16 * ch));
    return v;
}
[[gnu::always_inline]] inline std::uint64_t store(Lanes v) {
    std::uint64_t p = 0;
    for (int ch = 0; ch < 4; ++ch) p |= std::uint64_t(std::uint16_t(std::clamp(v.c[ch], -32768, 32767))) << (16 * ch);
    return p;
}
[[gnu::always_inline]] inline Lanes mix(Lanes a, Lanes b, int weight) {
    Lanes v;
    for (int ch = 0; ch < 4; ++ch)
        v.c[ch] = (a.c[ch] * (kWeight - weight) + b.c[ch] * weight + kWeight / 2) >> kWeightBits;
    return v;
}
[[gnu::always_inline]] inline Lanes mix16(std::uint64_t a, std::uint64_t b, int weight) { return mix(load16(a), load16(b), weight); }
inline std::uint32_t narrow(Lanes v) {
    std::uint32_t p = 0;
    for (int ch = 0; ch < 4; ++ch) p |= std::uint32_t(std::clamp((v.c[ch] + 64) >> 7, 0, 255)) << (8 * ch);
    return p;
}
[[gnu::always_inline]] inline std::uint32_t over(std::uint32_t s, std::uint32_t d) {
    const unsigned inverse = 255 - (s >> 24);
    std::uint32_t p = 0;
    for (int ch = 0; ch < 4; ++ch) {
        unsigned v = ((d >> (8 * ch)) & 0xff) * inverse + 128;
        v = (v + (v >> 8)) >> 8;
        p |= std::min(255u, v + ((s >> (8 * ch)) & 0xff)) << (8 * ch);
    }
    return p;
}
#endif

inline Lanes lanesOf(std::uint32_t p) { return widen8(p); }
inline Lanes lanesOf(std::uint64_t p) { return load16(p); }

// A bilinear read at fixed-point texel coordinates. With kEdge the coordinates are clamped
// and the edge texels repeat; without, the caller knows the 2 x 2 block lies inside.
template <bool kEdge, typename Pixel>
[[gnu::always_inline]] inline Lanes tap(const Texture<Pixel>& t, std::int64_t fx, std::int64_t fy) {
    if constexpr (kEdge) {
        fx = std::clamp<std::int64_t>(fx, 0, std::int64_t(t.width - 1) << kFracBits);
        fy = std::clamp<std::int64_t>(fy, 0, std::int64_t(t.height - 1) << kFracBits);
    }
    const int x0 = int(fx >> kFracBits), y0 = int(fy >> kFracBits);
    const int x1 = kEdge ? std::min(x0 + 1, t.width - 1) : x0 + 1;
    const int y1 = kEdge ? std::min(y0 + 1, t.height - 1) : y0 + 1;
    const int wx = int(fx >> (kFracBits - kWeightBits)) & (kWeight - 1);
    const int wy = int(fy >> (kFracBits - kWeightBits)) & (kWeight - 1);
    const Pixel* r0 = t.row(y0);
    const Pixel* r1 = t.row(y1);
#if defined(__SSE2__)
    // Both columns blended vertically at once: channels of the two rows interleaved.
    __m128i top, bottom;
    if constexpr (sizeof(Pixel) == 4) {
        const __m128i zero = _mm_setzero_si128();
        if constexpr (kEdge) {
            top = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r0[x0])), _mm_cvtsi32_si128(int(r0[x1])));
            bottom = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r1[x0])), _mm_cvtsi32_si128(int(r1[x1])));
        } else {
            top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x0));
            bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x0));
        }
        top = _mm_slli_epi16(_mm_unpacklo_epi8(top, zero), 7);
        bottom = _mm_slli_epi16(_mm_unpacklo_epi8(bottom, zero), 7);
    } else if constexpr (kEdge) {
        top = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x0)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x1)));
        bottom = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x0)),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x1)));
    } else {
        top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x0));
        bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x0));
    }
    const __m128i wv = _mm_set1_epi32((wy << 16) | (kWeight - wy));
    const __m128i half = _mm_set1_epi32(kWeight / 2);
    const __m128i left = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), wv), half), kWeightBits);
    const __m128i right = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(top, bottom), wv), half), kWeightBits);
    return mix(left, right, wx);
#else
    return mix(mix(lanesOf(r0[x0]), lanesOf(r1[x0]), wy), mix(lanesOf(r0[x1]), lanesOf(r1[x1]), wy), wx);
#endif
}

// Positions under a projective map along one row of pixels, in blocks: exact at the ends of
// every block, linear between (over a few pixels the map's curvature is far below what the
// reads resolve), so a pixel costs two additions.
constexpr int kBlock = 16;

// One block of a row: its length, the first position and the step, and whether all its reads
// stay inside the texture (a straight segment is inside when its ends are).
struct Block {
    int n;
    std::int64_t fx, fy, dx, dy;
    bool inside;
};

[[gnu::always_inline]] inline Block blockAt(const Homography& map, bool affine, double x0, double y, int i, int count,
                                            int texWidth, int texHeight) {
    int n = std::min(kBlock, count - i);
    const QPointF a = map.map(x0 + i, y);
    const std::int64_t fx = toTexel(a.x()), fy = toTexel(a.y());
    QPointF b = map.map(x0 + i + n, y);
    // A strong perspective bends the row's image: shorten the block until the line through
    // its ends misses the middle by less than a thousandth of a texel.
    while (!affine && n > 1) {
        const QPointF middle = map.map(x0 + i + n / 2.0, y);
        const double ex = (a.x() + b.x()) / 2 - middle.x(), ey = (a.y() + b.y()) / 2 - middle.y();
        if (ex * ex + ey * ey < 1e-6) break;
        n /= 2;
        b = map.map(x0 + i + n, y);
    }
    const std::int64_t dx = (toTexel(b.x()) - fx) / n, dy = (toTexel(b.y()) - fy) / n;
    const std::int64_t lx = fx + dx * (n - 1), ly = fy + dy * (n - 1);
    const std::int64_t maxX = std::int64_t(texWidth - 1) << kFracBits, maxY = std::int64_t(texHeight - 1) << kFracBits;
    const bool inside = std::min(fx, lx) >= 0 && std::max(fx, lx) < maxX && std::min(fy, ly) >= 0 &&
                        std::max(fy, ly) < maxY;
    return {n, fx, fy, dx, dy, inside};
}

// Calls body.template operator()<kEdge>(x, fx, fy) for x in [0, count) with the fixed-point
// texel coordinates of map(x0 + x, y) − 0.5; blocks inside the texture run without clamping.
template <typename Body>
[[gnu::always_inline]] inline void walkRow(const Homography& map, double x0, double y, int count, int texWidth,
                                           int texHeight, Body&& body) {
    const bool affine = map.isAffine();
    for (int i = 0; i < count;) {
        Block block = blockAt(map, affine, x0, y, i, count, texWidth, texHeight);
        if (block.inside) {
            for (int k = 0; k < block.n; ++k, block.fx += block.dx, block.fy += block.dy)
                body.template operator()<false>(i + k, block.fx, block.fy);
        } else {
            for (int k = 0; k < block.n; ++k, block.fx += block.dx, block.fy += block.dy)
                body.template operator()<true>(i + k, block.fx, block.fy);
        }
        i += block.n;
    }
}

// Rows [y0, y1) of the source at half size, each working pixel the average of its 2 x 2
// block (exact at the working scale): filtered, so thin lines do not flicker in and out.
void downsample(const Texture8& source, std::uint64_t* work, int ww, int y0, int y1) {
    const auto quarter = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        std::uint64_t out = 0;
        for (int ch = 0; ch < 4; ++ch) {
            const auto at = [ch](std::uint32_t p) { return std::uint64_t((p >> (8 * ch)) & 0xff); };
            out |= ((at(a) + at(b) + at(c) + at(d)) * 32) << (16 * ch);
        }
        return out;
    };
    for (int y = y0; y < y1; ++y) {
        const std::uint32_t* r0 = source.row(std::min(2 * y, source.height - 1));
        const std::uint32_t* r1 = source.row(std::min(2 * y + 1, source.height - 1));
        std::uint64_t* out = work + qsizetype(y) * ww;
        for (int x = 0; x < ww; ++x) {
            const int x0 = std::min(2 * x, source.width - 1), x1 = std::min(2 * x + 1, source.width - 1);
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r0[x0])), _mm_cvtsi32_si128(int(r0[x1]))), zero);
            const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r1[x0])), _mm_cvtsi32_si128(int(r1[x1]))), zero);
            const __m128i sum = _mm_add_epi16(top, bottom);
            const __m128i both = _mm_slli_epi16(_mm_add_epi16(sum, _mm_srli_si128(sum, 8)), 5);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), both);
#else
            out[x] = quarter(r0[x0], r0[x1], r1[x0], r1[x1]);
#endif
        }
    }
    (void)quarter;
}

// out[x] = in(map(q)) along row y.
template <typename Pixel>
void tapRow(const Texture<Pixel>& in, const Homography& map, int y, int count, std::uint64_t* out) {
    walkRow(map, 0.5, y + 0.5, count, in.width, in.height,
            [&]<bool kEdge>(int x, std::int64_t fx, std::int64_t fy) { out[x] = store(tap<kEdge>(in, fx, fy)); });
}

#if defined(QUORVANE_SCENE_BLUR_AVX2)
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// The 16-bit pass of mixRow() along `n` pixels from x whose reads all lie inside, two pixels
// at a time (one per 128-bit half, the single-pixel arithmetic in each): the same bits.
// Returns the pixels done.
__attribute__((target("avx2"))) int mixInsideAvx2(const Texture16& in, const std::uint64_t* near, std::uint64_t* out,
                                                  int x, int n, std::int64_t fx, std::int64_t fy, std::int64_t dx,
                                                  std::int64_t dy, int farWeight) {
    const __m256i half = _mm256_set1_epi32(kWeight / 2);
    const __m256i farWeights = _mm256_set1_epi32((farWeight << 16) | (kWeight - farWeight));
    const auto shares = [](std::int64_t f) {
        const int w = int(f >> (kFracBits - kWeightBits)) & (kWeight - 1);
        return (w << 16) | (kWeight - w);
    };
    int k = 0;
    for (; k + 2 <= n; k += 2, fx += 2 * dx, fy += 2 * dy) {
        const std::int64_t fxb = fx + dx, fyb = fy + dy;
        const std::uint64_t* a = in.row(int(fy >> kFracBits)) + int(fx >> kFracBits);
        const std::uint64_t* b = in.row(int(fyb >> kFracBits)) + int(fxb >> kFracBits);
        const __m256i top = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b), reinterpret_cast<const __m128i*>(a));
        const __m256i bottom = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + in.stride),
                                                   reinterpret_cast<const __m128i*>(a + in.stride));
        const __m256i wv = _mm256_set_m128i(_mm_set1_epi32(shares(fyb)), _mm_set1_epi32(shares(fy)));
        const __m256i wh = _mm256_set_m128i(_mm_set1_epi32(shares(fxb)), _mm_set1_epi32(shares(fx)));
        const __m256i left =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(top, bottom), wv), half), kWeightBits);
        const __m256i right =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(top, bottom), wv), half), kWeightBits);
        const __m256i both = _mm256_packs_epi32(left, right);
        const __m256i across = _mm256_unpacklo_epi16(both, _mm256_srli_si256(both, 8));
        const __m256i tapped = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(across, wh), half), kWeightBits);
        const __m256i nearPair = _mm256_set_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(near + x + k + 1)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(near + x + k)));
        const __m256i pairs = _mm256_unpacklo_epi16(nearPair, _mm256_packs_epi32(tapped, tapped));
        const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, farWeights), half), kWeightBits);
        // Each half's pixel in its low eight bytes: the two brought together.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + k), _mm256_castsi256_si128(packed));
    }
    return k;
}
#endif

// out[x] = near[x] × (1 − far) + in(map(q)) × far along row y.
template <typename Pixel>
void mixRow(const Texture<Pixel>& in, const Homography& map, int y, int count, const Pixel* near, std::uint64_t* out,
            int farWeight) {
#if defined(QUORVANE_SCENE_BLUR_AVX2)
    if constexpr (sizeof(Pixel) == 8) {
        if (haveAvx2()) {
            const bool affine = map.isAffine();
            for (int i = 0; i < count;) {
                Block block = blockAt(map, affine, 0.5, y + 0.5, i, count, in.width, in.height);
                int k = 0;
                if (block.inside) {
                    k = mixInsideAvx2(in, near, out, i, block.n, block.fx, block.fy, block.dx, block.dy, farWeight);
                    block.fx += k * block.dx, block.fy += k * block.dy;
                }
                for (; k < block.n; ++k, block.fx += block.dx, block.fy += block.dy) {
                    const Lanes tapped = block.inside ? tap<false>(in, block.fx, block.fy) : tap<true>(in, block.fx, block.fy);
                    out[i + k] = store(mix(lanesOf(near[i + k]), tapped, farWeight));
                }
                i += block.n;
            }
            return;
        }
    }
#endif
    walkRow(map, 0.5, y + 0.5, count, in.width, in.height, [&]<bool kEdge>(int x, std::int64_t fx, std::int64_t fy) {
#if defined(__SSE2__)
        if constexpr (sizeof(Pixel) == 8) {
            // As store(mix(…)), without widening the near pixel first and packing it again.
            const __m128i tapped = tap<kEdge>(in, fx, fy);
            const __m128i pairs = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(near + x)),
                                                     _mm_packs_epi32(tapped, tapped));
            const __m128i sum = _mm_madd_epi16(pairs, _mm_set1_epi32((farWeight << 16) | (kWeight - farWeight)));
            const __m128i v = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kWeight / 2)), kWeightBits);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(v, v));
            return;
        }
#endif
        out[x] = store(mix(lanesOf(near[x]), tap<kEdge>(in, fx, fy), farWeight));
    });
}

// The working row and weight (of kWeight) of the second row an output row blends at half size:
// output pixel i lies at working texel i / 2 − 0.25.
struct HalfTap {
    int first, second, weight;
};
inline HalfTap halfTap(int i, int size) {
    const int k = i >> 1;
    if (i % 2 == 0) return {std::max(k - 1, 0), k, 3 * kWeight / 4};
    return {k, std::min(k + 1, size - 1), kWeight / 4};
}

// Output pixels 2m and 2m + 1 of a half-size row: three quarters of working pixel m and a
// quarter of its left, respectively right, neighbour; rounded as narrow(mix16(…)) rounds.
[[gnu::always_inline]] inline void upsamplePair(const std::uint64_t* v, int m, int size, std::uint32_t out[2]) {
    const std::uint64_t before = v[std::max(m - 1, 0)], here = v[m], after = v[std::min(m + 1, size - 1)];
#if defined(__SSE2__)
    const __m128i sides = _mm_set_epi64x(std::int64_t(after), std::int64_t(before));
    const __m128i middle = _mm_set1_epi64x(std::int64_t(here));
    const __m128i weights = _mm_set1_epi32(((3 * kWeight / 4) << 16) | (kWeight / 4));
    const __m128i half = _mm_set1_epi32(kWeight / 2);
    const __m128i first = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sides, middle), weights), half), kWeightBits);
    const __m128i second = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sides, middle), weights), half), kWeightBits);
    const __m128i narrowed = _mm_srai_epi16(_mm_add_epi16(_mm_packs_epi32(first, second), _mm_set1_epi16(64)), 7);
    const __m128i bytes = _mm_packus_epi16(narrowed, narrowed);
    out[0] = std::uint32_t(_mm_cvtsi128_si32(bytes));
    out[1] = std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
#else
    out[0] = narrow(mix16(before, here, 3 * kWeight / 4));
    out[1] = narrow(mix16(here, after, kWeight / 4));
#endif
}

#if defined(QUORVANE_SCENE_BLUR_AVX2)
// Channel pairs (a neighbour, the nearest working pixel) weighed a quarter and three quarters, rounded.
__attribute__((target("avx2"), always_inline)) inline __m256i quarterMix(__m256i pairs, __m256i weights, __m256i half) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, weights), half), kWeightBits);
}

// upsamplePair() for working pixels m, m + 1, … (`pairs` of them, all with both neighbours
// inside the row), four at a time: output pixels 2m … 2m + 7 from one load of the pixels
// before, at and after. The same products and roundings, the same bits. Returns the pairs done.
__attribute__((target("avx2"))) int upsampleRunAvx2(const std::uint64_t* v, int m, int pairs, std::uint32_t* out) {
    const __m256i weights = _mm256_set1_epi32(((3 * kWeight / 4) << 16) | (kWeight / 4));
    const __m256i half = _mm256_set1_epi32(kWeight / 2);
    const __m256i narrowHalf = _mm256_set1_epi16(64);
    int k = 0;
    for (; k + 4 <= pairs; k += 4) {
        const std::uint64_t* at = v + m + k;
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        // Per 128-bit half two working pixels: the low unpack takes the first, the high one the second.
        const __m256i firstLow = quarterMix(_mm256_unpacklo_epi16(before, here), weights, half);
        const __m256i firstHigh = quarterMix(_mm256_unpackhi_epi16(before, here), weights, half);
        const __m256i secondLow = quarterMix(_mm256_unpacklo_epi16(after, here), weights, half);
        const __m256i secondHigh = quarterMix(_mm256_unpackhi_epi16(after, here), weights, half);
        // Output pixels in order: the first and second of each working pixel, in turn.
        const __m256i low = _mm256_srai_epi16(_mm256_add_epi16(_mm256_packs_epi32(firstLow, secondLow), narrowHalf), 7);
        const __m256i high = _mm256_srai_epi16(_mm256_add_epi16(_mm256_packs_epi32(firstHigh, secondHigh), narrowHalf), 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k), _mm256_packus_epi16(low, high));
    }
    return k;
}
#endif

#if defined(QUORVANE_SCENE_BLUR_AVX2)
// The sharp and the half-size blurred scene mixed by each pixel's share, for `n` output pixels
// from `x` of a row (four at a time, the rest left to the caller): for each, the blurred value
// between its two working pixels as halfTap() picks them, then mix(), then narrow(), in the
// same products and roundings as the one-pixel path, so the same bits. Returns the pixels done.
__attribute__((target("avx2"))) int blendHalfSizeAvx2(const std::uint32_t* sharp, const std::uint64_t* blurred,
                                                      int ww, int ox, const int* shares, int n, std::uint32_t* out) {
    const __m256i half = _mm256_set1_epi32(kWeight / 2);
    const __m256i narrowHalf = _mm256_set1_epi32(64);
    const auto pairWeight = [](int w) { return (w << 16) | (kWeight - w); };
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        std::uint64_t first[4], second[4];
        int across[4];
        for (int j = 0; j < 4; ++j) {
            const HalfTap tap = halfTap(ox + k + j, ww);
            first[j] = blurred[tap.first];
            second[j] = blurred[tap.second];
            across[j] = pairWeight(tap.weight);
        }
        // Per 128-bit half two pixels: the low unpack takes the first (pixels 0 and 2), the
        // high one the second (pixels 1 and 3).
        const __m256i a = _mm256_set_epi64x(std::int64_t(first[3]), std::int64_t(first[2]), std::int64_t(first[1]),
                                            std::int64_t(first[0]));
        const __m256i b = _mm256_set_epi64x(std::int64_t(second[3]), std::int64_t(second[2]), std::int64_t(second[1]),
                                            std::int64_t(second[0]));
        const __m256i acrossLow = _mm256_setr_epi32(across[0], across[0], across[0], across[0], across[2], across[2],
                                                    across[2], across[2]);
        const __m256i acrossHigh = _mm256_setr_epi32(across[1], across[1], across[1], across[1], across[3], across[3],
                                                     across[3], across[3]);
        const __m256i blurLow =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), acrossLow), half), kWeightBits);
        const __m256i blurHigh =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), acrossHigh), half), kWeightBits);
        const __m256i blur16 = _mm256_packs_epi32(blurLow, blurHigh);
        const __m256i sharp16 =
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sharp + k))), 7);
        const int* w = shares + k;
        const __m256i shareLow = _mm256_setr_epi32(pairWeight(w[0]), pairWeight(w[0]), pairWeight(w[0]), pairWeight(w[0]),
                                                   pairWeight(w[2]), pairWeight(w[2]), pairWeight(w[2]), pairWeight(w[2]));
        const __m256i shareHigh = _mm256_setr_epi32(pairWeight(w[1]), pairWeight(w[1]), pairWeight(w[1]), pairWeight(w[1]),
                                                    pairWeight(w[3]), pairWeight(w[3]), pairWeight(w[3]), pairWeight(w[3]));
        const __m256i low = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(sharp16, blur16), shareLow), half), kWeightBits);
        const __m256i high = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(sharp16, blur16), shareHigh), half), kWeightBits);
        const __m256i narrowed = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(low, narrowHalf), 7),
                                                    _mm256_srai_epi32(_mm256_add_epi32(high, narrowHalf), 7));
        // Each half's two pixels in its low eight bytes: the two brought together.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(narrowed, narrowed), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(bytes));
    }
    return k;
}
#endif

// The output size the uniforms give (W and H), in whole pixels.
QSize outputSize(const SceneMotionBlurProgram::Uniforms& u) {
    const auto side = [](float v) { return std::isfinite(v) ? std::max(0, int(std::lround(v))) : 0; };
    return {side(u[0]), side(u[1])};
}

}  // namespace

void SceneMotionBlurProgram::render(const QImage& sampler0, const Uniforms& u, QImage& target) const {
    const int w = outputSize(u).width(), h = outputSize(u).height();
    if (target.width() != w || target.height() != h || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    if (w == 0 || h == 0) return;
    if (sampler0.isNull() || sampler0.width() == 0 || sampler0.height() == 0) {
        target.fill(0);
        return;
    }
    run(sampler0, u, reinterpret_cast<std::uint32_t*>(target.bits()), target.bytesPerLine() / 4, w, h, 0, 0, false);
}

void SceneMotionBlurProgram::renderOver(const QImage& sampler0, const Uniforms& u, QImage& canvas,
                                        QPoint origin) const {
    const int w = outputSize(u).width(), h = outputSize(u).height();
    if (sampler0.isNull() || sampler0.width() == 0 || sampler0.height() == 0 ||
        canvas.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const QRect area = QRect(origin, QSize(w, h)) & canvas.rect();
    if (area.isEmpty()) return;
    // Written through the pointer of the painter's own buffer: a detaching bits() would leave
    // an active painter drawing into a copy.
    auto* bits = reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(canvas.constBits()));
    const qsizetype stride = canvas.bytesPerLine() / 4;
    run(sampler0, u, bits + area.top() * stride + area.left(), stride, area.width(), area.height(),
        area.left() - origin.x(), area.top() - origin.y(), true);
}

void SceneMotionBlurProgram::run(const QImage& sampler0, const Uniforms& u, std::uint32_t* out, qsizetype outStride,
                                 int outWidth, int outHeight, int left, int top, bool over) const {
    const int w = outputSize(u).width(), h = outputSize(u).height();
    const QImage source = sampler0.format() == QImage::Format_ARGB32_Premultiplied
        ? sampler0
        : sampler0.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Texture8 src = textureOf(source);
    const bool sameSize = src.width == w && src.height == h;
    const double kx = double(src.width) / w, ky = double(src.height) / h;
    const Path path = Path::fromUniforms(u);

    // The passes, ping-ponging between the two working buffers.
    const int passes = int(path.steps.size());
    const int f = path.factor;
    const int ww = (w + f - 1) / f, wh = (h + f - 1) / f;
    // The program is shared: a frame drawn while another is (an export beside the preview)
    // works in buffers of its own.
    std::unique_lock ownBuffers(workMutex_, std::try_to_lock);
    std::vector<std::uint64_t> spare[2];
    std::vector<std::uint64_t>(&work)[2] = ownBuffers.owns_lock() ? work_ : spare;
    if (passes > 0)
        for (auto& buffer : work) buffer.resize(std::size_t(ww) * std::size_t(wh));
    // The scene at the working size: the source itself, its 2 x 2 averages, or (from a source
    // of another size) sampled at the working pixels' centres.
    const bool sourceIsWork = f == 1 && sameSize;
    const bool halves = f == 2 && sameSize;
    const Homography toSource = Homography::scale(kx * f, ky * f);
    const Texture16 blurred{work[passes % 2].data(), ww, ww, wh};
    // Per output pixel: the sharp scene, the blurred one (at half size, between the four
    // nearest working pixels), mixed by how far the pixel moves.
    const double still2 = Path::kStill * Path::kStill, full2 = path.blendLength * path.blendLength;
    const Homography sharpMap = Homography::scale(kx, ky);
    const auto finalRows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int oy = top + y;
            const double py = oy + 0.5;
            std::uint32_t* row = out + qsizetype(y) * outStride;
            const std::uint32_t* sharpRow = sameSize ? src.row(oy) : nullptr;
            const auto sharpAt = [&](int ox) -> Lanes {
                if (sameSize) return widen8(sharpRow[ox]);
                const QPointF s = sharpMap.map(ox + 0.5, py);
                return tap<true>(src, toTexel(s.x()), toTexel(s.y()));
            };
            // At half size the two working rows this row lies between, blended once per row.
            const std::uint64_t* blurredRow = nullptr;
            thread_local std::vector<std::uint64_t> between;
            if (passes > 0 && f == 2) {
                const HalfTap vertical = halfTap(oy, wh);
                const std::uint64_t* rowA = blurred.row(vertical.first);
                const std::uint64_t* rowB = blurred.row(vertical.second);
                const int from = std::max(0, (left >> 1) - 1), to = std::min(ww, ((left + outWidth) >> 1) + 2);
                between.resize(std::size_t(ww));
                for (int k = from; k < to; ++k)
                    between[std::size_t(k)] = store(mix16(rowA[k], rowB[k], vertical.weight));
                blurredRow = between.data();
            } else if (passes > 0) {
                blurredRow = blurred.row(oy);
            }
            for (int i = 0; i < outWidth; i += kBlock) {
                const int n = std::min(kBlock, outWidth - i);
                // Path lengths: exact at the block's ends, linear between.
                const QPointF a = path.sweep.map(left + i + 0.5, py), b = path.sweep.map(left + i + n + 0.5, py);
                double dx = a.x() - (left + i + 0.5), dy = a.y() - py;
                const double ddx = (b.x() - a.x()) / n - 1.0, ddy = (b.y() - a.y()) / n;
                // The squared length is convex along the block: its ends bound the largest,
                // the vertex of the parabola the smallest.
                const auto length2At = [&](double k) { return (dx + k * ddx) * (dx + k * ddx) + (dy + k * ddy) * (dy + k * ddy); };
                const double slope2 = ddx * ddx + ddy * ddy;
                const double vertex = slope2 > 0 ? std::clamp(-(dx * ddx + dy * ddy) / slope2, 0.0, n - 1.0) : 0.0;
                const double longest2 = std::max(length2At(0), length2At(n - 1));
                if (passes > 0 && length2At(vertex) >= full2 * 1.0001) {
                    // Every pixel of the block shows the blurred scene only.
                    int k = 0;
                    if (f == 2) {
                        // Output pixels 2m and 2m + 1 both lie nearest working pixel m.
                        for (; k < n && (left + i + k) % 2 != 0; ++k) {
                            const HalfTap across = halfTap(left + i + k, ww);
                            const std::uint32_t pixel =
                                narrow(mix16(blurredRow[across.first], blurredRow[across.second], across.weight));
                            row[i + k] = over ? quorvane::over(pixel, row[i + k]) : pixel;
                        }
#if defined(QUORVANE_SCENE_BLUR_AVX2)
                        if (!over && haveAvx2()) {
                            // Pairs whose neighbours lie inside the row, eight output pixels at a time.
                            const int m = (left + i + k) >> 1;
                            const int pairs = std::min((n - k) / 2, ww - 1 - m);
                            if (m >= 1 && pairs >= 4) k += 2 * upsampleRunAvx2(blurredRow, m, pairs, row + i + k);
                        }
#endif
                        for (; k + 1 < n; k += 2) {
                            const int x = i + k, m = (left + x) >> 1;
                            std::uint32_t pair[2];
                            upsamplePair(blurredRow, m, ww, pair);
                            row[x] = over ? quorvane::over(pair[0], row[x]) : pair[0];
                            row[x + 1] = over ? quorvane::over(pair[1], row[x + 1]) : pair[1];
                        }
                    }
                    for (; k < n; ++k) {
                        const int x = i + k, ox = left + x;
                        std::uint32_t pixel;
                        if (f == 2) {
                            const HalfTap across = halfTap(ox, ww);
                            pixel = narrow(mix16(blurredRow[across.first], blurredRow[across.second], across.weight));
                        } else {
                            pixel = narrow(load16(blurredRow[ox]));
                        }
                        row[x] = over ? quorvane::over(pixel, row[x]) : pixel;
                    }
                    continue;
                }
                if (sameSize && (passes == 0 || longest2 <= still2 * 0.9999)) {
                    // Every pixel of the block is still: the scene as it is.
                    for (int k = 0; k < n; ++k) {
                        const int x = i + k;
                        row[x] = over ? quorvane::over(sharpRow[left + x], row[x]) : sharpRow[left + x];
                    }
                    continue;
                }
                const auto shareOf = [&](double length2) {
                    return passes == 0 || !(length2 > still2) ? 0
                        : length2 >= full2                    ? kWeight
                                                              : path.blurShare(std::sqrt(length2));
                };
                int k = 0;
#if defined(QUORVANE_SCENE_BLUR_AVX2)
                if (f == 2 && sameSize && !over && passes > 0 && haveAvx2()) {
                    int shares[kBlock];
                    double sx = dx, sy = dy;
                    for (int j = 0; j < n; ++j, sx += ddx, sy += ddy) shares[j] = shareOf(sx * sx + sy * sy);
                    k = blendHalfSizeAvx2(sharpRow + left + i, blurredRow, ww, left + i, shares, n, row + i);
                    // Stepped as the loop below steps, so the rest get the same lengths.
                    for (int j = 0; j < k; ++j) dx += ddx, dy += ddy;
                }
#endif
                for (; k < n; ++k, dx += ddx, dy += ddy) {
                    const int x = i + k, ox = left + x;
                    const int share = shareOf(dx * dx + dy * dy);
                    std::uint32_t pixel;
                    if (share == 0 && sameSize) {
                        pixel = sharpRow[ox];
                    } else if (share == 0) {
                        pixel = narrow(sharpAt(ox));
                    } else {
                        Lanes b;
                        if (f == 2) {
                            const HalfTap across = halfTap(ox, ww);
                            b = mix16(blurredRow[across.first], blurredRow[across.second], across.weight);
                        } else {
                            b = load16(blurredRow[ox]);
                        }
                        pixel = narrow(share == kWeight ? b : mix(sharpAt(ox), b, share));
                    }
                    row[x] = over ? quorvane::over(pixel, row[x]) : pixel;
                }
            }
        }
    };

    // Each stage's rows are taken in short runs by whichever thread is free (neighbouring rows
    // read the same source rows, so the threads share what they bring into the cache); a stage
    // starts once the one before has ended. The output's size decides for every stage whether
    // it is worth spreading.
    const std::int64_t pixels = std::int64_t(outWidth) * outHeight;
    constexpr int kRun = 4;
    const auto stage = [pixels](int rows, const auto& body) { BandWorkers::forRows(0, rows, pixels, body, kRun); };
    if (passes > 0) {
        if (!sourceIsWork) {
            stage(wh, [&](int y0, int y1) {
                if (halves) downsample(src, work[0].data(), ww, y0, y1);
                else for (int y = y0; y < y1; ++y) tapRow(src, toSource, y, ww, work[0].data() + qsizetype(y) * ww);
            });
        }
        for (int j = 0; j < passes; ++j) {
            const Texture16 in{work[j % 2].data(), ww, ww, wh};
            std::uint64_t* out = work[(j + 1) % 2].data();
            const int farWeight = kWeight - path.nearWeights[std::size_t(j)];
            const Homography& step = path.steps[std::size_t(j)];
            stage(wh, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    std::uint64_t* row = out + qsizetype(y) * ww;
                    if (j == 0 && sourceIsWork) mixRow(src, step, y, ww, src.row(y), row, farWeight);
                    else mixRow(in, step, y, ww, in.row(y), row, farWeight);
                }
            });
        }
    }
    stage(outHeight, finalRows);
}

}  // namespace quorvane
