/*
 * Drives ZoomFocalController frame by frame over a 1920 x 1080 source and checks the focal point
 * it returns while a region ramps in, holds, follows the cursor and ramps out. Most tests build a
 * region with followRegion, prime a controller with one update at time zero, then step it in 16 ms
 * frames through runTo. The controller keeps state between updates, so the order of calls matters
 * and separate scenarios get separate controllers. The follow strategies and the manual backload
 * curve are also called directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/rendering/zoom_focal_controller.h"

using namespace quorvane;

namespace {

const QSizeF source(1920, 1080);
const QPointF centre(960, 540);

// The rectangle covers the whole source, so the destination comes from the cursor and not from the
// rectangle. Ramp lengths keep their 500 ms defaults, and the times used in the tests depend on
// that.
ZoomRegion followRegion(double zoom = 2.0, Duration start = Duration(0), Duration duration = seconds(5),
                        FollowMode mode = FollowMode::smart) {
    return ZoomRegion(Rect::fromLTWH(0, 0, 1920, 1080), start, duration, zoom,
                      {.followCursor = true, .followMode = mode});
}

double dist(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// Runs updates every 16 ms from `from` to `to` (inclusive) with a fixed cursor.
QPointF runTo(ZoomFocalController& c, const std::vector<ZoomRegion>& regions, Duration from, Duration to,
              const std::optional<QPointF>& cursor, QPointF velocity = {0, 0}) {
    std::optional<ZoomFocalUpdate> last;
    // The last frame falls on `to` only if the span is a multiple of 16 ms: 16 to 240 ends at 240,
    // but 16 to 500 ends at 496.
    for (Duration t = from; t <= to; t += millis(16)) {
        last = c.update(cursor, t, source, regions, {.cursorVelocity = velocity});
    }
    // (-1, -1) stands for "no focal point", either because the last update gave none or because no
    // frame ran.
    return last ? last->focalPoint : QPointF(-1, -1);
}

}  // namespace

TEST(ZoomFocalController, ManualBackloadTable) {
    // The 1.75 row lies halfway between 1.5 and 2.0 and expects the middle value, (0.76 + 0.63) /
    // 2 = 0.695. The pairs 1.0 and 1.5, and 5.0 and 7.0, pin the flat ends.
    const std::pair<double, double> cases[] = {{1.0, 0.76}, {1.5, 0.76}, {1.75, 0.695}, {2.0, 0.63},
                                               {3.0, 0.208}, {5.0, 0.0},  {7.0, 0.0}};
    for (const auto& [zoom, want] : cases) {
        EXPECT_NEAR(ZoomFocalController::manualBackloadForZoom(zoom), want, 1e-9) << zoom;
    }
}

TEST(ZoomFocalController, NoRegionGivesNothingAndFirstFrameShowsTheCentre) {
    ZoomFocalController c;
    // The region starts at 1 s, so the update at 500 ms falls before it and the one at 1 s is its
    // first frame.
    const std::vector<ZoomRegion> regions{followRegion(2.0, seconds(1))};
    EXPECT_FALSE(c.update(QPointF(100, 100), millis(500), source, regions).has_value());
    const auto first = c.update(QPointF(1800, 100), seconds(1), source, regions);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->focalPoint, centre);

    // A fixed rectangle frames its centre.
    ZoomFocalController fixed;
    // At 2x a focal point clamped to the source could not go below (480, 270). Expecting (300,
    // 200) therefore also shows that the centre of a fixed rectangle is left unclamped.
    const std::vector<ZoomRegion> manual{ZoomRegion(Rect::fromLTWH(100, 100, 400, 200), Duration(0), seconds(2), 2.0,
                                                    {.followCursor = false})};
    // This first result is not checked. The one 16 ms later is, and it is already at the
    // rectangle's centre although the entry has barely begun.
    fixed.update(QPointF(5, 5), Duration(0), source, manual);
    EXPECT_EQ(fixed.update(QPointF(5, 5), millis(16), source, manual)->focalPoint, QPointF(300, 200));
}

TEST(ZoomFocalController, ZoomInRampPansToTheClampedDestination) {
    ZoomFocalController c;
    const std::vector<ZoomRegion> regions{followRegion(2.0)};
    // At 2x the viewport is 960 x 540: the destination of (1800, 300) clamps to (1440, 300).
    const QPointF cursor(1800, 300);
    EXPECT_EQ(c.update(cursor, Duration(0), source, regions)->focalPoint, centre);
    const QPointF mid = runTo(c, regions, millis(16), millis(240), cursor);
    EXPECT_GT(mid.x(), centre.x());
    EXPECT_LT(mid.x(), 1440.0);
    // One update jumps from 240 to 500 ms and must still land on the destination, so the end of
    // the ramp cannot depend on how many frames came before it.
    const auto end = c.update(cursor, millis(500), source, regions);
    EXPECT_NEAR(end->focalPoint.x(), 1440.0, 1e-6);
    EXPECT_NEAR(end->focalPoint.y(), 300.0, 1e-6);
}

TEST(ZoomFocalController, SettleHoldKeepsTheDestinationWhileTheCursorRests) {
    ZoomFocalController c;
    const std::vector<ZoomRegion> regions{followRegion(2.0)};
    c.update(QPointF(1000, 500), Duration(0), source, regions);
    // The velocity argument is left at zero here and in the next run. Rest is judged by that
    // value: the later jump from x = 1000 to 600 does not count as movement.
    runTo(c, regions, millis(16), millis(500), QPointF(1000, 500));
    // The cursor jumps away but rests: the focal point holds.
    const QPointF held = runTo(c, regions, millis(516), millis(1500), QPointF(600, 400));
    EXPECT_NEAR(held.x(), 1000.0, 1e-6);
    EXPECT_TRUE(c.settleHoldFocal().has_value());
    // Once it moves, the follow phase takes over and the focal point leaves.
    const QPointF moved = runTo(c, regions, millis(1516), millis(2500), QPointF(600, 400), QPointF(-500, 0));
    EXPECT_FALSE(c.settleHoldFocal().has_value());
    EXPECT_LT(moved.x(), 990.0);
}

TEST(ZoomFocalController, DeadZoneHoldsThenChasesWithHysteresis) {
    const ZoomRegion region = followRegion(2.0, Duration(0), seconds(10), FollowMode::bounded);
    const ZoomFraming framing = ZoomFraming::identity(source);
    const MotionTuning tuning;
    // The same object has to serve all the calls below, because whether a chase is on is
    // remembered inside it.
    BoundedFollowStrategy s;
    // Dead zone at 2x with ratio 0.8: 768 x 432 around the focal point.
    auto r = s.resolve(centre, QPointF(960 + 300, 540), QPointF(), framing, std::nullopt, 1.0, tuning, source, region);
    EXPECT_TRUE(r.hold);
    EXPECT_EQ(r.aim, centre);
    // Half the dead zone's width is 384 px, so 300 px stayed inside and 400 px leaves it. The aim
    // is then the cursor itself, not the edge of the zone.
    r = s.resolve(centre, QPointF(960 + 400, 540), QPointF(), framing, std::nullopt, 1.0, tuning, source, region);
    EXPECT_FALSE(r.hold);
    EXPECT_EQ(r.aim, QPointF(1360, 540));
    EXPECT_TRUE(s.chasing());
    // Back inside the dead zone but outside the inner zone: still chasing.
    r = s.resolve(centre, QPointF(960 + 300, 540), QPointF(), framing, std::nullopt, 1.0, tuning, source, region);
    // The inner zone reaches 192 px to each side, so 300 px lies between the two limits: it held
    // before the chase and does not end it now. With a single limit, a cursor hovering at the edge
    // would switch the chase on and off.
    EXPECT_FALSE(r.hold);
    // Slow and inside the inner zone (half size): the chase ends.
    r = s.resolve(centre, QPointF(960 + 100, 540), QPointF(10, 0), framing, std::nullopt, 1.0, tuning, source, region);
    EXPECT_TRUE(r.hold);
    EXPECT_FALSE(s.chasing());
}

TEST(ZoomFocalController, FollowStrategiesAndLead) {
    const ZoomRegion region = followRegion();  // predictive window 150 ms
    struct Case {
        const char* name;
        FollowMode mode;
        QPointF velocity;
        QPointF wantAim;
    };
    const QPointF cursor(1500, 540);
    // The lead is velocity times window: 1000 px/s x 0.15 s = 150 px, hence 1650 across or 690
    // down. Aims of 1500 and 1650 pass 1440, the furthest focal x at 2x, so resolve returns a
    // target that has not been clamped.
    const Case cases[] = {
        {"bounded never leads", FollowMode::bounded, QPointF(2000, 0), cursor},
        {"smart below 200 px/s has no lead", FollowMode::smart, QPointF(150, 0), cursor},
        {"smart full lead from 900 px/s", FollowMode::smart, QPointF(1000, 0), QPointF(1650, 540)},
        {"predictive is smart", FollowMode::predictive, QPointF(0, 1000), QPointF(1500, 690)},
        {"centered aims at the cursor", FollowMode::centered, QPointF(1000, 0), cursor},
    };
    const ZoomFraming framing = ZoomFraming::identity(source);
    const MotionTuning tuning;
    for (const Case& c : cases) {
        // A new strategy for each case keeps a chase started by one from reaching the next.
        auto strategy = followStrategyFor(c.mode);
        const ZoomRegion r = region.copyWith({.followMode = c.mode});
        const auto res =
            strategy->resolve(centre, cursor, c.velocity, framing, std::nullopt, 1.0, tuning, source, r);
        EXPECT_NEAR(res.aim.x(), c.wantAim.x(), 1e-9) << c.name;
        EXPECT_NEAR(res.aim.y(), c.wantAim.y(), 1e-9) << c.name;
        EXPECT_FALSE(res.hold) << c.name;
    }
    // Halfway up the ramp (550 px/s): smoothstep(0.5) = 0.5 of the window.
    const QPointF half = SmartFollowStrategy::leadAimPoint(region, cursor, QPointF(550, 0), 1.0);
    // 550 is halfway between 200 and 900 px/s, so 75 of the 150 ms apply: 550 x 0.075 = 41.25 px
    // of lead.
    EXPECT_NEAR(half.x(), 1500 + 550 * 0.075, 1e-9);
}

TEST(ZoomFocalController, TimeStepsBackwardsPausesAndStalls) {
    const std::vector<ZoomRegion> regions{followRegion(2.0, Duration(0), seconds(20), FollowMode::centered)};
    // Brings a controller past the ramp and into a chase whose last frame is at 1008 ms. The times
    // below are offsets from that frame, and identical runs make the controllers comparable.
    auto intoFollow = [&](ZoomFocalController& c) {
        c.update(centre, Duration(0), source, regions);
        runTo(c, regions, millis(16), millis(512), centre);
        // Moving cursor far right: the spring chases it.
        return runTo(c, regions, millis(528), millis(1008), QPointF(1400, 540), QPointF(600, 0));
    };

    ZoomFocalController paused;
    const QPointF at = intoFollow(paused);
    const auto again = paused.update(QPointF(1400, 540), millis(1008), source, regions,
                                     {.cursorVelocity = QPointF(600, 0)});
    EXPECT_EQ(again->focalPoint, at) << "a repeated frame does not move";

    ZoomFocalController back150;
    const QPointF b0 = intoFollow(back150);
    // 858 ms is 150 ms before the last frame. The focal point stays put, but the spring keeps its
    // velocity.
    EXPECT_EQ(back150.update(QPointF(1400, 540), millis(858), source, regions)->focalPoint, b0);
    EXPECT_NE(back150.velocity(), QPointF(0, 0)) << "a short step back keeps the motion";

    ZoomFocalController back250;
    const QPointF b1 = intoFollow(back250);
    // 758 ms is 250 ms back, which is past the limit: the position is kept and the velocity is
    // reset.
    EXPECT_EQ(back250.update(QPointF(1400, 540), millis(758), source, regions)->focalPoint, b1);
    EXPECT_EQ(back250.velocity(), QPointF(0, 0)) << "a long step back drops the motion";

    // A 2 s stall integrates only 250 ms.
    ZoomFocalController stall;
    ZoomFocalController capped;
    intoFollow(stall);
    intoFollow(capped);
    const auto a = stall.update(QPointF(1400, 540), millis(3008), source, regions,
                                {.cursorVelocity = QPointF(600, 0), .elapsedWallTime = seconds(2)});
    const auto b = capped.update(QPointF(1400, 540), millis(1258), source, regions,
                                 {.cursorVelocity = QPointF(600, 0), .elapsedWallTime = millis(250)});
    EXPECT_EQ(a->focalPoint, b->focalPoint);
}

TEST(ZoomFocalController, ZoomOutRampReturnsToTheCentre) {
    ZoomFocalController c;
    const std::vector<ZoomRegion> regions{followRegion(2.0, Duration(0), seconds(3), FollowMode::centered)};
    c.update(QPointF(1200, 600), Duration(0), source, regions);
    // The exit ramp begins at 3 s - 500 ms = 2500 ms, so this run stops just before it, at 2480
    // ms.
    runTo(c, regions, millis(16), millis(2480), QPointF(1200, 600));
    const auto start = c.update(QPointF(1200, 600), millis(2500), source, regions);
    ASSERT_TRUE(start->exitStartFocal.has_value());
    const QPointF exitStart = *start->exitStartFocal;
    EXPECT_LT(dist(exitStart, QPointF(1200, 600)), 1.0) << "the hold had reached the cursor";
    const auto mid = c.update(QPointF(1200, 600), millis(2750), source, regions);
    // The pan to the centre starts from this stored point, which has to stay the same through the
    // whole ramp.
    EXPECT_EQ(*mid->exitStartFocal, exitStart);
    EXPECT_GT(dist(mid->focalPoint, centre), 1.0);
    EXPECT_LT(dist(mid->focalPoint, centre), dist(exitStart, centre));
    // A region includes its end time, so 3 s still gives a focal point, now back at the centre; 16
    // ms later there is none.
    const auto end = c.update(QPointF(1200, 600), seconds(3), source, regions);
    EXPECT_LT(dist(end->focalPoint, centre), 1e-6);
    // Leaving the region clears everything.
    EXPECT_FALSE(c.update(QPointF(1200, 600), millis(3016), source, regions).has_value());
    EXPECT_FALSE(c.focal().has_value());
}

TEST(ZoomFocalController, CursorOutsideTheVideoUsesTheLastOneInside) {
    ZoomFocalController a;
    ZoomFocalController b;
    const std::vector<ZoomRegion> regions{followRegion(2.0, Duration(0), seconds(10), FollowMode::centered)};
    // Both controllers get the same history, so a difference in the last frame can only come from
    // the cursor position.
    for (ZoomFocalController* c : {&a, &b}) {
        c->update(QPointF(1300, 500), Duration(0), source, regions);
        runTo(*c, regions, millis(16), millis(800), QPointF(1300, 500), QPointF(300, 0));
    }
    // It leaves the video at its right edge: from then on it counts as standing there.
    for (ZoomFocalController* c : {&a, &b}) {
        c->update(QPointF(1920, 500), millis(816), source, regions, {.cursorVelocity = QPointF(300, 0)});
    }
    // Clamping each axis of (2500, -40) would give (1920, 0). The match with (1920, 500) shows
    // that the last position inside is used instead.
    const auto outside = a.update(QPointF(2500, -40), millis(832), source, regions, {.cursorVelocity = QPointF(300, 0)});
    const auto inside = b.update(QPointF(1920, 500), millis(832), source, regions, {.cursorVelocity = QPointF(300, 0)});
    EXPECT_EQ(outside->focalPoint, inside->focalPoint);
}
