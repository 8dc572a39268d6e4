// A 1080p frame blurred by the scene motion blur with MotionTuning's default sample count,
// against the same frame composited without blur (wallpaper, then the zoomed video), on one
// core and on all cores. The blurred frame should cost at most three times the unblurred one
// on all cores.
#include <benchmark/benchmark.h>

#include "bench/qt_benchmark_main.h"

#include <QGuiApplication>
#include <QMatrix4x4>
#include <QPainter>
#include <QThreadPool>

#include "quorvane_engine/effects/perspective_warp.h"
#include "quorvane_engine/rendering/scene_motion_blur_painter.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "quorvane_engine/state/motion_tuning.h"

using namespace quorvane;

namespace {

constexpr int kW = 1920, kH = 1080;

QImage solid(int w, int h, QRgb c) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

// Camera of the frame: zoom about the canvas centre after a pan, optionally tilted.
QMatrix4x4 camera(double zoom, QPointF pan, double tiltDegrees) {
    QMatrix4x4 m;
    if (tiltDegrees != 0) {
        QMatrix4x4 perspective;
        perspective(3, 2) = float(-1.0 / (1.6 * kH));
        m *= perspective;
        m.rotate(float(tiltDegrees / 2), 1, 0, 0);
        m.rotate(float(tiltDegrees), 0, 1, 0);
    }
    m.translate(float(pan.x()), float(pan.y()));
    m.scale(float(zoom), float(zoom), 1);
    return m;
}

QTransform aboutCentre(const QMatrix4x4& m) { return ZoomTransformer::aboutCanvasCentre(m, QSizeF(kW, kH)); }

struct Frame {
    QImage wallpaper = solid(kW, kH, qRgb(40, 70, 120));
    QImage video = solid(kW, kH, qRgb(235, 235, 240));
    QImage canvas = solid(kW, kH, 0);
    QImage scene = solid(kW, kH, 0);
    QMatrix4x4 now, before;
    SceneMotionBlurSignal signal;
    SceneMotionBlurProgramPtr program = std::make_shared<const SceneMotionBlurProgram>();
    int samples = int(MotionTuning().sceneBlurSampleCount());

    explicit Frame(bool tilt) {
        QPainter p(&video);
        for (int i = 0; i < 60; ++i)
            p.fillRect(40 + (i % 12) * 150, 60 + (i / 12) * 200, 110, 120, QColor::fromHsv(i * 6, 170, 210));
        p.end();
        now = camera(1.8, {-120, -60}, tilt ? 8 : 0);
        before = camera(1.72, {-100, -52}, tilt ? 7 : 0);
        const QPointF c(kW / 2.0, kH / 2.0);
        signal = SceneMotionBlurSignal(1 - 1.72 / 1.8, {36, 14}, SceneProjectiveTransform::between(now, c, before),
                                       1 - 1.72 / 1.8, {36, 14});
    }

    // The zoomed video onto `target`; the tilted camera goes through the perspective warp.
    void drawZoomed(QImage& target) const { warpPerspective(target, video, aboutCentre(now)); }

    void unblurred() {
        QPainter(&canvas).drawImage(0, 0, wallpaper);
        drawZoomed(canvas);
    }

    void blurred() {
        warpPerspective(scene, video, aboutCentre(now), WarpBlend::replace);
        QPainter p(&canvas);
        p.drawImage(0, 0, wallpaper);
        paintSceneMotionBlur(p, scene, program, samples, signal, QSizeF(kW, kH), 1.0);
    }
};

void setCores(const benchmark::State& state) {
    QThreadPool::globalInstance()->setMaxThreadCount(state.range(0) == 0 ? QThread::idealThreadCount() : int(state.range(0)));
}

void BM_Unblurred(benchmark::State& state, bool tilt) {
    setCores(state);
    Frame frame(tilt);
    for (auto _ : state) {
        frame.unblurred();
        benchmark::DoNotOptimize(frame.canvas.constBits());
    }
}

void BM_Blurred(benchmark::State& state, bool tilt) {
    setCores(state);
    Frame frame(tilt);
    for (auto _ : state) {
        frame.blurred();
        benchmark::DoNotOptimize(frame.canvas.constBits());
    }
}

// The blur program alone on the zoomed scene, without the compositing around it.
void BM_BlurProgramOnly(benchmark::State& state, bool tilt) {
    setCores(state);
    Frame frame(tilt);
    frame.drawZoomed(frame.scene);
    const auto uniforms = sceneMotionBlurUniforms(frame.samples, frame.signal, QSizeF(kW, kH), 1.0);
    QImage out;
    for (auto _ : state) {
        frame.program->render(frame.scene, uniforms, out);
        benchmark::DoNotOptimize(out.constBits());
    }
}

// The parts around the blur: the scene layer (the zoomed video alone) and the wallpaper.
void BM_SceneLayer(benchmark::State& state, bool tilt) {
    setCores(state);
    Frame frame(tilt);
    for (auto _ : state) {
        warpPerspective(frame.scene, frame.video, aboutCentre(frame.now), WarpBlend::replace);
        benchmark::DoNotOptimize(frame.scene.constBits());
    }
}

void BM_Wallpaper(benchmark::State& state) {
    setCores(state);
    Frame frame(false);
    for (auto _ : state) {
        QPainter(&frame.canvas).drawImage(0, 0, frame.wallpaper);
        benchmark::DoNotOptimize(frame.canvas.constBits());
    }
}

}  // namespace

// Argument: threads, 0 = one per core.
BENCHMARK_CAPTURE(BM_Unblurred, zoom_with_pan, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Blurred, zoom_with_pan, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BlurProgramOnly, zoom_with_pan, false)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SceneLayer, zoom_with_pan, false)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SceneLayer, tilt, true)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wallpaper)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Unblurred, tilt, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Blurred, tilt, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BlurProgramOnly, tilt, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

QUORVANE_QT_BENCHMARK_MAIN()
