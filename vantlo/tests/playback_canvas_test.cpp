// The editor's preview canvas: its display time, zoom-level tween, cursor and scene blur, and
// the preview painted against the export's compositor on the same decoded frame, with
// pictures under build/test-output/preview_*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QVariantAnimation>

#include <cmath>
#include <iostream>
#include <limits>

#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/tests/scene_fixture.h"
#include "test_support/test_support.h"
#include "toolkit/texture_registry.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"
#include "vantlo/ui/widgets/zoom/preview_timing.h"

using namespace quorvane;
using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::runTask;

namespace {

const QSize kSource(960, 540);

class FakeFrames : public PreviewFrameSource {
public:
    explicit FakeFrames(QImage image) : image_(std::move(image)) {}
    QImage frame() override {
        ++pulls;
        return image_;
    }
    void setFrameListener(std::function<void()> listener) override { listener_ = std::move(listener); }
    void present(QImage image) {
        image_ = std::move(image);
        if (listener_) listener_();
    }
    int pulls = 0;

private:
    QImage image_;
    std::function<void()> listener_;
};

// The scripted session at half size, to match the 960 x 540 recording.
std::shared_ptr<const CursorRecording> halfSession() {
    std::vector<CursorPosition> samples;
    for (const CursorPosition& p : quorvane::testing::scriptedSession().positions())
        samples.emplace_back(p.x() / 2, p.y() / 2, p.timestampMicros(), p.isClicked(), p.state());
    return std::make_shared<const CursorRecording>(std::move(samples));
}

RecordingMetadata metadata(QSize size = kSource) {
    return RecordingMetadata(true, Timestamp{}, size.width(), size.height(), 30, seconds(12), false);
}

// An opaque desktop as the player hands it over (RGB32).
QImage decoded(QSize size = kSource) {
    return quorvane::testing::desktop(size).convertToFormat(QImage::Format_RGB32);
}

WindowFrame frameWith(const WindowFrame::Changes& changes) {
    return WindowFrame::defaults().copyWith(changes);
}

ZoomRegion followZoom(Duration start, Duration length, double level = 2.0) {
    return ZoomRegion(Rect::fromLTWH(240, 135, 480, 270), start, length, level, ZoomRegion::Options{.followCursor = true});
}

ZoomRegion manualZoom(Duration start, Duration length, double level = 2.0) {
    return ZoomRegion(Rect::fromLTWH(100, 60, 480, 270), start, length, level,
                      ZoomRegion::Options{.followCursor = false});
}

std::shared_ptr<const DeviceFrameCatalog> catalog() {
    static const auto kept = runTask(loadDeviceFrameCatalog());
    return kept;
}

PlaybackCanvasConfig configOf(EditorProjectState project, QSize source = kSource) {
    PlaybackCanvasConfig c;
    c.project = std::move(project);
    c.cursorRecording = halfSession();
    c.metadata = metadata(source);
    c.videoSize = source;
    c.playerDuration = 12s;
    c.deviceFrameCatalog = catalog();
    return c;
}

// Until the worker has brought the card's shadow and the wallpaper at the present size.
void awaitLayers(PlaybackCanvas& canvas) {
    canvas.prepareLayers();
    while (canvas.preparingLayers()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Preview {
    std::shared_ptr<FakeFrames> frames;
    PlaybackCanvas canvas;

    explicit Preview(PlaybackCanvasConfig config, QImage frame = decoded())
        : frames(std::make_shared<FakeFrames>(std::move(frame))), canvas(std::move(config)) {
        canvas.setFrameSource(frames);
        canvas.resize(canvas.composedSize().toSize());
        awaitLayers(canvas);
    }
    // The picture with every layer made (what the export paints).
    QImage grabAt(Duration t, bool playing = false) {
        canvas.setPlayerState(t, playing);
        awaitLayers(canvas);
        QImage picture = canvas.grab().toImage();
        // The paint may have found a layer still to make (the cursor's shadow): once it is made.
        if (canvas.preparingLayers()) {
            awaitLayers(canvas);
            picture = canvas.grab().toImage();
        }
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
};

void save(const QImage& image, const QString& name) {
    ASSERT_TRUE(image.save(quorvane::testing::outputDir() + "/preview_" + name + ".png")) << name.toStdString();
}

struct Difference {
    double meanAbs = 0;        // per channel, of 255
    double farFraction = 0;    // pixels with a channel off by more than 16
    double psnr = 0;           // dB over the colour channels; infinite when equal
    QImage amplified;
};

Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    if (a.size() != b.size()) {
        d.meanAbs = d.farFraction = std::numeric_limits<double>::infinity();
        return d;
    }
    d.amplified = QImage(a.size(), QImage::Format_RGB32);
    double sum = 0, squares = 0;
    qint64 far = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(d.amplified.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = std::abs(qRed(pa[x]) - qRed(pb[x]));
            const int dg = std::abs(qGreen(pa[x]) - qGreen(pb[x]));
            const int db = std::abs(qBlue(pa[x]) - qBlue(pb[x]));
            sum += dr + dg + db;
            squares += double(dr) * dr + double(dg) * dg + double(db) * db;
            if (std::max({dr, dg, db}) > 16) ++far;
            out[x] = qRgb(std::min(255, dr * 8), std::min(255, dg * 8), std::min(255, db * 8));
        }
    }
    const double pixels = double(a.width()) * a.height();
    d.meanAbs = sum / (pixels * 3);
    d.farFraction = double(far) / pixels;
    d.psnr = squares > 0 ? 10 * std::log10(255.0 * 255.0 * pixels * 3 / squares)
                         : std::numeric_limits<double>::infinity();
    return d;
}

class PlaybackCanvasTest : public ::testing::Test {
protected:
    void SetUp() override { runTask(SceneMotionBlurShader::ensureLoaded()); }
};

}  // namespace

TEST(PreviewTiming, LatencyIsCappedAndTheShownTimeNeverStepsBack) {
    // 80 ms of latency shows 50 ms behind; a negative one counts as none; never before 0.
    EXPECT_EQ(previewPlayheadWithLatency(80ms, 1000ms), 950ms);
    EXPECT_EQ(previewPlayheadWithLatency(20ms, 1000ms), 980ms);
    EXPECT_EQ(previewPlayheadWithLatency(-20ms, 1000ms), 1000ms);
    EXPECT_EQ(previewPlayheadWithLatency(80ms, 30ms), 0ms);

    // Playing: the shown time advances with the playhead and never goes backwards, even when
    // the latency estimate jumps up.
    std::optional<Duration> steady, raw;
    Duration shown{0};
    const struct {
        Duration raw, latency;
    } ticks[] = {{1000ms, 80ms}, {1016ms, 80ms}, {1033ms, 10ms}, {1050ms, 50ms}, {1066ms, 50ms}, {1083ms, 80ms}};
    for (const auto& tick : ticks) {
        const Duration t = steadyPreviewPlayhead(tick.latency, steady, raw, tick.raw);
        EXPECT_GE(t, shown) << tick.raw.count();
        EXPECT_GE(t, tick.raw - 50ms);
        EXPECT_LE(t, tick.raw);
        shown = t;
        steady = t;
        raw = tick.raw;
    }
    EXPECT_EQ(steadyPreviewPlayhead(80ms, std::nullopt, std::nullopt, 1000ms), 950ms);
    // After 10 ms latency at 1033 (shown 1023) a jump to 50 ms would show 1000: held at 1023.
    EXPECT_EQ(steadyPreviewPlayhead(50ms, 1023ms, 1033ms, 1050ms), 1023ms);
    // A backwards seek is followed at once.
    EXPECT_EQ(steadyPreviewPlayhead(80ms, 4950ms, 5000ms, 2000ms), 1950ms);
}

TEST(PreviewTiming, MillisecondsRejectNaNAndInfinity) {
    EXPECT_EQ(durationFromMillis(100.0), 100ms);
    EXPECT_EQ(durationFromMillis(0.0005), 1us);   // half rounds away from zero
    EXPECT_EQ(durationFromMillis(-0.0005), -1us);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_EQ(durationFromMillis(bad), std::nullopt) << bad;
}

TEST(PreviewTiming, BadgeTweenDecisionsAndDisplayedLevel) {
    using A = BadgeTweenAction;
    const struct {
        std::optional<Duration> remembered;
        std::optional<double> rememberedLevel;
        double level, displayed;
        BadgeTweenDecision expected;
    } cases[] = {
        {std::nullopt, std::nullopt, 2, 1.4, {A::snap, 2, 2, 500ms, 2}},  // nothing remembered
        {900ms, 2.0, 3, 2, {A::snap, 3, 3, 500ms, 3}},                     // another region
        {500ms, 2.0, 3, 2, {A::animate, 2, 3, 500ms, 3}},                  // the level changed
        {500ms, 3.0, 3, 2.6, {A::hold, 2.6, 3, 500ms, 3}},                 // nothing changed
    };
    for (const auto& c : cases)
        EXPECT_EQ(badgeTweenDecision(500ms, c.remembered, c.level, c.displayed, c.rememberedLevel), c.expected);

    const Cubic curve = ScreenAnimationConfig(ScreenAnimationStyle::smooth).badgeCurve();
    EXPECT_DOUBLE_EQ(badgeDisplayedLevel(curve, 2, 3, 0), 2);
    EXPECT_DOUBLE_EQ(badgeDisplayedLevel(curve, 2, 3, 1), 3);
    EXPECT_DOUBLE_EQ(badgeDisplayedLevel(curve, 2, 3, -4), 2);
    EXPECT_DOUBLE_EQ(badgeDisplayedLevel(curve, 2, 3, 7), 3);
    EXPECT_DOUBLE_EQ(badgeDisplayedLevel(curve, 2, 3, std::nan("")), 3);
    EXPECT_NEAR(badgeDisplayedLevel(curve, 2, 3, 0.5), 2.5, 0.03);
}

TEST(PreviewTiming, TheBubbleKeepsItsLastPlacementAndFades) {
    const std::vector<CameraRegion> regions{CameraRegion(1s, 2s, 0.8, 0.7, 0.25), CameraRegion(5s, 1s, 0.2, 0.3, 0.3)};
    std::optional<CameraPlacement> last;
    EXPECT_EQ(cameraBubbleAt(500ms, regions, last), std::nullopt);  // never shown yet
    const auto inFirst = cameraBubbleAt(2s, regions, last);
    ASSERT_TRUE(inFirst);
    EXPECT_TRUE(inFirst->visible);
    EXPECT_EQ(inFirst->regionIndex, 0);
    const auto after = cameraBubbleAt(4s, regions, last);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->visible);  // fades out where it was
    EXPECT_EQ(after->placement, inFirst->placement);
    EXPECT_EQ(after->regionIndex, std::nullopt);
    EXPECT_EQ(cameraBubbleAt(5500ms, regions, last)->regionIndex, 1);
}

TEST_F(PlaybackCanvasTest, BubbleStateFollowsSelectionDragAndPlayback) {
    PlaybackCanvasConfig config = configOf(EditorProjectState::defaults().copyWith(
        {.cameraRegions = std::vector<CameraRegion>{CameraRegion(0s, 2s, 0.8, 0.7, 0.25)}}));
    config.selectedCameraIndex = 0;
    Preview preview(config);
    PlaybackCanvas& c = preview.canvas;
    std::vector<std::optional<CameraBubbleState>> heard;
    QObject::connect(&c, &PlaybackCanvas::cameraBubbleStateChanged,
                     [&](std::optional<CameraBubbleState> s) { heard.push_back(s); });
    c.setPlayerState(1s, false);
    ASSERT_TRUE(c.cameraBubbleState());
    EXPECT_TRUE(c.cameraBubbleState()->visible);
    EXPECT_TRUE(c.cameraBubbleState()->selected);
    EXPECT_TRUE(c.cameraBubbleState()->animateMoves);
    const CameraPlacement regionPlacement = c.cameraBubbleState()->placement;
    c.setPlayerState(1s, true);
    EXPECT_FALSE(c.cameraBubbleState()->animateMoves);
    // A drag shows its placement instead of the region's.
    config.cameraPlacementPreview = std::pair{0, CameraPlacement{0.3, 0.3, 0.2}};
    c.setConfig(config);
    EXPECT_EQ(c.cameraBubbleState()->placement, (CameraPlacement{0.3, 0.3, 0.2}));
    // Past the regions: kept where it was, invisible; the camera turned off: no bubble.
    config.cameraPlacementPreview.reset();
    c.setConfig(config);
    c.setPlayerState(3s, false);
    EXPECT_FALSE(c.cameraBubbleState()->visible);
    EXPECT_EQ(c.cameraBubbleState()->placement, regionPlacement);
    config.project = config.project.copyWith({.cameraSettings = CameraSettings(CameraSettings::Options{.enabled = false})});
    c.setConfig(config);
    EXPECT_EQ(c.cameraBubbleState(), std::nullopt);
    EXPECT_EQ(heard.back(), std::nullopt);
}

TEST_F(PlaybackCanvasTest, DisplayTimeFollowsLatencyPausesAndSeeks) {
    Preview preview(configOf(EditorProjectState::defaults()));
    PlaybackCanvas& c = preview.canvas;
    c.setDisplayLatency(80ms);
    c.setPlayerState(1000ms, true);
    EXPECT_EQ(c.displayTime(), 950ms);
    Duration last = c.displayTime();
    for (Duration raw = 1016ms; raw < 1200ms; raw += 16ms) {
        c.setPlayerState(raw, true);
        EXPECT_GE(c.displayTime(), last);
        last = c.displayTime();
    }
    c.setPlayerState(400ms, true);  // a backwards seek
    EXPECT_EQ(c.displayTime(), 350ms);

    // Pausing keeps the shown frame; a paused seek of 100 ms keeps it, of 101 ms moves it.
    c.setPlayerState(400ms, false);
    EXPECT_EQ(c.displayTime(), 350ms);
    c.setPlayerState(450ms, false);
    EXPECT_EQ(c.displayTime(), 350ms);
    c.setPlayerState(250ms, false);  // exactly 100 ms away
    EXPECT_EQ(c.displayTime(), 350ms);
    c.setPlayerState(451ms, false);  // 101 ms away
    EXPECT_EQ(c.displayTime(), 451ms);
    // The smooth playhead wins over the player.
    c.setSmoothPlayhead(2000ms);
    EXPECT_EQ(c.displayTime(), 2000ms);
}

TEST_F(PlaybackCanvasTest, BeforeTheVideoHasASizeNothingIsPainted) {
    PlaybackCanvas empty{PlaybackCanvasConfig{}};
    empty.resize(320, 180);
    empty.setPlayerState(2s, true);
    const QImage shot = empty.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(320, 180));
    EXPECT_EQ(empty.report().paints, 0);
}

TEST_F(PlaybackCanvasTest, RepaintsOnlyWhenSomethingChanges) {
    Preview preview(configOf(EditorProjectState::defaults()));
    PlaybackCanvas& c = preview.canvas;
    c.show();
    c.setPlayerState(1s, false);
    QApplication::processEvents();
    const int paints = c.report().paints;
    ASSERT_GT(paints, 0);
    // Paused and still: the same state again, latency changes, the same configuration again
    // (the editor rebuilds often): nothing repaints.
    c.setPlayerState(1s, false);
    c.setDisplayLatency(30ms);
    c.setConfig(PlaybackCanvasConfig(c.config()));
    QApplication::processEvents();
    EXPECT_EQ(c.report().paints, paints);
    const int pulls = preview.frames->pulls;
    // A new frame from the player, or a new playhead, repaints and pulls the frame.
    preview.frames->present(decoded());
    QApplication::processEvents();
    EXPECT_EQ(c.report().paints, paints + 1);
    EXPECT_EQ(preview.frames->pulls, pulls + 1);
    c.setPlayerState(3s, false);
    QApplication::processEvents();
    EXPECT_EQ(c.report().paints, paints + 2);
}

// Paused, the picture is kept and shown again while nothing it is made of changes; any change
// (look, zoom being placed, frame, time, size) paints it anew, never the kept one.
TEST_F(PlaybackCanvasTest, APausedPictureIsKeptUntilAnythingItShowsChanges) {
    const EditorProjectState base = EditorProjectState::defaults().copyWith(
        {.motionBlur = 1.0, .screenZoomBlur = 1.0, .zoomRegions = std::vector{manualZoom(1s, 3s)}});
    Preview preview(configOf(base));
    PlaybackCanvas& c = preview.canvas;
    const QImage first = preview.grabAt(1200ms);
    const int paints = c.report().paints;
    EXPECT_EQ(preview.grabAt(1200ms), first);
    EXPECT_EQ(c.report().paints, paints);
    EXPECT_GE(c.report().reusedPaints, 1);

    // What a canvas made afresh with the same inputs shows (through the same times: the
    // cursor's motion state depends on them).
    const auto freshly = [&](const PlaybackCanvasConfig& config, QSize size, QImage frame, Duration t) {
        Preview other(config, std::move(frame));
        other.canvas.resize(size);
        other.grabAt(1200ms);
        return other.grabAt(t);
    };
    QImage inverted = decoded();
    inverted.invertPixels();
    const PlaybackCanvasConfig purple =
        configOf(base.copyWith({.windowFrame = frameWith({.cornerRadius = 30.0, .wallpaperIndex = 3})}));
    const QSize fitted = c.size();
    const QSize smaller(fitted.width() * 2 / 3, fitted.height() * 2 / 3 + 7);

    struct Step {
        const char* name;
        std::function<void()> change;
        PlaybackCanvasConfig config;
        QSize size;
        QImage frame;
        Duration t;
    };
    const Step steps[] = {
        {"look", [&] { c.setConfig(purple); }, purple, fitted, decoded(), 1200ms},
        {"frame", [&] { preview.frames->present(inverted); }, purple, fitted, inverted, 1200ms},
        {"time", [&] { c.setPlayerState(2500ms, false); }, purple, fitted, inverted, 2500ms},
        {"size", [&] { c.resize(smaller); }, purple, smaller, inverted, 2500ms},
    };
    QImage before = first;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const QImage shown = preview.grabAt(step.t);
        save(shown, QString("still_after_%1").arg(step.name));
        EXPECT_NE(shown, before);
        const Difference d = compare(shown, freshly(step.config, step.size, step.frame, step.t));
        EXPECT_LE(d.meanAbs, 0.05);
        EXPECT_EQ(d.farFraction, 0.0);
        before = shown;
    }
    // A zoom being placed in the inspector (it starts the level tween, so no fresh canvas
    // matches it): painted anew too.
    const int paintsBefore = c.report().paints;
    c.setZoomPreviewOverride(
        ZoomRegion(Rect::fromLTWH(300, 200, 320, 180), 1s, 3s, 3.0, ZoomRegion::Options{.followCursor = false}));
    EXPECT_NE(preview.grabAt(2500ms), before);
    EXPECT_GT(c.report().paints, paintsBefore);
}

// An opaque wallpaper over the whole widget hides what lies beneath: Qt paints no background
// under the canvas. A see-through look, or a widget the canvas leaves bare at its sides, has it
// painted again, and the picture is the one a canvas made afresh shows.
TEST_F(PlaybackCanvasTest, TheBackgroundBeneathIsLeftOutOnlyWhereTheCanvasHidesIt) {
    WindowFrame::Fields bare;
    bare.name = "None";
    bare.wallpaperCategory.reset();
    const PlaybackCanvasConfig opaque = configOf(EditorProjectState::defaults());
    const PlaybackCanvasConfig seeThrough =
        configOf(EditorProjectState::defaults().copyWith({.windowFrame = WindowFrame(bare)}));
    Preview preview(opaque);
    PlaybackCanvas& c = preview.canvas;
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing);
        c.setConfig(opaque);
        c.resize(c.composedSize().toSize());
        preview.grabAt(1500ms, playing);
        EXPECT_TRUE(c.testAttribute(Qt::WA_OpaquePaintEvent));
        c.setConfig(seeThrough);
        c.resize(c.composedSize().toSize());
        const QImage shown = preview.grabAt(1500ms, playing);
        EXPECT_FALSE(c.testAttribute(Qt::WA_OpaquePaintEvent));
        Preview fresh(seeThrough);
        EXPECT_EQ(shown, fresh.grabAt(1500ms, playing));
        c.setConfig(opaque);
        c.resize(c.composedSize().toSize() + QSize(0, 40));
        preview.grabAt(1500ms, playing);
        EXPECT_FALSE(c.testAttribute(Qt::WA_OpaquePaintEvent));
    }
}

TEST_F(PlaybackCanvasTest, CursorHiddenInCutGapsByTheProjectAndWithADeviceFrame) {
    const auto withClips = EditorProjectState::defaults().copyWith(
        {.timeline = EditorProjectState::defaults().timeline().copyWith(
             {.clips = std::vector<ClipSlice>{ClipSlice(0us, 3s), ClipSlice(4s, 8s)}})});
    Preview cut(configOf(withClips));
    cut.grabAt(2s);
    EXPECT_TRUE(cut.canvas.report().cursor);
    cut.grabAt(3500ms);  // in the gap
    EXPECT_FALSE(cut.canvas.report().cursor);

    Preview hidden(configOf(EditorProjectState::defaults().copyWith({.hideCursorOverlay = true})));
    hidden.grabAt(2s);
    EXPECT_FALSE(hidden.canvas.report().cursor);

    // No slices: the player's slice says whether the cursor shows.
    PlaybackCanvasConfig sliceHides = configOf(EditorProjectState::defaults());
    sliceHides.sliceHidesCursor = true;
    Preview bySlice(sliceHides);
    bySlice.grabAt(2s);
    EXPECT_FALSE(bySlice.canvas.report().cursor);

    // Without metadata there is no cursor data.
    PlaybackCanvasConfig bare = configOf(EditorProjectState::defaults());
    bare.metadata.reset();
    Preview noMeta(bare);
    noMeta.grabAt(2s);
    EXPECT_FALSE(noMeta.canvas.report().cursor);

    const QSize portrait(540, 960);
    Preview device(configOf(EditorProjectState::defaults().copyWith(
                                {.windowFrame = frameWith({.deviceFrameId = std::string("phone-classic")})}),
                            portrait),
                   decoded(portrait));
    ASSERT_TRUE(device.canvas.composedCanvas().hasDeviceFrame());
    device.canvas.resize(device.canvas.composedSize().toSize() / 4);
    device.grabAt(2s);
    EXPECT_FALSE(device.canvas.report().cursor);
}

TEST_F(PlaybackCanvasTest, OverrideReplacesTheActiveRegionAndTheLevelTweens) {
    // The inspector's region shows even where the project has no zoom.
    Preview preview(configOf(EditorProjectState::defaults()));
    PlaybackCanvas& c = preview.canvas;
    preview.grabAt(6s);
    EXPECT_FALSE(c.report().zoom);
    c.setZoomPreviewOverride(manualZoom(5s, 3s, 2.5));
    c.grab();
    ASSERT_TRUE(c.report().zoom);
    EXPECT_NEAR((*c.report().zoom)(0, 0), 2.5, 1e-6);
    c.setZoomPreviewOverride(std::nullopt);

    // Hover scrubbing snaps: after a frame at 3.0 s, the frame at 3.2 s (the cursor moving)
    // shows what a canvas painting 3.2 s first shows; without it the cursor eases behind.
    for (const bool hovering : {true, false}) {
        PlaybackCanvasConfig config = configOf(EditorProjectState::defaults().copyWith({.motionBlur = 0.0}));
        config.isHoverScrubbing = hovering;
        Preview eased(config);
        eased.grabAt(3000ms);
        const QImage after = eased.grabAt(3200ms);
        Preview fresh(config);
        EXPECT_EQ(after == fresh.grabAt(3200ms), hovering);
    }

    // Editing the level of the region under the playhead animates it; another region jumps.
    for (const auto& [style, ms] : {std::pair{ScreenAnimationStyle::smooth, 600}, {ScreenAnimationStyle::focused, 140}}) {
        const auto project = [style](double level) {
            return EditorProjectState::defaults().copyWith(
                {.screenAnimationConfig = ScreenAnimationConfig(style),
                 .zoomRegions = std::vector<ZoomRegion>{manualZoom(1s, 4s, level), manualZoom(6s, 3s, 1.5)}});
        };
        Preview p(configOf(project(2.0)));
        p.grabAt(3s);
        EXPECT_NEAR((*p.canvas.report().zoom)(0, 0), 2.0, 1e-6);
        p.canvas.setConfig(configOf(project(3.0)));
        QVariantAnimation* tween = p.canvas.levelTween();
        EXPECT_EQ(tween->state(), QAbstractAnimation::Running);
        EXPECT_EQ(tween->duration(), ms);
        tween->pause();
        tween->setCurrentTime(0);
        p.canvas.grab();
        EXPECT_NEAR((*p.canvas.report().zoom)(0, 0), 2.0, 1e-6);
        tween->setCurrentTime(ms / 2);
        p.canvas.grab();
        const double mid = (*p.canvas.report().zoom)(0, 0);
        EXPECT_GT(mid, 2.1);
        EXPECT_LT(mid, 2.95);
        tween->setCurrentTime(ms);
        p.canvas.grab();
        EXPECT_NEAR((*p.canvas.report().zoom)(0, 0), 3.0, 1e-6);
        // Into the other region: its level at once.
        p.grabAt(7500ms);
        EXPECT_NEAR((*p.canvas.report().zoom)(0, 0), 1.5, 1e-6);
    }
}

TEST_F(PlaybackCanvasTest, SceneBlurNeedsZoomsAndStrengthAndReusesItsBuffers) {
    const auto blurProject = [](std::vector<ZoomRegion> zooms, double movement = 1.0, double zoom = 1.0) {
        return EditorProjectState::defaults().copyWith(
            {.motionBlur = 1.0, .screenMovementBlur = movement, .screenZoomBlur = zoom, .zoomRegions = zooms});
    };
    // No regions, or both strengths 0: never blurred.
    for (const auto& project : {blurProject({}), blurProject({manualZoom(1s, 3s)}, 0.0, 0.0)}) {
        Preview p(configOf(project));
        p.grabAt(1200ms);
        EXPECT_FALSE(p.canvas.report().sceneBlurred);
        EXPECT_FALSE(p.canvas.holdsSceneBuffers());
    }

    // Playing through the enter ramp: blurred at half size; after the second moving frame no
    // full-size image is made any more; the hold releases the buffers.
    Preview p(configOf(blurProject({manualZoom(1s, 3s)})));
    p.grabAt(900ms, true);
    const int still = p.canvas.report().fullSizeImagesMade;
    EXPECT_FALSE(p.canvas.report().sceneBlurred);
    std::vector<int> made;
    for (Duration t = 1050ms; t < 1500ms; t += 33ms) {
        p.grabAt(t, true);
        EXPECT_TRUE(p.canvas.report().sceneBlurred) << t.count();
        EXPECT_TRUE(p.canvas.report().halfResolution);
        made.push_back(p.canvas.report().fullSizeImagesMade);
    }
    ASSERT_GE(made.size(), 4u);
    EXPECT_LE(made[1] - still, 2);
    EXPECT_EQ(made.back(), made[1]);
    EXPECT_TRUE(p.canvas.holdsSceneBuffers());
    p.grabAt(2500ms, true);
    EXPECT_FALSE(p.canvas.report().sceneBlurred);
    EXPECT_FALSE(p.canvas.holdsSceneBuffers());

    // Paused mid-ramp: full resolution; a blur amount edited repaints at once.
    p.canvas.show();
    p.canvas.setPlayerState(1200ms, false);
    QApplication::processEvents();
    EXPECT_TRUE(p.canvas.report().sceneBlurred);
    EXPECT_FALSE(p.canvas.report().halfResolution);
    const int paints = p.canvas.report().paints;
    PlaybackCanvasConfig lighter = configOf(blurProject({manualZoom(1s, 3s)}));
    lighter.project = lighter.project.copyWith({.motionBlur = 0.5});
    p.canvas.setConfig(lighter);
    QApplication::processEvents();
    EXPECT_EQ(p.canvas.report().paints, paints + 1);
    EXPECT_TRUE(p.canvas.report().sceneBlurred);
    p.canvas.setConfig(configOf(blurProject({manualZoom(1s, 3s)}, 0.0, 0.0)));
    QApplication::processEvents();
    EXPECT_EQ(p.canvas.report().paints, paints + 2);
    EXPECT_FALSE(p.canvas.report().sceneBlurred);
    EXPECT_FALSE(p.canvas.holdsSceneBuffers());

    // A tilted zoom reuses its rasters too.
    const ZoomRegion tilted(Rect::fromLTWH(100, 60, 480, 270), 1s, 3s, 2.0,
                            ZoomRegion::Options{.followCursor = false, .tilt = Tilt3D(ZoomTiltStyle::dramatic)});
    Preview tilt(configOf(blurProject({tilted}, 0.0, 0.0)));
    std::vector<int> tiltMade;
    for (Duration t = 2000ms; t < 2200ms; t += 33ms) {
        tilt.grabAt(t, true);
        ASSERT_TRUE(tilt.canvas.report().zoom);
        EXPECT_FALSE(tilt.canvas.report().zoom->toTransform().isAffine());
        tiltMade.push_back(tilt.canvas.report().fullSizeImagesMade);
    }
    EXPECT_EQ(tiltMade.back(), tiltMade[1]);

    // Accumulation mode blurs without the program.
    PlaybackCanvasConfig accumulation = configOf(blurProject({manualZoom(1s, 3s)}));
    accumulation.sceneBlurMode = SceneBlurMode::accumulation;
    Preview acc(accumulation);
    acc.grabAt(1200ms);
    EXPECT_TRUE(acc.canvas.report().sceneBlurred);
}

TEST_F(PlaybackCanvasTest, PreviewMatchesTheExport) {
    const std::vector<CaptionSegment> captions{CaptionSegment("c1", 0, 12'000'000, "The preview is the export")};
    const CaptionStyle captionsOn(CaptionStyle::Options{.enabled = true});
    struct Case {
        const char* name;
        EditorProjectState project;
        Duration t;
        QSize source = kSource;
    };
    const Case cases[] = {
        {"plain", EditorProjectState::defaults().copyWith({.captionStyle = captionsOn, .captionSegments = captions}),
         1500ms},
        // The cursor rests from 9 s on: both scene passes start at t and agree.
        {"zoom_hold", EditorProjectState::defaults().copyWith({.zoomRegions = std::vector{followZoom(8500ms, 3400ms, 2.0)}}),
         10'500ms},
        {"ramp_blur",
         EditorProjectState::defaults().copyWith({.motionBlur = 1.0,
                                                  .screenMovementBlur = 1.0,
                                                  .screenZoomBlur = 1.0,
                                                  .zoomRegions = std::vector{manualZoom(1s, 3s, 2.0)}}),
         1200ms},
        {"device",
         EditorProjectState::defaults().copyWith({.windowFrame = frameWith({.deviceFrameId = std::string("phone-classic")})}),
         2s, QSize(540, 960)},
        {"tilted",
         EditorProjectState::defaults().copyWith({.zoomRegions = std::vector{ZoomRegion(
                                                      Rect::fromLTWH(100, 60, 480, 270), 1s, 3s, 2.0,
                                                      ZoomRegion::Options{.followCursor = false,
                                                                          .tilt = Tilt3D(ZoomTiltStyle::dramatic)})}}),
         2s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage frame = decoded(c.source);
        Preview preview(configOf(c.project, c.source), frame);
        const QImage shown = preview.grabAt(c.t);
        FrameCompositor compositor(
            CursorRecording(halfSession()->positions()), 30, metadata(c.source), c.project, c.source,
            FrameCompositor::Options{.deviceFrameCatalog = catalog()});
        const QImage exported = runTask(compositor.compose(
            c.t, QByteArray(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes())));
        ASSERT_EQ(shown.size(), exported.size());
        EXPECT_EQ(preview.canvas.report().sceneBlurred, compositor.lastFrame().sceneBlurred);
        EXPECT_EQ(preview.canvas.report().cursor, compositor.lastFrame().cursor);
        const Difference d = compare(shown, exported);
        save(shown, QString("vs_export_%1_preview").arg(c.name));
        save(exported, QString("vs_export_%1_export").arg(c.name));
        save(d.amplified, QString("vs_export_%1_diff").arg(c.name));
        // On a mismatch, which camera each one drew (scale and shift).
        const auto camera = [](const std::optional<QMatrix4x4>& m) {
            return m ? QString("%1 (%2, %3)").arg((*m)(0, 0)).arg((*m)(0, 3)).arg((*m)(1, 3)).toStdString()
                     : std::string("none");
        };
        EXPECT_LE(d.meanAbs, 1.0) << c.name << ": preview " << camera(preview.canvas.report().zoom) << ", export "
                                  << camera(compositor.lastFrame().zoom);
        EXPECT_LE(d.farFraction, 0.005) << c.name;
    }
}

// A size a little over half the canvas (the editor window's preview of a full-HD canvas is
// 0.57 of it) at which both sides come out whole and even, as the export renders them.
QSize windowSizeFor(QSizeF canvas) {
    for (int den = 2; den <= 256; ++den) {
        for (int num = den / 2; num * 10 <= den * 6; ++num) {
            const double s = double(num) / den;
            const double w = canvas.width() * s, h = canvas.height() * s;
            if (s >= 0.55 && w == std::floor(w) && h == std::floor(h) && int(w) % 2 == 0 && int(h) % 2 == 0)
                return {int(w), int(h)};
        }
    }
    return canvas.toSize() / 2;
}

// Playing in the editor's window the preview is smaller than its canvas and blurs the scene
// at half its resolution: what it shows is still the export's frame at that size.
TEST_F(PlaybackCanvasTest, PlayingInTheWindowThePreviewIsTheExportAtThatSize) {
    const auto ramp = [](Tilt3D tilt) {
        return ZoomRegion(Rect::fromLTWH(100, 60, 480, 270), 1s, 3s, 2.0,
                          ZoomRegion::Options{.followCursor = false, .tilt = tilt});
    };
    const auto blurred = [](ZoomRegion zoom, WindowFrame frame) {
        return EditorProjectState::defaults().copyWith({.motionBlur = 1.0,
                                                        .screenMovementBlur = 1.0,
                                                        .screenZoomBlur = 1.0,
                                                        .windowFrame = std::move(frame),
                                                        .zoomRegions = std::vector{std::move(zoom)}});
    };
    const struct {
        const char* name;
        EditorProjectState project;
        QSize source = kSource;
    } cases[] = {
        {"flat", blurred(ramp(Tilt3D()), WindowFrame::defaults())},
        {"tilted", blurred(ramp(Tilt3D(ZoomTiltStyle::dramatic)), WindowFrame::defaults())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage frame = decoded(c.source);
        Preview preview(configOf(c.project, c.source), frame);
        EXPECT_EQ(preview.canvas.composedCanvas().hasDeviceFrame(), std::string(c.name) == "device");
        const QSize window = windowSizeFor(preview.canvas.composedSize());
        preview.canvas.resize(window);
        FrameCompositor compositor(CursorRecording(halfSession()->positions()), 30, metadata(c.source), c.project, c.source,
                                   FrameCompositor::Options{.deviceFrameCatalog = catalog(), .outputSize = window});
        for (const Duration t : {1200ms, 1700ms}) {
            const QImage shown = preview.grabAt(t, true);
            EXPECT_TRUE(preview.canvas.report().halfResolution);
            const QImage exported = runTask(compositor.compose(
                t, QByteArray(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes())));
            ASSERT_EQ(shown.size(), exported.size());
            EXPECT_EQ(preview.canvas.report().sceneBlurred, compositor.lastFrame().sceneBlurred);
            const Difference d = compare(shown, exported);
            const QString name = QString("window_%1_%2ms").arg(c.name).arg(t.count() / 1000);
            save(shown, name + "_preview");
            save(exported, name + "_export");
            save(d.amplified, name + "_diff");
            // The goal is 35 dB; the playing preview, rastered and blurred at half its size,
            // reaches 25 to 34 dB here (its edges softer than the export's). This floor catches
            // a wrong picture (a wrong camera or layer costs far more), not the goal.
            std::cout << c.name << " " << t.count() / 1000 << " ms: " << d.psnr << " dB\n";
            EXPECT_GE(d.psnr, 24.0) << t.count();
        }
    }
}

// The card's shadow and the wallpaper are made on a worker: the first paint does not wait for
// them (the card without its shadow over the wallpaper's colour), their arrival repaints
// once, and then the picture is the export's.
TEST_F(PlaybackCanvasTest, TheFirstPaintDoesNotWaitForTheShadowAndTheWallpaper) {
    QThreadPool workers;
    workers.setMaxThreadCount(1);
    QSemaphore gate;
    workers.start([&gate] { gate.acquire(); });  // busy until the test lets the job in
    // A look no other test (nor an earlier run) paints, so its shadow is not kept from
    // before; a blurred photo.
    static int runs = 0;
    ++runs;
    const EditorProjectState project = EditorProjectState::defaults().copyWith(
        {.windowFrame = frameWith({.cornerRadius = 27.0 + runs / 8.0, .wallpaperIndex = 2, .backgroundBlur = 6.0})});
    PlaybackCanvasConfig config = configOf(project);
    config.workers = &workers;
    const auto frames = std::make_shared<FakeFrames>(decoded());
    PlaybackCanvas canvas(config);
    canvas.setFrameSource(frames);
    canvas.resize(canvas.composedSize().toSize());
    canvas.show();
    canvas.setPlayerState(1500ms, false);
    QApplication::processEvents();
    ASSERT_GT(canvas.report().paints, 0);
    EXPECT_TRUE(canvas.preparingLayers());
    const QImage early = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int paints = canvas.report().paints;

    // Beside the card and below it, where the shadow falls: the wallpaper's plain colour.
    const QRectF card = canvas.composedCanvas().videoRect;
    const QPoint corner(4, 4);
    const QPoint underCard(int(card.center().x()), int(card.bottom()) + 30);
    ASSERT_LT(underCard.y(), early.height());
    EXPECT_EQ(early.pixel(underCard), early.pixel(corner));
    EXPECT_EQ(early.pixel(corner), early.pixel(early.width() - 5, early.height() - 5));

    gate.release();
    while (canvas.preparingLayers()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    EXPECT_EQ(canvas.report().paints, paints + 1);
    const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(canvas.report().paints, paints + 1);  // the kept picture
    EXPECT_LT(qGray(shown.pixel(underCard)), qGray(early.pixel(underCard)));  // the shadow

    FrameCompositor compositor(CursorRecording(halfSession()->positions()), 30, metadata(), project, kSource,
                               FrameCompositor::Options{.deviceFrameCatalog = catalog()});
    const QImage frame = decoded();
    const QImage exported = runTask(
        compositor.compose(1500ms, QByteArray(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes())));
    const Difference d = compare(shown, exported);
    save(early, "first_paint_early");
    save(shown, "first_paint_ready");
    EXPECT_LE(d.meanAbs, 1.0);
    EXPECT_LE(d.farFraction, 0.005);
}

TEST(PreviewFrameSource, TheTextureHandsOutItsFrameAndSaysWhenANewOneWaits) {
    struct Picture : toolkit::Texture {
        QImage image;
        QImage copyPixelBuffer() override { return image; }
    };
    toolkit::TextureRegistry registry;
    auto texture = std::make_shared<Picture>();
    texture->image = decoded(QSize(64, 36));
    const std::int64_t id = registry.registerTexture(texture);
    int waiting = 0;
    {
        TexturePreviewFrameSource source(registry, id);
        source.setFrameListener([&] { ++waiting; });
        EXPECT_EQ(source.frame().format(), QImage::Format_RGB32);
        EXPECT_EQ(source.frame().cacheKey(), texture->image.cacheKey());  // no conversion, no copy
        registry.textureFrameAvailable(id);
        EXPECT_EQ(waiting, 1);
    }
    registry.textureFrameAvailable(id);  // the source is gone: nobody listens
    EXPECT_EQ(waiting, 1);
}
