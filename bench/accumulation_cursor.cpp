// The export's cursor per frame: 32 sub-frame stamps of a cached sprite summed into one layer,
// for a resting cursor and for a fast stroke, at pixel ratio 2, with ripple and shadow.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "quorvane_engine/rendering/accumulation_cursor_painter.h"

namespace {

using quorvane::AccumulationCursorPainter;

// Samples every 4 ms from 0 to 2000 ms, stamped in microseconds. The speed is halved across and
// fifthed down, so 3.0 moves 1.5 px/ms right and 0.6 px/ms down.
std::shared_ptr<const quorvane::CursorRecording> strokeAt(double pxPerMs) {
    std::vector<quorvane::CursorPosition> samples;
    for (std::int64_t t = 0; t <= 2000; t += 4) {
        // The button is held from 900 ms until just before 1100 ms, so the press begins before the
        // first painted frame at 1000 ms.
        samples.emplace_back(200 + pxPerMs * double(t) * 0.5, 300 + pxPerMs * double(t) * 0.2, t * 1000,
                             t >= 900 && t < 1100);
    }
    return std::make_shared<const quorvane::CursorRecording>(std::move(samples));
}

void paintCursorFrames(benchmark::State& state, double pxPerMs) {
    // Built before the loop, so making the samples isn't timed.
    const auto recording = strokeAt(pxPerMs);
    QImage canvas(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    std::int64_t t = 1000;
    for (auto _ : state) {
        AccumulationCursorPainter::Inputs in;
        in.recording = recording;
        in.t = quorvane::Duration(t * 1000);
        in.videoSize = QSizeF(1920, 1080);
        in.videoRect = QRectF(0, 0, 1920, 1080);
        const auto at = recording->getPositionAt(t * 1000);
        in.position = QPointF(at->x(), at->y());
        in.exposureMs = 150;
        in.sampleCount = 32;
        in.pixelRatio = 2.0;
        in.cursorShadow = 1.0;
        in.cursorClickEffect = quorvane::CursorClickEffect::ripple;
        // Wipes the last iteration's cursor; this fill is part of the measured time.
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        AccumulationCursorPainter(in).paint(p, QSizeF(1920, 1080));
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
        // Cycles through eight frames, 1000, 1016 ... 1112 ms, then restarts. At speed 3.0 the
        // last lies near (1868, 967), still on the canvas.
        t = t >= 1100 ? 1000 : t + 16;
    }
}

// At speed 0 every sample sits at (200, 300), but the click remains.
void BM_RestingCursor(benchmark::State& state) { paintCursorFrames(state, 0.0); }
void BM_FastStroke(benchmark::State& state) { paintCursorFrames(state, 3.0); }

BENCHMARK(BM_RestingCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastStroke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
