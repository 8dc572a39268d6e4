// Typical exported frames written to build/test-output/compose_*.png for a person to look at,
// with the few facts about each that a test can hold.
#include <gtest/gtest.h>

#include <QPainter>

#include "quorvane_engine/export/camera_frame_source.h"
#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "scene_fixture.h"
#include "test_support/test_support.h"

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::runTask;

using quorvane::testing::bytesOf;

namespace {

QImage desktop(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(232, 236, 242));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing below uses a 1920 × 1080 layout, stretched separately in x and y. A 1080 × 1920
    // phone source therefore gets the same picture squeezed sideways, not cropped.
    p.scale(size.width() / 1920.0, size.height() / 1080.0);
    p.fillRect(0, 0, 1920, 40, QColor(40, 44, 52));
    for (int i = 0; i < 3; ++i) {
        const QRect window(120 + i * 580, 140 + (i % 2) * 120, 520, 660);
        p.setPen(QColor(150, 155, 165));
        p.setBrush(Qt::white);
        p.drawRoundedRect(window, 10, 10);
        p.fillRect(window.x(), window.y(), window.width(), 52, QColor::fromHsv(200 + i * 50, 140, 200));
        // Bar lengths vary from 120 to at most 459, so with the inset of 32 they stay inside the
        // 520 wide window. The last bar ends at 88 + 13 × 40 + 16 = 624, above the bottom edge at
        // 660.
        for (int line = 0; line < 14; ++line)
            p.fillRect(window.x() + 32, window.y() + 88 + line * 40, 120 + (line * 37 + i * 53) % 340, 16,
                       QColor(60, 60, 70));
    }
    for (int i = 0; i < 10; ++i) p.fillRect(100 + i * 170, 960, 90, 70, QColor::fromHsv(i * 36, 200, 220));
    return image;
}


// Camera stream that repeats one picture of a head and shoulders. It never reports an end, so a
// test need not match its length to the time composed.
class FaceFrames : public FrameStream {
public:
    explicit FaceFrames(QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 0, size.height());
        g.setColorAt(0, QColor(90, 120, 160));
        g.setColorAt(1, QColor(40, 50, 70));
        // A new QImage has uninitialised pixels; this opaque fill covers all of them before the
        // shapes go on top.
        p.fillRect(image.rect(), g);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(236, 188, 150));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(size.width() / 2.0, size.height() * 0.42), size.width() * 0.2, size.height() * 0.28);
        p.setBrush(QColor(60, 80, 120));
        // The shoulders are centred below the picture, at 1.1 of its height, so only the top of
        // the ellipse shows: from y = 168 in a 240 high frame.
        p.drawEllipse(QPointF(size.width() / 2.0, size.height() * 1.1), size.width() * 0.4, size.height() * 0.4);
        // Painting has to be finished before the image's bytes are taken.
        p.end();
        frame_ = bytesOf(image);
    }
    QCoro::Task<std::optional<QByteArray>> next() override { co_return std::optional<QByteArray>(frame_); }  // a copy: co_return would move the member
    void cancel() override {}

private:
    QByteArray frame_;
};

// Inputs for one composed frame. Each test case starts from these defaults and changes just what
// its picture is about.
struct Picture {
    EditorProjectState project = EditorProjectState::defaults();
    QSize source{1920, 1080};
    FrameCompositor::Options options{.outputSize = QSize(1280, 720)};
    bool pure = true;
};

// Composes through every frame up to t at 30 fps and saves the last one.
FrameCompositor::FrameReport compose(const Picture& picture, Duration t, const char* name, QSize* renderSize = nullptr) {
    // A new compositor for every call, so no cursor or zoom state carries over from one picture to
    // the next.
    FrameCompositor compositor(quorvane::testing::scriptedSession(), 30,
                               RecordingMetadata(picture.pure, Timestamp{}, picture.source.width(),
                                                 picture.source.height(), 60, seconds(12), false),
                               picture.project, picture.source, picture.options);
    // The bytes must match the size the compositor is told the video was decoded at, which is the
    // source size unless the options give another.
    const QByteArray frame = bytesOf(desktop(picture.options.decodedVideoSize.value_or(picture.source)));
    // Steps stop strictly before t, so t itself is handled once, by compose. For 750 ms that is 23
    // steps, the last at 733.326 ms.
    for (Duration s{0}; s < t; s += 33'333us) runTask(compositor.advanceWithoutCompose(s));
    const QImage image = runTask(compositor.compose(t, frame));
    EXPECT_EQ(image.size(), compositor.renderSize());
    EXPECT_TRUE(image.save(quorvane::testing::outputDir() + "/compose_" + name + ".png"));
    if (renderSize) *renderSize = compositor.renderSize();
    return compositor.lastFrame();
}

// Takes the options by value and turns cursor following on whatever was passed, so callers set
// only extras such as tilt. The region is the centred half of a 1920 × 1080 source, matching its
// level of 2.
ZoomRegion followZoom(ZoomRegion::Options options = {}) {
    options.followCursor = true;
    return ZoomRegion(Rect::fromLTWH(480, 270, 960, 540), 500ms, 5000ms, 2.0, options);
}

}  // namespace

TEST(ComposePictures, TypicalFrames) {
    Picture plain;
    auto report = compose(plain, 1200ms, "default_photo_cursor");
    EXPECT_TRUE(report.card && report.cursor && !report.zoom);

    Picture zooming;
    zooming.project = zooming.project.copyWith({.zoomRegions = std::vector<ZoomRegion>{followZoom()}});
    report = compose(zooming, 750ms, "follow_zoom_in");
    ASSERT_TRUE(report.zoom);
    // At 750 ms the zoom is 250 ms into its region, so the scale must be well between 1 and 2:
    // neither not yet started nor already complete.
    EXPECT_GT((*report.zoom)(0, 0), 1.05);
    EXPECT_LT((*report.zoom)(0, 0), 1.95);

    Picture tilted;
    tilted.project = tilted.project.copyWith(
        {.zoomRegions = std::vector<ZoomRegion>{followZoom({.tilt = Tilt3D(ZoomTiltStyle::dramatic)})}});
    report = compose(tilted, 2000ms, "tilted_zoom");
    ASSERT_TRUE(report.zoom);
    // A tilt needs perspective, which an affine transform cannot express; a flat zoom would be
    // affine.
    EXPECT_FALSE(report.zoom->toTransform().isAffine());

    // The same instant is composed twice with only the blur setting changed, so the two saved
    // pictures can be compared directly.
    for (double blur : {0.0, 1.0}) {
        Picture pan;
        pan.project = pan.project.copyWith({.motionBlur = blur, .zoomRegions = std::vector<ZoomRegion>{followZoom()}});
        report = compose(pan, 1300ms, blur > 0 ? "pan_blurred" : "pan_sharp");
        EXPECT_EQ(report.sceneBlurred, blur > 0);
    }

    Picture portrait;
    portrait.project = portrait.project.copyWith(
        {.windowFrame = WindowFrame::defaults().copyWith({.wallpaperCategory = std::string("Sunset"), .wallpaperIndex = 1}),
         .outputAspect = OutputAspect::vertical9x16});
    portrait.options.outputSize = QSize(608, 1080);
    QSize size;
    compose(portrait, 1200ms, "portrait_canvas", &size);
    EXPECT_LT(size.width(), size.height());

    Picture unequal;
    unequal.project = unequal.project.copyWith(
        {.windowFrame = WindowFrame::defaults().copyWith({.padding = EdgeInsets{80, 300, 420, 120}})});
    // No further facts are tested here; compose itself still checks the image size and that saving
    // worked.
    compose(unequal, 1200ms, "unequal_padding");

    Picture phone;
    phone.source = QSize(1080, 1920);
    phone.project = phone.project.copyWith(
        {.windowFrame = WindowFrame::defaults().copyWith({.deviceFrameId = std::string("phone-classic"),
                                                          .deviceFrameColor = std::string("ocean")})});
    phone.options = {.deviceFrameCatalog = runTask(loadDeviceFrameCatalog()), .outputSize = QSize(1080, 1080)};
    report = compose(phone, 1200ms, "device_phone");
    // The device bezel takes the place of the card, and no cursor is drawn over a phone recording
    // framed this way.
    EXPECT_TRUE(report.bezel && !report.card && !report.cursor);

    // Declared outside the picture because the options hold just a pointer to it: it must stay
    // alive through compose and is disposed of only afterwards.
    CameraFrameSource camera(0, 30, std::make_unique<FaceFrames>(QSize(320, 240)), 0, [] {});
    Picture presenter;
    presenter.project = presenter.project.copyWith(
        {.captionStyle = CaptionStyle({.enabled = true}),
         .cameraRegions = std::vector<CameraRegion>{CameraRegion(0us, 10s, 0.86, 0.78, 0.18)},
         .captionSegments = std::vector<CaptionSegment>{
             CaptionSegment("c1", 0, 5'000'000,
                            "Open the project settings and pick the export size that fits the channel you publish on")}});
    presenter.options.cameraFrameSource = &camera;
    // The aspect and the source size below must describe the 320 × 240 frames the camera stream
    // delivers.
    presenter.options.cameraOriginalAspect = 4.0 / 3.0;
    presenter.options.cameraSrcWidth = 320;
    presenter.options.cameraSrcHeight = 240;
    report = compose(presenter, 1200ms, "camera_caption");
    EXPECT_TRUE(report.camera);
    runTask(camera.dispose());

    Picture big;
    big.source = QSize(3440, 1760);
    // The video arrives decoded at half the recorded size in both directions, while the zoom
    // region and metadata still use full-size source values.
    big.options = {.decodedVideoSize = QSize(1720, 880), .outputSize = QSize(1692, 1080)};
    big.project = big.project.copyWith({.zoomRegions = std::vector<ZoomRegion>{followZoom()}});
    compose(big, 1200ms, "4k_canvas", &size);
    // The requested output size acts as a bound: the full width of 1692 is used, but the height
    // comes out at 952, not 1080.
    EXPECT_EQ(size, QSize(1692, 952));
}
