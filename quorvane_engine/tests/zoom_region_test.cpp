/*
 * Checks ZoomRegion as a value: what its constructor clamps, what copies keep, how ids and
 * equality relate, which region is active at a time and how ramps fit into a duration. The later
 * tests write regions to JSON and read them back, including incomplete and malformed input. Most
 * regions come from the `region` helper, which fixes the rectangle and a zoom of 2 so that only
 * times and options vary. Durations count microseconds, so Duration(1) is the smallest step past a
 * limit.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

namespace {

// The values are left, top, right and bottom, so this is 30 wide and 40 high, as the JSON text
// below shows.
const Rect kRect{10, 20, 40, 60};

ZoomRegion region(Duration start, Duration duration, const ZoomRegion::Options& o = {}) {
    return ZoomRegion(kRect, start, duration, 2.0, o);
}

// Returns the message so that one table can compare the texts. Only FormatException is caught;
// another exception type would escape and fail the test.
std::string readError(const Json& j) {
    try {
        ZoomRegion::fromJson(j);
    } catch (const FormatException& e) {
        return e.what();
    }
    return "read succeeded";
}

}  // namespace

TEST(ZoomRegion, ConstructorClamps) {
    struct Case {
        double zoom, deadzone;
        Duration window, enter;
        double wantZoom, wantDeadzone;
        Duration wantWindow, wantEnter;
    };
    // The rows go above, below and within the limits: zoom 1 to 5, dead zone 0 to 1.5, window 80
    // to 250 ms, and an enter time of at least 0. The window of 251 ms in the last row is just
    // past its limit and becomes 250.
    const Case cases[] = {
        {7.0, 2.0, millis(50), Duration(-1), 5.0, 1.5, millis(80), Duration(0)},
        {0.5, -1.0, millis(250), millis(300), 1.0, 0.0, millis(250), millis(300)},
        {2.5, 0.8, millis(251), millis(500), 2.5, 0.8, millis(250), millis(500)},
    };
    for (const auto& c : cases) {
        const ZoomRegion r(kRect, Duration(0), seconds(1), c.zoom,
                           {.enterDuration = c.enter, .deadzoneRatio = c.deadzone, .predictiveWindow = c.window});
        EXPECT_EQ(r.zoomLevel(), c.wantZoom);
        EXPECT_EQ(r.deadzoneRatio(), c.wantDeadzone);
        EXPECT_EQ(r.predictiveWindow(), c.wantWindow);
        EXPECT_EQ(r.enterDuration(), c.wantEnter);
    }
    const ZoomRegion defaults(kRect, Duration(0), seconds(1), 2.0);
    EXPECT_EQ(defaults.followMode(), FollowMode::smart);
    EXPECT_EQ(defaults.enterDuration(), millis(500));
    EXPECT_EQ(defaults.followDuration(), millis(850));
    const ZoomRegion negative(kRect, Duration(0), seconds(1), 2.0, {.followDuration = Duration(-5)});
    EXPECT_EQ(negative.followDuration(), Duration(0));
}

TEST(ZoomRegion, VideoBoundsClampEachEdgeOnce) {
    // Each edge is clamped by itself: left -10 becomes 0, right 2000 becomes 1920, bottom 1200
    // becomes 1080, and top 5 stays. The rectangle is cut, not shifted, so its width shrinks from
    // 2010 to 1920.
    const ZoomRegion r(Rect{-10, 5, 2000, 1200}, Duration(0), seconds(1), 2.0, {.videoBounds = QSizeF(1920, 1080)});
    EXPECT_EQ(r.rect(), (Rect{0, 5, 1920, 1080}));
    // Copies do not constrain again.
    EXPECT_EQ(r.copyWith({.rect = Rect{-5, 0, 10, 10}}).rect(), (Rect{-5, 0, 10, 10}));
}

TEST(ZoomRegion, IdsAreFreshUnlessGivenAndNeverCompared) {
    const ZoomRegion a = region(Duration(0), seconds(1));
    const ZoomRegion b = region(Duration(0), seconds(1));
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a, b);
    // The hash has to leave out the id as equality does, or equal regions could land in different
    // buckets of a hash container.
    EXPECT_EQ(std::hash<ZoomRegion>{}(a), std::hash<ZoomRegion>{}(b));
    const ZoomRegion given = region(Duration(0), seconds(1), {.id = 424242});
    EXPECT_EQ(given.id(), 424242);
    const ZoomRegion c = region(Duration(0), seconds(1));
    // `given` was built between b and c, yet c follows b directly: an explicit id does not advance
    // the counter. Building another region between them would break this check.
    EXPECT_EQ(c.id(), b.id() + 1);
    EXPECT_EQ(c.copyWith({.zoomLevel = 3.0}).id(), c.id());
}

TEST(ZoomRegion, CopyWithKeepsBackloadAndClearsOverride) {
    const CubicBezierCurve curve(0.1, 0.2, 0.3, 0.4);
    const ZoomRegion r = region(Duration(0), seconds(1), {.rampCurveOverride = curve, .manualPanBackload = 0.3});
    // Both a curve and the clear flag are passed, and the flag wins. It is needed because an empty
    // option means "keep".
    const ZoomRegion cleared = r.copyWith({.rampCurveOverride = curve, .clearRampCurveOverride = true});
    EXPECT_FALSE(cleared.rampCurveOverride());
    EXPECT_EQ(cleared.manualPanBackload(), 0.3);
    EXPECT_EQ(r.copyWith({}).rampCurveOverride(), curve);
    // Copies do clamp the zoom again, unlike the video bounds.
    EXPECT_EQ(r.copyWith({.zoomLevel = 9.0}).zoomLevel(), 5.0);
    EXPECT_NE(r, cleared);
}

TEST(ZoomRegion, ActiveAtIsClosedAndFirstWins) {
    // The regions cover 0 to 1 s, 1 to 2 s and 1.5 to 3.5 s, ends included. At 1 s the first two
    // both match and the earlier in the list wins; at 1.7 s the second wins over the third.
    const std::vector<ZoomRegion> regions{region(Duration(0), seconds(1)), region(seconds(1), seconds(1)),
                                          region(millis(1500), seconds(2))};
    struct Case {
        Duration t;
        int index;
    };
    const Case cases[] = {
        {Duration(0), 0}, {seconds(1), 0}, {seconds(1) + Duration(1), 1}, {millis(1700), 1},
        {seconds(2), 1},  {millis(3500), 2}, {millis(3501), -1}, {Duration(-1), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZoomRegion::activeIndexAt(c.t, regions), c.index) << c.t.count();
        const ZoomRegion* active = ZoomRegion::activeAt(c.t, regions);
        // The result points into the caller's vector, so it is valid only while that vector lives
        // and does not reallocate.
        EXPECT_EQ(active, c.index < 0 ? nullptr : &regions[static_cast<std::size_t>(c.index)]);
    }
}

TEST(ZoomRegion, ResolvedRamps) {
    struct Case {
        Duration duration, enter, exit;
        double scale;
        std::int64_t wantEnter, wantExit;
    };
    // Ramps are scaled first and then shrunk in proportion if they do not fit. 500 ms x 1.7 = 850
    // ms twice fits in 2 s, but in 1 s each becomes 500. Likewise 300 + 100 in 200 ms keeps its
    // 3:1 ratio as 150 + 50. Each side is rounded by itself, so the last row adds up to 4 in a
    // duration of 3.
    const Case cases[] = {
        {seconds(2), millis(500), millis(500), 1.7, 850000, 850000},
        {seconds(1), millis(500), millis(500), 1.7, 500000, 500000},
        {millis(200), millis(300), millis(100), 1.0, 150000, 50000},
        {Duration(0), Duration(0), Duration(0), 1.7, 0, 0},
        {Duration(3), Duration(2), Duration(2), 1.0, 2, 2},  // 1.5 rounds away from zero
    };
    for (const auto& c : cases) {
        const auto r = region(Duration(0), c.duration, {.enterDuration = c.enter, .exitDuration = c.exit});
        EXPECT_EQ(r.resolvedRampsUs(c.scale), std::make_pair(c.wantEnter, c.wantExit)) << c.duration.count();
    }
}

TEST(ZoomRegion, JsonRoundTripAndKeyOrder) {
    const ZoomRegion plain = region(millis(1500), seconds(3));
    // The ramp curve and the manual backload are unset here, and their keys are left out rather
    // than written as null.
    EXPECT_EQ(plain.toJson().dump(),
              R"({"rect":{"left":10.0,"top":20.0,"width":30.0,"height":40.0},"startTimeMicros":1500000,)"
              R"("durationMicros":3000000,"zoomLevel":2.0,"enterDurationMicros":500000,"exitDurationMicros":500000,)"
              R"("followCursor":true,"followMode":"smart","deadzoneRatio":0.8,"followDurationMicros":850000,)"
              R"("predictiveWindowMicros":150000,"tilt":{"style":"flat"},)"
              R"("movement":{"kind":"none","intensity":"subtle"}})");

    // Sets the options that `plain` leaves at their defaults, so a field lost in writing or
    // reading shows up as an inequality.
    const ZoomRegion full = region(millis(10), millis(900),
                                   {.enterDuration = millis(120),
                                    .exitDuration = millis(80),
                                    .rampCurveOverride = CubicBezierCurve(0.2, 0.0, 0.0, 1.0),
                                    .manualPanBackload = 0.25,
                                    .followCursor = false,
                                    .followMode = FollowMode::centered,
                                    .deadzoneRatio = 1.2,
                                    .predictiveWindow = millis(200),
                                    .followDuration = millis(400),
                                    .tilt = Tilt3D(ZoomTiltStyle::dramatic, 3.0, std::nullopt),
                                    .movement = ZoomMovement(ZoomMovementKind::drift, ZoomMovementIntensity::dramatic)});
    for (const ZoomRegion& r : {plain, full}) {
        const ZoomRegion back = ZoomRegion::fromJson(r.toJson());
        EXPECT_EQ(back, r);
        // The id is not stored, so reading creates a fresh one.
        EXPECT_NE(back.id(), r.id());
        EXPECT_EQ(std::hash<ZoomRegion>{}(back), std::hash<ZoomRegion>{}(r));
    }
}

TEST(ZoomRegion, ReadDefaultsForOlderFiles) {
    const ZoomRegion r = ZoomRegion::fromJson(Json::parse(
        R"({"rect":{"left":0,"top":0,"width":100,"height":50},"startTimeMicros":12.9,"durationMicros":1000000,)"
        R"("zoomLevel":9,"enterDurationMicros":-4,"predictiveWindowMicros":10,"tilt":5,"movement":"x",)"
        R"("rampCurveOverride":null,"manualPanBackload":null})"));
    // The fraction is cut off, not rounded: 12.9 becomes 12.
    EXPECT_EQ(r.startTime(), Duration(12));
    EXPECT_EQ(r.zoomLevel(), 5.0);
    // A missing followMode reads as bounded, although a newly built region defaults to smart.
    // Using the constructor's default here would change how older files play.
    EXPECT_EQ(r.followMode(), FollowMode::bounded);
    EXPECT_EQ(r.enterDuration(), Duration(0));
    EXPECT_EQ(r.exitDuration(), millis(500));
    // Values read from JSON go through the same limits as the constructor's: a window of 10
    // microseconds is raised to 80 ms, and the negative enter time above to 0.
    EXPECT_EQ(r.predictiveWindow(), millis(80));
    EXPECT_EQ(r.followDuration(), millis(850));
    EXPECT_TRUE(r.followCursor());
    EXPECT_EQ(r.deadzoneRatio(), 0.8);
    // A tilt or movement that is not an object gives the default instead of failing the read.
    EXPECT_EQ(r.tilt(), Tilt3D());
    EXPECT_EQ(r.movement(), ZoomMovement());
    // null counts as absent for both optional fields.
    EXPECT_FALSE(r.rampCurveOverride());
    EXPECT_FALSE(r.manualPanBackload());
}

TEST(ZoomRegion, ReadFailures) {
    Json good = region(Duration(0), seconds(1)).toJson();
    // Each helper changes one key in a copy of a valid region, so a failure can only come from
    // that key.
    const auto with = [&](const char* key, Json value) {
        Json j = good;
        j[key] = std::move(value);
        return j;
    };
    const auto without = [&](const char* key) {
        Json j = good;
        j.erase(key);
        return j;
    };
    struct Case {
        Json json;
        std::string message;  // empty: any failure
    };
    // A rect that is not an object is reported as missing. A preset curve is refused by the region
    // itself, while the message for the unknown type "wave" carries no ZoomRegion prefix. A tilt
    // of the wrong type is tolerated as a whole, but a wrong type inside it fails.
    const Case cases[] = {
        {without("rect"), "ZoomRegion.fromJson: missing rect"},
        {with("rect", "0,0,1,1"), "ZoomRegion.fromJson: missing rect"},
        {with("followMode", "spiral"), "ZoomRegion.fromJson: unknown followMode \"spiral\""},
        {with("rampCurveOverride", Json{{"type", "preset"}, {"presetId", "p"}}),
         "ZoomRegion.fromJson: ramp curve override must be a bezier"},
        {with("rampCurveOverride", Json{{"type", "wave"}}), "Unknown AnimationCurve type: wave"},
        {with("rect", Json{{"left", 0}, {"top", 0}, {"width", 10}}), ""},
        {without("startTimeMicros"), ""},
        {with("durationMicros", "1000"), ""},
        {without("zoomLevel"), ""},
        {with("followCursor", "yes"), ""},
        {with("followMode", 2), ""},
        {with("deadzoneRatio", "wide"), ""},
        {with("tilt", Json{{"style", 1}}), ""},
    };
    for (const auto& c : cases) {
        const std::string error = readError(c.json);
        // Checked for each case, because rows with an empty message have no other check. The JSON
        // is printed to show which row failed.
        EXPECT_NE(error, "read succeeded") << c.json.dump();
        if (!c.message.empty()) {
            EXPECT_EQ(error, c.message);
        }
    }
}
