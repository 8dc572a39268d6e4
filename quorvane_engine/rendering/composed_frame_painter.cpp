#include "quorvane_engine/rendering/composed_frame_painter.h"

#include <QPainterPath>

#include <cmath>

#include "quorvane_engine/effects/perspective_warp.h"
#include "quorvane_engine/rendering/accumulation_scene_painter.h"
#include "quorvane_engine/rendering/camera_overlay_frame_painter.h"
#include "quorvane_engine/rendering/caption_renderer.h"
#include "quorvane_engine/rendering/device_frame_matcher.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/rendering/scene_motion_blur_painter.h"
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

void ComposedFramePainter::paintZoomed(QPainter& p, QSizeF size, const LayerFn& layers) const {
    const QTransform zoom = l_.zoom ? ZoomTransformer::aboutCanvasCentre(*l_.zoom, size) : QTransform();
    if (zoom.isAffine()) {
        p.save();
        p.setTransform(zoom, true);
        layers(p);
        p.restore();
        return;
    }
    // Tilted: the layers flat at device resolution, then warped through the full matrix.
    const QPointF s = deviceScale(p);
    QImage localFlat;
    QImage& flat = scratch(l_.sceneBuffers, &SceneBuffers::flat, localFlat, rasterSize(size, s));
    flat.fill(0);
    {
        QPainter lp(&flat);
        lp.scale(s.x(), s.y());
        layers(lp);
    }
    const QTransform toCanvas = QTransform::fromScale(1.0 / s.x(), 1.0 / s.y());
    const QTransform sourceToDevice = toCanvas * zoom * p.worldTransform();
    QPaintDevice* device = p.device();
    if (device->devType() == QInternal::Image && !p.hasClipping()) {
        auto* target = static_cast<QImage*>(device);
        if (target->format() == QImage::Format_ARGB32_Premultiplied && target->isDetached()) {
            warpPerspective(*target, flat, sourceToDevice);
            return;
        }
    }
    QImage localWarped;
    QImage& warped =
        scratch(l_.sceneBuffers, &SceneBuffers::warped, localWarped, QSize(device->width(), device->height()));
    warpPerspective(warped, flat, sourceToDevice, WarpBlend::replace);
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
    warpPerspective(raster, flat, toRaster.inverted() * zoom * toRaster, WarpBlend::replace);
    return raster;
}

void ComposedFramePainter::paintVideo(QPainter& p) const {
    if (l_.video.isNull() || l_.videoRect.isEmpty()) {
        return;
    }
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
    if (!l_.wallpaper.isNull()) {
        p.drawImage(QRectF(QPointF(0, 0), size), l_.wallpaper);
    }
    const auto card = [&](QPainter& q) {
        if (!l_.card) return;
        q.save();
        q.translate(l_.cardOffset);
        l_.card->paint(q, size);
        q.restore();
    };
    const auto over = [&](QPainter& q) {
        paintBezel(q);
        if (l_.cursor) l_.cursor->paint(q, size);
    };
    if (!blursScene()) {
        paintZoomed(p, size, [&](QPainter& q) {
            card(q);
            paintVideo(q);
            over(q);
        });
    } else {
        if (l_.card) paintZoomed(p, size, card);
        const double fraction = l_.sceneScale > 0 && l_.sceneScale <= 8 ? l_.sceneScale : 1.0;
        const QPointF s = deviceScale(p) * fraction;
        SceneBuffers* buffers = l_.sceneBuffers;
        const QImage scene = rasterZoomed(size, s, buffers ? &buffers->scene : nullptr, [&](QPainter& q) { paintVideo(q); });
        const double renderScale = (s.x() + s.y()) / 2;
        if (l_.sceneBlur->accumulationDeltas.size() >= 2) {
            AccumulationScenePainter(scene, l_.sceneBlur->accumulationDeltas).paint(p, size);
        } else if (buffers == nullptr) {
            paintSceneMotionBlur(p, scene, l_.sceneBlur->program, l_.sceneBlur->sampleCount, l_.sceneBlur->signal, size,
                                 renderScale);
        } else {
            const auto uniforms =
                sceneMotionBlurUniforms(l_.sceneBlur->sampleCount, l_.sceneBlur->signal, size, renderScale);
            const QSize before = buffers->blurred.size();
            l_.sceneBlur->program->render(scene, uniforms, buffers->blurred);
            if (buffers->blurred.size() != before) ++buffers->imagesMade;
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(QPointF(0, 0), size), buffers->blurred);
            p.restore();
        }
        if (!l_.bezel.isNull() || l_.cursor) paintZoomed(p, size, over);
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
