/*
 * Paints a camera picture with its shadow and border, holding no state between calls. The public
 * entry clamps its inputs, then either draws straight to the canvas or, while fading or blurring,
 * into one offscreen layer that is composited at the end. Both routes run the same content step,
 * which stacks shadow, picture and border in that order. Offscreen layers are sized in device
 * pixels but drawn in logical units, so blur sigmas are multiplied by the device scale.
 */
#include "quorvane_engine/rendering/camera_overlay_frame_painter.h"

#include <algorithm>
#include <cmath>

#include <QPainterPath>

#include "quorvane_engine/effects/gaussian_blur.h"

namespace quorvane {

namespace {

QRectF toQRect(const Rect& r) { return QRectF(r.left, r.top, r.width(), r.height()); }

// The inset shrinks the box and the corner radius alike, so an inset outline stays parallel to the
// outer one. A 200 x 100 rectangle at roundness 0.5 has radius 25, or 23 with an inset of 2. A
// circle in a non-square box becomes an ellipse.
QPainterPath shapePath(const QRectF& r, const CameraSettings& settings, double inset = 0.0) {
    QPainterPath path;
    const QRectF box = r.adjusted(inset, inset, -inset, -inset);
    if (settings.shape() == CameraShape::circle) {
        path.addEllipse(box);
    } else {
        const double radius =
            std::max(0.0, std::clamp(settings.roundness(), 0.0, 1.0) * std::min(r.width(), r.height()) / 2.0 - inset);
        path.addRoundedRect(box, radius, radius);
    }
    return path;
}

// fromRgba keeps the alpha byte, which QColor's plain QRgb constructor drops.
QColor argb(std::uint32_t c) { return QColor::fromRgba(c); }

// The scale from the painter's logical units to its device pixels, so offscreen layers
// keep full resolution under a scaled painter.
double deviceScale(const QPainter& p) {
    const QTransform t = p.combinedTransform();
    // The determinant is an area factor, so its root is the mean scale: 2 by 8 gives 4. Mirroring
    // makes it negative, hence abs.
    const double s = std::sqrt(std::abs(t.determinant()));
    return s > 0.0 && std::isfinite(s) ? s : 1.0;
}

// A cleared image covering `size` logical units at `k` device pixels per unit.
QImage transparentLayer(QSizeF size, double k) {
    // At least one pixel each way, since a painter cannot open on a null image.
    QImage layer(std::max(1, static_cast<int>(std::ceil(size.width() * k))),
                 std::max(1, static_cast<int>(std::ceil(size.height() * k))), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    return layer;
}

void paintShadow(QPainter& p, const QRectF& r, const CameraSettings& settings) {
    const double k = deviceScale(p);
    // The blur radius is found in device pixels and divided back to logical units, so the spread
    // is not cut off at the layer's edge.
    const double margin = gaussianBlurRadius(CameraFramePainter::shadowSigma * k) / k + 2.0;
    const QRectF area = r.translated(0, CameraFramePainter::shadowOffsetY).adjusted(-margin, -margin, margin, margin);
    QImage layer = transparentLayer(area.size(), k);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.scale(k, k);
        lp.translate(-area.topLeft());
        lp.fillPath(shapePath(r.translated(0, CameraFramePainter::shadowOffsetY), settings),
                    argb(CameraFramePainter::shadowColor));
    }
    layer = gaussianBlur(layer, CameraFramePainter::shadowSigma * k);
    p.drawImage(area, layer);
}

// The picture cut to the shape with anti-aliased edges: drawn into its own layer and
// masked, since a painter clip path has hard edges.
void paintFace(QPainter& p, const QImage& image, const QRectF& r, const Rect& dest, const CameraSettings& settings) {
    if (image.isNull() || r.width() <= 0.0 || r.height() <= 0.0) return;
    const double k = deviceScale(p);
    QImage face = transparentLayer(r.size(), k);
    {
        QPainter fp(&face);
        fp.setRenderHint(QPainter::Antialiasing);
        fp.setRenderHint(QPainter::SmoothPixmapTransform);
        fp.scale(k, k);
        const QRectF local(0, 0, r.width(), r.height());
        if (settings.mirror()) {
            // Flips about the vertical centre line: at width 100, x = 10 lands on 90.
            fp.translate(local.center());
            fp.scale(-1, 1);
            fp.translate(-local.center());
        }
        fp.drawImage(local, image, CameraFramePainter::coverSrcRect(image.size(), dest));
        // DestinationIn over the whole face: pixels outside the shape must be cleared too.
        QImage mask = transparentLayer(r.size(), k);
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.scale(k, k);
        mp.fillPath(shapePath(local, settings), Qt::black);
        mp.end();
        // The mask is already in device pixels; with the scale still set it would be enlarged a
        // second time.
        fp.resetTransform();
        fp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        fp.drawImage(0, 0, mask);
    }
    p.drawImage(r, face);
}

void paintContent(QPainter& p, const QImage& image, const Rect& dest, const CameraSettings& settings, double slide) {
    p.save();
    p.translate(0, slide);
    const QRectF r = toQRect(dest);
    if (settings.shadow()) paintShadow(p, r, settings);
    paintFace(p, image, r, dest, settings);
    if (settings.borderWidth() > 0.0) {
        QPen pen(argb(settings.borderColor()), settings.borderWidth());
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The pen straddles its path, so insetting by half the width keeps the stroke inside the
        // rectangle.
        p.drawPath(shapePath(r, settings, settings.borderWidth() / 2.0));
    }
    p.restore();
}

}  // namespace

QRectF CameraFramePainter::coverSrcRect(QSizeF imageSize, const Rect& dest) {
    const double iw = imageSize.width();
    const double ih = imageSize.height();
    // Empty sizes return the whole image and avoid dividing by zero below.
    if (iw <= 0.0 || ih <= 0.0 || dest.width() <= 0.0 || dest.height() <= 0.0) return QRectF(0, 0, iw, ih);
    const double destAspect = dest.width() / dest.height();
    if (destAspect > iw / ih) {
        const double h = iw / destAspect;
        return QRectF(0, (ih - h) / 2.0, iw, h);
    }
    // The target is narrower, so full height is kept and the sides are cropped: 1920 x 1080 into a
    // square gives w = 1080 starting at x = 420.
    const double w = destAspect * ih;
    return QRectF((iw - w) / 2.0, 0, w, ih);
}

void CameraFramePainter::paint(QPainter& canvas, const QImage& image, const Rect& rect, const CameraSettings& settings,
                               double opacity, double appear) {
    const double a = std::clamp(appear, 0.0, 1.0);
    // Opacity 0.8 at appear 0.5 gives alpha 0.4, blur 6 and slide 10.
    const double alpha = std::clamp(opacity * a, 0.0, 1.0);
    if (!(alpha > 0.0)) return;
    const double blur = 12.0 * (1.0 - a);
    const double slide = 20.0 * (1.0 - a);

    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    if (alpha >= 1.0 && blur <= 0.01) {
        paintContent(canvas, image, rect, settings, slide);
        canvas.restore();
        return;
    }

    // The whole overlay goes through one layer so that opacity and blur apply to shadow,
    // picture and border together.
    const double grow = 3.0 * blur + 60.0;
    // Follows the slide and leaves room for the shadow and about three sigmas of blur.
    const QRectF bounds = toQRect(rect).translated(0, slide).adjusted(-grow, -grow, grow, grow);
    const double k = deviceScale(canvas);
    QImage layer = transparentLayer(bounds.size(), k);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setRenderHint(QPainter::SmoothPixmapTransform);
        lp.scale(k, k);
        lp.translate(-bounds.topLeft());
        // The layer's painter carries scale k, so the nested shadow and face layers get full
        // resolution too.
        paintContent(lp, image, rect, settings, slide);
    }
    if (blur > 0.01) layer = gaussianBlur(layer, blur * k);
    // Multiplies, so an opacity the caller has already set still counts.
    canvas.setOpacity(canvas.opacity() * alpha);
    canvas.drawImage(bounds, layer);
    canvas.restore();
}

}  // namespace quorvane
