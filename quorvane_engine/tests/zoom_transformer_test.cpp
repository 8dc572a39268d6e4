#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/rendering/zoom_transformer.h"

using namespace quorvane;
using std::chrono::milliseconds;

namespace {

const QSizeF kSize(1920, 1080);

// Where a canvas point (relative to the centre) lands under the matrix.
QPointF mapRel(const QMatrix4x4& m, QPointF q) { return m.map(QVector3D(float(q.x()), float(q.y()), 0)).toPointF(); }

ZoomRegion region(double zoom, bool follow, Tilt3D tilt = Tilt3D(), ZoomMovement movement = ZoomMovement(),
                  Duration duration = milliseconds(3000)) {
    return ZoomRegion(Rect::fromLTWH(760, 340, 400, 400), milliseconds(1000), duration, zoom,
                      {.followCursor = follow, .tilt = tilt, .movement = movement});
}

}  // namespace

TEST(ZoomTransformer, IdentityAtRampEndsOutsideAndWithoutZoom) {
    const ZoomTransformer zt;
    const ZoomRegion r = region(2.0, false);
    for (const Duration t : {milliseconds(999), milliseconds(1000), milliseconds(4000), milliseconds(4001)})
        EXPECT_TRUE(zt.getTransform(t, kSize, r).isIdentity()) << t.count();
    // Zoom level 1 never transforms, whatever the tilt.
    const ZoomRegion flat = region(1.0, true, Tilt3D(ZoomTiltStyle::dramatic));
    EXPECT_TRUE(zt.getTransform(milliseconds(2500), kSize, flat).isIdentity());
    EXPECT_FALSE(zt.getTransform(milliseconds(2500), kSize, r).isIdentity());
}

TEST(ZoomTransformer, FixedRegionKeepsItsFocalPointInPlace) {
    const ZoomTransformer zt;
    // Focal point near the right edge: it stays where it is on the canvas.
    const QPointF focal(1800, 540);
    const QMatrix4x4 m = zt.getTransform(milliseconds(2500), kSize, region(2.0, false), {.focalPoint = focal});
    const QPointF rel = focal - QPointF(960, 540);
    const QPointF mapped = mapRel(m, rel);
    EXPECT_NEAR(mapped.x(), rel.x(), 1e-3);
    EXPECT_NEAR(mapped.y(), rel.y(), 1e-3);
    // The viewport stays inside the canvas: the canvas's right edge maps no further left than itself.
    EXPECT_GE(mapRel(m, {960, 0}).x(), 960 - 1e-3);
}

TEST(ZoomTransformer, FollowRegionCentresTheClampedFocalPoint) {
    const ZoomTransformer zt;
    const ZoomRegion r = region(2.0, true);
    const QMatrix4x4 centred = zt.getTransform(milliseconds(2500), kSize, r, {.focalPoint = QPointF(1200, 600)});
    const QPointF c = mapRel(centred, QPointF(1200 - 960, 600 - 540));
    EXPECT_NEAR(c.x(), 0, 1e-3);
    EXPECT_NEAR(c.y(), 0, 1e-3);
    // Near the corner the focal point is clamped to (1440, 810): that point is centred.
    const QMatrix4x4 clamped = zt.getTransform(milliseconds(2500), kSize, r, {.focalPoint = QPointF(1900, 1060)});
    const QPointF k = mapRel(clamped, QPointF(1440 - 960, 810 - 540));
    EXPECT_NEAR(k.x(), 0, 1e-3);
    EXPECT_NEAR(k.y(), 0, 1e-3);
}

TEST(ZoomTransformer, ZoomRampsAlongTheCurve) {
    const ZoomTransformer zt;
    const ZoomRegion r = region(2.0, false);
    auto scaleAt = [&](int ms) { return zt.getTransform(milliseconds(ms), kSize, r)(0, 0); };
    EXPECT_NEAR(scaleAt(1250), 1 + curves::easeInOutQuad.transform(0.5), 1e-5);
    EXPECT_NEAR(scaleAt(2500), 2.0, 1e-6);
    EXPECT_NEAR(scaleAt(3750), 1 + (1 - curves::easeInOutQuad.transform(0.5)), 1e-5);
    // A ramp scale of 2 doubles the ramps.
    EXPECT_NEAR(zt.getTransform(milliseconds(1500), kSize, r, {.rampDurationScale = 2.0})(0, 0),
                1 + curves::easeInOutQuad.transform(0.5), 1e-5);
    // No enter ramp: full zoom from the start.
    const ZoomRegion sudden = ZoomRegion(Rect::fromLTWH(760, 340, 400, 400), milliseconds(1000), milliseconds(3000), 2.0,
                                         {.enterDuration = Duration(0), .followCursor = false});
    EXPECT_NEAR(zt.getTransform(milliseconds(1000), kSize, sudden)(0, 0), 2.0, 1e-6);
}

TEST(ZoomTransformer, SweepIsLimitedToTwelveDegreesOrTheTiltsOwnAngle) {
    const ZoomTransformer zt;
    const ZoomMovement sweep(ZoomMovementKind::sweep, ZoomMovementIntensity::dramatic);
    const QPointF rightEdge(1920, 540);  // normalised offset +1: the automatic Y angle is 8 degrees
    const ZoomFraming framing = ZoomFraming::identity(kSize);
    auto expected = [&](double angleY) {
        return framing.perspectiveTilt(0.0, angleY * M_PI / 180);
    };
    // Gate 1, zoom 2 fixed at its focal point; compare the tilt part only.
    const Duration mid = milliseconds(6400);  // hold almost done: the sweep is near its full 8 degrees
    const ZoomRegion automatic = region(2.0, false, Tilt3D(ZoomTiltStyle::dramatic), sweep, milliseconds(6000));
    const QMatrix4x4 withSweep = zt.getTransform(mid, kSize, automatic, {.focalPoint = rightEdge});
    const QMatrix4x4 flat = zt.getTransform(mid, kSize, region(2.0, false, Tilt3D(), ZoomMovement(), milliseconds(6000)),
                                            {.focalPoint = rightEdge});
    EXPECT_TRUE(qFuzzyCompare(withSweep, expected(12) * flat));

    const ZoomRegion manual =
        region(2.0, false, Tilt3D(ZoomTiltStyle::dramatic, std::nullopt, 20.0), sweep, milliseconds(6000));
    EXPECT_TRUE(qFuzzyCompare(zt.getTransform(mid, kSize, manual, {.focalPoint = rightEdge}), expected(20) * flat));
}

TEST(ZoomTransformer, GatesAndPainterTransform) {
    EXPECT_DOUBLE_EQ(ZoomTransformer::orientationRampProgress(0.5), 0.5);
    EXPECT_DOUBLE_EQ(ZoomTransformer::orientationRampProgress(2), 1);
    EXPECT_DOUBLE_EQ(ZoomTransformer::orientationExitGate(0.5), 0.25);
    EXPECT_DOUBLE_EQ(ZoomTransformer::orientationExitGate(-1), 1);
    QMatrix4x4 zoom2;
    zoom2.scale(2, 2, 1);
    const QTransform t = ZoomTransformer::aboutCanvasCentre(zoom2, kSize);
    EXPECT_EQ(t.map(QPointF(960, 540)), QPointF(960, 540));
    EXPECT_EQ(t.map(QPointF(0, 0)), QPointF(-960, -540));
}

TEST(ZoomTransformer, ShortRegionSharesItsRampsAndHasNoHold) {
    const ZoomTransformer zt;
    // 600 ms against ramps of 500 + 500: each becomes 300 ms, with no hold between.
    const ZoomRegion r(Rect::fromLTWH(760, 340, 400, 400), milliseconds(1000), milliseconds(600), 2.0,
                       {.followCursor = false});
    auto scaleAt = [&](int ms) { return zt.getTransform(milliseconds(ms), kSize, r)(0, 0); };
    EXPECT_NEAR(scaleAt(1150), 1 + curves::easeInOutQuad.transform(0.5), 1e-5);
    EXPECT_NEAR(scaleAt(1300), 2.0, 1e-6);
    EXPECT_NEAR(scaleAt(1450), 2 - curves::easeInOutQuad.transform(0.5), 1e-5);
}

TEST(ZoomTransformer, FollowTiltAimsAsTheFullZoomWillDuringTheRamp) {
    const ZoomTransformer zt;
    const Duration t = milliseconds(1200);  // inside the enter ramp
    const double zoom = zt.getTransform(t, kSize, region(2.0, true))(0, 0);
    const double progress = zoom - 1;  // (zoom - 1) / (2 - 1)
    ASSERT_GT(progress, 0.05);
    ASSERT_LT(progress, 0.95);
    const ZoomRegion tilted = region(2.0, true, Tilt3D(ZoomTiltStyle::dramatic));
    // Without an orientation point the focal point's offset is divided by the zoom progress
    // and capped at 1: the same as giving that aim explicitly.
    for (const double offset : {0.25 * progress, 0.25, 0.9}) {
        SCOPED_TRACE(offset);
        const QPointF focal(960 + offset * 960, 540);
        const double aim = std::min(1.0, offset / progress);
        const QMatrix4x4 implicitAim = zt.getTransform(t, kSize, tilted, {.focalPoint = focal});
        const QMatrix4x4 explicitAim = zt.getTransform(
            t, kSize, tilted, {.focalPoint = focal, .orientationFocalPoint = QPointF(960 + aim * 960, 540)});
        EXPECT_TRUE(qFuzzyCompare(implicitAim, explicitAim));
        // ... and not the raw offset.
        EXPECT_FALSE(qFuzzyCompare(implicitAim, zt.getTransform(t, kSize, tilted,
                                                                {.focalPoint = focal, .orientationFocalPoint = focal})));
    }
}
