/*
 * Draws a frame's wallpaper as either a cropped photo or a flat colour, optionally blurred. A
 * caller asks for the photo's asset key, decodes the bytes to roughly the canvas size, and hands
 * the image to the painter, which keeps it with the other inputs. Painting without blur goes
 * straight to the target; with blur, the same sharp drawing goes into an off-screen layer first,
 * which is then blurred and drawn back. No painting call changes the stored inputs.
 */
#include "quorvane_engine/rendering/wallpaper_painter.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>
#include <stdexcept>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"

namespace quorvane {

WallpaperPainter::WallpaperPainter(Inputs inputs) : in_(std::move(inputs)) {}

WallpaperPainter WallpaperPainter::forFrame(const WindowFrame& frame, QImage photo) {
    return WallpaperPainter(Inputs{.category = frame.wallpaperCategory(),
                                   .index = frame.wallpaperIndex(),
                                   .solidColor = frame.solidColor(),
                                   .backgroundBlur = frame.backgroundBlur(),
                                   .photo = std::move(photo)});
}

std::optional<std::string> WallpaperPainter::photoAssetFor(const WindowFrame& frame) {
    if (!frame.wallpaperCategory()) {
        return std::nullopt;
    }
    return photoWallpaperAsset(*frame.wallpaperCategory(), frame.wallpaperIndex());
}

QRectF WallpaperPainter::coverSourceRect(QSizeF image, QSizeF target) {
    // An empty size would divide by zero below, so the whole image is returned uncropped.
    if (image.isEmpty() || target.isEmpty()) {
        return {QPointF(0, 0), image};
    }
    // The larger ratio makes both sides cover. A 4000x3000 image on a 1920x1080 target gives
    // max(0.48, 0.36) = 0.48, so the part is 4000x2250, starting at (0, 375).
    const double scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF part(target.width() / scale, target.height() / scale);
    return {QPointF((image.width() - part.width()) / 2, (image.height() - part.height()) / 2), part};
}

QImage WallpaperPainter::decodePhotoToCover(const QByteArray& bytes, QSize coverSize) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    // If the reader cannot tell the size before decoding, the photo is decoded at full size.
    if (full.isValid() && !full.isEmpty() && !coverSize.isEmpty()) {
        const double scale = std::max(double(coverSize.width()) / full.width(), double(coverSize.height()) / full.height());
        if (scale < 1.0) {
            // Must be set before read(). Rounding up keeps the result from falling short of the
            // cover size: 4000x3000 for 1000x500 scales by 0.25 to 1000x750.
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(full.width() * scale))),
                                       std::max(1, int(std::ceil(full.height() * scale)))));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw std::runtime_error("WallpaperPainter: cannot decode the photo: " + reader.errorString().toStdString());
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Without a photo the category is dereferenced, so it must be set; paint() checks this first.
void WallpaperPainter::paintSharp(QPainter& p, QSizeF size) const {
    const QRectF canvas(QPointF(0, 0), size);
    if (!in_.photo.isNull()) {
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(canvas, in_.photo, coverSourceRect(in_.photo.size(), size));
        p.restore();
        return;
    }
    const WallpaperDecoration decoration = wallpaperDecoration(*in_.category, in_.index, in_.solidColor);
    // A photo category whose photo was not given still gets its representative colour.
    const std::uint32_t color = decoration.color.value_or(wallpaperRepresentativeColor(*in_.category, in_.index));
    p.fillRect(canvas, QColor::fromRgba(color));
}

void WallpaperPainter::paint(QPainter& p, QSizeF size) const {
    if (!in_.category || size.isEmpty()) {
        return;
    }
    if (in_.backgroundBlur <= 0.0) {
        paintSharp(p, size);
        return;
    }
    // Blur at the device's resolution, with the edges repeated so the rim does not darken.
    const QTransform world = p.worldTransform();
    // The lengths of the transformed unit vectors give the scale even under rotation: doubled and
    // turned by 90 degrees, m11 is 0 and m12 is 2, so sx is still 2.
    const double sx = std::hypot(world.m11(), world.m12());
    const double sy = std::hypot(world.m21(), world.m22());
    const QSize pixels(std::max(1, int(std::lround(size.width() * sx))), std::max(1, int(std::lround(size.height() * sy))));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, which would show through translucent colours.
    layer.fill(0);
    {
        QPainter lp(&layer);
        // Uses the rounded pixel size rather than sx and sy, so the drawing fills the layer
        // exactly.
        lp.scale(double(pixels.width()) / size.width(), double(pixels.height()) / size.height());
        paintSharp(lp, size);
    }
    // The sigma is in canvas pixels, so it is scaled to layer pixels by the mean of both axes: 10
    // at double scale becomes 20.
    const QImage blurred = gaussianBlur(layer, in_.backgroundBlur * (sx + sy) / 2, BlurEdgeMode::clamp);
    p.drawImage(QRectF(QPointF(0, 0), size), blurred);
}

bool WallpaperPainter::shouldRepaint(const WallpaperPainter& old) const {
    // The cache key compares image identity, not pixels: copies sharing data match, while the same
    // photo decoded again triggers a repaint.
    return in_.category != old.in_.category || in_.index != old.in_.index || in_.solidColor != old.in_.solidColor ||
           in_.backgroundBlur != old.in_.backgroundBlur || in_.photo.cacheKey() != old.in_.photo.cacheKey();
}

}  // namespace quorvane
