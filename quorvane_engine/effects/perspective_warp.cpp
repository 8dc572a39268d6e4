#include "quorvane_engine/effects/perspective_warp.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvane {

namespace {

constexpr int kParallelPixels = 64 * 1024;
constexpr int kRowsPerTask = 16;

// Blend of two premultiplied pixels, w in 0..256 being b's share; two channels per lane.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t iw = 256 - w;
    const uint32_t rb = (((a & 0x00ff00ffu) * iw + (b & 0x00ff00ffu) * w) >> 8) & 0x00ff00ffu;
    const uint32_t ag = (((a >> 8) & 0x00ff00ffu) * iw + ((b >> 8) & 0x00ff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

// x * a / 255 per channel, rounded.
inline uint32_t byteMul(uint32_t x, uint32_t a) {
    uint32_t t = (x & 0x00ff00ffu) * a;
    t = ((t + ((t >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    uint32_t u = ((x >> 8) & 0x00ff00ffu) * a;
    u = (u + ((u >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return u | t;
}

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

void warpPerspective(QImage& target, const QImage& sourceImage, const QTransform& sourceToTarget) {
    if (target.isNull() || sourceImage.isNull()) return;
    bool invertible = false;
    const QTransform inv = sourceToTarget.inverted(&invertible);
    if (!invertible) return;
    if (target.format() != QImage::Format_ARGB32_Premultiplied)
        target = target.convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
    if (area.isEmpty()) return;

    target.bits();  // detach once, before the workers write rows
    const Source src{source.constBits(), source.bytesPerLine(), source.width(), source.height()};
    const double m11 = inv.m11(), m12 = inv.m12(), m13 = inv.m13();
    const double m21 = inv.m21(), m22 = inv.m22(), m23 = inv.m23();
    const double m31 = inv.m31(), m32 = inv.m32(), m33 = inv.m33();

    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(target.scanLine(y));
            const double py = y + 0.5;
            const double px0 = area.left() + 0.5;
            double hx = m11 * px0 + m21 * py + m31;
            double hy = m12 * px0 + m22 * py + m32;
            double hw = m13 * px0 + m23 * py + m33;
            for (int x = area.left(); x <= area.right(); ++x, hx += m11, hy += m12, hw += m13) {
                if (hw <= 1e-12) continue;
                // Pixel centres sit at +0.5: shift so that integer coordinates hit texels.
                const double u = hx / hw - 0.5;
                const double v = hy / hw - 0.5;
                if (!(u > -1.0 && v > -1.0 && u < src.width && v < src.height)) continue;
                const double fu = std::floor(u), fv = std::floor(v);
                const int sx = int(fu), sy = int(fv);
                const auto wx = uint32_t((u - fu) * 256.0 + 0.5);
                const auto wy = uint32_t((v - fv) * 256.0 + 0.5);
                const uint32_t top = lerp(src.at(sx, sy), src.at(sx + 1, sy), wx);
                const uint32_t bottom = lerp(src.at(sx, sy + 1), src.at(sx + 1, sy + 1), wx);
                const uint32_t c = lerp(top, bottom, wy);
                const uint32_t alpha = c >> 24;
                if (alpha == 0) continue;
                out[x] = alpha == 255 ? c : c + byteMul(out[x], 255 - alpha);
            }
        }
    };

    const int top = area.top(), bottom = area.bottom() + 1;
    if (qsizetype(area.width()) * area.height() < kParallelPixels) {
        rows(top, bottom);
        return;
    }
    std::vector<int> starts;
    for (int y = top; y < bottom; y += kRowsPerTask) starts.push_back(y);
    QtConcurrent::blockingMap(starts, [&](int start) { rows(start, std::min(bottom, start + kRowsPerTask)); });
}

}  // namespace quorvane
