#include <gtest/gtest.h>

#include <vector>

#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/services/auto_zoom_detector.h"
#include "quorvane_engine/services/interaction_classifier.h"

using namespace quorvane;
using std::chrono::milliseconds;

namespace {

const QSizeF kVideo(1920, 1080);
const Duration kLong = std::chrono::seconds(120);

// Builds a cursor track: idle samples every 20 ms, with presses laid in.
class Track {
public:
    // A press from `at` lasting `length`, moving by (dx, dy), over the given shape.
    Track& press(Duration at, Duration length, QPointF from, QPointF by = {},
                 CursorState shape = CursorState::arrow) {
        // The shape just before the press decides typing and selecting.
        add(at - milliseconds(40), from, false, shape);
        add(at - milliseconds(20), from, false, shape);
        const int steps = std::max<int>(1, int(length / milliseconds(10)));
        for (int i = 0; i <= steps; ++i) {
            const double f = double(i) / steps;
            add(at + length * i / steps, from + by * f, true, shape);
        }
        add(at + length + milliseconds(20), from + by, false, shape);
        return *this;
    }
    Track& add(Duration t, QPointF p, bool down, CursorState shape = CursorState::arrow) {
        samples.emplace_back(p.x(), p.y(), t.count(), down, shape);
        return *this;
    }
    std::vector<CursorPosition> samples;
};

Duration ms(int v) { return milliseconds(v); }

std::vector<ZoomRegion> detect(const Track& track, Duration videoLength = kLong) {
    return AutoZoomDetector().detect(track.samples, ZoomLook(), videoLength, kVideo);
}

}  // namespace

TEST(InteractionClassifier, KindsFromLengthMovementAndShape) {
    struct Case {
        const char* name;
        Duration length;
        QPointF by;
        CursorState shape;
        InteractionKind kind;
    };
    // 2 % of the 1920 x 1080 diagonal is about 44 px.
    const Case cases[] = {
        {"short far press", ms(150), {300, 0}, CursorState::arrow, InteractionKind::click},
        {"short far press over text", ms(150), {300, 0}, CursorState::iBeam, InteractionKind::textEntry},
        {"long still press", ms(600), {10, 10}, CursorState::arrow, InteractionKind::click},
        {"long far press", ms(250), {0, 100}, CursorState::arrow, InteractionKind::drag},
        {"long sideways press over text", ms(250), {200, 50}, CursorState::iBeam, InteractionKind::textSelection},
        {"long steep press over text", ms(250), {100, 80}, CursorState::iBeam, InteractionKind::drag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t;
        t.add(ms(0), {0, 0}, false).press(ms(1000), c.length, {500, 500}, c.by, c.shape);
        const auto presses = InteractionClassifier().classify(t.samples, kVideo);
        ASSERT_EQ(presses.size(), 1u);
        EXPECT_EQ(presses[0].kind(), c.kind);
        EXPECT_EQ(presses[0].start(), ms(1000));
        EXPECT_EQ(presses[0].gesture(), c.length);
        EXPECT_EQ(presses[0].anchor(), QPointF(500, 500));
        EXPECT_EQ(presses[0].bounds(), QRectF(QPointF(500, 500), QPointF(500, 500) + c.by).normalized());
    }
}

TEST(InteractionClassifier, PressesAtTheEdgesOfTheTrack) {
    // Pressed at the first sample and still pressed at the last.
    Track t;
    t.add(ms(100), {10, 10}, true).add(ms(120), {10, 10}, false).add(ms(300), {20, 20}, true).add(ms(320), {20, 20}, true);
    const auto presses = InteractionClassifier().classify(t.samples, kVideo);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].start(), ms(100));
    EXPECT_EQ(presses[0].end(), ms(100));
    EXPECT_EQ(presses[1].start(), ms(300));
    EXPECT_EQ(presses[1].end(), ms(320));

    // The shape just before the press wins; with no earlier sample the press's own shape.
    Track shapes;
    shapes.add(ms(0), {0, 0}, true, CursorState::iBeam).add(ms(10), {0, 0}, false);
    shapes.add(ms(900), {0, 0}, false, CursorState::iBeam)
        .add(ms(980), {0, 0}, false, CursorState::iBeam)  // one each within 50 ms: the tie goes
        .add(ms(990), {0, 0}, false, CursorState::arrow)  // to the one nearest the press
        .add(ms(1000), {0, 0}, true, CursorState::arrow);
    const auto kinds = InteractionClassifier().classify(shapes.samples, kVideo);
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0].kind(), InteractionKind::textEntry);
    EXPECT_EQ(kinds[1].kind(), InteractionKind::click);

    EXPECT_TRUE(InteractionClassifier().classify(std::vector<CursorPosition>{{1, 1, 0, true}}, kVideo).empty());
}

TEST(AutoZoomDetector, SingleClickRegion) {
    Track t;
    t.add(ms(0), {0, 0}, false).press(ms(10000), ms(0), {1900, 100});
    const auto regions = detect(t);
    ASSERT_EQ(regions.size(), 1u);
    const ZoomRegion& r = regions[0];
    // The default preset's ramp (500 ms x 1.7) ends 150 ms before the click.
    EXPECT_EQ(r.startTime(), ms(9000));
    EXPECT_EQ(r.duration(), ms(1000 + 1800 + 500));
    EXPECT_DOUBLE_EQ(r.zoomLevel(), 1.5);
    EXPECT_TRUE(r.followCursor());
    EXPECT_EQ(r.enterDuration(), ms(500));
    EXPECT_EQ(r.exitDuration(), ms(500));
    // 1280 x 720, pushed inside the video.
    EXPECT_EQ(r.rect(), Rect::fromLTWH(640, 0, 1280, 720));

    // The project's default look is carried into the suggestion.
    const ZoomLook look(Tilt3D(ZoomTiltStyle::dramatic), ZoomMovement(ZoomMovementKind::pushIn));
    const auto styled = AutoZoomDetector().detect(CursorRecording(t.samples), look, kLong, kVideo);
    ASSERT_EQ(styled.size(), 1u);
    EXPECT_EQ(ZoomLook::of(styled[0]), look);
}

TEST(AutoZoomDetector, RegionTimingAtTheVideoEnds) {
    struct Case {
        const char* name;
        Duration click;
        Duration video;
        std::optional<std::pair<Duration, Duration>> region;  // start, duration
    };
    const Case cases[] = {
        {"near the start", ms(200), kLong, std::pair{ms(0), ms(200 + 1800 + 500)}},
        {"1.5 s before the end", ms(8500), ms(10000), std::pair{ms(7500), ms(2500)}},
        // 2 s of region hold 1.7 s of ramps: a blip, dropped.
        {"a second before the end", ms(9000), ms(10000), std::nullopt},
        {"start at the end", ms(10500), ms(10000), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t;
        t.add(ms(0), {0, 0}, false).press(c.click, ms(0), {960, 540});
        const auto regions = detect(t, c.video);
        if (!c.region) {
            EXPECT_TRUE(regions.empty());
            continue;
        }
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0].startTime(), c.region->first);
        EXPECT_EQ(regions[0].duration(), c.region->second);
    }
}

TEST(AutoZoomDetector, IgnoresPressesOutsideTheVideoAndWideSelections) {
    Track edges;
    edges.add(ms(0), {0, 0}, false)
        .press(ms(2000), ms(0), {-1, 500})
        .press(ms(10000), ms(0), {1920, 1080})  // on the edge: kept
        .press(ms(20000), ms(0), {500, 1081});
    const auto kept = detect(edges);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].startTime(), ms(9000));

    // A selection across 85 % of the width would zoom less than 1.25.
    Track wide;
    wide.add(ms(0), {0, 0}, false).press(ms(3000), ms(800), {100, 500}, {1632, 0}, CursorState::iBeam);
    EXPECT_TRUE(detect(wide).empty());
    EXPECT_TRUE(detect(Track()).empty());
}

TEST(AutoZoomDetector, SelectionFitsItsBounds) {
    Track t;
    t.add(ms(0), {0, 0}, false).press(ms(3000), ms(400), {200, 500}, {1000, 20}, CursorState::iBeam);
    const auto regions = detect(t);
    ASSERT_EQ(regions.size(), 1u);
    const ZoomRegion& r = regions[0];
    // Fit zoom 1920 / 1000 = 1.92 is above the shape's 1.7.
    EXPECT_DOUBLE_EQ(r.zoomLevel(), 1.7);
    EXPECT_FALSE(r.followCursor());
    EXPECT_EQ(r.startTime(), ms(3000 - 765 - 150));
    EXPECT_EQ(r.duration(), ms(915 + 700 + 400 + 500));  // the hold grows by the press
    EXPECT_NEAR(r.rect().center().x(), 700, 1e-9);
    EXPECT_NEAR(r.rect().center().y(), 510, 1e-9);
}

TEST(AutoZoomDetector, GroupsNearbyPresses) {
    // 1.1 s apart: one group; a group of clicks zooms to the largest level and holds from the
    // first start to the last end, at least 1.8 s.
    Track close;
    close.add(ms(0), {0, 0}, false).press(ms(5000), ms(0), {800, 500}).press(ms(6100), ms(0), {1000, 600});
    const auto one = detect(close);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].startTime(), ms(4000));
    EXPECT_EQ(one[0].duration(), ms(1000 + 1800 + 500));
    EXPECT_NEAR(one[0].rect().center().x(), 900, 1e-9);

    // 1.2 s apart: two groups; their regions (4 to 7.3 s, 5.2 to 8.5 s) overlap and merge.
    Track apart;
    apart.add(ms(0), {0, 0}, false).press(ms(5000), ms(0), {800, 500}).press(ms(6200), ms(0), {1000, 600});
    const auto merged = detect(apart);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].startTime(), ms(4000));
    EXPECT_EQ(merged[0].duration(), ms(8500 - 4000));

    // Separate regions merge while the gap between them is under exit + enter (1 s).
    struct Case {
        int secondClickMs;
        size_t regions;
    };
    for (const Case c : {Case{9200, 1}, Case{9300, 2}, Case{20000, 2}}) {
        Track t;
        t.add(ms(0), {0, 0}, false).press(ms(5000), ms(0), {800, 500}).press(ms(c.secondClickMs), ms(0), {1000, 600});
        EXPECT_EQ(detect(t).size(), c.regions) << c.secondClickMs;
    }
}

TEST(AutoZoomDetector, TypingBurstsSplitAfterSixSecondsUnlessAClickFollows) {
    auto burst = [](bool withClick) {
        Track t;
        t.add(ms(0), {0, 0}, false);
        for (int i = 0; i <= 7; ++i) {
            const bool click = withClick && i == 3;
            t.press(ms(10000 + i * 1000), ms(50), {900, 500}, {}, click ? CursorState::arrow : CursorState::iBeam);
        }
        return InteractionClassifier().classify(t.samples, kVideo).size() == 8 ? detect(t) : std::vector<ZoomRegion>{};
    };
    // Typing: the press at 16 s would end past 6 s after the first start, so it opens a new
    // group; the two regions touch and merge into one that follows the cursor.
    const auto typing = burst(false);
    ASSERT_EQ(typing.size(), 1u);
    EXPECT_TRUE(typing[0].followCursor());
    EXPECT_DOUBLE_EQ(typing[0].zoomLevel(), 1.8);
    // The first group (10 s to 15.05 s) ended; the second started at 16 s - 1 s.
    EXPECT_EQ(typing[0].startTime(), ms(9000));
    EXPECT_EQ(typing[0].duration(), ms(18300 - 9000));  // unsplit it would end at 17.55 s

    // With a click among them the group is one, follows the cursor and zooms to 1.8.
    const auto mixed = burst(true);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_TRUE(mixed[0].followCursor());
    EXPECT_EQ(mixed[0].duration(), ms(1000 + 7050 + 500));
}

// Every suggestion has finished zooming in a little before its first press, whatever the
// preset's ramp scale; near the start of the video the ramp shortens to fit.
TEST(AutoZoomDetector, FirstActionComesAfterTheRampInForEveryPreset) {
    for (const ScreenAnimationStyle style : {ScreenAnimationStyle::smooth, ScreenAnimationStyle::focused}) {
        const double scale = ScreenAnimationConfig(style).rampDurationScale();
        for (const int clickMs : {100, 600, 5000, 30000}) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", click at " << clickMs << " ms");
            Track t;
            t.add(ms(0), {0, 0}, false).press(ms(clickMs), ms(0), {300, 200});
            const auto regions = AutoZoomDetector().detect(t.samples, ZoomLook(), kLong, kVideo, scale);
            ASSERT_EQ(regions.size(), 1u);
            const auto [enter, exit] = regions[0].resolvedRampsUs(scale);
            const Duration settled = std::max(ms(clickMs) - AutoZoomDetector::settleMargin, Duration(0));
            EXPECT_LE(regions[0].startTime() + Duration(enter), settled);
            EXPECT_GE(regions[0].startTime(), Duration(0));
        }
    }
}
