// What the composed frame leaves unpainted beneath the opaque video, its layers painted in bands
// on several threads, and the export's reused frame bytes, change no pixel of the picture.
#include <gtest/gtest.h>

#include <QPainter>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>

#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/rendering/composed_frame_painter.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "scene_fixture.h"
#include "test_support/test_support.h"

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::runTask;

namespace {

int largestChannelDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            worst = std::max({worst, std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                              std::abs(qBlue(pa[x]) - qBlue(pb[x])), std::abs(qAlpha(pa[x]) - qAlpha(pb[x]))});
        }
    }
    return worst;
}

// Runs body() with the band workers limited to `threads` threads (the global pool's limit, which
// they follow), restoring the limit after.
template <typename Body>
auto withThreads(int threads, const Body& body) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int before = pool->maxThreadCount();
    pool->setMaxThreadCount(threads);
    auto result = body();
    pool->setMaxThreadCount(before);
    return result;
}

// A 960 x 540 recording on the default frame's canvas over a gradient wallpaper, painted
// through the composed frame's painter.
struct FramedScene {
    QSizeF source{960, 540};
    WindowFrame frame = WindowFrame::defaults();
    ComposedCanvas canvas = resolveComposedCanvas(frame, OutputAspect::auto_, source, nullptr);
    QSize size = canvas.canvasSize.toSize();
    QImage wallpaper = gradient(size);
    QImage video = quorvane::testing::desktop(source.toSize()).convertToFormat(QImage::Format_RGB32);

    static QImage gradient(QSize size) {
        QImage image(size, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, size.width(), size.height());
        g.setColorAt(0, QColor(90, 140, 220));
        g.setColorAt(1, QColor(200, 40, 90));
        p.fillRect(image.rect(), g);
        return image;
    }

    QMatrix4x4 zoomAt(double level, bool tilted) const {
        const ZoomRegion region(Rect::fromLTWH(200, 100, 480, 270), 0ms, 4000ms, level,
                                {.followCursor = false, .tilt = tilted ? Tilt3D(ZoomTiltStyle::dramatic) : Tilt3D()});
        return ZoomTransformer().getTransform(
            2000ms, source, region,
            {.focalPoint = QPointF(400, 300), .framing = ZoomFraming::device(canvas.canvasSize, canvas.videoRect, source)});
    }

    // The frame on a cleared `target` image, the canvas scaled to fit it from `offset`.
    QImage paint(const QImage& shown, const std::optional<QMatrix4x4>& zoom, double radius, QSize target,
                 QPointF offset = {}, QImage::Format format = QImage::Format_ARGB32_Premultiplied) const {
        ComposedFramePainter::Layers l;
        l.wallpaper = wallpaper;
        l.card = FramePainter(frame, source, OutputAspect::auto_);
        l.cardOffset = canvas.evenDelta;
        l.video = shown;
        l.videoRect = canvas.videoRect;
        l.videoCornerRadius = radius;
        l.zoom = zoom;
        QImage out(target, format);
        out.fill(0);
        QPainter p(&out);
        const double s = std::min(target.width() / canvas.canvasSize.width(), target.height() / canvas.canvasSize.height());
        p.translate(offset);
        p.scale(s, s);
        ComposedFramePainter(std::move(l)).paint(p, canvas.canvasSize);
        return out;
    }
};

}  // namespace

// The same layers painted with an opaque video (whose covered pixels are skipped beneath it)
// and with the same pixels in a format that may be see-through (everything painted).
TEST(ComposedFrameHiddenLayers, SkippingWhatTheVideoCoversChangesNoPixel) {
    const FramedScene scene;
    struct Case {
        const char* name;
        std::optional<QMatrix4x4> zoom;
        double radius;
        QSize target;    // the painter's image; the canvas is scaled to fit
        QPointF offset;  // where the canvas starts in it
    };
    const Case cases[] = {
        {"unzoomed", std::nullopt, 12, scene.size, {}},
        {"zoomed", scene.zoomAt(1.8, false), 12, scene.size, {}},
        {"square_corners", scene.zoomAt(1.3, false), 0, scene.size, {}},
        {"tilted", scene.zoomAt(1.8, true), 12, scene.size, {}},
        {"tilted_scaled_and_shifted", scene.zoomAt(1.4, true), 20, QSize(700, 420), {3.5, 1.25}},
        {"scaled_and_shifted", scene.zoomAt(1.5, false), 20, QSize(700, 420), {3.5, 1.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage skipped = scene.paint(scene.video, c.zoom, c.radius, c.target, c.offset);
        const QImage whole = scene.paint(scene.video.convertToFormat(QImage::Format_ARGB32_Premultiplied), c.zoom,
                                         c.radius, c.target, c.offset);
        EXPECT_LE(largestChannelDifference(skipped, whole), 1);
    }
}

// The export paints each frame into bytes the encoder has let go of: nothing of the frame
// painted there before may show through (the opaque wallpaper is not cleared beneath).
TEST(ComposedFrameHiddenLayers, ReusedExportBytesShowNothingOfTheFrameBefore) {
    const QSize source(960, 540);
    const auto project = EditorProjectState::defaults().copyWith(
        {.zoomRegions = std::vector{ZoomRegion(Rect::fromLTWH(240, 135, 480, 270), 500ms, 3000ms, 2.0,
                                               ZoomRegion::Options{.followCursor = false})}});
    const RecordingMetadata metadata(true, Timestamp{}, source.width(), source.height(), 30, seconds(12), false);
    const QByteArray frame = quorvane::testing::bytesOf(quorvane::testing::desktop(source));
    FrameCompositor reusing(quorvane::testing::scriptedSession(), 30, metadata, project, source);
    FrameCompositor fresh(quorvane::testing::scriptedSession(), 30, metadata, project, source);

    const void* firstBytes = nullptr;
    {
        const ComposedFrame zoomed = runTask(reusing.composeFrame(2000ms, frame));
        firstBytes = zoomed.bytes.constData();
    }  // let go of, as the encoder does once written
    const ComposedFrame later = runTask(reusing.composeFrame(6000ms, frame));
    EXPECT_EQ(later.bytes.constData(), firstBytes) << "the bytes were not reused";

    runTask(fresh.advanceWithoutCompose(2000ms));
    const QImage expected = runTask(fresh.compose(6000ms, frame));
    EXPECT_EQ(largestChannelDifference(later.image, expected), 0);
}

// The layers a band may paint on its own (wallpaper, card, video) are painted in bands of the
// image on several threads; rasterising and sampling do not depend on where a band's clip
// ends, so the picture is the one thread's, bit for bit: flat and tilted zooms, the export's
// scaled painter, an opaque target and the cursor painted over them on the calling thread.
TEST(ComposedFrameHiddenLayers, PaintingInBandsOnSeveralThreadsChangesNoPixel) {
    const FramedScene scene;
    struct Case {
        const char* name;
        std::optional<QMatrix4x4> zoom;
        QSize target;  // the canvas scaled to fit
        QImage::Format format;
    };
    const Case cases[] = {
        {"unzoomed", std::nullopt, scene.size, QImage::Format_ARGB32_Premultiplied},
        {"zoomed", scene.zoomAt(1.8, false), scene.size, QImage::Format_ARGB32_Premultiplied},
        {"zoomed_opaque_scaled", scene.zoomAt(1.5, false), QSize(700, 420), QImage::Format_RGB32},
        {"tilted", scene.zoomAt(1.8, true), scene.size, QImage::Format_ARGB32_Premultiplied},
        {"tilted_scaled", scene.zoomAt(1.4, true), QSize(700, 420), QImage::Format_ARGB32_Premultiplied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto paint = [&] { return scene.paint(scene.video, c.zoom, 12, c.target, {}, c.format); };
        const QImage one = withThreads(1, paint);
        const QImage bands = withThreads(4, paint);
        EXPECT_EQ(largestChannelDifference(one, bands), 0);
        bands.save(quorvane::testing::outputDir() + QString("/composed_bands_%1.png").arg(c.name));
    }

    // The export's frames, with the cursor over the banded layers.
    const QSize recorded(960, 540);
    const RecordingMetadata metadata(true, Timestamp{}, recorded.width(), recorded.height(), 30, seconds(12), false);
    const QByteArray bytes = quorvane::testing::bytesOf(quorvane::testing::desktop(recorded));
    for (bool tilted : {false, true}) {
        SCOPED_TRACE(tilted ? "export_tilted" : "export_zoomed");
        // Without the scene blur, whose raster is painted whole.
        const auto project = EditorProjectState::defaults().copyWith(
            {.motionBlur = 0.0,
             .zoomRegions = std::vector{ZoomRegion(Rect::fromLTWH(240, 135, 480, 270), 500ms, 3000ms, 1.8,
                                                   ZoomRegion::Options{.followCursor = true,
                                                                       .tilt = tilted ? Tilt3D(ZoomTiltStyle::dramatic)
                                                                                      : Tilt3D()})}});
        const auto compose = [&] {
            FrameCompositor compositor(quorvane::testing::scriptedSession(), 30, metadata, project, recorded);
            return runTask(compositor.compose(2000ms, bytes)).copy();
        };
        const QImage one = withThreads(1, compose);
        const QImage bands = withThreads(4, compose);
        EXPECT_EQ(largestChannelDifference(one, bands), 0);
        bands.save(quorvane::testing::outputDir() + QString("/composed_bands_export_%1.png").arg(tilted ? "tilted" : "zoomed"));
    }
}
