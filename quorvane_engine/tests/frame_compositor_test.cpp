// The export's frame compositor: sizes, which layers a frame gets, motion state across frames,
// and pictures of typical frames under build/test-output/compose_*.png.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>

#include "quorvane_engine/export/camera_frame_source.h"
#include "quorvane_engine/export/export_compositor.h"
#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "quorvane_engine/rendering/composed_frame_painter.h"
#include "quorvane_engine/rendering/keystroke_overlay.h"
#include "quorvane_engine/rendering/wallpaper_painter.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "scene_fixture.h"
#include "test_support/test_support.h"

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::runTask;

using quorvane::testing::desktop;
using quorvane::testing::bytesOf;

namespace {


RecordingMetadata metadata(bool pure = true) {
    return RecordingMetadata(pure, Timestamp{}, 1920, 1080, 60, seconds(12), false);
}

WindowFrame frameWith(const WindowFrame::Changes& changes) { return WindowFrame::defaults().copyWith(changes); }

// Clears the category last, so the frame has no wallpaper even if the caller's fields name one.
WindowFrame frameWithoutWallpaper(WindowFrame::Fields fields = {}) {
    fields.wallpaperCategory.reset();
    return WindowFrame(fields);
}

EditorProjectState projectWith(const EditorProjectState::Changes& changes) {
    return EditorProjectState::defaults().copyWith(changes);
}

// A zoom on the middle quarter of a 1920 x 1080 source, from 0.5 s to 5 s. Following is switched
// on whatever the options say.
ZoomRegion followZoom(double level = 2.0, ZoomRegion::Options options = {}) {
    options.followCursor = true;
    return ZoomRegion(Rect::fromLTWH(480, 270, 960, 540), 500ms, 5000ms, level, options);
}

// A compositor together with one desktop picture that it is fed at every time. The video content
// thus stays the same, and differences between two results come from the layers, the settings and
// the motion. The recording defaults to the scripted session.
struct Composer {
    FrameCompositor compositor;
    QByteArray frame;

    Composer(EditorProjectState project, FrameCompositor::Options options = {}, QSize source = {1920, 1080},
        CursorRecording recording = quorvane::testing::scriptedSession(), bool pure = true)
        : compositor(std::move(recording), 30, metadata(pure), std::move(project), source, withDecode(options, source)),
          frame(bytesOf(desktop(options.decodedVideoSize.value_or(source)))) {}

    // Fills in the output size when the caller gave none: a third of the source, so 1920 x 1080 is
    // rendered within 640 x 360. The decoded size is left as passed.
    static FrameCompositor::Options withDecode(FrameCompositor::Options o, QSize source) {
        if (!o.outputSize) o.outputSize = QSize(source.width() / 3, source.height() / 3);
        return o;
    }

    QImage at(Duration t) { return runTask(compositor.compose(t, frame)); }
    // Composes every 30 fps frame up to t, as an export does.
    QImage through(Duration t) {
        // Zoom and blur depend on earlier frames, so those must be stepped through first. For 700
        // ms this advances 22 times, from 0 to 699,993 µs, and then composes at 700,000. A second
        // call on the same object starts again at 0.
        for (Duration s{0}; s < t; s += 33'333us) runTask(compositor.advanceWithoutCompose(s));
        return at(t);
    }
};

void save(const QImage& image, const char* name) {
    ASSERT_TRUE(image.save(quorvane::testing::outputDir() + "/compose_" + name + ".png")) << name;
}

// Loaded on first use and kept for the whole run. The static holds a reference, so the raw
// pointers that tests take from it stay valid.
std::shared_ptr<const DeviceFrameCatalog> catalog() {
    static const auto kept = runTask(loadDeviceFrameCatalog());
    return kept;
}

// Counts frames it is asked for; every frame is one colour.
class SolidFrames : public FrameStream {
public:
    // Paints the picture once and keeps its bytes, which all later frames are copied from.
    explicit SolidFrames(QSize size) : frame_(bytesOf([&] {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(200, 120, 60));
        return image;
    }())) {}
    // There is no end of stream: a call gives a value each time and never nullopt.
    QCoro::Task<std::optional<QByteArray>> next() override { co_return std::optional<QByteArray>(frame_); }  // a copy: co_return would move the member
    void cancel() override {}

private:
    QByteArray frame_;
};

}  // namespace

TEST(FrameCompositor, RenderSizeFitsTheOutputNeverUpscalesAndStaysEven) {
    struct Case {
        QSize canvas;
        std::optional<QSize> output;
        QSize render;
    };
    // 2940 x 1912 is limited by height: 2940 * 1080 / 1912 = 1660.7, evened to 1660. 3840 x 2160
    // is limited by width and gets a height of 951.75, evened to 952. An output larger on just one
    // side leaves the canvas at full size, and a 1 x 1 output still gives 2 x 2.
    const Case cases[] = {
        {{1366, 768}, QSize(1280, 720), {1280, 720}},
        {{2940, 1912}, QSize(1662, 1080), {1660, 1080}},
        {{1920, 1080}, QSize(3840, 2160), {1920, 1080}},
        {{1920, 1080}, QSize(2000, 1000), {1920, 1080}},  // wider, not taller
        {{1920, 1080}, std::nullopt, {1920, 1080}},
        {{3840, 2160}, QSize(1692, 1080), {1692, 952}},
        {{1000, 1000}, QSize(1, 1), {2, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameCompositor::computeRenderSize(c.canvas, c.output), c.render) << c.canvas.width();

    // An odd canvas is evened before it is fitted; every frame has the render size.
    Composer run(projectWith({.windowFrame = frameWith({.padding = EdgeInsets::all(0)})}),
            {.outputSize = QSize(1280, 720)}, {1365, 767});
    EXPECT_EQ(run.compositor.totalSize(), QSize(1366, 768));
    EXPECT_EQ(run.compositor.renderSize(), QSize(1280, 720));
    // The adapter takes ownership of its compositor. Its decoded frames are smaller than the
    // source, so the input buffer must match decodedVideoSize and not the recording's size.
    InProcessExportCompositor adapter(std::make_unique<FrameCompositor>(
        quorvane::testing::scriptedSession(), 30, metadata(), EditorProjectState::defaults(), QSize(1365, 767),
        FrameCompositor::Options{.decodedVideoSize = QSize(455, 255), .outputSize = QSize(640, 360)}));
    const QByteArray small = bytesOf(desktop({455, 255}));
    for (Duration t : {0us, 40'000us, 80'000us}) {
        const QByteArray out = runTask(adapter.compose(small, t));
        // The result is tightly packed at four bytes a pixel.
        EXPECT_EQ(out.size(), qsizetype(adapter.renderSize().width()) * adapter.renderSize().height() * 4);
    }
    runTask(advanceExportCompositor(adapter, 120'000us));
    runTask(adapter.dispose());

    // A frame rate of 0 is refused at construction, and a buffer whose size does not fit the
    // decoded video is refused when composing.
    EXPECT_THROW(FrameCompositor(CursorRecording(), 0, metadata(), EditorProjectState::defaults(), QSize(64, 64)),
                 std::invalid_argument);
    EXPECT_THROW(runTask(run.compositor.compose(0us, QByteArray(16, 0))), std::invalid_argument);
    // Hours are not padded, minutes and seconds take two digits, and microseconds take six: 3723 s
    // and 1 µs reads 1:02:03.000001.
    EXPECT_EQ(durationText(1'500'000us), "0:00:01.500000");
    EXPECT_EQ(durationText(3'723'000'001us), "1:02:03.000001");
}

TEST(FrameCompositor, CardAndWallpaperLayers) {
    // Every wallpaper category covers the canvas: no transparent pixel is left at its rim.
    for (std::string_view category : wallpaperCategoryOrder) {
        Composer run(projectWith({.windowFrame = frameWith({.wallpaperCategory = std::string(category), .wallpaperIndex = 2})}));
        const QImage image = run.at(0us);
        EXPECT_TRUE(run.compositor.lastFrame().card);
        // Two opposite corners and a point near the top edge, where a wallpaper that fell short
        // would let transparency through.
        for (QPoint p : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1), QPoint(image.width() / 2, 2)})
            EXPECT_EQ(qAlpha(image.pixel(p)), 255) << category;
    }
    // "None": no card; no category: nothing behind the video.
    Composer bare(projectWith({.windowFrame = frameWithoutWallpaper({.name = "None"})}));
    // With neither card nor wallpaper, the corner keeps the transparent black the picture starts
    // with, and the wallpaper key is empty.
    const QImage image = bare.at(0us);
    EXPECT_FALSE(bare.compositor.lastFrame().card);
    EXPECT_EQ(image.pixel(0, 0), 0u);
    EXPECT_EQ(bare.compositor.wallpaperKey(), "");

    Composer sunset(projectWith({.windowFrame = frameWith({.padding = EdgeInsets::all(0),
                                                      .wallpaperCategory = std::string("Sunset"),
                                                      .wallpaperIndex = 3})}),
               {.outputSize = QSize(1920, 1080)});
    // A frame is composed before the key is read. Zero padding keeps the canvas at 1920 x 1080 and
    // the output matches it, so both sizes in the key are equal. Disposing clears the key.
    sunset.at(0us);
    EXPECT_EQ(sunset.compositor.wallpaperKey(), "Sunset|3|0.0|1920x1080|1920x1080");
    sunset.compositor.dispose();
    EXPECT_EQ(sunset.compositor.wallpaperKey(), "");
}

TEST(FrameCompositor, PhotoWallpaperCoversTheCanvasAndIsNotUpscaled) {
    // 3:4 onto 16:9: the middle band of the photo, not the photo squeezed.
    EXPECT_EQ(WallpaperPainter::coverSourceRect({300, 400}, {1600, 900}), QRectF(0, 115.625, 300, 168.75));
    // The height decides here: 900 source rows fill 1600, so 900 * 900 / 1600 = 506.25 columns are
    // used, starting at (1600 - 506.25) / 2 = 546.875.
    EXPECT_EQ(WallpaperPainter::coverSourceRect({1600, 900}, {900, 1600}), QRectF(546.875, 0, 506.25, 900));
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    // Covering 200 x 200 needs the full height, so the photo is scaled by 200 / 300 and its width
    // becomes 266.7, rounded to 267. The larger target below would mean enlarging, so the photo
    // keeps its 400 x 300.
    EXPECT_EQ(WallpaperPainter::decodePhotoToCover(png, {200, 200}).size(), QSize(267, 200));
    EXPECT_EQ(WallpaperPainter::decodePhotoToCover(png, {1920, 1080}).size(), QSize(400, 300));
    // Bytes that are not an image throw instead of giving an empty picture.
    EXPECT_THROW(WallpaperPainter::decodePhotoToCover("nope", {10, 10}), std::runtime_error);
}

TEST(FrameCompositor, CursorOnlyForPureSourcesWithSamplesWhenNotHidden) {
    // A timeline of one four-second slice, long enough to cover the frame at 1 s that is checked
    // below.
    const auto slices = [](bool hide) {
        return EditorProjectState::defaults().timeline().copyWith(
            {.clips = std::vector<ClipSlice>{ClipSlice(0us, 4s, {.hideCursor = hide})}});
    };
    struct Case {
        const char* name;
        EditorProjectState project;
        bool pure;
        bool samples;
        bool cursor;
    };
    // The first row is the baseline with a cursor. The others change one condition each, so a
    // wrong result points at that condition.
    const Case cases[] = {
        {"shown", EditorProjectState::defaults(), true, true, true},
        {"not pure", EditorProjectState::defaults(), false, true, false},
        {"no samples", EditorProjectState::defaults(), true, false, false},
        {"overlay hidden", projectWith({.hideCursorOverlay = true}), true, true, false},
        {"slice shows", projectWith({.timeline = slices(false)}), true, true, true},
        {"slice hides", projectWith({.timeline = slices(true)}), true, true, false},
    };
    for (const Case& c : cases) {
        Composer run(c.project, {}, {1920, 1080}, c.samples ? quorvane::testing::scriptedSession() : CursorRecording(), c.pure);
        run.at(1s);
        EXPECT_EQ(run.compositor.lastFrame().cursor, c.cursor) << c.name;
    }
}

TEST(FrameCompositor, CameraNeedsItsSizes) {
    const auto project = projectWith({.cameraRegions = std::vector<CameraRegion>{CameraRegion(0us, 5s, 0.85, 0.8, 0.2)}});
    // The time lies inside the camera region in both rounds; the source width alone decides. A
    // width of 0 leaves the layer out even though a frame source is there.
    for (int width : {0, 64}) {
        // Declared before the composer, which is given a plain pointer to it, so it is destroyed
        // after the composer.
        CameraFrameSource camera(0, 30, std::make_unique<SolidFrames>(QSize(64, 48)), 0, [] {});
        Composer run(project, {.cameraFrameSource = &camera, .cameraSrcWidth = width, .cameraSrcHeight = 48});
        run.at(100ms);
        EXPECT_EQ(run.compositor.lastFrame().camera, width > 0);
        runTask(camera.dispose());
    }
}

TEST(FrameCompositor, DevicePlanFollowsTheRecordingAndTheCatalogue) {
    // Resolves the canvas directly, without composing a frame. An empty or unknown colour is
    // allowed, and the catalogue outlives the call because the helper above keeps it.
    const auto canvasFor = [](std::string id, std::string colour, QSizeF source) {
        return resolveComposedCanvas(frameWith({.deviceFrameId = id, .deviceFrameColor = colour}), OutputAspect::auto_,
                                     source, catalog().get());
    };
    const DeviceFrameEntry* phone = catalog()->entryById("phone-classic");
    const DeviceFrameEntry* tablet = catalog()->entryById("tablet-slate");
    ASSERT_TRUE(phone && tablet);
    // An unknown colour falls back to the first one listed. The recording's shape picks the asset:
    // upright gives portrait, wide gives landscape, and the square one further down counts as
    // portrait.
    EXPECT_EQ(canvasFor("phone-classic", "nope", {1080, 1920}).devicePlan->orientationAsset, phone->colors.front().portrait);
    EXPECT_EQ(canvasFor("phone-classic", "ocean", {1920, 1080}).devicePlan->orientationAsset, phone->colorById("ocean")->landscape);
    EXPECT_EQ(canvasFor("tablet-slate", "", {1200, 1200}).devicePlan->orientationAsset, tablet->colors.front().portrait);
    // A phone frame for a tablet-shaped recording is ignored: the padded card instead.
    const ComposedCanvas ignored = canvasFor("phone-classic", "", {1600, 1200});
    EXPECT_FALSE(ignored.hasDeviceFrame());
    // Without a catalogue the id cannot be looked up, and the canvas is resolved with no device
    // rather than failing.
    EXPECT_EQ(resolveComposedCanvas(frameWith({.deviceFrameId = std::string("phone-classic")}), OutputAspect::auto_,
                                    {1080, 1920}, nullptr)
                  .hasDeviceFrame(),
              false);
    Composer wrongForm(projectWith({.windowFrame = frameWith({.deviceFrameId = std::string("phone-classic")})}),
                  {.deviceFrameCatalog = catalog()}, {1600, 1200});
    // The same mismatch seen through the compositor: the card is back, and so is the cursor, which
    // a device frame would suppress.
    wrongForm.at(1s);
    EXPECT_TRUE(wrongForm.compositor.lastFrame().card);
    EXPECT_TRUE(wrongForm.compositor.lastFrame().cursor);

    // With a device: no card, no cursor, the bezel decoded for the deepest zoom.
    Composer device(projectWith({.windowFrame = frameWith({.deviceFrameId = std::string("phone-classic")}),
                            .zoomRegions = std::vector<ZoomRegion>{followZoom(2.5), followZoom(1.5)}}),
               {.deviceFrameCatalog = catalog()}, {1080, 1920});
    device.at(1s);
    EXPECT_FALSE(device.compositor.lastFrame().card);
    EXPECT_FALSE(device.compositor.lastFrame().cursor);
    EXPECT_TRUE(device.compositor.lastFrame().bezel);
    // The bezel is decoded at its width on the canvas, times the render scale, times the deepest
    // of the two zooms, rounded up. A bezel 900 wide at a third of the size needs 900 / 3 * 2.5 =
    // 750 pixels to fill the view at full zoom without enlarging.
    const double onCanvas = device.compositor.canvas().bezelRect.width();
    const double sx = double(device.compositor.renderSize().width()) / device.compositor.totalSize().width();
    EXPECT_EQ(device.compositor.bezelDecodeWidth(), int(std::ceil(onCanvas * sx * 2.5)));
}

TEST(FrameCompositor, VideoClipFollowsTheCornerRadius) {
    QImage video(100, 60, QImage::Format_RGB32);
    video.fill(Qt::red);
    for (double radius : {0.0, 20.0}) {
        // Cleared to transparent, so a pixel the clip leaves out reads as 0.
        QImage target(200, 100, QImage::Format_ARGB32_Premultiplied);
        target.fill(0);
        QPainter p(&target);
        ComposedFramePainter({.video = video, .videoRect = QRectF(50, 20, 100, 60), .videoCornerRadius = radius})
            .paint(p, QSizeF(200, 100));
        p.end();
        // The pixel in the video's own top left corner: a radius of 20 cuts it away, a radius of 0
        // keeps it red. The centre is red in both cases.
        EXPECT_EQ(target.pixel(50, 20), radius > 0 ? 0u : 0xffff0000u) << radius;
        EXPECT_EQ(target.pixel(100, 50), 0xffff0000u);
    }
}

TEST(FrameCompositor, MotionBlurZoomCurveAndLoopEnd) {
    const ZoomRegion region = followZoom();
    // Without motion blur, or without zooms, the scene is never blurred.
    for (const auto& [blur, zooms, blurred] : {std::tuple{0.0, true, false}, {1.0, false, false}, {1.0, true, true}}) {
        Composer run(projectWith({.motionBlur = blur,
                             .zoomRegions = zooms ? std::vector<ZoomRegion>{region} : std::vector<ZoomRegion>{}}));
        // The zoom starts at 500 ms, so this frame falls 200 ms into it, where the view is
        // expected to be moving and blur has something to act on.
        run.through(700ms);
        EXPECT_EQ(run.compositor.lastFrame().sceneBlurred, blurred) << blur << zooms;
        // The cursor's exposure follows the blur setting alone: 1.0 gives 150 ms even in the row
        // without zooms.
        EXPECT_EQ(run.compositor.lastFrame().cursorExposureMs, blur * 150.0);
    }

    // The region's own curve shapes the ramp of the matrix; the focal track keeps the preset's.
    const ZoomRegion linear = region.copyWith({.rampCurveOverride = CubicBezierCurve(0, 0, 1, 1)});
    Composer preset(projectWith({.zoomRegions = std::vector<ZoomRegion>{region}}));
    Composer custom(projectWith({.zoomRegions = std::vector<ZoomRegion>{linear}}));
    preset.through(650ms);
    custom.through(650ms);
    ASSERT_TRUE(preset.compositor.lastFrame().zoom && custom.compositor.lastFrame().zoom);
    // Element (0, 0) is the horizontal scale. At 650 ms, 150 ms into the zoom, the two curves have
    // brought it to different values.
    EXPECT_NE((*preset.compositor.lastFrame().zoom)(0, 0), (*custom.compositor.lastFrame().zoom)(0, 0));
    // The expected matrix below is built from the inputs directly, without the compositor's help
    // except for its canvas layout.
    custom.through(2500ms);
    const EditorProjectState& project = EditorProjectState::defaults();
    const ScreenAnimationConfig& screen = project.screenAnimationConfig();
    const QSizeF source(1920, 1080);
    // Padding places the video inside a larger canvas, so the framing has to come from the canvas
    // the compositor resolved and not from the source size alone.
    const ZoomFraming framing =
        ZoomFraming::device(custom.compositor.canvas().canvasSize, custom.compositor.canvas().videoRect, source);
    const CursorRecording recording = quorvane::testing::scriptedSession();
    const SourceOrderedClipList clips;
    // The region carries the linear curve, but the track is given the preset's curve. Passing the
    // override here as well would move the focal points and break the equality below.
    const auto track = DeterministicFocalTrack::build({.clips = clips,
                                                       .cursorAnimationConfig = project.cursorAnimationConfig(),
                                                       .cursorDelay = project.cursorDelay(),
                                                       .cursorLoopEnd = std::nullopt,
                                                       .cursorPostProcess = project.cursorPostProcess(),
                                                       .rampDurationScale = screen.rampDurationScale(),
                                                       .recording = std::make_shared<const CursorRecording>(recording),
                                                       .fps = 30,
                                                       .framing = framing,
                                                       .region = linear,
                                                       .rampCurve = screen.rampCurve(),
                                                       .tuning = MotionTuning::defaults(),
                                                       .sourceSize = source});
    // The matrix, unlike the track, takes the region's own curve. It also needs the two
    // orientation focal points of the same moment.
    const QMatrix4x4 expected = ZoomTransformer().getTransform(
        2500ms, source, linear,
        {.focalPoint = track->focalAt(2500ms),
         .exitOrientationFocalPoint = track->exitOrientationFocalAt(2500ms),
         .orientationFocalPoint = track->orientationFocalAt(2500ms),
         .framing = framing,
         .rampCurve = linear.rampCurveOverride()->toCurve(),
         .rampDurationScale = screen.rampDurationScale()});
    // Compared without a tolerance, so the compositor must feed the same values into the same
    // calculation.
    EXPECT_EQ(*custom.compositor.lastFrame().zoom, expected);

    // The cursor loop ends at the last slice's trim end less the delay, never below 0.
    const auto looping = [](Duration delay) {
        // Two slices with a gap from 3 s to 4 s. The end of the last one, 7 s, is what counts.
        return projectWith({.timeline = EditorProjectState::defaults().timeline().copyWith(
                                {.clips = std::vector<ClipSlice>{ClipSlice(0us, 3s), ClipSlice(4s, 7s)}}),
                            .cursorDelay = delay,
                            .cursorPostProcess = CursorPostProcess({.loopPosition = true})});
    };
    // 7 s less 50 ms is 6.95 s. A delay of 8 s would give -1 s and is held at 0, and without the
    // loop setting there is no end at all.
    EXPECT_EQ(Composer(looping(50ms)).compositor.cursorLoopEnd(), 6'950'000us);
    EXPECT_EQ(Composer(looping(8s)).compositor.cursorLoopEnd(), 0us);
    EXPECT_EQ(Composer(EditorProjectState::defaults()).compositor.cursorLoopEnd(), std::nullopt);
}

TEST(FrameCompositor, SkippedFramesMoveTheMotionLikeComposedOnes) {
    const auto project = projectWith({.motionBlur = 1.0, .zoomRegions = std::vector<ZoomRegion>{followZoom()}});
    Composer composed(project);
    Composer skipped(project);
    // One composer draws each frame while the other merely advances through the same times. Blur
    // and a following zoom are both on because their state carries over from frame to frame.
    for (Duration t{0}; t < 1500ms; t += 33'333us) {
        composed.at(t);
        runTask(skipped.compositor.advanceWithoutCompose(t));
    }
    // The final frame is drawn by both and must match in every pixel, so skipping frames leaves no
    // trace in the motion.
    EXPECT_EQ(composed.at(1500ms), skipped.at(1500ms));
    EXPECT_EQ(composed.compositor.lastFrame().zoom, skipped.compositor.lastFrame().zoom);
}

TEST(FrameCompositor, VideoSitsOnTheCardUnderUnequalPaddingAndOddCanvases) {
    // Centring the video on the canvas would misplace it; it lies where the card is drawn.
    for (const auto& [padding, source] : {std::pair{EdgeInsets{80, 300, 420, 120}, QSizeF(1920, 1080)},
                                          std::pair{EdgeInsets{33, 10, 0, 91}, QSizeF(1365, 767)}}) {
        const WindowFrame frame = frameWith({.padding = padding});
        const ComposedCanvas canvas = resolveComposedCanvas(frame, OutputAspect::auto_, source, nullptr);
        const QRectF card = FramePainter(frame, source, OutputAspect::auto_).cardRect();
        // Making an odd canvas even shifts the card by evenDelta. The video must take the same
        // shift and keep its own size, or it would slip off the card or be resampled.
        EXPECT_EQ(canvas.videoRect, card.translated(canvas.evenDelta));
        EXPECT_EQ(canvas.videoRect.size(), source);
        EXPECT_EQ(int(canvas.canvasSize.width()) % 2, 0);
        EXPECT_EQ(int(canvas.canvasSize.height()) % 2, 0);
    }
}

// The export draws the keystroke caps the preview draws: one layer over the zoomed scene and
// not zoomed with it, only while the project shows the overlay and the press is not hidden;
// the presses are given by the caller or read from the sidecar beside the movie.
TEST(FrameCompositor, KeystrokeCapsAsThePreviewDrawsThem) {
    QTemporaryDir dir;
    // In microseconds. It is also the value by which a single press is hidden further down.
    const std::int64_t pressed = 1'500'000;
    const Duration shown = 2'000'000us;  // half a second on: fully shown, the pop is over
    // Plain typing (an empty label) never shows.
    const KeystrokeRecording keys({KeystrokeEvent(pressed, "\u2303\u21e7S"), KeystrokeEvent(1'600'000, "")});
    // Returns the full path for use as an option. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // Holds the same two events as the recording in memory, the empty label included, so both
    // routes start from equal data.
    const QString sidecar = write("rec.mp4.keystrokes.json", KeystrokeRecording::encodeSidecar(keys.events()));
    // A file that exists but gives no press: one line is not JSON, and the other has a number for
    // a label.
    const QString noEvents = write("other.mp4.keystrokes.json", "no event\n{\"label\":3}\n");

    const KeystrokeOverlaySettings on({.enabled = true});
    const auto project = [](const KeystrokeOverlaySettings& overlay) {
        return projectWith({.keystrokeOverlay = overlay, .zoomRegions = std::vector<ZoomRegion>{followZoom()}});
    };
    // The reference picture: same zoom and same time, but with the overlay at its default
    // settings, which do not show it.
    Composer plain(project(KeystrokeOverlaySettings()));
    const QImage without = plain.through(shown);

    Composer given(project(on), {.keystrokes = keys});
    const QImage with = given.through(shown);
    save(with, "keystrokes");
    ASSERT_TRUE(given.compositor.lastFrame().keystrokes);
    ASSERT_TRUE(given.compositor.lastFrame().zoom);
    // The caps painted on their own over the frame without them, at the render scale: the
    // whole difference, placed on the canvas and not in the zoomed scene.
    const QSizeF canvas = given.compositor.canvas().canvasSize;
    const std::optional<KeystrokeOverlay> overlay = KeystrokeOverlay::forFrame(shown.count(), keys, on, canvas);
    ASSERT_TRUE(overlay);
    // Both presses are recent enough at 2 s, yet one item is left, since the empty label is
    // dropped.
    ASSERT_EQ(overlay->items().size(), 1u);
    // Works on a copy because the picture without caps is needed again for the comparisons below.
    QImage expected = without.copy();
    {
        // The inner block ends the painter before the image is compared.
        QPainter p(&expected);
        // The overlay is laid out in canvas units, so the painter is scaled from canvas size to
        // render size.
        p.scale(double(with.width()) / canvas.width(), double(with.height()) / canvas.height());
        overlay->paint(p);
    }
    EXPECT_EQ(with, expected);
    // Guards the check above: had the overlay painted nothing, both pictures could match and prove
    // nothing.
    EXPECT_NE(with, without);

    // The sidecar gives what the presses in memory give.
    Composer read(project(on), {.keystrokeSidecar = sidecar});
    EXPECT_EQ(read.through(shown), with);

    struct Case {
        const char* name;
        KeystrokeOverlaySettings settings;
        FrameCompositor::Options options;
    };
    // Switching the overlay off wins even when both sources of presses are given. A sidecar that
    // is missing, holds no event or is a folder counts as no presses, and the export goes on
    // without an error.
    const Case none[] = {
        {"overlay off", KeystrokeOverlaySettings(), {.keystrokes = keys, .keystrokeSidecar = sidecar}},
        {"press hidden", on.copyWith({.disabledKeys = std::vector<std::int64_t>{pressed}}), {.keystrokes = keys}},
        {"no sidecar", on, {.keystrokeSidecar = dir.filePath("missing.mp4.keystrokes.json")}},
        {"sidecar without events", on, {.keystrokeSidecar = noEvents}},
        {"folder for a sidecar", on, {.keystrokeSidecar = dir.path()}},
    };
    for (const Case& c : none) {
        Composer run(project(c.settings), c.options);
        // Equal to the reference in every pixel, so no stray layer is left; the flag is checked as
        // well, since an empty layer would not show in the picture.
        EXPECT_EQ(run.through(shown), without) << c.name;
        EXPECT_FALSE(run.compositor.lastFrame().keystrokes) << c.name;
    }
}
