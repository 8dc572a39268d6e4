// Pictures of the preview a person checks (build/test-output/preview_*.png): an ffmpeg-made
// recording with clicks, a zoom that follows the cursor and a manual one, captions,
// keystrokes and a camera bubble (a stand-in widget hosted by the canvas).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/rendering/camera_overlay_snap.h"
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/tests/scene_fixture.h"
#include "test_support/test_support.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"

using namespace quorvane;
using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::runTask;

namespace {

// Renders test movies with ffmpeg, decodes chosen frames to memory and feeds them to a
// PlaybackCanvas through a frame source the test controls. For each still the test presents a
// frame, sets the player's time, waits for the layers and grabs the widget. The look of the saved
// PNG is left to the eye, while the checks read the canvas's own report and bubble state. One
// canvas serves all the landscape shots, so its size and playing state carry over from one to the
// next; the phone picture has its own.
QByteArray runFfmpeg(const QStringList& args) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    // A failure is recorded without ending the test; callers get an empty array, which decode()
    // turns into an empty list, so the checks on its size stop the test.
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << ffmpeg.readAllStandardError().right(400).toStdString();
        return {};
    }
    return ffmpeg.readAllStandardOutput();
}

// The frames of `movie` with the given numbers (ascending), as the player hands them (RGB32).
std::vector<QImage> decode(const QString& movie, QSize size, const std::vector<int>& numbers) {
    QStringList picks;
    // The backslash keeps ffmpeg's filter parser from taking the comma as the end of the filter.
    // For 15 and 90 the expression becomes eq(n\,15)+eq(n\,90), non-zero on just those frames.
    for (int n : numbers) picks << QString("eq(n\\,%1)").arg(n);
    // "-vsync 0" passes the picked frames through as they are; otherwise the time gaps between
    // them could be filled with duplicates. They come in movie order, each once, even if a number
    // is repeated.
    const QByteArray raw = runFfmpeg({"-v", "error", "-i", movie, "-vf", "select=" + picks.join('+'), "-vsync", "0",
                                      "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    std::vector<QImage> frames;
    // Frames follow one another without headers: 320 x 180 takes 230,400 bytes. An incomplete
    // frame at the end is dropped by the loop's condition.
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
    for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes) {
        QImage image(size, QImage::Format_RGB32);
        // One copy does for the whole picture, as rows of 4-byte pixels have no padding in a
        // QImage.
        std::memcpy(image.bits(), raw.constData() + at, bytes);
        frames.push_back(image);
    }
    return frames;
}

// At 30 frames a second, frame n stands at n/30 s, and 10 seconds give frames 0 to 299. The path
// is returned even when ffmpeg failed.
QString makeMovie(const QTemporaryDir& dir, const QString& name, QSize size, int seconds) {
    const QString path = dir.filePath(name);
    runFfmpeg({"-v", "error", "-f", "lavfi", "-i",
               QString("testsrc2=size=%1x%2:rate=30:duration=%3").arg(size.width()).arg(size.height()).arg(seconds),
               "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "3", "-y", path});
    return path;
}

class Frames : public PreviewFrameSource {
public:
    QImage frame() override { return image; }
    void setFrameListener(std::function<void()> l) override { listener = std::move(l); }
    // The image is replaced before the listener is told, so a listener that pulls at once gets the
    // new one. Setting `image` directly tells nobody.
    void present(QImage next) {
        image = std::move(next);
        if (listener) listener();
    }
    QImage image;
    std::function<void()> listener;
};

// Stands in for the camera bubble widget: the camera picture in a circle at the canvas's
// placement, faint once the regions have ended (where the real bubble fades out).
class BubbleStandIn : public QWidget {
public:
    // The canvas is borrowed and has to outlive the painting. With `this` as the connection's
    // context, the signal is disconnected when the bubble goes.
    BubbleStandIn(PlaybackCanvas* canvas, QImage picture) : canvas_(canvas), picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QObject::connect(canvas, &PlaybackCanvas::cameraBubbleStateChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto state = canvas_->cameraBubbleState();
        if (!state) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The box below is in the composed canvas's pixels; at a scale of 2, a box 100 wide is
        // drawn 200 wide, and the outline thickens with it.
        p.scale(canvas_->canvasScale(), canvas_->canvasScale());
        const Rect box = cameraPixelBox(canvas_->composedSize(), state->placement.centerX, state->placement.centerY, 1.0,
                                        state->placement.size);
        const QRectF r(box.left, box.top, box.width(), box.height());
        p.setOpacity(state->visible ? 1.0 : 0.35);
        QPainterPath circle;
        circle.addEllipse(r);
        p.setClipPath(circle);
        p.drawImage(r, picture_);
        // With the clip still on, the outer half of the 3-wide outline would be cut away.
        p.setClipping(false);
        p.setPen(QPen(Qt::white, 3));
        p.drawEllipse(r);
    }

private:
    PlaybackCanvas* canvas_;
    QImage picture_;
};

// Scales the scripted session from 1920 x 1080 to `size`, leaving times and clicks alone: for 320
// x 180 the point (960, 540) becomes (160, 90).
std::shared_ptr<const CursorRecording> sessionAt(QSize size) {
    std::vector<CursorPosition> samples;
    for (const CursorPosition& p : quorvane::testing::scriptedSession().positions())
        samples.emplace_back(p.x() * size.width() / 1920, p.y() * size.height() / 1080, p.timestampMicros(),
                             p.isClicked(), p.state());
    return std::make_shared<const CursorRecording>(std::move(samples));
}

void save(const QImage& image, const char* name) {
    ASSERT_TRUE(image.save(quorvane::testing::outputDir() + "/preview_" + name + ".png")) << name;
}

// Until the worker has brought the card's shadow and the wallpaper at the present size.
void awaitLayers(PlaybackCanvas& canvas) {
    // The loop sleeps until an event arrives, handles it and asks again, so results delivered
    // through this thread's event loop can land.
    canvas.prepareLayers();
    while (canvas.preparingLayers()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

TEST(PlaybackCanvasPictures, APersonChecksTheseFrames) {
    runTask(SceneMotionBlurShader::ensureLoaded());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QSize source(320, 180);
    const QString movie = makeMovie(dir, "recording.mp4", source, 10);
    const QString cameraMovie = makeMovie(dir, "camera.mp4", QSize(120, 120), 1);
    const std::vector<QImage> camera = decode(cameraMovie, QSize(120, 120), {15});
    ASSERT_EQ(camera.size(), 1u);

    // Active from 1 to 4.5 s, and the manual one from 6 to 9 s: the still at 3 s falls in the
    // first, 6.3 and 7.1 s in the second, 0.5 and 5.2 s in neither.
    const auto follow = ZoomRegion(Rect::fromLTWH(80, 45, 160, 90), 1s, 3500ms, 2.0, ZoomRegion::Options{.followCursor = true});
    const auto manual = ZoomRegion(Rect::fromLTWH(150, 80, 160, 90), 6s, 3s, 1.8, ZoomRegion::Options{.followCursor = false});
    KeystrokeOverlaySettings::Fields keys;
    keys.enabled = true;
    const auto project = EditorProjectState::defaults().copyWith(
        {.motionBlur = 1.0,
         .screenMovementBlur = 1.0,
         .screenZoomBlur = 1.0,
         .windowFrame = WindowFrame::defaults().copyWith({.padding = EdgeInsets::all(40), .cornerRadius = 10}),
         .keystrokeOverlay = KeystrokeOverlaySettings(keys),
         .captionStyle = CaptionStyle(CaptionStyle::Options{.enabled = true}),
         .zoomRegions = std::vector<ZoomRegion>{follow, manual},
         .cameraRegions = std::vector<CameraRegion>{CameraRegion(0s, 5s, 0.84, 0.76, 0.2)},
         .captionSegments = std::vector<CaptionSegment>{CaptionSegment("a", 500'000, 4'000'000, "Following the cursor"),
                                                        CaptionSegment("b", 6'500'000, 8'000'000, "Copy and paste")}});
    PlaybackCanvasConfig config;
    config.project = project;
    config.cursorRecording = sessionAt(source);
    config.metadata = RecordingMetadata(true, Timestamp{}, source.width(), source.height(), 30, seconds(10), false);
    config.videoSize = source;
    config.playerDuration = 10s;
    config.keystrokes = KeystrokeRecording({KeystrokeEvent(6'600'000, "⌘C"), KeystrokeEvent(7'000'000, "⌘V")});

    auto frames = std::make_shared<Frames>();
    PlaybackCanvas canvas(config);
    canvas.setFrameSource(frames);
    canvas.setCameraBubble(new BubbleStandIn(&canvas, camera[0]));
    canvas.resize(canvas.composedSize().toSize() * 2);  // shown at 2x, as on a large editor
    canvas.show();

    // One decode for every frame shown below: the stills, then 24 frames from 5.9 s on (30 fps).
    std::vector<int> numbers{15, 90, 156, 189, 213};
    // Frames 177 to 200. Still 189 is among them, hence the unique() below, which leaves 28
    // numbers.
    for (int i = 0; i < 24; ++i) numbers.push_back(177 + i);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    const std::vector<QImage> decodedFrames = decode(movie, source, numbers);
    // frameAt() finds a picture by its number's position, so one missing frame would shift all
    // later ones.
    ASSERT_EQ(decodedFrames.size(), numbers.size());
    const auto frameAt = [&](int n) {
        // `n` has to be in `numbers`; any other would index past the end.
        return decodedFrames[std::size_t(std::find(numbers.begin(), numbers.end(), n) - numbers.begin())];
    };
    const auto shot = [&](Duration t, bool playing) {
        // Rounding the frame time down to 33,333 us keeps whole frames exact: 500,000 / 33,333
        // gives 15, where 33,334 would give 14.
        frames->present(frameAt(int(t.count() / 33'333)));
        canvas.setPlayerState(t, playing);
        awaitLayers(canvas);
        QApplication::processEvents();
        return canvas.grab().toImage();
    };
    save(shot(500ms, false), "plain");
    EXPECT_FALSE(canvas.report().sceneBlurred);
    save(shot(3s, false), "zoom_hold");
    EXPECT_TRUE(canvas.report().zoom);
    save(shot(6300ms, false), "ramp_blur_paused");
    EXPECT_TRUE(canvas.report().sceneBlurred);
    EXPECT_FALSE(canvas.report().halfResolution);
    save(shot(5200ms, false), "bubble_fading");
    ASSERT_TRUE(canvas.cameraBubbleState());
    EXPECT_FALSE(canvas.cameraBubbleState()->visible);
    save(shot(7100ms, false), "captions_over_keystrokes");
    EXPECT_TRUE(canvas.report().keystrokes);

    // 24 consecutive frames played through the manual zoom's enter ramp.
    const QSize cell = canvas.composedSize().toSize();
    QImage sheet(cell.width() * 6, cell.height() * 4, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    {
        // The inner block ends this painter before the sheet is saved.
        QPainter p(&sheet);
        // Back from 2x to the composed size, so that a grab fits its cell.
        canvas.resize(cell);
        awaitLayers(canvas);
        canvas.setPlayerState(5800ms, true);
        int blurred = 0;
        for (int i = 0; i < 24; ++i) {
            frames->present(frameAt(177 + i));
            // Runs from 5.9 to about 6.67 s. Frames 0 to 3 come before the zoom's start at 6 s,
            // leaving 20 that may blur.
            canvas.setPlayerState(Duration(5'900'000 + i * 33'333), true);
            // Filled row by row: i = 8 goes to column 2, row 1.
            p.drawImage(QPoint((i % 6) * cell.width(), (i / 6) * cell.height()), canvas.grab().toImage());
            blurred += canvas.report().sceneBlurred ? 1 : 0;
        }
        EXPECT_GT(blurred, 10);
    }
    save(sheet, "ramp_contact_sheet");

    // A portrait recording in a phone frame: no card, no cursor.
    const QSize portrait(180, 320);
    const QString tall = makeMovie(dir, "portrait.mp4", portrait, 3);
    PlaybackCanvasConfig device = config;
    device.project = project.copyWith(
        {.windowFrame = WindowFrame::defaults().copyWith({.deviceFrameId = std::string("phone-classic")}),
         .zoomRegions = std::vector<ZoomRegion>{},
         .cameraRegions = std::vector<CameraRegion>{}});
    device.videoSize = portrait;
    // Samples are supplied here too, so the missing cursor checked at the end is not for want of
    // data.
    device.cursorRecording = sessionAt(portrait);
    device.deviceFrameCatalog = runTask(loadDeviceFrameCatalog());
    auto deviceFrames = std::make_shared<Frames>();
    // Set directly, as no canvas listens yet; at() throws if nothing was decoded.
    deviceFrames->image = decode(tall, portrait, {30}).at(0);
    PlaybackCanvas deviceCanvas(device);
    deviceCanvas.setFrameSource(deviceFrames);
    deviceCanvas.resize(deviceCanvas.composedSize().toSize() / 3);  // the phone's canvas is large
    deviceCanvas.setPlayerState(2s, false);
    awaitLayers(deviceCanvas);
    save(deviceCanvas.grab().toImage(), "device");
    EXPECT_TRUE(deviceCanvas.composedCanvas().hasDeviceFrame());
    EXPECT_FALSE(deviceCanvas.report().cursor);
}
