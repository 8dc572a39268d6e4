// Keystroke caps in exported files: an MP4 and a GIF made by real ffmpeg from a small lavfi
// recording with a keystroke sidecar beside it, against the same export without the overlay
// and against the frame as the editor's preview paints it. Frames are saved under
// build/test-output/export_keystrokes_*.png.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>

#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/export/gif_export_pipeline.h"
#include "quorvane_engine/rendering/composed_layer_builder.h"
#include "quorvane_engine/rendering/keystroke_overlay.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::runFfmpeg;
using quorvane::testing::runTask;

namespace {

const QSize kSource(320, 180);
// A shortcut half a second in, looked at half a second later: fully shown, the pop over.
constexpr std::int64_t kPressedUs = 500'000;
const Duration kShown = millis(1000);

RecordingMetadata metadata() { return RecordingMetadata(true, Timestamp{}, 320, 180, 30, std::nullopt, false); }

// 360 x 220 frames under a 720p output, with no photo to decode.
EditorProjectState projectWith(bool keystrokes) {
    WindowFrame::Fields frame;
    frame.padding = EdgeInsets::all(20);
    frame.wallpaperCategory.reset();
    return EditorProjectState().copyWith(
        {.windowFrame = WindowFrame(frame), .keystrokeOverlay = KeystrokeOverlaySettings({.enabled = keystrokes})});
}

// The frame as the editor's preview paints it when paused at t (no overrides), at `size`.
QImage previewFrame(const EditorProjectState& project, const KeystrokeRecording& keys, Duration t, const QImage& video,
                    QSize size) {
    ComposedLayerBuilder builder({.recording = std::make_shared<const CursorRecording>(),
                                  .fps = 30,
                                  .metadata = metadata(),
                                  .project = project,
                                  .sourceSize = QSizeF(kSource)});
    ComposedLayerBuilder::Frame frame = builder.build(t, video);
    const QSizeF canvas = builder.canvas().canvasSize;
    frame.layers.wallpaper = builder.wallpaper(size, AssetBundle::standard());
    frame.layers.keystrokes = KeystrokeOverlay::forFrame(t.count(), keys, project.keystrokeOverlay(), canvas);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPainter p(&image);
    p.scale(size.width() / canvas.width(), size.height() / canvas.height());
    ComposedFramePainter(std::move(frame.layers)).paint(p, canvas);
    return image;
}

struct Compared {
    double meanInside = 0;  // mean absolute difference per channel
    double psnrInside = 0;
    double psnrOutside = 0;
};

double psnr(double squares, double count) {
    const double mse = count > 0 ? squares / count : 0;
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

Compared compare(const QImage& a, const QImage& b, const QRect& region) {
    EXPECT_EQ(a.size(), b.size());
    double absInside = 0, sqInside = 0, sqOutside = 0, nInside = 0, nOutside = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const int d[3] = {qRed(pa[x]) - qRed(pb[x]), qGreen(pa[x]) - qGreen(pb[x]), qBlue(pa[x]) - qBlue(pb[x])};
            const double sq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (region.contains(x, y)) {
                absInside += std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]);
                sqInside += sq;
                nInside += 3;
            } else {
                sqOutside += sq;
                nOutside += 3;
            }
        }
    }
    return {nInside > 0 ? absInside / nInside : 0, psnr(sqInside, nInside), psnr(sqOutside, nOutside)};
}

class ExportKeystrokesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        recording_ = dir_->filePath("rec.mp4");
        runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", recording_});
        QFile sidecar(KeystrokeRecording::sidecarPathFor(recording_));
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
        sidecar.write(KeystrokeRecording::encodeSidecar(keys().events()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static KeystrokeRecording keys() {
        return KeystrokeRecording({KeystrokeEvent(kPressedUs, "\u2303\u21e7S"), KeystrokeEvent(kPressedUs + 100'000, "")});
    }

    QString out(const QString& name) const { return work_.filePath(name); }

    // The export's frame `index`, brought back to the composed size as the encoder saw it.
    QImage exportedFrame(const QString& file, int index, const QString& name) const {
        const QString png = quorvane::testing::outputDir() + "/export_keystrokes_" + name + ".png";
        runFfmpeg({"-i", file, "-vf",
                   QStringLiteral("select=eq(n\\,%1),scale=%2:%3:flags=area")
                       .arg(index)
                       .arg(render_.width())
                       .arg(render_.height()),
                   "-frames:v", "1", png});
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }

    // A picture of the composed size taken through the export's own resampling (4:2:0, scaled
    // up to the output and back), so that what is left to differ is compression.
    QImage throughTheEncoder(const QImage& image, const QString& name) const {
        const QString in = out(name + ".png");
        const QString back = out(name + "_resampled.png");
        EXPECT_TRUE(image.save(in));
        runFfmpeg({"-i", in, "-vf",
                   QStringLiteral("format=yuv420p,scale=1178:720,scale=%1:%2:flags=area")
                       .arg(render_.width())
                       .arg(render_.height()),
                   back});
        return QImage(back).convertToFormat(QImage::Format_RGB32);
    }

    QImage sourceFrame(Duration t) const {
        FfmpegDecoder decoder(recording_, kSource.width(), kSource.height(), 30, kSource.width(), kSource.height(), t,
                              t + millis(34));
        auto frames = decoder.frames();
        const std::optional<QByteArray> raw = runTask(frames->next());
        EXPECT_TRUE(raw);
        return raw ? FrameCompositor::wrapFrame(*raw, kSource).copy() : QImage();
    }

    // Where the caps fall on the composed frame: with their shadow, or the boxes alone.
    QRect capsRegion(bool withShadow = true) const {
        const KeystrokeOverlay overlay(kShown.count(), keys(), projectWith(true).keystrokeOverlay(), QSizeF(render_));
        QRectF box;
        for (const QRectF& r : overlay.itemRects()) box |= r;
        const QRectF region = withShadow ? box.adjusted(-30, -30, 30, 34) : box.adjusted(3, 3, -3, -3);
        return region.toAlignedRect() & QRect(QPoint(0, 0), render_);
    }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline QString recording_;
    // 320 x 180 with 20 px of padding, never scaled up to the 720p output.
    const QSize render_{360, 220};
    QTemporaryDir work_;
};

}  // namespace

TEST_F(ExportKeystrokesTest, Mp4CarriesTheCapsWhereThePreviewPaintsThem) {
    for (const bool on : {true, false}) {
        ExportPipeline pipeline(recording_, out(on ? "keys.mp4" : "plain.mp4"), metadata(), std::nullopt,
                                projectWith(on), ExportSettings({.resolution = ExportResolution::r720p}), nullptr,
                                nullptr);
        runTask(pipeline.run(CancelToken()));
    }
    const int index = 30;  // 1.0 s at 30 fps
    const QImage with = exportedFrame(out("keys.mp4"), index, "mp4_on");
    const QImage without = exportedFrame(out("plain.mp4"), index, "mp4_off");
    const QRect region = capsRegion();
    ASSERT_FALSE(region.isEmpty());

    // The overlay changes its own region and leaves the rest to compression noise.
    const Compared onOff = compare(with, without, region);
    EXPECT_GT(onOff.meanInside, 25.0);
    EXPECT_GE(onOff.psnrOutside, 45.0);

    const QImage video = sourceFrame(kShown);
    const QImage preview = previewFrame(projectWith(true), keys(), kShown, video, render_);
    ASSERT_TRUE(preview.save(quorvane::testing::outputDir() + "/export_keystrokes_preview.png"));
    const Compared matched = compare(with, throughTheEncoder(preview, "preview_on"), region);
    EXPECT_GE(matched.psnrInside, 35.0);
    EXPECT_GE(matched.psnrOutside, 35.0);
    // The preview without caps is far from the export in their region: the match is the caps'.
    const Compared unmatched =
        compare(with, throughTheEncoder(previewFrame(projectWith(false), keys(), kShown, video, render_), "preview_off"),
                region);
    EXPECT_LT(unmatched.psnrInside, matched.psnrInside - 20.0);
}

TEST_F(ExportKeystrokesTest, GifCarriesTheCaps) {
    GifExportPipeline pipeline(recording_, out("keys.gif"), metadata(), std::nullopt, projectWith(true),
                               ExportSettings({.format = ExportFormat::gif,
                                               .resolution = ExportResolution::r720p,
                                               .frameRate = 10}),
                               nullptr, nullptr);
    pipeline.setTempRoot(work_.path());
    runTask(pipeline.run(CancelToken()));
    const QImage gif = exportedFrame(out("keys.gif"), 10, "gif_on");  // 1.0 s at 10 fps

    // The boxes alone: the GIF fills the canvas around the card differently from the MP4 (no
    // wallpaper here), and its timing is its own to within a frame; the caps stay put.
    const QImage video = sourceFrame(kShown);
    const QRect region = capsRegion(false);
    const Compared withCaps = compare(gif, previewFrame(projectWith(true), keys(), kShown, video, render_), region);
    const Compared withoutCaps = compare(gif, previewFrame(projectWith(false), keys(), kShown, video, render_), region);
    EXPECT_GT(withoutCaps.meanInside, 60.0);
    EXPECT_LT(withCaps.meanInside, 15.0);
}
