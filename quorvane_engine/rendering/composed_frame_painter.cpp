#include "quorvane_engine/rendering/composed_frame_painter.h"

#include <QPaintEngine>
#include <QPolygonF>
#include <QPainterPath>
#include <QRegion>

#include <cmath>
#include <cstdint>
#include <utility>

#include "quorvane_engine/effects/band_workers.h"
#include "quorvane_engine/effects/perspective_warp.h"
#include "quorvane_engine/rendering/accumulation_scene_painter.h"
#include "quorvane_engine/rendering/camera_overlay_frame_painter.h"
#include "quorvane_engine/rendering/caption_renderer.h"
#include "quorvane_engine/rendering/device_frame_matcher.h"
#include "quorvane_engine/rendering/opaque_image_scaling.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/rendering/scene_motion_blur_painter.h"
#include "quorvane_engine/rendering/tilted_layer_warp.h"
#include "quorvane_engine/rendering/zoom_transformer.h"

namespace quorvane {

namespace {

double evenSide(double v) {
    auto n = roundHalfAwayFromZero(v);
    if (n % 2 != 0) {
        ++n;
    }
    return double(n);
}

// Scale of the painter's device pixels per canvas unit, per axis.
QPointF deviceScale(const QPainter& p) {
    const QTransform w = p.worldTransform();
    return {std::hypot(w.m11(), w.m12()), std::hypot(w.m21(), w.m22())};
}

QSize rasterSize(QSizeF size, QPointF scale) {
    return {std::max(1, int(std::lround(size.width() * scale.x()))),
            std::max(1, int(std::lround(size.height() * scale.y())))};
}

// The owner's buffer in `slot` when there are buffers, else `local`; (re)made at `size` when it
// differs, and counted when it is the owner's.
QImage& scratch(ComposedFramePainter::SceneBuffers* buffers, QImage ComposedFramePainter::SceneBuffers::*slot,
                QImage& local, QSize size) {
    QImage& image = buffers != nullptr ? buffers->*slot : local;
    if (image.size() != size || image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (buffers != nullptr) ++buffers->imagesMade;
    }
    return image;
}

// The pixels, in the space `world` maps to, that the opaque video covers whole: what lies
// beneath them is never seen. Empty when the video may be see-through or the map turns it.
QRect coveredByVideo(const ComposedFramePainter::Layers& l, const QTransform& world) {
    if (l.video.isNull() || l.video.hasAlphaChannel() || l.videoRect.isEmpty() ||
        world.type() > QTransform::TxScale)
        return {};
    // A rounded rectangle holds the rectangle 0.3 of its radius in from each side.
    const double inset = std::max(0.0, l.videoCornerRadius) * 0.3;
    const QRectF inner = world.mapRect(l.videoRect.adjusted(inset, inset, -inset, -inset));
    // A pixel in from every side: the antialiased edge and the bilinear fringe stay painted.
    const int left = int(std::ceil(inner.left())) + 1, top = int(std::ceil(inner.top())) + 1;
    const int right = int(std::floor(inner.right())) - 1, bottom = int(std::floor(inner.bottom())) - 1;
    if (right <= left || bottom <= top) return {};
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// coveredByVideo() for a map with perspective (a tilted zoom): the opaque inside of the video
// mapped to a convex quad, and the rectangle between its edges. The warp samples a layer
// rastered at `scale` device pixels per unit, a texel each way: the inset covers that reach.
QRect coveredByTiltedVideo(const ComposedFramePainter::Layers& l, const QTransform& world, QPointF scale) {
    if (l.video.isNull() || l.video.hasAlphaChannel() || l.videoRect.isEmpty() || world.isAffine()) return {};
    const double texel = 1.0 / std::max(1e-3, std::min(scale.x(), scale.y()));
    const double inset = std::max(0.0, l.videoCornerRadius) * 0.3 + 2.0 * texel;
    const QRectF inner = l.videoRect.adjusted(inset, inset, -inset, -inset);
    if (inner.isEmpty()) return {};
    QPointF corner[4];  // top left, top right, bottom right, bottom left
    const QPointF from[4] = {inner.topLeft(), inner.topRight(), inner.bottomRight(), inner.bottomLeft()};
    for (int i = 0; i < 4; ++i) {
        const double w = world.m13() * from[i].x() + world.m23() * from[i].y() + world.m33();
        if (!(w > 1e-9)) return {};
        corner[i] = world.map(from[i]);
    }
    // Each side must still face its own way (no turn past a quarter, no fold).
    if (!(corner[0].x() < corner[1].x() && corner[3].x() < corner[2].x() && corner[0].y() < corner[3].y() &&
          corner[1].y() < corner[2].y()))
        return {};
    // Within the y range of both side edges and right of both left corners (left of both right
    // ones) lies inside the left (right) edge; likewise across: the rectangle lies in the quad.
    const double left = std::max(corner[0].x(), corner[3].x()), right = std::min(corner[1].x(), corner[2].x());
    const double top = std::max(corner[0].y(), corner[1].y()), bottom = std::min(corner[3].y(), corner[2].y());
    const int l0 = int(std::ceil(left)) + 1, t0 = int(std::ceil(top)) + 1;
    const int r0 = int(std::floor(right)) - 1, b0 = int(std::floor(bottom)) - 1;
    if (r0 <= l0 || b0 <= t0 || std::abs(l0) > (1 << 24) || std::abs(b0) > (1 << 24)) return {};
    return QRect(QPoint(l0, t0), QPoint(r0 - 1, b0 - 1));
}

// A rectangle of `image` every pixel of which is opaque: around the centre, each row's opaque
// run found once, then the band of rows grown up or down, whichever keeps more area. Empty
// when the centre is not opaque.
QRect opaqueInterior(const QImage& image) {
    const int w = image.width(), h = image.height();
    if (w < 3 || h < 3 || image.format() != QImage::Format_ARGB32_Premultiplied) return {};
    const int cx = w / 2, cy = h / 2;
    const auto runOf = [&](int y) -> std::pair<int, int> {
        const auto* q = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (qAlpha(q[cx]) != 255) return {1, 0};
        int l = cx, r = cx;
        while (l > 0 && qAlpha(q[l - 1]) == 255) --l;
        while (r < w - 1 && qAlpha(q[r + 1]) == 255) ++r;
        return {l, r};
    };
    // Plain variables, not a structured binding: the lambda below captures them.
    const std::pair<int, int> centre = runOf(cy);
    int left = centre.first, right = centre.second;
    if (right < left) return {};
    int top = cy, bottom = cy;
    QRect best(QPoint(left, top), QPoint(right, bottom));
    std::pair<int, int> up = top > 0 ? runOf(top - 1) : std::pair{1, 0};
    std::pair<int, int> down = bottom < h - 1 ? runOf(bottom + 1) : std::pair{1, 0};
    const auto areaWith = [&](std::pair<int, int> run) -> std::int64_t {
        const int l = std::max(left, run.first), r = std::min(right, run.second);
        return r < l ? -1 : std::int64_t(r - l + 1) * (bottom - top + 2);
    };
    while (true) {
        const std::int64_t upArea = up.second >= up.first ? areaWith(up) : -1;
        const std::int64_t downArea = down.second >= down.first ? areaWith(down) : -1;
        if (upArea < 0 && downArea < 0) break;
        if (upArea >= downArea) {
            --top;
            left = std::max(left, up.first), right = std::min(right, up.second);
            up = top > 0 ? runOf(top - 1) : std::pair{1, 0};
        } else {
            ++bottom;
            left = std::max(left, down.first), right = std::min(right, down.second);
            down = bottom < h - 1 ? runOf(bottom + 1) : std::pair{1, 0};
        }
        if (std::int64_t(right - left + 1) * (bottom - top + 1) > std::int64_t(best.width()) * best.height())
            best = QRect(QPoint(left, top), QPoint(right, bottom));
    }
    return best;
}

// The pixels, in the space `world` maps to, that `image` drawn smoothly over `target` covers
// opaquely for sure.
QRect coveredByImage(const QImage& image, const QRectF& target, const QTransform& world) {
    if (image.isNull() || world.type() > QTransform::TxScale) return {};
    const QRect inner = opaqueInterior(image);
    // A texel in from every side: the smooth scaling blends each pixel with its neighbours.
    if (inner.width() < 3 || inner.height() < 3) return {};
    const QRectF texels(inner.adjusted(1, 1, -1, -1));
    const double sx = target.width() / image.width(), sy = target.height() / image.height();
    const QRectF area = world.mapRect(QRectF(target.x() + texels.x() * sx, target.y() + texels.y() * sy,
                                             texels.width() * sx, texels.height() * sy));
    const int left = int(std::ceil(area.left())) + 1, top = int(std::ceil(area.top())) + 1;
    const int right = int(std::floor(area.right())) - 1, bottom = int(std::floor(area.bottom())) - 1;
    if (right <= left || bottom <= top) return {};
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// draw() with the painter kept off `hidden` (in the space its world transform maps to).
template <typename Draw>
void outside(QPainter& p, const QRect& hidden, const Draw& draw) {
    if (hidden.isEmpty()) {
        draw();
        return;
    }
    p.save();
    const QTransform world = p.worldTransform();
    p.resetTransform();
    constexpr int kFar = 1 << 20;
    QRegion keep(hidden.adjusted(-kFar, -kFar, kFar, kFar));
    keep -= QRegion(hidden);
    p.setClipRegion(keep, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    p.setWorldTransform(world);
    draw();
    p.restore();
}

// Paints with paint() onto `image` in horizontal bands of `area` (the image's pixels) on the band
// workers: each band through a painter of its own on an image sharing the pixels, kept to its
// band by the engine's system clip, under `world` with `hints` and, when given, the clip
// rectangle `clip` (in the image's pixels). Rasterising and sampling never depend on where a
// clip ends, so the picture is the one a single painter makes, bit for bit. paint() must be
// safe to run on several threads at once.
void paintInBands(QImage& image, const QRect& area, const QTransform& world, QPainter::RenderHints hints,
                  const std::optional<QRect>& clip, const std::function<void(QPainter&)>& paint) {
    const QRect whole = area & image.rect();
    if (whole.isEmpty()) return;
    // Detached once here: the bands then share the pixels.
    uchar* const bits = image.bits();
    // Twice as many bands as threads: bands differ in cost, and a thread that ends early takes another.
    const int bands = std::min(whole.height(), 2 * BandWorkers::shared().available());
    BandWorkers::forRows(
        0, bands, std::int64_t(whole.width()) * whole.height(),
        [&](int first, int end) {
            for (int b = first; b < end; ++b) {
                const int top = whole.top() + whole.height() * b / bands;
                const int bottom = whole.top() + whole.height() * (b + 1) / bands;
                QImage view(bits, image.width(), image.height(), image.bytesPerLine(), image.format());
                view.paintEngine()->setSystemClip(QRegion(whole.left(), top, whole.width(), bottom - top));
                QPainter q(&view);
                q.setRenderHints(hints);
                if (clip) q.setClipRect(*clip);
                q.setWorldTransform(world);
                paint(q);
            }
        },
        1);
}

// The image under `p` when paint() may run there in bands instead (see paintInBands): a plain
// painter on a large image of its own, source over at full opacity, without a clip; else null.
QImage* bandTarget(QPainter& p) {
    QPaintDevice* device = p.device();
    QPaintEngine* engine = p.paintEngine();
    if (device == nullptr || engine == nullptr || device->devType() != QInternal::Image ||
        engine->paintDevice() != device || !engine->systemClip().isEmpty() || p.hasClipping() ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver || p.opacity() != 1.0)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    // A shared image would be copied by the bands' bits(), away from the painter's.
    if ((image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32) ||
        !image->isDetached() || image->devicePixelRatio() != 1.0 || std::int64_t(image->width()) * image->height() < BandWorkers::kParallelPixels ||
        BandWorkers::shared().available() < 2)
        return nullptr;
    return image;
}

// paint() onto the painter's image in bands where bandTarget() allows, else onto the painter
// itself; either way the painter's state is as before.
void paintMaybeInBands(QPainter& p, const std::function<void(QPainter&)>& paint) {
    if (QImage* image = bandTarget(p)) {
        paintInBands(*image, image->rect(), p.worldTransform(), p.renderHints(), std::nullopt, paint);
        return;
    }
    p.save();
    paint(p);
    p.restore();
}

}  // namespace

QSizeF evenSize(QSizeF size) { return {evenSide(size.width()), evenSide(size.height())}; }

ComposedCanvas resolveComposedCanvas(const WindowFrame& frame, OutputAspect aspect, QSizeF sourceSize,
                                     const DeviceFrameCatalog* catalog) {
    if (catalog != nullptr && frame.deviceFrameId()) {
        if (const DeviceFrameOrientationAsset* asset = deviceFrameAssetFor(*catalog, frame, sourceSize)) {
            const DeviceFrameLayout layout =
                resolveDeviceFrameLayout(frame.deviceFrameAdjustSize(), aspect, *asset, frame.padding(), sourceSize);
            const QSizeF even = evenSize(layout.canvasSize);
            const QPointF delta((even.width() - layout.canvasSize.width()) / 2,
                                (even.height() - layout.canvasSize.height()) / 2);
            return {even, layout.videoRect.translated(delta), layout.videoCornerRadius,
                    DeviceFrameRenderPlan{*asset, layout}, layout.deviceRect.translated(delta), delta};
        }
    }
    const ResolvedCanvas resolved = OutputCanvasResolver::resolve(aspect, frame.padding(), sourceSize);
    const QSizeF even = evenSize(resolved.canvasSize());
    const QPointF delta((even.width() - resolved.canvasSize().width()) / 2,
                        (even.height() - resolved.canvasSize().height()) / 2);
    return {even, QRectF(resolved.videoRect().topLeft() + delta, sourceSize), frame.cornerRadius(), std::nullopt,
            QRectF(), delta};
}

ComposedFramePainter::ComposedFramePainter(Layers layers) : l_(std::move(layers)) {}

bool ComposedFramePainter::blursScene() const {
    return l_.sceneBlur && (l_.sceneBlur->program || l_.sceneBlur->accumulationDeltas.size() >= 2) &&
           l_.sceneBlur->signal.hasMotion() && !l_.video.isNull();
}

void ComposedFramePainter::paintZoomed(QPainter& p, QSizeF size, const LayerFn& lower, const LayerFn& upper) const {
    const QTransform zoom = l_.zoom ? ZoomTransformer::aboutCanvasCentre(*l_.zoom, size) : QTransform();
    if (zoom.isAffine()) {
        if (lower) {
            paintMaybeInBands(p, [&](QPainter& q) {
                q.setTransform(zoom, true);
                lower(q);
            });
        }
        if (upper) {
            p.save();
            p.setTransform(zoom, true);
            upper(p);
            p.restore();
        }
        return;
    }
    // Tilted: the layers flat at device resolution, then warped through the full matrix.
    const QPointF s = deviceScale(p);
    QImage localFlat;
    QImage& flat = scratch(l_.sceneBuffers, &SceneBuffers::flat, localFlat, rasterSize(size, s));
    const QTransform toCanvas = QTransform::fromScale(1.0 / s.x(), 1.0 / s.y());
    const QTransform sourceToDevice = toCanvas * zoom * p.worldTransform();
    QPaintDevice* device = p.device();
    // Only the part of the flat layer the warp reads is cleared and painted: the device's
    // rectangle mapped back (with the sampler's reach), when it lies wholly before the eye.
    QRect read = flat.rect();
    bool invertible = false;
    const QTransform deviceToSource = sourceToDevice.inverted(&invertible);
    if (invertible) {
        const QRectF d(0, 0, device->width(), device->height());
        QPolygonF corners;
        bool inFront = true;
        for (const QPointF& c : {d.topLeft(), d.topRight(), d.bottomRight(), d.bottomLeft()}) {
            const double w = deviceToSource.m13() * c.x() + deviceToSource.m23() * c.y() + deviceToSource.m33();
            inFront = inFront && w > 1e-9;
            corners << deviceToSource.map(c);
        }
        if (inFront) read &= corners.boundingRect().toAlignedRect().adjusted(-2, -2, 2, 2);
    }
    if (read.isEmpty()) read = QRect(0, 0, 1, 1);
    const QTransform toFlat = QTransform::fromScale(s.x(), s.y());
    // The flat layer is the painter's own image: its lower layers are painted in bands.
    const auto clearAndPaintLower = [&](QPainter& lp) {
        const QTransform world = lp.worldTransform();
        lp.resetTransform();
        lp.setCompositionMode(QPainter::CompositionMode_Source);
        lp.fillRect(read, Qt::transparent);
        lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        lp.setWorldTransform(world);
        if (lower) lower(lp);
    };
    if (BandWorkers::shared().available() >= 2 && std::int64_t(read.width()) * read.height() >= BandWorkers::kParallelPixels) {
        paintInBands(flat, read, toFlat, {}, read, clearAndPaintLower);
    } else {
        QPainter lp(&flat);
        lp.setClipRect(read);
        lp.setWorldTransform(toFlat);
        clearAndPaintLower(lp);
    }
    if (upper) {
        QPainter lp(&flat);
        lp.setClipRect(read);
        lp.setWorldTransform(toFlat);
        upper(lp);
    }
    if (device->devType() == QInternal::Image && !p.hasClipping()) {
        auto* target = static_cast<QImage*>(device);
        if (target->format() == QImage::Format_ARGB32_Premultiplied && target->isDetached()) {
            warpTiltedLayer(*target, flat, sourceToDevice);
            return;
        }
    }
    QImage localWarped;
    QImage& warped =
        scratch(l_.sceneBuffers, &SceneBuffers::warped, localWarped, QSize(device->width(), device->height()));
    warpTiltedLayer(warped, flat, sourceToDevice, WarpBlend::replace);
    p.save();
    p.resetTransform();
    p.drawImage(0, 0, warped);
    p.restore();
}

QImage ComposedFramePainter::rasterZoomed(QSizeF size, QPointF s, QImage* buffer, const LayerFn& layers) const {
    const QTransform zoom = l_.zoom ? ZoomTransformer::aboutCanvasCentre(*l_.zoom, size) : QTransform();
    const QSize pixels = rasterSize(size, s);
    const QTransform toRaster = QTransform::fromScale(s.x(), s.y());
    QImage local;
    QImage& raster = scratch(buffer != nullptr ? l_.sceneBuffers : nullptr, &SceneBuffers::scene, local, pixels);
    if (zoom.isAffine()) {
        raster.fill(0);
        {
            QPainter lp(&raster);
            lp.setWorldTransform(zoom * toRaster);
            layers(lp);
        }
        return raster;
    }
    QImage localFlat;
    QImage& flat = scratch(l_.sceneBuffers, &SceneBuffers::flat, localFlat, pixels);
    flat.fill(0);
    {
        QPainter lp(&flat);
        lp.setWorldTransform(toRaster);
        layers(lp);
    }
    warpTiltedLayer(raster, flat, toRaster.inverted() * zoom * toRaster, WarpBlend::replace);
    return raster;
}

namespace {

// The image a painter's engine writes (a QImage, or a widget's backing store) when pixels may
// be written there straight instead of through the painter: source over at full opacity, a
// rectangular clip at most, and the engine's pixels a whole-pixel shift of the painter's own
// (untransformed) coordinates. `writable` is what may be written, in the engine's pixels.
struct StraightTarget {
    QImage* image = nullptr;
    QPoint shift;    // the painter's coordinates to the image's pixels
    QRect writable;
};

std::optional<StraightTarget> straightTarget(QPainter& p) {
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver || p.opacity() != 1.0)
        return std::nullopt;
    auto* image = static_cast<QImage*>(device);
    // An opaque backing store takes the scaler's pixels as they are: they are opaque too.
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
        return std::nullopt;
    const QTransform world = p.worldTransform();
    bool invertible = false;
    const QTransform shift = world.inverted(&invertible) * p.deviceTransform();
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6 && std::abs(v) < 1e6; };
    if (!invertible || !qFuzzyCompare(shift.m11(), 1.0) || !qFuzzyCompare(shift.m22(), 1.0) ||
        !qFuzzyIsNull(shift.m12()) || !qFuzzyIsNull(shift.m21()) || shift.type() > QTransform::TxScale ||
        !whole(shift.dx()) || !whole(shift.dy()))
        return std::nullopt;
    StraightTarget t{image, QPoint(int(std::lround(shift.dx())), int(std::lround(shift.dy()))), image->rect()};
    const QRegion system = engine->systemClip();
    if (!system.isEmpty()) {
        if (system.rectCount() != 1) return std::nullopt;
        t.writable &= system.boundingRect();
    }
    if (p.hasClipping()) {
        // Kept a pixel inside the clip: its edge pixels are left to the painter.
        const QRegion clip = p.deviceTransform().map(p.clipRegion());
        if (clip.rectCount() != 1) return std::nullopt;
        t.writable &= clip.boundingRect().adjusted(1, 1, -1, -1);
    }
    return t;
}

// Writes `image` placed by `imageToWorld` into `area` (the painter's untransformed
// coordinates) of the painter's image with the scaler; returns the part written there, in the
// same coordinates (empty when the painter does not allow it, nothing written). Every sample
// the area takes must be opaque.
QRect scaleStraight(QPainter& p, const QImage& image, const QTransform& imageToWorld, QRect area) {
    const auto target = straightTarget(p);
    if (!target || area.isEmpty()) return {};
    area = area.translated(target->shift) & target->writable;
    if (area.isEmpty()) return {};
    const QTransform toPixels = imageToWorld * p.worldTransform() * QTransform::fromTranslate(target->shift.x(), target->shift.y());
    // The painter fills each row from the image's first whole pixel (or the clip's left side).
    const int spanLeft = std::max(target->writable.left(), int(std::ceil(toPixels.dx() - 1e-9)));
    if (!scaleOpaqueImage(*target->image, area, image, toPixels, std::min(spanLeft, area.left()))) return {};
    return area.translated(-target->shift);
}

}  // namespace

// The pixels the opaque video covers whole are written straight by the scaler (QPainter's
// smooth transform path is general and several times slower); the painter draws the rest.
QRect ComposedFramePainter::scaleVideoStraight(QPainter& p) const {
    if (l_.video.format() != QImage::Format_RGB32) return {};
    const QRectF& r = l_.videoRect;
    const QTransform toRect(r.width() / l_.video.width(), 0, 0, r.height() / l_.video.height(), r.x(), r.y());
    // Drawn pixel for pixel, the painter's own copy is as fast and needs no clip around it.
    const QTransform toWorld = toRect * p.worldTransform();
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
    if (toWorld.type() <= QTransform::TxTranslate && whole(toWorld.dx()) && whole(toWorld.dy())) return {};
    return scaleStraight(p, l_.video, toRect, coveredByVideo(l_, p.worldTransform()));
}

void ComposedFramePainter::paintVideo(QPainter& p) const {
    if (l_.video.isNull() || l_.videoRect.isEmpty()) {
        return;
    }
    outside(p, scaleVideoStraight(p), [&] { paintVideoEdges(p); });
}

void ComposedFramePainter::paintVideoEdges(QPainter& p) const {
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF& r = l_.videoRect;
    if (l_.videoCornerRadius > 0) {
        // The image as the fill of the rounded rectangle: an antialiased clip in one pass.
        QTransform toRect;
        toRect.translate(r.x(), r.y());
        toRect.scale(r.width() / l_.video.width(), r.height() / l_.video.height());
        QBrush brush(l_.video);
        brush.setTransform(toRect);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        p.drawRoundedRect(r, l_.videoCornerRadius, l_.videoCornerRadius);
    } else {
        p.drawImage(r, l_.video, QRectF(l_.video.rect()));
    }
    p.restore();
}

void ComposedFramePainter::paintWallpaper(QPainter& p, QSizeF size) const {
    // Made at the painter's resolution: drawn pixel for pixel, a copy rather than a resampling.
    const QTransform w = p.worldTransform();
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
    if (w.type() <= QTransform::TxScale && std::abs(size.width() * w.m11() - l_.wallpaper.width()) < 1e-3 &&
        std::abs(size.height() * w.m22() - l_.wallpaper.height()) < 1e-3 && whole(w.dx()) && whole(w.dy())) {
        p.save();
        p.resetTransform();
        p.drawImage(QPoint(int(std::lround(w.dx())), int(std::lround(w.dy()))), l_.wallpaper);
        p.restore();
        return;
    }
    p.drawImage(QRectF(QPointF(0, 0), size), l_.wallpaper);
}

void ComposedFramePainter::paintBezel(QPainter& p) const {
    if (l_.bezel.isNull() || l_.bezelRect.isEmpty()) {
        return;
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(l_.bezelRect, l_.bezel, QRectF(l_.bezel.rect()));
    p.restore();
}

void ComposedFramePainter::paint(QPainter& p, QSizeF size) const {
    if (size.isEmpty()) {
        return;
    }
    const auto card = [&](QPainter& q) {
        if (!l_.card) return;
        q.save();
        q.translate(l_.cardOffset);
        l_.card->paint(q, size);
        q.restore();
    };
    const auto bezel = [&](QPainter& q) { paintBezel(q); };
    // The cursor painter keeps its sprites for one thread: it paints on the caller's.
    const LayerFn cursor = l_.cursor ? LayerFn([&](QPainter& q) { l_.cursor->paint(q, size); }) : LayerFn();
    if (!blursScene()) {
        // Beneath the opaque video nothing needs painting (unless a tilt turns it).
        QRect hidden;
        const QTransform zoom = l_.zoom ? ZoomTransformer::aboutCanvasCentre(*l_.zoom, size) : QTransform();
        if (zoom.isAffine())
            hidden = coveredByVideo(l_, zoom * p.worldTransform());
        else
            hidden = coveredByTiltedVideo(l_, zoom * p.worldTransform(), deviceScale(p));
        if (!l_.wallpaper.isNull())
            paintMaybeInBands(p, [&](QPainter& q) { outside(q, hidden, [&] { paintWallpaper(q, size); }); });
        paintZoomed(
            p, size,
            [&](QPainter& q) {
                outside(q, coveredByVideo(l_, q.worldTransform()), [&] { card(q); });
                paintVideo(q);
                paintBezel(q);
            },
            cursor);
    } else {
        const double fraction = l_.sceneScale > 0 && l_.sceneScale <= 8 ? l_.sceneScale : 1.0;
        const QPointF s = deviceScale(p) * fraction;
        SceneBuffers* buffers = l_.sceneBuffers;
        const QImage scene = rasterZoomed(size, s, buffers ? &buffers->scene : nullptr, [&](QPainter& q) { paintVideo(q); });
        const double renderScale = (s.x() + s.y()) / 2;
        const bool accumulate = l_.sceneBlur->accumulationDeltas.size() >= 2;
        const bool direct = !accumulate && (buffers == nullptr || paintsSceneMotionBlurDirectly(p, renderScale));
        // A blurred scene made as an image first: what it covers opaquely is not painted beneath.
        QRect hidden;
        if (!accumulate && !direct) {
            const auto uniforms =
                sceneMotionBlurUniforms(l_.sceneBlur->sampleCount, l_.sceneBlur->signal, size, renderScale);
            const QSize before = buffers->blurred.size();
            l_.sceneBlur->program->render(scene, uniforms, buffers->blurred);
            if (buffers->blurred.size() != before) ++buffers->imagesMade;
            hidden = coveredByImage(buffers->blurred, QRectF(QPointF(0, 0), size), p.worldTransform());
        }
        if (!l_.wallpaper.isNull()) outside(p, hidden, [&] { paintWallpaper(p, size); });
        if (l_.card) outside(p, hidden, [&] { paintZoomed(p, size, card, {}); });
        if (accumulate) {
            AccumulationScenePainter(scene, l_.sceneBlur->accumulationDeltas).paint(p, size);
        } else if (direct) {
            paintSceneMotionBlur(p, scene, l_.sceneBlur->program, l_.sceneBlur->sampleCount, l_.sceneBlur->signal, size,
                                 renderScale);
        } else {
            // Its opaque inside scaled up straight; the painter draws the edges.
            const QImage& blurred = buffers->blurred;
            const QTransform toCanvas = QTransform::fromScale(size.width() / blurred.width(), size.height() / blurred.height());
            const QRect straight = scaleStraight(p, blurred, toCanvas, hidden);
            outside(p, straight, [&] {
                p.save();
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(QRectF(QPointF(0, 0), size), blurred);
                p.restore();
            });
        }
        if (!l_.bezel.isNull() || l_.cursor) paintZoomed(p, size, bezel, cursor);
    }
    if (l_.keystrokes) {
        l_.keystrokes->paint(p);
    }
    if (l_.camera && !l_.camera->image.isNull()) {
        CameraFramePainter::paint(p, l_.camera->image, l_.camera->rect, l_.camera->settings,
                                  l_.camera->settings.opacity(), l_.camera->appear);
    }
    CaptionRenderer::paint(p, size, l_.t.count(), l_.captions, l_.captionStyle);
}

bool ComposedFramePainter::shouldRepaint(const ComposedFramePainter& old) const {
    const Layers& a = l_;
    const Layers& b = old.l_;
    const auto sameOptional = [](const auto& x, const auto& y, const auto& differ) {
        if (x.has_value() != y.has_value()) return false;
        return !x || !differ(*x, *y);
    };
    if (a.wallpaper.cacheKey() != b.wallpaper.cacheKey() || a.video.cacheKey() != b.video.cacheKey() ||
        a.bezel.cacheKey() != b.bezel.cacheKey() || a.videoRect != b.videoRect ||
        a.videoCornerRadius != b.videoCornerRadius || a.bezelRect != b.bezelRect || a.zoom != b.zoom ||
        a.cardOffset != b.cardOffset || a.t != b.t || !(a.captionStyle == b.captionStyle) || a.captions != b.captions ||
        a.sceneScale != b.sceneScale) {
        return true;
    }
    if (!sameOptional(a.card, b.card, [](const FramePainter& x, const FramePainter& y) { return x.shouldRepaint(y); }) ||
        !sameOptional(a.cursor, b.cursor,
                      [](const AccumulationCursorPainter& x, const AccumulationCursorPainter& y) {
                          return x.shouldRepaint(y);
                      }) ||
        !sameOptional(a.sceneBlur, b.sceneBlur,
                      [](const SceneBlur& x, const SceneBlur& y) {
                          return x.program != y.program || !(x.signal == y.signal) || x.sampleCount != y.sampleCount ||
                                 x.accumulationDeltas != y.accumulationDeltas;
                      }) ||
        !sameOptional(a.keystrokes, b.keystrokes,
                      [](const KeystrokeOverlay& x, const KeystrokeOverlay& y) { return x.shouldRepaint(y); }) ||
        !sameOptional(a.camera, b.camera, [](const Camera& x, const Camera& y) {
            return x.image.cacheKey() != y.image.cacheKey() || !(x.rect == y.rect) || !(x.settings == y.settings) ||
                   x.appear != y.appear;
        })) {
        return true;
    }
    return false;
}

}  // namespace quorvane
