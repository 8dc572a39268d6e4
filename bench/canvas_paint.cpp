// Paints a 1080p output canvas per frame as the preview and the export do: the wallpaper, then
// under the zoom matrix the frame card (shadow, ring), the video and the cursor.
//  - BM_FlatZoom: a 1.8x zoom through the export's painter (ComposedFramePainter) into a
//    reused 1920x1080 image. Goal: at most 5 ms on 2 cores.
//  - BM_TiltedWarp: the same zoom with a dramatic 3D tilt through the same painter; the zoomed
//    layers are drawn flat into a kept layer that is then warped onto the canvas. Goal: at most
//    10 ms on 2 cores.
//  - BM_FlatZoomByHand / BM_TiltedWarpByHand: the same layers drawn straight with QPainter
//    (every layer whole, the warp's layer cleared per frame), the reference the painter started
//    from.
//  - BM_TiltedPainterPerspective: the tilt through QPainter's own perspective path, to compare.
//  - BM_WarpOnly / BM_TiltedLayerWarpOnly: the warp of an opaque full-canvas layer alone, by the
//    reference sampler and by the painter's own (the same pixels).
// The CPU column is the whole process's (worker threads included).
#include <benchmark/benchmark.h>

#include "bench/qt_benchmark_main.h"

#include <QGuiApplication>
#include <QMatrix4x4>
#include <QPainter>
#include <QPainterPath>

#include "quorvane_engine/effects/perspective_warp.h"
#include "quorvane_engine/rendering/composed_frame_painter.h"
#include "quorvane_engine/rendering/frame_painter.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/rendering/tilted_layer_warp.h"
#include "quorvane_engine/rendering/zoom_transformer.h"

namespace {

using namespace quorvane;
using std::chrono::milliseconds;

// With the default frame's padding of 200 the canvas is 1920 x 1080.
const QSizeF kVideo(1520, 680);

QImage solid(QSize size, QRgb c) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

struct Scene {
    WindowFrame frame;
    FramePainter card{frame, kVideo, OutputAspect::auto_};
    ResolvedCanvas canvas = OutputCanvasResolver::resolve(OutputAspect::auto_, frame.padding(), kVideo);
    QSize size = canvas.canvasSize().toSize();
    ZoomFraming framing = ZoomFraming::device(canvas.canvasSize(), canvas.videoRect(), kVideo);
    QImage wallpaper = solid(size, 0);
    QImage video = solid(kVideo.toSize(), qRgb(240, 240, 244));
    QImage layer = solid(size, 0);
    QImage target = solid(size, 0);
    QPointF cursor{1100, 300};

    Scene() {
        {
            QPainter p(&wallpaper);
            QLinearGradient g(0, 0, size.width(), size.height());
            g.setColorAt(0, QColor(90, 140, 220));
            g.setColorAt(1, QColor(30, 40, 90));
            p.fillRect(wallpaper.rect(), g);
        }
        QPainter p(&video);
        for (int i = 0; i < 40; ++i)
            p.fillRect(40 + i * 36, 60 + (i % 7) * 80, 24, 50, QColor::fromHsv(i * 9, 180, 200));
    }

    QTransform zoom(bool tilted) const {
        const ZoomRegion region(Rect::fromLTWH(600, 150, 844, 378), milliseconds(0), milliseconds(4000), 1.8,
                                {.followCursor = true,
                                 .tilt = tilted ? Tilt3D(ZoomTiltStyle::dramatic) : Tilt3D()});
        const QMatrix4x4 m = ZoomTransformer().getTransform(milliseconds(2000), kVideo, region,
                                                            {.focalPoint = cursor, .framing = framing});
        return ZoomTransformer::aboutCanvasCentre(m, canvas.canvasSize());
    }

    // The layers that zoom, in canvas pixels.
    void paintZoomedLayers(QPainter& p) const {
        card.paint(p, canvas.canvasSize());
        p.drawImage(canvas.videoRect().topLeft(), video);
        const QPointF at = canvas.videoRect().topLeft() + cursor;
        QPainterPath arrow;
        arrow.moveTo(at);
        arrow.lineTo(at + QPointF(0, 34));
        arrow.lineTo(at + QPointF(10, 25));
        arrow.lineTo(at + QPointF(24, 25));
        arrow.closeSubpath();
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(arrow, Qt::black);
    }
};

void paintThroughPainter(benchmark::State& state, bool tilted) {
    Scene scene;
    const QTransform t = scene.zoom(tilted);
    for (auto _ : state) {
        QPainter p(&scene.target);
        p.drawImage(0, 0, scene.wallpaper);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(t);
        scene.paintZoomedLayers(p);
        p.end();
        benchmark::DoNotOptimize(scene.target.constBits());
    }
}

// The export's painter, with the layers it is given per frame.
void paintComposed(benchmark::State& state, bool tilted) {
    Scene scene;
    // The decoded frame is opaque, as the decoder hands it over.
    const QImage video = scene.video.convertToFormat(QImage::Format_RGB32);
    const QImage wallpaper = scene.wallpaper.convertToFormat(QImage::Format_RGB32);
    ComposedFramePainter::SceneBuffers buffers;
    const ZoomRegion region(Rect::fromLTWH(600, 150, 844, 378), milliseconds(0), milliseconds(4000), 1.8,
                            {.followCursor = true, .tilt = tilted ? Tilt3D(ZoomTiltStyle::dramatic) : Tilt3D()});
    const QMatrix4x4 zoom = ZoomTransformer().getTransform(milliseconds(2000), kVideo, region,
                                                           {.focalPoint = scene.cursor, .framing = scene.framing});
    for (auto _ : state) {
        ComposedFramePainter::Layers layers;
        layers.wallpaper = wallpaper;
        layers.card = scene.card;
        layers.video = video;
        layers.videoRect = scene.canvas.videoRect();
        layers.videoCornerRadius = scene.frame.cornerRadius();
        layers.zoom = zoom;
        layers.sceneBuffers = &buffers;
        QPainter p(&scene.target);
        ComposedFramePainter(std::move(layers)).paint(p, scene.canvas.canvasSize());
        p.end();
        benchmark::DoNotOptimize(scene.target.constBits());
    }
}

void BM_FlatZoom(benchmark::State& state) { paintComposed(state, false); }
void BM_TiltedWarp(benchmark::State& state) { paintComposed(state, true); }
void BM_FlatZoomByHand(benchmark::State& state) { paintThroughPainter(state, false); }

void BM_TiltedPainterPerspective(benchmark::State& state) { paintThroughPainter(state, true); }

void BM_TiltedWarpByHand(benchmark::State& state) {
    Scene scene;
    const QTransform t = scene.zoom(true);
    for (auto _ : state) {
        scene.layer.fill(0);
        QPainter l(&scene.layer);
        scene.paintZoomedLayers(l);
        l.end();
        QPainter p(&scene.target);
        p.drawImage(0, 0, scene.wallpaper);
        p.end();
        warpPerspective(scene.target, scene.layer, t);
        benchmark::DoNotOptimize(scene.target.constBits());
    }
}

// The warp alone, for an opaque layer covering the canvas: the reference sampler, and the
// composed frame's own (eight pixels at a time).
template <auto Warp>
void warpOnly(benchmark::State& state) {
    Scene scene;
    const QTransform t = scene.zoom(true);
    const QImage layer = solid(scene.size, 0xffcccccc);
    for (auto _ : state) {
        Warp(scene.target, layer, t, WarpBlend::over);
        benchmark::DoNotOptimize(scene.target.constBits());
    }
}
void BM_WarpOnly(benchmark::State& state) { warpOnly<warpPerspective>(state); }
void BM_TiltedLayerWarpOnly(benchmark::State& state) { warpOnly<warpTiltedLayer>(state); }

}  // namespace

BENCHMARK(BM_FlatZoom)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TiltedWarp)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FlatZoomByHand)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TiltedWarpByHand)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TiltedPainterPerspective)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_WarpOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TiltedLayerWarpOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

QUORVANE_QT_BENCHMARK_MAIN()
