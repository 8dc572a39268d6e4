// Paints the top layers of a 1080p output frame: a two-line caption that stays on screen
// (its layout comes from the cache after the first frame), the same caption with a new
// layout every frame (the cost the cache saves), and the camera bubble settled and fading.
#include <benchmark/benchmark.h>

#include "bench/qt_benchmark_main.h"

#include <QGuiApplication>
#include <QPainter>

#include "quorvane_engine/rendering/camera_overlay_frame_painter.h"
#include "quorvane_engine/rendering/caption_renderer.h"

using namespace quorvane;

namespace {

constexpr int kW = 1920, kH = 1080;

const std::string kText = "Open the export panel and pick a preset, then press Export to render the video";

CaptionStyle captionStyle(CaptionBackground background) {
    return CaptionStyle(CaptionStyle::Options{.enabled = true, .background = background});
}

void BM_CaptionCached(benchmark::State& state) {
    QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
    const std::vector<CaptionSegment> segments{CaptionSegment("a", 0, 10'000'000, kText)};
    const CaptionStyle style = captionStyle(static_cast<CaptionBackground>(state.range(0)));
    for (auto _ : state) {
        QPainter p(&frame);
        CaptionRenderer::paint(p, frame.size(), 5'000'000, segments, style);
    }
}
BENCHMARK(BM_CaptionCached)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CaptionFreshLayout(benchmark::State& state) {
    QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
    const CaptionStyle style = captionStyle(static_cast<CaptionBackground>(state.range(0)));
    for (auto _ : state) {
        CaptionRenderer::clearCacheForTesting();
        QPainter p(&frame);
        CaptionRenderer::paint(p, frame.size(), 5'000'000, {CaptionSegment("a", 0, 10'000'000, kText)}, style);
    }
}
BENCHMARK(BM_CaptionFreshLayout)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CameraBubble(benchmark::State& state) {
    QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
    QImage camera(1280, 720, QImage::Format_ARGB32_Premultiplied);
    camera.fill(qRgb(180, 120, 90));
    const double appear = state.range(0) / 100.0;
    const Rect box = Rect::fromLTWH(1400, 700, 420, 420);
    for (auto _ : state) {
        QPainter p(&frame);
        CameraFramePainter::paint(p, camera, box, CameraSettings(), 1.0, appear);
    }
}
BENCHMARK(BM_CameraBubble)->Arg(100)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

QUORVANE_QT_BENCHMARK_MAIN()
