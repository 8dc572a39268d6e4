#include "quorvane_engine/rendering/frame_painter.h"

#include <QColor>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "quorvane_engine/rendering/lru_image_cache.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"

namespace quorvane {

namespace {

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

bool visible(const std::optional<uint32_t>& color) { return color && qAlpha(*color) > 0; }

}  // namespace

namespace card_shadow {

// A blurred shadow depends only on the shape's size, its sub-pixel position, the blur and the
// colour, which stay the same from frame to frame.
struct Key {
    double width, height, radius, sigma, fracX, fracY;
    uint32_t color;
    bool operator==(const Key&) const = default;
};

// `small` scaled up by a whole factor with bilinear weights, sample centres aligned, cut to
// width x height. Premultiplied pixels interpolate as they are. The rows of `small` are
// widened first (few), then every output row mixes two of them in one straight pass. A
// shadow this smooth needs nothing better, and a general smooth scaling to canvas size costs
// several times more.
QImage scaleUpBilinear(const QImage& small, int factor, int width, int height) {
    const int sw = small.width();
    const int sh = small.height();
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull() || sw < 1 || sh < 1) return out;
    // Where an output pixel's centre falls between two source samples: the first one and
    // the second one's weight in 1/256.
    const auto between = [factor](int i, int last, int& first, int& weight) {
        const double at = (i + 0.5) / factor - 0.5;
        first = at <= 0 ? 0 : std::min(int(at), last);
        weight = at <= 0 || first >= last ? 0 : int(std::lround((at - first) * 256));
        if (weight == 256) {
            ++first;
            weight = 0;
        }
    };
    const auto mix = [](int a, int b, int w) { return uchar((a * (256 - w) + b * w + 128) >> 8); };
    const qsizetype rowBytes = qsizetype(width) * 4;
    std::vector<uchar> wide(size_t(sh) * size_t(rowBytes));
    std::vector<int> columns(size_t(width) * 2);  // per output column: x0, weight
    for (int x = 0; x < width; ++x) between(x, sw - 1, columns[2 * size_t(x)], columns[2 * size_t(x) + 1]);
    for (int y = 0; y < sh; ++y) {
        const uchar* src = small.constScanLine(y);
        uchar* dst = &wide[size_t(y) * size_t(rowBytes)];
        for (int x = 0; x < width; ++x) {
            const int x0 = columns[2 * size_t(x)];
            const int wx = columns[2 * size_t(x) + 1];
            const int x1 = std::min(x0 + 1, sw - 1);
            for (int c = 0; c < 4; ++c) dst[4 * x + c] = mix(src[4 * x0 + c], src[4 * x1 + c], wx);
        }
    }
    for (int y = 0; y < height; ++y) {
        int y0 = 0, wy = 0;
        between(y, sh - 1, y0, wy);
        const uchar* a = &wide[size_t(y0) * size_t(rowBytes)];
        uchar* o = out.scanLine(y);
        if (wy == 0) {
            std::memcpy(o, a, size_t(rowBytes));
            continue;
        }
        const uchar* b = a + rowBytes;
        qsizetype i = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time in 16-bit lanes: a * (256 - w) + b * w + 128 stays below 2^16.
        const __m128i zero = _mm_setzero_si128();
        const __m128i keep = _mm_set1_epi16(short(256 - wy));
        const __m128i take = _mm_set1_epi16(short(wy));
        const __m128i half = _mm_set1_epi16(128);
        for (; i + 16 <= rowBytes; i += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const auto lerp = [&](__m128i x, __m128i y) {
                return _mm_srli_epi16(
                    _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, keep), _mm_mullo_epi16(y, take)), half), 8);
            };
            const __m128i lo = lerp(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
            const __m128i hi = lerp(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(lo, hi));
        }
#endif
        for (; i < rowBytes; ++i) o[i] = mix(a[i], b[i], wy);
    }
    return out;
}

// The shape with a margin of the blur's reach on every side. A wide blur is computed on a
// smaller copy and scaled back up: the result is so smooth that bilinear scaling loses
// nothing visible, and a blur of 80 at full size would cost a second.
QImage make(const Key& key) {
    const int margin = gaussianBlurRadius(key.sigma);
    const int width = int(std::ceil(key.fracX + key.width)) + 2 * margin;
    const int height = int(std::ceil(key.fracY + key.height)) + 2 * margin;
    const int factor = std::max(1, int(key.sigma / 4));
    const int smallW = (width + factor - 1) / factor;
    const int smallH = (height + factor - 1) / factor;
    QImage small(smallW, smallH, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::transparent);
    {
        QPainter p(&small);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(1.0 / factor, 1.0 / factor);
        p.fillPath(roundedRect(QRectF(margin + key.fracX, margin + key.fracY, key.width, key.height), key.radius),
                   QColor::fromRgba(key.color));
    }
    small = gaussianBlur(small, key.sigma / factor);
    if (factor == 1) return small;
    return scaleUpBilinear(small, factor, width, height);
}

// The few latest shadows, for every thread: the preview's worker makes them, the painting
// thread finds them. Made outside the lock; two threads making the same one keep either.
class Cache {
public:
    std::optional<QImage> find(const Key& key) {
        std::lock_guard lock(mutex_);
        if (const QImage* hit = entries_.find(key)) return *hit;
        return std::nullopt;
    }
    QImage get(const Key& key) {
        if (auto hit = find(key)) return *hit;
        QImage made = make(key);
        std::lock_guard lock(mutex_);
        if (const QImage* hit = entries_.find(key)) return *hit;
        return entries_.insert(key, std::move(made));
    }

private:
    static constexpr size_t kCapacity = 4;
    std::mutex mutex_;
    LruImageCache<Key> entries_{kCapacity};
};

Cache& cache() {
    static Cache kept;
    return kept;
}

}  // namespace card_shadow

struct FramePainter::Shadow {
    card_shadow::Key key;
    QPointF topLeft;  // where the image is drawn
};

FramePainter::FramePainter(WindowFrame windowFrame, QSizeF videoSize, OutputAspect outputAspect)
    : windowFrame_(std::move(windowFrame)), videoSize_(videoSize), outputAspect_(outputAspect) {}

QRectF FramePainter::cardRect() const {
    return OutputCanvasResolver::resolve(outputAspect_, windowFrame_.padding(), videoSize_).videoRect();
}

double FramePainter::resolvedInset() const {
    const double inset = windowFrame_.inset();
    if (!(inset > 0)) return 0;
    const EdgeInsets& pad = windowFrame_.padding();
    const double narrowest = std::min({pad.left, pad.top, pad.right, pad.bottom});
    if (!(narrowest > 0)) return 0;
    return std::min(inset, narrowest);
}

std::optional<uint32_t> FramePainter::resolveInsetColor() const {
    const auto& category = windowFrame_.wallpaperCategory();
    if (!category) return std::nullopt;
    const QColor base =
        QColor::fromRgba(wallpaperRepresentativeColor(*category, windowFrame_.wallpaperIndex())).toHsl();
    const double lightness = std::clamp(base.lightnessF() + 0.25, 0.0, 0.92);
    const double saturation = std::clamp(base.hslSaturationF() * 0.7, 0.0, 1.0);
    return QColor::fromHslF(base.hslHueF(), float(saturation), float(lightness), base.alphaF()).rgba();
}

void FramePainter::paint(QPainter& painter, QSizeF) const {
    if (windowFrame_.name() == WindowFrame::noneName) return;
    const QRectF card = cardRect();
    if (card.isEmpty()) return;
    const double radius = windowFrame_.cornerRadius();
    const double inset = resolvedInset();
    const QRectF ring = card.adjusted(-inset, -inset, inset, inset);
    const double ringRadius = radius + inset;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (const std::optional<Shadow> s = shadow()) {
        if (!skipsUnpreparedShadow_) {
            painter.drawImage(s->topLeft, card_shadow::cache().get(s->key));
        } else if (const std::optional<QImage> made = card_shadow::cache().find(s->key)) {
            painter.drawImage(s->topLeft, *made);
        }
    }
    if (inset > 0) {
        if (const auto color = resolveInsetColor())
            painter.fillPath(roundedRect(ring, ringRadius), QColor::fromRgba(*color));
    }
    if (visible(windowFrame_.backgroundColor()))
        painter.fillPath(roundedRect(card, radius), QColor::fromRgba(*windowFrame_.backgroundColor()));
    if (windowFrame_.borderWidth() > 0 && visible(windowFrame_.borderColor())) {
        painter.setPen(QPen(QColor::fromRgba(*windowFrame_.borderColor()), windowFrame_.borderWidth()));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedRect(card, radius));
    }
    painter.restore();
}

std::optional<FramePainter::Shadow> FramePainter::shadow() const {
    const double sigma = windowFrame_.shadowBlur();
    if (windowFrame_.name() == WindowFrame::noneName || !(sigma > 0)) return std::nullopt;
    const QRectF card = cardRect();
    if (card.isEmpty()) return std::nullopt;
    const double inset = resolvedInset();
    const QPointF offset(windowFrame_.shadowOffset().dx, windowFrame_.shadowOffset().dy);
    const QRectF shape = card.adjusted(-inset, -inset, inset, inset).translated(offset);
    const double radius = windowFrame_.cornerRadius() + inset;
    const double left = std::floor(shape.left());
    const double top = std::floor(shape.top());
    const int margin = gaussianBlurRadius(sigma);
    // Sub-pixel positions are rounded to 1/8 pixel so that tiny changes reuse the cache.
    return Shadow{card_shadow::Key{shape.width(), shape.height(), radius, sigma,
                                   std::round((shape.left() - left) * 8) / 8,
                                   std::round((shape.top() - top) * 8) / 8, windowFrame_.shadowColor()},
                  QPointF(left - margin, top - margin)};
}

void FramePainter::prepare() const {
    if (const std::optional<Shadow> s = shadow()) card_shadow::cache().get(s->key);
}

bool FramePainter::prepared() const {
    const std::optional<Shadow> s = shadow();
    return !s || card_shadow::cache().find(s->key).has_value();
}

bool FramePainter::shouldRepaint(const FramePainter& old) const {
    return !(old.windowFrame_ == windowFrame_ && old.videoSize_ == videoSize_ && old.outputAspect_ == outputAspect_);
}

}  // namespace quorvane
