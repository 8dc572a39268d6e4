// Paints a 1080p output canvas per frame: wallpaper, the zoomed layer (card shadow, video,
// cursor) under a flat zoom, under a 3D tilt through QPainter's perspective path, and under
// the same tilt through the row-parallel perspective warp. The tilted frame should cost at most
// three times the flat one.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QMatrix4x4>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/effects/perspective_warp.h"

namespace {

constexpr int kW = 1920, kH = 1080;

QImage solid(int w, int h, QRgb c) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

struct Scene {
    QImage wallpaper = solid(kW, kH, qRgb(40, 70, 120));
    QImage video = solid(1520, 855, qRgb(230, 230, 235));
    QImage shadow;
    // Only the area the zoomed layers cover, at this canvas position.
    QPoint layerOrigin{140, 100};
    QImage layer = solid(1660, 1000, 0);

    Scene() {
        QPainter p(&video);
        for (int i = 0; i < 40; ++i) p.fillRect(40 + i * 36, 60 + (i % 7) * 100, 24, 60, QColor::fromHsv(i * 9, 180, 200));
        // The card's shadow is blurred once and reused by every frame.
        QImage shape = solid(1600, 935, 0);
        QPainter s(&shape);
        s.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(40, 40, 1520, 855), 16, 16);
        s.fillPath(path, QColor(0, 0, 0, 150));
        s.end();
        shadow = quorvane::gaussianBlur(shape, 12.0);
    }

    // The layers that zoom: card shadow, video and a cursor, flat in canvas pixels.
    void paintZoomedLayers(QPainter& p) const {
        p.drawImage(QPointF(160, 140), shadow);
        p.drawImage(QPointF(200, 112), video);
        QPainterPath arrow;
        arrow.moveTo(900, 500);
        arrow.lineTo(900, 540);
        arrow.lineTo(911, 529);
        arrow.lineTo(925, 533);
        arrow.closeSubpath();
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(arrow, Qt::black);
    }
};

QTransform zoomAbout(double zoom, double tiltDegrees) {
    QMatrix4x4 m;
    m.translate(kW / 2.0f, kH / 2.0f);
    if (tiltDegrees != 0) {
        QMatrix4x4 perspective;
        perspective(3, 2) = float(-1.0 / (1.6 * kH));
        m *= perspective;
        m.rotate(float(tiltDegrees / 2), 1, 0, 0);
        m.rotate(float(tiltDegrees), 0, 1, 0);
    }
    m.translate(-120, -60);
    m.scale(float(zoom), float(zoom), 1);
    m.translate(-kW / 2.0f, -kH / 2.0f);
    return m.toTransform();
}

// Wallpaper, then the zoomed layers drawn straight through the painter's transform.
void paintThroughPainter(benchmark::State& state, const QTransform& t) {
    Scene scene;
    QImage canvas = solid(kW, kH, 0);
    for (auto _ : state) {
        QPainter p(&canvas);
        p.drawImage(0, 0, scene.wallpaper);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(t);
        scene.paintZoomedLayers(p);
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_FlatZoom(benchmark::State& state) { paintThroughPainter(state, zoomAbout(1.6, 0)); }

void BM_TiltedPainterPerspective(benchmark::State& state) { paintThroughPainter(state, zoomAbout(1.6, 8)); }

// The zoomed layers are painted flat into one layer, then warped onto the canvas at once.
void BM_TiltedWarp(benchmark::State& state) {
    Scene scene;
    QImage canvas = solid(kW, kH, 0);
    const QTransform t = zoomAbout(1.6, 8);
    for (auto _ : state) {
        scene.layer.fill(0);
        QPainter l(&scene.layer);
        l.translate(-scene.layerOrigin);
        scene.paintZoomedLayers(l);
        l.end();
        QPainter p(&canvas);
        p.drawImage(0, 0, scene.wallpaper);
        p.end();
        quorvane::warpPerspective(canvas, scene.layer, QTransform::fromTranslate(scene.layerOrigin.x(), scene.layerOrigin.y()) * t);
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_ShadowBlurSigma12(benchmark::State& state) {
    QImage shape = solid(1600, 935, 0);
    QPainter(&shape).fillRect(40, 40, 1520, 855, QColor(0, 0, 0, 150));
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::gaussianBlur(shape, 12.0).constBits());
}

}  // namespace

BENCHMARK(BM_FlatZoom)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TiltedPainterPerspective)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TiltedWarp)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ShadowBlurSigma12)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
namespace {
void BM_WarpOnly(benchmark::State& state) {
    QImage canvas = solid(kW, kH, 0xff000000);
    QImage layer = solid(1660, 1000, 0xffcccccc);
    const QTransform t = QTransform::fromTranslate(140, 100) * zoomAbout(1.6, 8);
    for (auto _ : state) { quorvane::warpPerspective(canvas, layer, t); benchmark::DoNotOptimize(canvas.constBits()); }
}
void BM_LayerOnly(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.layer.fill(0);
        QPainter l(&scene.layer);
        l.translate(-scene.layerOrigin);
        scene.paintZoomedLayers(l);
    }
}
}
BENCHMARK(BM_WarpOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LayerOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
