/*
 * Draws how a mouse press looks: a glyph that springs smaller and back, the shadow under it and a
 * ring that spreads. paintCursorGlyphWithPulse turns the press and release ages into one scale for
 * both shadow and glyph, and paints the shadow first so that the glyph covers it. The ring depends
 * on the press age alone and is painted by a separate call. No animation state is stored, so
 * moments can be drawn in any order; only blurred shadows are kept, in a shared cache.
 */
#include "quorvane_engine/rendering/click_effect_painter.h"

#include <QPen>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/rendering/cursor_glyph_painter.h"
#include "quorvane_engine/rendering/damped_spring.h"
#include "quorvane_engine/rendering/lru_image_cache.h"

namespace quorvane {

namespace {

constexpr double kPressedScale = 0.86;
constexpr std::int64_t kRippleMicros = 350'000;

// Opacity and drop are not part of the key because both follow from size and intensity. Comparison
// is exact, so each size a pulse passes through counts as a separate look.
struct ShadowKey {
    CursorState state;
    CursorStyle style;
    double size;
    double intensity;
    double rasterScale;
    bool operator==(const ShadowKey&) const = default;
};

// The shadow of one look: a square of side 3 × size whose centre lies `drop` below the glyph's
// hot spot, holding the glyph tinted black and blurred.
QImage renderShadow(const ShadowKey& key, double opacity, double drop) {
    const double side = 3.0 * key.size;
    const int pixels = std::max(1, int(std::ceil(side * key.rasterScale)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The rounded pixel count is used so that the square fills the image exactly: a side of 60 at
    // raster scale 1.01 gives 61 pixels and a scale of 61 / 60.
    p.scale(pixels / side, pixels / side);
    paintCursorGlyph(p, QPointF(side / 2.0, side / 2.0 - drop), key.style, key.size, key.state);
    // Every drawn pixel becomes black at the shadow's opacity, keeping its coverage.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(0, 0, side, side), QColor::fromRgbF(0, 0, 0, opacity));
    p.end();
    // The blur is sized in canvas units and then converted to image pixels, so it looks equally
    // wide at any raster scale.
    const double sigma = (0.1 * key.size * key.intensity + 1.0) * (pixels / side);
    // Black keeps its colour channels at zero, so only the alpha channel needs the blur: a
    // quarter of the work for the same pixels.
    return gaussianBlur(image.convertToFormat(QImage::Format_Alpha8), sigma)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Shared with the preview's worker, which makes a shadow before the first frame needs it.
SharedLruImageCache<ShadowKey>& shadowCache() {
    static SharedLruImageCache<ShadowKey> cache(8);
    return cache;
}

}  // namespace

double pressPulseMultiplier(std::optional<std::int64_t> pressAge, std::optional<std::int64_t> releaseAge,
                            const ClickSpring& spring) {
    if (!pressAge || *pressAge < 0) return 1.0;
    const SpringDescription description = spring.toDescription();
    const std::int64_t a = *pressAge;
    // These are ages, so a press age at least as large as the release age means the release
    // followed the press. A smaller one means a new press, and the old release is ignored.
    if (releaseAge && a >= *releaseAge) {
        const std::int64_t b = *releaseAge;
        const DampedSpring down(description, 1.0, kPressedScale, 0.0);
        const double held = double(a - b) / 1e6;
        // Pressed 300 ms ago and released 100 ms ago means held for 200 ms. The second spring
        // starts from the first one's position and velocity at that moment, so the scale does not
        // jump.
        const DampedSpring up(description, down.position(held), 1.0, down.velocity(held));
        return up.position(double(b) / 1e6);
    }
    return DampedSpring(description, 1.0, kPressedScale, 0.0).position(double(a) / 1e6);
}

void paintCursorGlyphWithPulse(QPainter& canvas, std::optional<std::int64_t> pressAge, QPointF hotSpot,
                               CursorState state, CursorStyle style, double size) {
    // The default options carry no release and no shadow, so after a press the glyph heads for the
    // pressed scale and stays there.
    paintCursorGlyphWithPulse(canvas, pressAge, hotSpot, state, style, size, PulseOptions{});
}

void paintCursorGlyphWithPulse(QPainter& canvas, std::optional<std::int64_t> pressAge, QPointF hotSpot,
                               CursorState state, CursorStyle style, double size, const PulseOptions& options) {
    const double k = pressPulseMultiplier(pressAge, options.releaseAge, options.clickSpring);
    if (options.shadowIntensity > 0) {
        paintCursorShadow(canvas, hotSpot, state, style, size * k, options.shadowIntensity);
    }
    paintCursorGlyph(canvas, hotSpot, style, size * k, state);
}

void paintCursorShadow(QPainter& canvas, QPointF hotSpot, CursorState state, CursorStyle style, double size,
                       double intensity) {
    if (!(size > 0) || !std::isfinite(size) || !std::isfinite(intensity)) return;
    // Intensity 1 gives 0.55. From about 1.27 the opacity stays at 0.7, while the drop and the
    // blur keep growing.
    const double opacity = std::clamp(0.55 * intensity, 0.0, 0.7);
    if (opacity <= 0) return;
    const double drop = 0.08 * size * intensity;
    const ShadowKey key{state, style, size, intensity, painterRasterScale(canvas)};
    const QImage image = shadowCache().get(key, [&] { return renderShadow(key, opacity, drop); });
    // The square lies centred on the hot spot moved down by the drop, twice: once by the
    // canvas translation and once by the layer's own placement there.
    const double side = 3.0 * size;
    const QPointF centre = hotSpot + QPointF(0, 2.0 * drop);
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.drawImage(QRectF(centre.x() - side / 2.0, centre.y() - side / 2.0, side, side), image);
    canvas.restore();
}

double painterRasterScale(const QPainter& canvas) {
    const QTransform t = canvas.deviceTransform();
    // The root of the determinant's magnitude is the average scale: 2 for a uniform doubling, and
    // unchanged by rotation or mirroring.
    const double scale = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
    return std::isfinite(scale) && scale > 0 ? std::clamp(scale, 0.25, 8.0) : 1.0;
}

std::optional<RippleState> rippleAt(std::int64_t pressAge, double size) {
    if (pressAge < 0 || pressAge >= kRippleMicros) return std::nullopt;
    const double p = double(pressAge) / double(kRippleMicros);
    const double u = 1.0 - p;
    // Half way, p and u are 0.5: the radius is 2.25 times the size, the opacity 0.3 and the stroke
    // 1.95. The radius grows fastest at first, while the opacity falls evenly.
    return RippleState{size * (0.5 + 2.0 * (1.0 - u * u * u)), 0.6 * u, 3.0 * (1.0 - 0.7 * p)};
}

void paintCursorRipple(QPainter& canvas, CursorClickEffect effect, std::optional<std::int64_t> pressAge,
                       QPointF centre, double size) {
    if (effect != CursorClickEffect::ripple || !pressAge) return;
    const std::optional<RippleState> ring = rippleAt(*pressAge, size);
    if (!ring) return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(QColor::fromRgbF(1, 1, 1, ring->opacity), ring->strokeWidth));
    canvas.drawEllipse(centre, ring->radius, ring->radius);
    canvas.restore();
}

std::optional<CursorClickEvent> mostRecentClickEvent(const CursorRecording& recording, std::int64_t t) {
    return recording.eventIndex()->lastClickAtOrBefore(t);
}

std::optional<std::int64_t> microsSinceRelease(const CursorRecording& recording, std::int64_t t) {
    const std::optional<std::int64_t> release = recording.eventIndex()->lastReleaseAtOrBefore(t);
    if (release && t - *release >= 0) return t - *release;
    return std::nullopt;
}

}  // namespace quorvane
