#include "quorvane_engine/rendering/frame_painter.h"

#include <QColor>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "quorvane_engine/rendering/lru_image_cache.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/rendering/render_thread.h"

namespace quorvane {

namespace {

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A blurred shadow depends only on the shape's size, its sub-pixel position, the blur and the
// colour, which stay the same from frame to frame: the few latest are kept.
class ShadowCache {
public:
    struct Key {
        double width, height, radius, sigma, fracX, fracY;
        uint32_t color;
        bool operator==(const Key&) const = default;
    };

    QImage get(const Key& key) {
        if (const QImage* hit = entries_.find(key)) return *hit;
        return entries_.insert(key, make(key));
    }

private:
    static constexpr size_t kCapacity = 4;

    // The shape with a margin of the blur's reach on every side. A wide blur is computed on a
    // smaller copy and scaled back up: the result is so smooth that bilinear scaling loses
    // nothing visible, and a blur of 80 at full size would cost a second.
    static QImage make(const Key& key) {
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
            p.fillPath(roundedRect(QRectF(margin + key.fracX, margin + key.fracY, key.width, key.height),
                                   key.radius),
                       QColor::fromRgba(key.color));
        }
        small = gaussianBlur(small, key.sigma / factor);
        if (factor == 1) return small;
        return small.scaled(smallW * factor, smallH * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .copy(0, 0, width, height);
    }

    LruImageCache<Key> entries_{kCapacity};
};

ShadowCache& shadowCache() {
    assertRenderThread();
    static ShadowCache cache;
    return cache;
}

bool visible(const std::optional<uint32_t>& color) { return color && qAlpha(*color) > 0; }

}  // namespace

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
    if (windowFrame_.shadowBlur() > 0) {
        const QPointF offset(windowFrame_.shadowOffset().dx, windowFrame_.shadowOffset().dy);
        if (inset > 0)
            paintShadow(painter, ring.translated(offset), ringRadius);
        else
            paintShadow(painter, card.translated(offset), radius);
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

void FramePainter::paintShadow(QPainter& painter, const QRectF& shape, double radius) const {
    const double sigma = windowFrame_.shadowBlur();
    const double left = std::floor(shape.left());
    const double top = std::floor(shape.top());
    // Sub-pixel positions are rounded to 1/8 pixel so that tiny changes reuse the cache.
    const ShadowCache::Key key{shape.width(),
                               shape.height(),
                               radius,
                               sigma,
                               std::round((shape.left() - left) * 8) / 8,
                               std::round((shape.top() - top) * 8) / 8,
                               windowFrame_.shadowColor()};
    const int margin = gaussianBlurRadius(sigma);
    painter.drawImage(QPointF(left - margin, top - margin), shadowCache().get(key));
}

bool FramePainter::shouldRepaint(const FramePainter& old) const {
    return !(old.windowFrame_ == windowFrame_ && old.videoSize_ == videoSize_ && old.outputAspect_ == outputAspect_);
}

}  // namespace quorvane
