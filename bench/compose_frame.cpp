// The export's compose of one frame against the least it could cost.
//  - BM_Compose: FrameCompositor::compose of a decoded 1920x1080 frame, default look (photo
//    wallpaper, Rounded card), the scripted moving cursor, a follow zoom at 2x, rendered at
//    1692x1080.
//  - BM_Reference: the same layers painted straight with the same painters onto one reused
//    QImage of render size (wallpaper image, card, rounded video, cursor, all under the zoom).
//    Goal: BM_Compose at most 1.25x BM_Reference.
//  - BM_ComposeTilted / BM_ComposeBlurred / BM_Compose4kCanvas: the dearer frames.
// The CPU column is the whole process's (worker threads included).
#include <benchmark/benchmark.h>

#include "bench/qt_benchmark_main.h"

#include <QPainter>
#include <QPainterPath>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/rendering/accumulation_cursor_painter.h"
#include "quorvane_engine/rendering/frame_painter.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/rendering/wallpaper_painter.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/tests/scene_fixture.h"

using quorvane::testing::desktop;
using quorvane::testing::bytesOf;

namespace {

using namespace quorvane;
using namespace std::chrono_literals;


// The region runs from 0 to 60 s and frameTime stays between 1 s and about 10.97 s, so the 1 ms
// entry is long over and each measured frame is at full zoom. The 960x540 rectangle is half of a
// 1920x1080 source each way, which matches the factor of 2.
ZoomRegion followZoom(bool tilted) {
    return ZoomRegion(Rect::fromLTWH(480, 270, 960, 540), 0ms, 60'000ms, 2.0,
                      {.enterDuration = 1ms,
                       .followCursor = true,
                       .tilt = tilted ? Tilt3D(ZoomTiltStyle::dramatic) : Tilt3D()});
}

// Frame times within the scripted session's movement, cycled.
Duration frameTime(std::int64_t i) { return Duration(1'000'000 + (i % 300) * 33'333); }

// Shared body of the BM_Compose variants. source is the size of the recording that the layout
// works from, decoded the size of the pixels handed in; they differ only for the 4k canvas.
void compose(benchmark::State& state, bool tilted, double motionBlur, QSize source, QSize decoded) {
    const auto project = EditorProjectState::defaults().copyWith(
        {.motionBlur = motionBlur, .zoomRegions = std::vector<ZoomRegion>{followZoom(tilted)}});
    FrameCompositor compositor(quorvane::testing::scriptedSession(), 30,
                               RecordingMetadata(true, Timestamp{}, source.width(), source.height(), 60, seconds(12), false),
                               project, source, {.decodedVideoSize = decoded, .outputSize = QSize(1692, 1080)});
    // Made once, outside the timed loop, so that painting the test desktop is not charged to the
    // compositor. Its size has to agree with decodedVideoSize above.
    const QByteArray frame = bytesOf(desktop(decoded));
    std::int64_t i = 0;
    // Warm-up: the focal track, the wallpaper and the sprites are made once per export.
    for (int w = 0; w < 3; ++w) QCoro::waitFor(compositor.compose(frameTime(i++), frame));
    int blurred = 0;
    // The timed run starts again at 1 s, and from here i also counts the timed frames, which the
    // blurred share is divided by.
    i = 0;
    for (auto _ : state) {
        const QImage image = QCoro::waitFor(compositor.compose(frameTime(i++), frame));
        // lastFrame describes the latest compose, so it is read after waitFor has returned and
        // before the next call.
        blurred += compositor.lastFrame().sceneBlurred ? 1 : 0;
        benchmark::DoNotOptimize(image.constBits());
    }
    // A share from 0 to 1: 30 blurred frames out of 120 give 0.25. It shows whether the blurred
    // path was really taken; the maximum avoids a division by zero when no frame ran.
    state.counters["blurred"] = double(blurred) / double(std::max<std::int64_t>(1, i));
    state.SetLabel(QString("%1x%2").arg(compositor.renderSize().width()).arg(compositor.renderSize().height()).toStdString());
}

void BM_Compose(benchmark::State& state) { compose(state, false, 0.0, {1920, 1080}, {1920, 1080}); }
void BM_ComposeTilted(benchmark::State& state) { compose(state, true, 0.0, {1920, 1080}, {1920, 1080}); }
void BM_ComposeBlurred(benchmark::State& state) { compose(state, false, 1.0, {1920, 1080}, {1920, 1080}); }
// The recording measures 3440x1760 but its frames arrive at half that each way, 1720x880; the
// requested output stays 1692x1080 as in the other variants.
void BM_Compose4kCanvas(benchmark::State& state) { compose(state, false, 0.0, {3440, 1760}, {1720, 880}); }

void BM_Reference(benchmark::State& state) {
    const QSizeF source(1920, 1080);
    const WindowFrame frame = WindowFrame::defaults();
    const FramePainter card(frame, source, OutputAspect::auto_);
    const ResolvedCanvas canvas = OutputCanvasResolver::resolve(OutputAspect::auto_, frame.padding(), source);
    const QSizeF canvasSize = canvas.canvasSize();
    const QSize render(1692, 1080);
    // The painters work in canvas units, and these factors take them to render pixels. Width and
    // height are scaled separately so that the canvas fills the image exactly, even where the two
    // aspect ratios differ by a rounding.
    const double sx = render.width() / canvasSize.width(), sy = render.height() / canvasSize.height();
    const ZoomFraming framing = ZoomFraming::device(canvasSize, canvas.videoRect(), source);
    // The wallpaper is decoded and painted once at render size, so a timed frame pays only for
    // drawing a finished image. The inner block ends the painter before that image is used as a
    // source.
    QImage wallpaper(render, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&wallpaper);
        p.scale(sx, sy);
        // The dereference needs a frame whose wallpaper is a photo, as the default look has.
        const QImage photo = WallpaperPainter::decodePhotoToCover(
            AssetBundle::standard().load(*WallpaperPainter::photoAssetFor(frame)), render);
        WallpaperPainter::forFrame(frame, photo).paint(p, canvasSize);
    }
    const QImage video = desktop({1920, 1080});
    const QByteArray bytes = bytesOf(video);
    const auto recording = std::make_shared<const CursorRecording>(quorvane::testing::scriptedSession());
    const ZoomRegion region = followZoom(false);
    QImage target(render, QImage::Format_ARGB32_Premultiplied);
    std::int64_t i = 0;
    const auto paintFrame = [&] {
        const Duration t = frameTime(i++);
        // Dereferenced unchecked below: the scripted session must have a position for each time
        // frameTime can give, up to about 10.97 s.
        const auto at = recording->getPositionAt(t.count());
        const QPointF cursor(at->x(), at->y());
        // The cursor's own position at t serves as the focal point, so the reference does no work
        // to smooth the camera's path.
        const QMatrix4x4 m =
            ZoomTransformer().getTransform(t, source, region, {.focalPoint = cursor, .framing = framing});
        // Wraps the bytes without copying them, at 1920 * 4 = 7680 bytes a row. The array must
        // therefore outlive this image and the brush made from it.
        const QImage decoded(reinterpret_cast<const uchar*>(bytes.constData()), 1920, 1080, 1920 * 4,
                             QImage::Format_RGB32);
        const AccumulationCursorPainter cursorPainter(AccumulationCursorPainter::Inputs{.recording = recording,
                                                       .t = t,
                                                       .videoSize = source,
                                                       .videoRect = canvas.videoRect(),
                                                       .position = cursor,
                                                       .cursorSize = 2.5,
                                                       .pixelRatio = 2.0,
                                                       .cursorShadow = 0.4});
        QPainter p(&target);
        p.scale(sx, sy);
        p.drawImage(QRectF(QPointF(0, 0), canvasSize), wallpaper);
        // Combined with the scale already set: a point goes through the zoom in canvas units first
        // and is then scaled to pixels. The wallpaper was drawn before this line and so stays
        // unzoomed, while the card, video and cursor that follow are magnified.
        p.setTransform(ZoomTransformer::aboutCanvasCentre(m, canvasSize), true);
        card.paint(p, canvasSize);
        QTransform toRect;
        // A texture brush starts at the origin and repeats. The shift puts the video's first pixel
        // at the corner of its rectangle; without it the picture would be offset and wrap around
        // inside the card.
        toRect.translate(canvas.videoRect().x(), canvas.videoRect().y());
        QBrush brush(decoded);
        brush.setTransform(toRect);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        // Filling the shape with the video as brush rounds the corners with smooth edges and needs
        // no clip path.
        p.drawRoundedRect(canvas.videoRect(), frame.cornerRadius(), frame.cornerRadius());
        cursorPainter.paint(p, canvasSize);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    };
    // The same three warm-up frames and the same restart of i as in compose, so both sides are
    // timed over the same sequence of frame times.
    for (int w = 0; w < 3; ++w) paintFrame();
    i = 0;
    for (auto _ : state) paintFrame();
}

}  // namespace

// Wall time decides how many iterations run, because work on other threads would make the calling
// thread's own time misleading.
BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Compose)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ComposeTilted)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ComposeBlurred)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Compose4kCanvas)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

QUORVANE_QT_BENCHMARK_MAIN()
