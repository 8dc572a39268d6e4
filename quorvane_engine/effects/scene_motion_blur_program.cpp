#include "quorvane_engine/effects/scene_motion_blur_program.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

using namespace motion_blur;

SceneMotionBlurProgram::Path SceneMotionBlurProgram::Path::fromUniforms(const Uniforms& u) {
    Path path;
    path.cx = u[2];
    path.cy = u[3];
    path.tx = std::isfinite(u[6]) ? u[6] : 0.0;
    path.ty = std::isfinite(u[7]) ? u[7] : 0.0;
    const double samples = u[5];
    const int count = std::isfinite(samples) ? int(std::clamp(std::round(samples), 1.0, 256.0)) : 1;
    path.fineTaps = int(std::ceil(std::sqrt(double(count))));
    path.coarseTaps = (count + path.fineTaps - 1) / path.fineTaps;
    const double scale = u[21] > 0 && std::isfinite(u[21]) ? u[21] : 1.0;
    if (u[8] > 0.5) {
        // The homography maps the frame's canvas to the lookback camera's (logical units); a
        // pixel's content came from where the inverse takes it.
        const double a = u[9], b = u[10], c = u[11], d = u[12], e = u[13], f = u[14], g = u[15], h = u[16], i = u[17];
        const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        if (std::isfinite(det) && std::abs(det) >= 1e-12) {
            const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                                   (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                                   (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
            // In output pixels: S * inv * S^-1 with S the render scale.
            const double m[9] = {inv[0], inv[1], inv[2] * scale, inv[3], inv[4], inv[5] * scale,
                                 inv[6] / scale, inv[7] / scale, inv[8]};
            std::copy(m, m + 9, path.m);
            path.hasHomography = true;
            const QPointF centre = path.end(path.cx, path.cy);  // anchor still zero here
            path.anchorX = centre.x() - path.tx - path.cx;
            path.anchorY = centre.y() - path.ty - path.cy;
        }
    } else if (std::isfinite(u[4]) && 1.0 - u[4] > 1e-6) {
        path.zoomScale = 1.0 / (1.0 - u[4]);
    }
    return path;
}

QPointF SceneMotionBlurProgram::Path::end(double x, double y) const {
    if (hasHomography) {
        const double w = m[6] * x + m[7] * y + m[8];
        if (!(std::abs(w) > 1e-9)) return {x + tx, y + ty};
        return {(m[0] * x + m[1] * y + m[2]) / w - anchorX + tx, (m[3] * x + m[4] * y + m[5]) / w - anchorY + ty};
    }
    return {cx + (x - cx) * zoomScale + tx, cy + (y - cy) * zoomScale + ty};
}

namespace {

// Path ends along one output row, stepped per pixel: the homography's numerators and
// denominator are linear in x, so only the division remains per pixel.
template <typename Path>
struct RowEnds {
    const Path& path;
    double py;
    double nx = 0, ny = 0, nw = 0;  // homography terms at the current pixel
    double ex = 0, ey = 0;          // without a homography: the end itself

    RowEnds(const Path& p, double y, double px) : path(p), py(y) {
        if (path.hasHomography) {
            nx = path.m[0] * px + path.m[1] * py + path.m[2];
            ny = path.m[3] * px + path.m[4] * py + path.m[5];
            nw = path.m[6] * px + path.m[7] * py + path.m[8];
        } else {
            ex = path.cx + (px - path.cx) * path.zoomScale + path.tx;
            ey = path.cy + (py - path.cy) * path.zoomScale + path.ty;
        }
    }
    // The end at px, the current pixel's centre.
    void at(double px, double& x, double& y) const {
        if (!path.hasHomography) {
            x = ex, y = ey;
        } else if (!(std::abs(nw) > 1e-9)) {
            x = px + path.tx, y = py + path.ty;
        } else {
            const double r = 1.0 / nw;
            x = nx * r - path.anchorX + path.tx, y = ny * r - path.anchorY + path.ty;
        }
    }
    void next() {
        if (path.hasHomography) nx += path.m[0], ny += path.m[3], nw += path.m[6];
        else ex += path.zoomScale;
    }
};

// One pass: out(p) = sum of weight[i] * source(p + i * spacing * D(p)), with D the pixel's path;
// still pixels copy source(p). The source may have another size than the output.
template <typename Path, typename Pixel, typename Out>
void gatherPass(const Texture<Pixel>& tex, Out* outBits, qsizetype outStride, int w, int h, const Path& path,
                double spacing, const std::vector<float>& weights, std::vector<int>& rowStarts) {
    const double kx = double(tex.width) / w, ky = double(tex.height) / h;
    const bool sameSize = tex.width == w && tex.height == h;
    const int taps = int(weights.size());
    const float* weight = weights.data();
    const double fixed = double(kOne);
#if defined(__SSE2__)
    // Integer bilinear taps: positions in 32-bit fixed point (frames are far below 32768
    // texels), weights in 8 bits as in Accumulator, the blend kept at channel x 128 x 256.
    const bool equalWeights = std::all_of(weights.begin(), weights.end(), [&](float v) { return v == weight[0]; });
    const std::int32_t maxX = (tex.width - 1) << kFracBits, maxY = (tex.height - 1) << kFracBits;
    const Pixel* texBits = tex.data;
    const qsizetype texStride = tex.stride;
    // One tap: the four texels blended at channel x 128 x 256.
    // Off the edges, positions come clamped; inside, the 2 x 2 block needs no adjusting.
    auto tap = [&]<bool kEdge>(std::int32_t fx, std::int32_t fy) -> __m128i {
        int x0 = fx >> kFracBits, y0 = fy >> kFracBits;
        int wx = (fx >> (kFracBits - 8)) & 0xff, wy = (fy >> (kFracBits - 8)) & 0xff;
        if constexpr (kEdge) {
            // Keep the 2 x 2 block inside: at the last column or row, read it as the far corner.
            if (x0 == tex.width - 1) --x0, wx = 256;
            if (y0 == tex.height - 1) --y0, wy = 256;
        }
        const Pixel* r0 = texBits + y0 * texStride + x0;
        const __m128i wv = _mm_set1_epi32((wy << 16) | (256 - wy));
        __m128i left, right;
        if constexpr (sizeof(Pixel) == 4) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)), zero);
            const __m128i bottom =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + texStride)), zero);
            // channel x 256 -> x 128
            left = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), wv), _mm_set1_epi32(1)), 1);
            right = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(top, bottom), wv), _mm_set1_epi32(1)), 1);
        } else {
            const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
            const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + texStride));
            // channel x 128 x 256 -> x 128
            left = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), wv), _mm_set1_epi32(128)), 8);
            right = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(top, bottom), wv), _mm_set1_epi32(128)), 8);
        }
        const __m128i both = _mm_packs_epi32(left, right);  // left channels, then right ones
        const __m128i pairs = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
        return _mm_madd_epi16(pairs, _mm_set1_epi32((wx << 16) | (256 - wx)));
    };
    constexpr float kToChannel = 1.0f / (128.0f * 256.0f);
#endif
    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            Out* out = outBits + y * outStride;
            const double py = y + 0.5;
            RowEnds<Path> ends(path, py, 0.5);
            for (int x = 0; x < w; ++x, ends.next()) {
                const double px = x + 0.5;
                double ex, ey;
                ends.at(px, ex, ey);
                const double dx = ex - px, dy = ey - py;
                const bool still = !(dx * dx + dy * dy >= Path::kStill * Path::kStill);
                if (still && sameSize) {
                    const Pixel p = tex.row(y)[x];
                    if constexpr (sizeof(Out) == sizeof(Pixel)) out[x] = p;
                    else if constexpr (sizeof(Out) == 8) out[x] = widen(p);
                    else out[x] = narrow(p);
                    continue;
                }
                // Texel space: texel centres at integers.
                std::int64_t fx = roundToFixed((px * kx - 0.5) * fixed);
                std::int64_t fy = roundToFixed((py * ky - 0.5) * fixed);
                const std::int64_t sx = still ? 0 : roundToFixed(dx * spacing * kx * fixed);
                const std::int64_t sy = still ? 0 : roundToFixed(dy * spacing * ky * fixed);
                const int n = still ? 1 : taps;
#if defined(__SSE2__)
                // Clamping is needed only where the path leaves the texture; a straight path
                // is inside when both its ends are.
                const std::int64_t lastX = fx + sx * (n - 1), lastY = fy + sy * (n - 1);
                const bool inside = std::min(fx, lastX) >= 0 && std::max(fx, lastX) < maxX &&
                                    std::min(fy, lastY) >= 0 && std::max(fy, lastY) < maxY;
                auto sumTaps = [&]<bool kEdge>() -> __m128 {
                    auto at = [&](std::int64_t tx, std::int64_t ty) {
                        if constexpr (kEdge)
                            return tap.template operator()<true>(std::int32_t(std::clamp<std::int64_t>(tx, 0, maxX)),
                                                                 std::int32_t(std::clamp<std::int64_t>(ty, 0, maxY)));
                        else
                            return tap.template operator()<false>(std::int32_t(tx), std::int32_t(ty));
                    };
                    if (still || equalWeights) {
                        __m128i total = _mm_setzero_si128();
                        for (int i = 0; i < n; ++i, fx += sx, fy += sy) total = _mm_add_epi32(total, at(fx, fy));
                        return _mm_mul_ps(_mm_cvtepi32_ps(total), _mm_set1_ps(still ? 1.0f : weight[0]));
                    }
                    __m128 sum = _mm_setzero_ps();
                    for (int i = 0; i < n; ++i, fx += sx, fy += sy)
                        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(at(fx, fy)), _mm_set1_ps(weight[i])));
                    return sum;
                };
                const __m128 sum = inside ? sumTaps.template operator()<false>() : sumTaps.template operator()<true>();
                if constexpr (sizeof(Out) == 8) {
                    const __m128i v = _mm_cvtps_epi32(_mm_mul_ps(sum, _mm_set1_ps(kToChannel * 128.0f)));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(v, v));
                } else {
                    const __m128i v = _mm_cvtps_epi32(_mm_mul_ps(sum, _mm_set1_ps(kToChannel)));
                    const __m128i v16 = _mm_packs_epi32(v, v);
                    out[x] = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v16, v16)));
                }
#else
                Accumulator acc;
                if (still) {
                    acc.add(tex, fx, fy, 1.0f);
                } else {
                    for (int i = 0; i < taps; ++i, fx += sx, fy += sy) acc.add(tex, fx, fy, weight[i]);
                }
                if constexpr (sizeof(Out) == 8) out[x] = acc.pixel16<Pixel>();
                else out[x] = acc.pixel8<Pixel>();
#endif
            }
        }
    };
    forRows(h, qsizetype(w) * h, rowStarts, rows);
}

}  // namespace

void SceneMotionBlurProgram::render(const QImage& sampler0, const Uniforms& u, QImage& target) const {
    const int w = std::isfinite(u[0]) ? std::max(0, int(std::lround(u[0]))) : 0;
    const int h = std::isfinite(u[1]) ? std::max(0, int(std::lround(u[1]))) : 0;
    if (target.width() != w || target.height() != h || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    if (w == 0 || h == 0) return;
    if (sampler0.isNull()) {
        target.fill(0);
        return;
    }
    QImage source = sampler0.format() == QImage::Format_ARGB32_Premultiplied
        ? sampler0
        : sampler0.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (w < 2 || h < 2 || source.width() < 2 || source.height() < 2) {
        // Too small to blur: the bilinear reads need 2 x 2 texels.
        target = source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return;
    }
    const Path path = Path::fromUniforms(u);
    const double unit = path.unit();
    std::vector<double>& relative = relative_;
    relative.assign(std::size_t(path.fineTaps), 1.0);
    normaliseWeights(relative, fineWeights_);
    relative.resize(std::size_t(path.coarseTaps));
    for (int j = 0; j < path.coarseTaps; ++j)
        relative[std::size_t(j)] = tapWeight((j * path.fineTaps + (path.fineTaps - 1) / 2.0) * unit);
    normaliseWeights(relative, coarseWeights_);

    fine_.resize(std::size_t(w) * std::size_t(h));
    gatherPass(textureOf(source), fine_.data(), w, w, h, path, unit, fineWeights_, rowStarts_);
    auto* out = reinterpret_cast<std::uint32_t*>(target.bits());
    gatherPass(Texture16{fine_.data(), w, w, h}, out, target.bytesPerLine() / 4, w, h, path, unit * path.fineTaps,
               coarseWeights_, rowStarts_);
}

}  // namespace quorvane
