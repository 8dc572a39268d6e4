/*
 * Checks the camera state computed for a moment in time: focal point, zoom and transform. A
 * sampler is built from zoom regions, framing and optional cursor data, and asked for single
 * times. Expected transforms come from calling ZoomTransformer directly with the focal point and
 * ramp settings the sampler should have chosen, so the tests cover that choice and not the zoom
 * mathematics. The focal point comes from the rectangle's centre, a prebuilt focal track or the
 * recorded cursor, depending on the region and on what is supplied.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/scene_camera_sampler.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "quorvane_engine/tests/scene_fixture.h"

using namespace quorvane;

namespace {

const QSizeF kSource(1920, 1080);
// The video inset in a larger canvas, so canvas and source centres differ.
const ZoomFraming kFraming = ZoomFraming::device(QSizeF(2400, 1400), QRectF(240, 160, 1920, 1080), kSource);

// Runs from 1000 ms for 4000 ms, so it ends at 5000 ms. The rectangle's centre is (1200 + 400/2,
// 100 + 300/2) = (1400, 250), the focal point the tests expect.
ZoomRegion fixedRegion(std::optional<CubicBezierCurve> curve = std::nullopt) {
    return ZoomRegion(Rect::fromLTWH(1200, 100, 400, 300), millis(1000), millis(4000), 2.0,
                      {.rampCurveOverride = curve, .followCursor = false});
}

// Runs from 1000 to 7000 ms. The rectangle is the whole source, so its centre gives no aim of its
// own and the focal point has to come from the cursor.
ZoomRegion followRegion() {
    return ZoomRegion(Rect::fromLTWH(0, 0, 1920, 1080), millis(1000), millis(6000), 2.0,
                      {.followCursor = true, .tilt = Tilt3D(ZoomTiltStyle::dramatic)});
}

SceneCameraSampler::Inputs inputs(std::vector<ZoomRegion> regions) {
    return {.zoomRegions = std::move(regions), .sourceSize = kSource, .framing = kFraming};
}

// The transform must match exactly, while the focal point gets a small tolerance. The expected
// point is clamped first, because near an edge the sampler reports the point the framing allows at
// that zoom, not the one asked for.
void expectSample(const SceneCameraSample& s, Duration t, const QPointF& focal, const QMatrix4x4& transform) {
    EXPECT_EQ(s.t, t);
    EXPECT_EQ(s.transform, transform) << t.count();
    EXPECT_DOUBLE_EQ(s.zoom, transform(0, 0)) << t.count();
    const QPointF clamped = kFraming.clampFocal(focal, s.zoom);
    EXPECT_NEAR(s.focalPoint.x(), clamped.x(), 1e-9) << t.count();
    EXPECT_NEAR(s.focalPoint.y(), clamped.y(), 1e-9) << t.count();
    EXPECT_EQ(s.canvasCenter, QPointF(1200, 700));
}

}  // namespace

TEST(SceneCameraSampler, OutsideRegionsAndBeforeTheStartTheCameraRestsAtTheCentre) {
    // A region covering negative time still does not apply there.
    const ZoomRegion early(Rect::fromLTWH(0, 0, 400, 300), millis(-500), millis(400), 3.0,
                           {.enterDuration = Duration(0), .followCursor = false});
    const SceneCameraSampler sampler(inputs({early, fixedRegion()}));
    // -200 ms lies inside the early region, which spans -500 to -100 ms, and still gives the
    // resting camera. 999 and 5001 ms are one millisecond outside the fixed region on either side.
    for (const Duration t : {millis(-200), millis(0), millis(999), millis(5001)}) {
        const SceneCameraSample s = sampler.sampleAt(t);
        EXPECT_EQ(s.t, t);
        EXPECT_EQ(s.focalPoint, QPointF(960, 540)) << t.count();
        EXPECT_TRUE(s.transform.isIdentity()) << t.count();
        EXPECT_EQ(s.zoom, 1.0);
        EXPECT_EQ(s.canvasCenter, QPointF(1200, 700));
    }
}

TEST(SceneCameraSampler, FixedRegionUsesItsRectangleCentreAndTheRampCurveInForce) {
    const CubicBezierCurve linear(0, 0, 1, 1);
    const ScreenAnimationConfig focused(ScreenAnimationStyle::focused);
    for (const auto& region : {fixedRegion(), fixedRegion(linear)}) {
        auto in = inputs({region});
        in.screenAnimation = focused;
        const SceneCameraSampler sampler(in);
        // A curve set on the region wins over the one from the screen animation style. The ramp
        // length still comes from the style in both cases, hence the same 0.5 scale below.
        const Cubic curve = region.rampCurveOverride() ? linear.toCurve() : focused.rampCurve();
        // Mid enter ramp (250 ms once scaled), hold, mid exit ramp.
        for (const Duration t : {millis(1100), millis(3000), millis(4850)}) {
            const QMatrix4x4 expected = ZoomTransformer().getTransform(
                t, kSource, region,
                {.focalPoint = QPointF(1400, 250), .framing = kFraming, .rampCurve = curve, .rampDurationScale = 0.5});
            expectSample(sampler.sampleAt(t), t, QPointF(1400, 250), expected);
        }
    }
    // With the default style the hold phase must reach the region's full zoom of 2.0, stated here
    // as a plain number instead of through ZoomTransformer.
    EXPECT_EQ(SceneCameraSampler(inputs({fixedRegion()})).sampleAt(millis(3000)).zoom, 2.0);
}

TEST(SceneCameraSampler, FollowRegionReadsTheOwnersFocalTrack) {
    const auto recording = std::make_shared<const CursorRecording>(quorvane::testing::scriptedSession());
    const ZoomRegion region = followRegion();
    auto in = inputs({region});
    in.recording = recording;
    // Supplying a cache is what makes the sampler use a focal track; the next test leaves it out
    // and gets the raw cursor path.
    in.focalTracks = std::make_shared<DeterministicFocalTrackCache>();
    const SceneCameraSampler sampler(in);

    // The key has to repeat what the sampler derives from its inputs, including the default
    // style's ramp scale of 1.7. If one field differed, the lookup at the end would build a second
    // track and the size would become 2.
    const FocalTrackInputs key{.clips = in.clips,
                               .cursorAnimationConfig = in.cursorAnimationConfig,
                               .cursorDelay = Duration(0),
                               .cursorLoopEnd = std::nullopt,
                               .cursorPostProcess = in.cursorPostProcess,
                               .rampDurationScale = 1.7,
                               .recording = recording,
                               .fps = 60,
                               .framing = kFraming,
                               .region = region,
                               .rampCurve = in.screenAnimation.rampCurve(),
                               .tuning = in.tuning,
                               .sourceSize = kSource};
    const auto track = DeterministicFocalTrack::build(key);
    // One time in the zoom-in, one in the hold and one in the zoom-out. The orientation points are
    // passed as well because this region is tilted.
    for (const Duration t : {millis(1500), millis(3210), millis(6500)}) {
        const QMatrix4x4 expected = ZoomTransformer().getTransform(
            t, kSource, region,
            {.focalPoint = track->focalAt(t),
             .exitOrientationFocalPoint = track->exitOrientationFocalAt(t),
             .orientationFocalPoint = track->orientationFocalAt(t),
             .framing = kFraming,
             .rampCurve = in.screenAnimation.rampCurve(),
             .rampDurationScale = 1.7});
        expectSample(sampler.sampleAt(t), t, track->focalAt(t), expected);
    }
    // One track, built once into the owner's cache and found again by the owner's key.
    EXPECT_EQ(in.focalTracks->size(), 1u);
    // This key was put together by hand, so finding the existing entry proves that lookup goes by
    // value. Equal points show that the cached track is the one expected.
    const auto cached = in.focalTracks->getOrBuild(key);
    EXPECT_EQ(in.focalTracks->size(), 1u);
    EXPECT_EQ(cached->points(), track->points());
}

TEST(SceneCameraSampler, FollowRegionWithoutATrackReadsTheDelayedFilteredCursor) {
    std::vector<CursorPosition> samples;
    // The cursor moves right at a steady 100 pixels per second: x = 600 + ms/10. With a delay of
    // 200 ms, time 3000 reads the cursor at 2800, which gives 600 + 280 = 880. Without the delay
    // it would be 900.
    for (std::int64_t ms = 0; ms <= 8000; ms += 10) samples.emplace_back(600 + ms / 10.0, 500, ms * 1000);
    const auto recording = std::make_shared<const CursorRecording>(std::move(samples));
    const ZoomRegion region = followRegion();
    auto in = inputs({region});
    in.recording = recording;
    in.cursorDelay = millis(200);
    const Duration t = millis(3000);
    const QMatrix4x4 expected = ZoomTransformer().getTransform(
        t, kSource, region,
        {.focalPoint = QPointF(880, 500), .framing = kFraming, .rampCurve = in.screenAnimation.rampCurve(),
         .rampDurationScale = 1.7});
    expectSample(SceneCameraSampler(in).sampleAt(t), t, QPointF(880, 500), expected);

    // A cursor off the video is pulled back to its edge; no cursor at all aims at the centre.
    std::vector<CursorPosition> off{CursorPosition(2500, -40, 0), CursorPosition(2500, -40, 8'000'000)};
    in.recording = std::make_shared<const CursorRecording>(std::move(off));
    EXPECT_EQ(SceneCameraSampler(in).sampleAt(t).transform,
              ZoomTransformer().getTransform(t, kSource, region,
                                             {.focalPoint = QPointF(1920, 0), .framing = kFraming,
                                              .rampCurve = in.screenAnimation.rampCurve(), .rampDurationScale = 1.7}));
    in.recording = nullptr;
    EXPECT_EQ(SceneCameraSampler(in).sampleAt(t).transform,
              ZoomTransformer().getTransform(t, kSource, region,
                                             {.focalPoint = QPointF(960, 540), .framing = kFraming,
                                              .rampCurve = in.screenAnimation.rampCurve(), .rampDurationScale = 1.7}));
}

TEST(SceneCameraSampler, DrivesTheSceneBlurWhileZoomingAndNotWhileHolding) {
    // Ramps of 850 ms: the 128 ms exposure before 1.4 s lies in the zoom-in, before 3 s in the hold.
    const SceneCameraSampler sampler(inputs({fixedRegion()}));
    const MotionTuning tuning;
    // The blur code asks the sampler for the camera at times within the exposure and compares
    // them, so this covers the two working together.
    const auto signalAt = [&](Duration t) {
        return sceneMotionBlurSignalForFrame({1.0, 1.0, 1.0}, true, tuning, SourceOrderedClipList(), t,
                                             sampler.sampleFunction());
    };
    // The zoom-in lasts from 1000 to 1850 ms and the exposure from 1272 to 1400 ms, so zoom grows
    // throughout it and the delta is positive.
    const SceneMotionBlurSignal zooming = signalAt(millis(1400));
    EXPECT_TRUE(zooming.hasMotion());
    EXPECT_GT(zooming.zoomDelta(), 0.0);

    // The exposure from 2872 to 3000 ms lies wholly in the hold, where the samples are identical.
    // The results must therefore be exactly zero and identity, not merely small, or a still
    // picture would be blurred slightly.
    const SceneMotionBlurSignal holding = signalAt(millis(3000));
    EXPECT_FALSE(holding.hasMotion());
    EXPECT_EQ(holding.zoomDelta(), 0.0);
    EXPECT_EQ(holding.translation(), QPointF(0, 0));
    ASSERT_TRUE(holding.projective());
    EXPECT_TRUE(holding.projective()->isIdentity());
}
