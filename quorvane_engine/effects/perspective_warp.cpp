#include "quorvane_engine/effects/perspective_warp.h"

#include "quorvane_engine/effects/band_workers.h"
#include "quorvane_engine/effects/warp_pixels.h"


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

namespace {


using warp_pixels::bilinear;
using warp_pixels::byteMul;
using warp_pixels::lerp;

struct Source {
    const uchar* bits;
    qsizetype stride;
    int width, height;

    inline uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return reinterpret_cast<const uint32_t*>(bits + y * stride)[x];
    }
};

}  // namespace

std::optional<WarpPlan> planWarp(QImage& target, const QImage& sourceImage, const QTransform& sourceToTarget,
                                 WarpBlend blend) {
    if (target.isNull()) return std::nullopt;
    const bool replace = blend == WarpBlend::replace;
    bool invertible = false;
    const QTransform inv = sourceToTarget.inverted(&invertible);
    if (target.format() != QImage::Format_ARGB32_Premultiplied)
        target = target.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sourceImage.isNull() || !invertible) {
        if (replace) target.fill(0);
        return std::nullopt;
    }
    const QImage source = sourceImage.format() == QImage::Format_ARGB32_Premultiplied
        ? sourceImage
        : sourceImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // Only the quad's bounding box needs visiting, unless part of the source lies behind the
    // eye (w <= 0), where the box is meaningless.
    QRect area = target.rect();
    const QRectF s(source.rect());
    bool allInFront = true;
    for (const QPointF& p : {s.topLeft(), s.topRight(), s.bottomLeft(), s.bottomRight()}) {
        const double w = sourceToTarget.m13() * p.x() + sourceToTarget.m23() * p.y() + sourceToTarget.m33();
        allInFront = allInFront && w > 1e-9;
    }
    if (allInFront) area &= sourceToTarget.mapRect(s).toAlignedRect().adjusted(-1, -1, 1, 1);
    if (replace) {
        // Rows above and below the quad, cleared in place of a fill beforehand.
        for (int y = 0; y < target.height(); ++y)
            if (y < area.top() || y > area.bottom() || area.isEmpty())
                std::fill_n(reinterpret_cast<uint32_t*>(target.scanLine(y)), target.width(), 0u);
    }
    if (area.isEmpty()) return std::nullopt;
    return WarpPlan{source, inv, area};
}

std::pair<int, int> WarpPlan::rowRun(int y) const {
    const QTransform& m = targetToSource;
    const int left = area.left(), right = area.right() + 1;
    const double width = source.width(), height = source.height();
    const double m11 = m.m11(), m12 = m.m12(), m13 = m.m13();
    // Along a row the homogeneous source point is linear in x: h(x) = a * xc + b with
    // xc = x + 0.5 the pixel centre.
    const double py = y + 0.5;
    const double bx = m.m21() * py + m.m31(), by = m.m22() * py + m.m32(), bw = m.m23() * py + m.m33();
    // The pixels whose sample lands within a texel of the source form one run, found
    // from the linear conditions w > 0, -1 < u < width, -1 < v < height (u = hx / w).
    double lo = left, hi = right;
    auto keep = [&](double a, double b) {  // a * xc + b > 0
        if (a == 0) {
            if (!(b > 0)) hi = lo;
            return;
        }
        const double edge = -b / a - 0.5;
        if (a > 0)
            lo = std::max(lo, std::floor(edge));
        else
            hi = std::min(hi, std::ceil(edge) + 1);
    };
    keep(m13, bw - 1e-9);
    keep(m11 + m13, bx + bw);
    keep(width * m13 - m11, width * bw - bx);
    keep(m12 + m13, by + bw);
    keep(height * m13 - m12, height * bw - by);
    if (!(lo < hi)) lo = hi = left;
    return {int(lo), int(hi)};
}

void warpPerspective(QImage& target, const QImage& sourceImage, const QTransform& sourceToTarget, WarpBlend blend) {
    const std::optional<WarpPlan> plan = planWarp(target, sourceImage, sourceToTarget, blend);
    if (!plan) return;
    const bool replace = blend == WarpBlend::replace;
    const QImage& source = plan->source;
    const QTransform& inv = plan->targetToSource;
    const QRect area = plan->area;

    // Detached once here; workers then write through the pointer (scanLine() would run the
    // detach check, which writes to the image's shared header, from every thread for every row).
    uchar* const targetBits = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    const Source src{source.constBits(), source.bytesPerLine(), source.width(), source.height()};
    const double m11 = inv.m11(), m12 = inv.m12(), m13 = inv.m13();
    const double m21 = inv.m21(), m22 = inv.m22(), m23 = inv.m23();
    const double m31 = inv.m31(), m32 = inv.m32(), m33 = inv.m33();

    const double width = src.width, height = src.height;
    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(targetBits + y * targetStride);
            const auto [x0, x1] = plan->rowRun(y);
            const double py = y + 0.5;
            const double bx = m21 * py + m31, by = m22 * py + m32, bw = m23 * py + m33;
            if (replace) {
                std::fill(out, out + x0, 0u);
                std::fill(out + x1, out + target.width(), 0u);
            }
            if (x0 == x1) continue;

            // Exact (divided) source points every kSpan pixels, fixed-point steps in between:
            // over a few pixels the perspective is affine to well below a 1/256 texel.
            constexpr int kSpan = 16;
            auto sourceAt = [&](int x, int64_t& u, int64_t& v) {
                const double xc = x + 0.5;
                const double w = m13 * xc + bw;
                if (!(w > 1e-12)) {  // only at the far end of a run that meets the horizon
                    u = v = -(int64_t(1) << 20);
                    return;
                }
                // Pixel centres sit at +0.5: shift so that integer coordinates hit texels.
                const double su = (m11 * xc + bx) / w - 0.5;
                const double sv = (m12 * xc + by) / w - 0.5;
                u = int64_t(std::llround(std::clamp(su, -4.0, width + 4.0) * 65536.0));
                v = int64_t(std::llround(std::clamp(sv, -4.0, height + 4.0) * 65536.0));
            };
            const int64_t uLimit = int64_t(src.width) << 16, vLimit = int64_t(src.height) << 16;
            const unsigned innerW = unsigned(src.width - 1), innerH = unsigned(src.height - 1);
            int64_t u0, v0;
            sourceAt(x0, u0, v0);
            for (int xs = x0; xs < x1; xs += kSpan) {
                const int n = std::min(kSpan, x1 - xs);
                int64_t u1, v1;
                sourceAt(xs + n, u1, v1);
                const int64_t du = (u1 - u0) / n, dv = (v1 - v0) / n;
                int64_t u = u0, v = v0;
                for (int x = xs; x < xs + n; ++x, u += du, v += dv) {
                    if (u <= -65536 || v <= -65536 || u >= uLimit || v >= vLimit) {
                        if (replace) out[x] = 0;
                        continue;
                    }
                    const int sx = int(u >> 16), sy = int(v >> 16);
                    const auto wx = uint32_t(((u & 0xffff) + 128) >> 8);
                    const auto wy = uint32_t(((v & 0xffff) + 128) >> 8);
                    uint32_t c;
                    if (unsigned(sx) < innerW && unsigned(sy) < innerH) {
                        const auto* r0 = reinterpret_cast<const uint32_t*>(src.bits + sy * src.stride) + sx;
                        const auto* r1 = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uchar*>(r0) + src.stride);
                        c = bilinear(r0, r1, wx, wy);
                    } else {
                        c = lerp(lerp(src.at(sx, sy), src.at(sx + 1, sy), wx),
                                 lerp(src.at(sx, sy + 1), src.at(sx + 1, sy + 1), wx), wy);
                    }
                    const uint32_t alpha = c >> 24;
                    if (replace) {
                        out[x] = c;
                        continue;
                    }
                    if (alpha == 0) continue;
                    out[x] = alpha == 255 ? c : c + byteMul(out[x], 255 - alpha);
                }
                u0 = u1;
                v0 = v1;
            }
        }
    };

    BandWorkers::forRows(area.top(), area.bottom() + 1, qsizetype(area.width()) * area.height(), rows);
}

}  // namespace quorvane
