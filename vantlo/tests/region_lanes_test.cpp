/*
 * Checks the timeline's zoom and camera lanes at three levels: pure functions that turn pixels and
 * drag distances into time spans, single lanes driven by synthetic mouse events, and both lanes
 * inside a whole timeline. The single-lane tests build a fixture whose callbacks write text to a
 * log, so one comparison covers what was reported and in which order. Those callbacks do not feed
 * changes back into the regions, so later drags in a test start from the same layout. Spans in the
 * log are in microseconds, while positions are in pixels, mostly at 100 px per second. The last
 * test compares no pixels; it writes pictures of the lanes to the output directory.
 */
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "timeline_test_support.h"
#include "vantlo/ui/widgets/timeline/camera_lane.h"
#include "vantlo/ui/widgets/timeline/region_lane.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::CameraRegion;
using quorvane::Duration;
using quorvane::millis;
using quorvane::ZoomRegion;

namespace {

// Pills start 2 px below the overhang and are 42 px high, so their middle lies at 2 + 21 = 23.
constexpr double kPillY = RegionLane::overhang + 23;  // the middle of a pill

// A bare Duration counts microseconds: us(2'800'000) is 2.8 s. Cases that differ by a single
// microsecond need this, since millis cannot express them.
Duration us(std::int64_t v) { return Duration(v); }

// The default ramps add up to 1 s, so a region shorter than that has to give up some of its ramps
// when it is resized. Tests about widths pass 0 for both to keep ramps out of the way.
ZoomRegion zoom(std::int64_t startMs, std::int64_t durMs, std::int64_t enterMs = 500, std::int64_t exitMs = 500,
                double level = 2) {
    return ZoomRegion(quorvane::Rect::fromLTWH(0.1, 0.1, 0.5, 0.5), millis(startMs), millis(durMs), level,
                      ZoomRegion::Options{.enterDuration = millis(enterMs), .exitDuration = millis(exitMs)});
}

CameraRegion camera(std::int64_t startMs, std::int64_t durMs) {
    // The resize test reads 0.8 back as centerX and 0.2 as size, to prove that a drag leaves them
    // alone.
    return CameraRegion(millis(startMs), millis(durMs), 0.8, 0.75, 0.2);
}

// Gives the text form used in the log, in microseconds: 2 s to 3 s becomes "2000000..3000000".
std::string span(Duration a, Duration b) { return std::to_string(a.count()) + ".." + std::to_string(b.count()); }

// A lane on its own over 10 s at 100 px/s, recording what it reports.
template <typename Lane>
struct LaneFixture {
    Lane lane;
    // Kept so that a test can edit a field and hand the whole set to the lane again; the edit
    // needs that second setParams call to reach the lane.
    typename Lane::Params params;
    std::vector<std::string> calls;

    explicit LaneFixture(decltype(Lane::Params::regions) regions, std::vector<ClipSlice> clips = {}, double contentWidth = 1000) {
        // Must run before the clips are moved into the params below, because it builds its own
        // list from them to add up the edited length. Without clips the lane covers 10 s, which
        // fills the default 1000 px at 100 px/s.
        params.duration = clips.empty() ? millis(10'000) : quorvane::totalEditedDuration(
                                                               quorvane::SourceOrderedClipList(clips));
        params.axis = TimeAxis{100, contentWidth, 0};
        params.regions = std::move(regions);
        params.clips = quorvane::SourceOrderedClipList(std::move(clips));
        // The callbacks capture this fixture's address, so a fixture must stay where it was built.
        // A copied or moved one would keep writing to the old object's log.
        params.onSelected = [this](std::optional<int> i) {
            calls.push_back("select " + (i ? std::to_string(*i) : std::string("none")));
        };
        params.onDelete = [this](int i) { calls.push_back("delete " + std::to_string(i)); };
        params.onAddAt = [this](Duration a, Duration b) { calls.push_back("add " + span(a, b)); };
        // The generic region parameter lets one lambda serve both lane types. Besides the log
        // entry it keeps the whole region, so a test can check fields that the text leaves out.
        params.onChanged = [this](int i, const auto& r) {
            calls.push_back("changed " + std::to_string(i) + " " + span(r.startTime(), r.endTime()));
            changed.emplace(r);
        };
        // Compiled for zoom lanes only, which is why camera logs start at "select" where zoom logs
        // start with "pill" or "control".
        if constexpr (std::is_same_v<Lane, ZoomLane>) {
            params.onPillPressed = [this] { calls.push_back("pill"); };
            params.onPillControlPressed = [this] { calls.push_back("control"); };
        }
        // The widget is 1000 px wide whatever contentWidth says, so a test can give the axis no
        // width and still press on the lane.
        lane.resize(1000, RegionLane::laneHeight + RegionLane::overhang);
        lane.setParams(params);
    }
    // The region from the latest change report, empty until there is one. Its type follows the
    // lane's.
    std::optional<std::conditional_t<std::is_same_v<Lane, ZoomLane>, ZoomRegion, CameraRegion>> changed;

    // The values in xs are positions in the lane, not distances, and y stays fixed throughout. The
    // release happens at the last of them; an empty list makes a plain click at the starting
    // point.
    void drag(QPointF from, std::vector<double> xs) {
        press(&lane, from);
        for (double x : xs) dragTo(&lane, QPointF(x, from.y()));
        release(&lane, QPointF(xs.empty() ? from.x() : xs.back(), from.y()));
    }
    // A move with no button held, which the lane treats as hovering and not as a drag.
    void hover(QPointF at) { sendMouse(&lane, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
};

}  // namespace

TEST(RegionLanes, GhostRanges) {
    using Spans = std::vector<std::pair<Duration, Duration>>;
    // Regions and the expected ghost are start and end pairs in time, while x is in pixels: x =
    // 950 stands for 9.5 s. A ghost of nullopt means that nothing may be offered there.
    struct Case {
        const char* what;
        Spans regions;
        double x;  // at 100 px/s
        Duration longest;
        std::optional<std::pair<Duration, Duration>> ghost;
    };
    // The longest ghost on offer. At 9.5 s a 2.8 s ghost would end at 12.3 s, so it slides back to
    // 7.2..10 s; in a gap shorter than this it fills the gap instead.
    const Duration zoomMax = us(2'800'000);
    const Duration camMax = us(2'000'000);
    const Case cases[] = {
        {"empty lane, at the pointer", {}, 100, zoomMax, std::pair{millis(1000), millis(3800)}},
        {"empty lane, pushed left at the end", {}, 950, zoomMax, std::pair{millis(7200), millis(10'000)}},
        {"gap of exactly 250 ms", {{us(0), us(1'000'000)}, {us(1'250'000), us(10'000'000)}}, 110, zoomMax,
         std::pair{us(1'000'000), us(1'250'000)}},
        {"gap of 249,999 us", {{us(0), us(1'000'000)}, {us(1'249'999), us(10'000'000)}}, 110, zoomMax, std::nullopt},
        {"1 s gap, pointer near its start", {{us(0), millis(2000)}, {millis(3000), millis(10'000)}}, 210, zoomMax,
         std::pair{millis(2000), millis(3000)}},
        {"1 s gap, pointer near its end", {{us(0), millis(2000)}, {millis(3000), millis(10'000)}}, 290, zoomMax,
         std::pair{millis(2000), millis(3000)}},
        {"exactly on an edge", {{us(0), millis(2000)}, {millis(3000), millis(10'000)}}, 200, zoomMax,
         std::pair{millis(2000), millis(3000)}},
        {"inside a region", {{millis(1000), millis(3000)}}, 200, zoomMax, std::nullopt},
        {"camera: empty lane gives 2 s", {}, 100, camMax, std::pair{millis(1000), millis(3000)}},
        {"camera: 1.5 s gap is filled", {{us(0), millis(2000)}, {millis(3500), millis(10'000)}}, 250, camMax,
         std::pair{millis(2000), millis(3500)}},
        {"past the content: clamped to its end", {}, 5000, camMax, std::pair{millis(8000), millis(10'000)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regionGhostRange(c.x, millis(10'000), 100, 1000, c.regions, c.longest), c.ghost) << c.what;
    }
    // No pointer, or a movie of no length, gives no ghost even though the lane is empty.
    EXPECT_EQ(regionGhostRange(std::nullopt, millis(10'000), 100, 1000, {}, zoomMax), std::nullopt);
    EXPECT_EQ(regionGhostRange(100, Duration(0), 100, 1000, {}, zoomMax), std::nullopt);
    // An empty axis holds every position at 0 (the clamp of an empty range).
    EXPECT_EQ(regionGhostRange(300, millis(10'000), 100, -5, {}, zoomMax), (std::pair{Duration(0), millis(2800)}));
}

TEST(RegionLanes, DragSpansAndRamps) {
    struct Case {
        const char* what;
        RegionDragMode mode;
        // The region's span before the drag, the bounds its neighbours leave, the distance dragged
        // and the shortest length allowed; s and e are the span expected afterwards.
        std::int64_t s0, e0, min, max, delta, shortest;  // ms
        std::int64_t s, e;
    };
    // A moved region keeps its length: 3..4 s moved by 4.5 s would end at 8.5 s, so it stops at
    // 7..8 s. When it cannot fit, the upper bound is applied last: 3 s of length before a maximum
    // of 4 s starts at 1 s, below the minimum of 2 s. An edge drag likewise puts the shortest
    // length above the neighbour: 2100 - 250 = 1850.
    const Case cases[] = {
        {"move stops at the previous region", RegionDragMode::body, 3000, 4000, 2000, 8000, -1500, 250, 2000, 3000},
        {"move stops at the next region", RegionDragMode::body, 3000, 4000, 2000, 8000, 4500, 250, 7000, 8000},
        {"too long to fit: the max bound wins", RegionDragMode::body, 3000, 6000, 2000, 4000, -500, 250, 1000, 4000},
        {"left edge stops at the neighbour", RegionDragMode::leftEdge, 3000, 4000, 2000, 8000, -2000, 250, 2000, 4000},
        {"left edge keeps 250 ms", RegionDragMode::leftEdge, 3000, 4000, 2000, 8000, 900, 250, 3750, 4000},
        {"right edge keeps 250 ms", RegionDragMode::rightEdge, 3000, 4000, 2000, 8000, -900, 250, 3000, 3250},
        {"right edge stops at max", RegionDragMode::rightEdge, 3000, 4000, 2000, 8000, 9000, 250, 3000, 8000},
        {"minimum wins over the neighbour", RegionDragMode::leftEdge, 2000, 2100, 2000, 8000, 0, 250, 1850, 2100},
        {"camera minimum 200 ms", RegionDragMode::rightEdge, 3000, 4000, 2000, 8000, -900, 200, 3000, 3200},
        {"no mode: nothing", RegionDragMode::none, 3000, 4000, 2000, 8000, 500, 250, 3000, 4000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regionDragSpan(c.mode, millis(c.s0), millis(c.e0), millis(c.min), millis(c.max), millis(c.delta),
                                 millis(c.shortest)),
                  (std::pair{millis(c.s), millis(c.e)}))
            << c.what;
    }
    struct Ramp {
        std::int64_t enter, exit, dur, wantEnter, wantExit;  // ms
    };
    // Ramps that fit are left alone, an exact fit included. Otherwise both shrink by the same
    // factor: 400 and 200 in 300 ms are halved to 200 and 100. Two zero ramps stay zero. In the
    // rounding check below, 1 * 2 / 3 us rounds up to 1, which leaves 1 for the exit.
    const Ramp ramps[] = {{500, 500, 600, 300, 300}, {400, 200, 300, 200, 100}, {400, 200, 600, 400, 200},
                          {400, 200, 900, 400, 200}, {0, 0, 100, 0, 0}};
    for (const Ramp& r : ramps) {
        EXPECT_EQ(resolveResizeRamps(millis(r.enter), millis(r.exit), millis(r.dur)),
                  (std::pair{millis(r.wantEnter), millis(r.wantExit)}))
            << r.enter << "/" << r.exit << " in " << r.dur;
    }
    // Thirds round half away from zero and the exit takes the rest.
    EXPECT_EQ(resolveResizeRamps(us(1), us(2), us(2)), (std::pair{us(1), us(1)}));
}

TEST(RegionLanes, Neighbours) {
    // Deliberately out of time order: neighbours are found by comparing times, not by their place
    // in the list.
    const std::vector<RegionSpan> spans = {
        {1, millis(2000), millis(1000)},  // 2..3 s
        {2, millis(3000), millis(1000)},  // touches its end: next
        {3, millis(1000), millis(1000)},  // ends at its start: previous
        {4, millis(2500), millis(2000)},  // overlaps: neither
        {5, millis(0), millis(500)},
    };
    // The second argument is a position in the list, so 0 picks the span 2..3 s. The latest end at
    // or before 2 s wins over the one at 0.5 s.
    const auto n = regionNeighbors(spans, 0);
    EXPECT_EQ(n.previousEnd, millis(2000));
    EXPECT_EQ(n.nextStart, millis(3000));
    // The span 0..0.5 s has nothing before it, so that side is empty rather than 0. Of the four
    // that start later, the earliest start counts.
    EXPECT_EQ(regionNeighbors(spans, 4).previousEnd, std::nullopt);
    EXPECT_EQ(regionNeighbors(spans, 4).nextStart, millis(1000));
}

TEST(ZoomLane, ResizeShrinksRampsAndRestoresThemWithinOneDrag) {
    LaneFixture<ZoomLane> f({zoom(2000, 1000)});
    const QRectF pill = f.lane.pillRect(0);
    EXPECT_EQ(pill, QRectF(200, RegionLane::overhang + 2, 100, 42));
    // 4 px inside the right edge, at x = 296, is still on the resize handle, so the press is
    // logged as a control as well as a pill.
    const QPointF handle(pill.right() - 4, kPillY);
    press(&f.lane, handle);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"control", "pill", "select 0"}));
    // 40 px to the left is 0.4 s off the end. The two 500 ms ramps no longer fit in 600 ms and
    // shrink to 300 each.
    dragTo(&f.lane, handle - QPointF(40, 0));  // 600 ms long
    ASSERT_TRUE(f.lane.dragCopy());
    EXPECT_EQ(f.lane.dragCopy()->duration, millis(600));
    EXPECT_EQ(f.lane.dragCopy()->enter, millis(300));
    EXPECT_EQ(f.lane.dragCopy()->exit, millis(300));
    // The ramps are worked out from those the region had at the press, not from the last step.
    // Otherwise they would stay at 300 after the pill had once been made small.
    dragTo(&f.lane, handle + QPointF(20, 0));  // 1.2 s: the ramps come back
    EXPECT_EQ(f.lane.dragCopy()->enter, millis(500));
    EXPECT_EQ(f.lane.dragCopy()->exit, millis(500));
    dragTo(&f.lane, handle);
    release(&f.lane, handle);
    // Back where it began: nothing to report.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"control", "pill", "select 0", "select 0"}));
    EXPECT_FALSE(f.lane.dragCopy());
}

TEST(ZoomLane, MovesStopAtNeighboursAndKeepTheRegion) {
    LaneFixture<ZoomLane> f({zoom(1000, 1000), zoom(4000, 1000, 200, 300, 1.5)});
    // The pointer travels 300 px left, which would put the region at 1 s; the first region ends at
    // 2 s and stops it there. Selection is logged at the press and again at the release, and the
    // change follows once, after both.
    f.drag(QPointF(450, kPillY), {440, 300, 150});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"pill", "select 1", "select 1", "changed 1 2000000..3000000"}));
    ASSERT_TRUE(f.changed);
    // A move must change the times alone: identity, level and both ramps come through as they
    // were.
    EXPECT_EQ(f.changed->id(), f.params.regions[1].id());
    EXPECT_EQ(f.changed->zoomLevel(), 1.5);
    EXPECT_EQ(f.changed->enterDuration(), millis(200));
    EXPECT_EQ(f.changed->exitDuration(), millis(300));

    // A left edge pulled inwards stops at 250 ms.
    f.calls.clear();
    // x = 102 is on the left handle of the region at 1..2 s. Pulled far past its right edge, the
    // start stops at 2000 - 250 = 1750 ms.
    f.drag(QPointF(102, kPillY), {150, 400});
    EXPECT_EQ(f.calls.back(), "changed 0 1750000..2000000");
}

TEST(ZoomLane, PressesOnFreeSpaceAddOrClear) {
    // Two slices with a 2 s cut between them: edited 5 s is source 7 s.
    LaneFixture<ZoomLane> f(std::vector<ZoomRegion>{zoom(0, 1000), zoom(1250, 1000)},
                            {trimmedSlice(0, 4000, 0, 4000), trimmedSlice(6000, 12'000, 6000, 12'000)});
    // A click without movement. The place is found in edited time but reported in source time: 5 s
    // lies 1 s into the second slice, so 6 + 1 = 7 s, and the 2.8 s default length ends at 9.8 s.
    f.drag(QPointF(500, kPillY), {});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"add 7000000..9800000"}));
    f.calls.clear();
    // Works on a copy, so the fixture's own params keep the 250 ms gap while the lane now has one
    // of 249 ms.
    f.lane.setParams([&] {
        auto p = f.params;
        p.regions = {zoom(0, 1000), zoom(1249, 1000)};
        return p;
    }());
    // 1 ms short of the smallest gap: the selection is cleared instead.
    f.drag(QPointF(110, kPillY), {});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select none"}));
    // A press that turns into a drag adds the dragged span instead (edited 6..6.2 s is
    // source 8..8.2 s), at least 250 ms long.
    f.calls.clear();
    f.drag(QPointF(600, kPillY), {620});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"add 8000000..8250000"}));
}

// A drag on free space spans anchor to pointer in either direction, is cut to the gap, and is then
// grown to the shortest length if needed. Growth may leave the gap, so the span is pushed back
// last: 4900..5000 grows to 4900..5150 and ends up as 4750..5000.
TEST(RegionLanes, AddDragSpans) {
    const std::pair gap{millis(1000), millis(5000)};
    struct Case {
        const char* what;
        std::int64_t anchorMs, pointerMs, fromMs, toMs;
    };
    const Case cases[] = {
        {"rightwards", 2000, 3500, 2000, 3500},
        {"leftwards", 3000, 1500, 1500, 3000},
        {"past the next region: stops at its start", 2000, 9000, 2000, 5000},
        {"past the previous region: stops at its end", 2000, 0, 1000, 2000},
        {"too short: grown the way it was dragged", 2000, 2100, 2000, 2250},
        {"too short leftwards", 2000, 1900, 1750, 2000},
        {"too short at the gap's end: pushed back inside", 4900, 5000, 4750, 5000},
        {"too short at the gap's start", 1100, 1000, 1000, 1250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(regionAddDragSpan(millis(c.anchorMs), millis(c.pointerMs), gap, millis(250)),
                  (std::pair{millis(c.fromMs), millis(c.toMs)}));
    }
    // The gap around a time runs from the end of the region before it to the start of the next, or
    // to the movie's end after the last one. A time inside a region has no gap.
    const std::vector<std::pair<Duration, Duration>> edited{{millis(1000), millis(2000)}, {millis(6000), millis(7000)}};
    EXPECT_EQ(regionGapAt(millis(4000), millis(10'000), edited), (std::pair{millis(2000), millis(6000)}));
    EXPECT_EQ(regionGapAt(millis(8000), millis(10'000), edited), (std::pair{millis(7000), millis(10'000)}));
    EXPECT_EQ(regionGapAt(millis(1500), millis(10'000), edited), std::nullopt);
}

TEST(RegionLanes, DragOnFreeSpaceAddsTheDraggedSpanWithinItsGap) {
    LaneFixture<ZoomLane> f({zoom(2000, 1000), zoom(6000, 1000)});
    // 3.5 s to 5.2 s: the ghost follows the drag, one report at the release.
    press(&f.lane, QPointF(350, kPillY));
    dragTo(&f.lane, QPointF(420, kPillY));
    dragTo(&f.lane, QPointF(520, kPillY));
    EXPECT_TRUE(f.lane.addDragging());
    EXPECT_EQ(f.lane.ghost(), (std::pair{millis(3500), millis(5200)}));
    EXPECT_TRUE(f.calls.empty());
    release(&f.lane, QPointF(520, kPillY));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"add 3500000..5200000"}));
    EXPECT_FALSE(f.lane.addDragging());
    // Over the next zoom and beyond: it stops where that one starts.
    f.calls.clear();
    f.drag(QPointF(450, kPillY), {500, 900});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"add 4500000..6000000"}));
    // Leftwards: it stops where the previous zoom ends.
    f.calls.clear();
    f.drag(QPointF(450, kPillY), {400, 0});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"add 3000000..4500000"}));
    // Past the movie's end.
    f.calls.clear();
    // 1200 px would be 12 s; the span is held to the end of the lane at 10 s.
    f.drag(QPointF(800, kPillY), {900, 1200});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"add 8000000..10000000"}));
    // The camera lane adds the same way, at least 200 ms long.
    LaneFixture<CameraLane> c(std::vector<CameraRegion>{camera(6000, 1000)});
    c.drag(QPointF(300, kPillY), {400, 900});
    EXPECT_EQ(c.calls, (std::vector<std::string>{"add 3000000..6000000"}));
    c.calls.clear();
    // 10 px is just 100 ms, so the span grows to the camera's minimum of 200 ms, in the direction
    // of the drag.
    c.drag(QPointF(300, kPillY), {310});
    EXPECT_EQ(c.calls, (std::vector<std::string>{"add 3000000..3200000"}));
}

TEST(ZoomLane, PillWidths) {
    // A region wholly inside the cut sits at the cut, 32 px wide; one right before another
    // is no wider than the room up to it.
    LaneFixture<ZoomLane> f(std::vector<ZoomRegion>{zoom(4500, 1000), zoom(7000, 50), zoom(7100, 500)},
                            {trimmedSlice(0, 4000, 0, 4000), trimmedSlice(6000, 12'000, 6000, 12'000)});
    // The cut runs from source 4 s to 6 s and the region from 4.5 s to 5.5 s, so no part of it is
    // left in edited time. Both its ends fall on 4 s, or 400 px, and the minimum width keeps it
    // visible.
    EXPECT_EQ(f.lane.pillRect(0).left(), 400);
    EXPECT_EQ(f.lane.pillRect(0).width(), 32);
    // Source 7 s and 7.1 s are edited 5 s and 5.1 s. The 50 ms region is 5 px long by itself, and
    // the minimum width stretches it as far as the 10 px of room allow.
    EXPECT_NEAR(f.lane.pillRect(1).width(), 10, 1e-9);

    LaneFixture<CameraLane> c(std::vector<CameraRegion>{camera(1000, 50), camera(1100, 500)});
    EXPECT_DOUBLE_EQ(c.lane.pillRect(0).width(), 32);  // overlaps the next pill
    // The first pill covers 100..132 px and the second starts at 110, so x = 125 lies on both.
    EXPECT_EQ(c.lane.hitTest(QPointF(125, kPillY)).index, 1);  // the later pill is on top
}

TEST(ZoomLane, PillsGlideToTheWidthTheirNextRegionLeaves) {
    // Crowded, overlapping, equal starts, a region of no length, and one region in the cut:
    // where each pill settles is where its own neighbour search puts it.
    LaneFixture<ZoomLane> f(std::vector<ZoomRegion>{zoom(1000, 0), zoom(1000, 100, 0, 0), zoom(1100, 20, 0, 0),
                                                    zoom(1100, 400), zoom(1130, 10, 0, 0), zoom(1500, 0, 0, 0),
                                                    zoom(4500, 100, 0, 0), zoom(7000, 50, 0, 0), zoom(7060, 500)},
                            {trimmedSlice(0, 4000, 0, 4000), trimmedSlice(6000, 12'000, 6000, 12'000)});
    f.params.interactive = false;  // placed at once, not glided
    // Two scales, because the room between pills shrinks with the zoom while the minimum width
    // does not, so different pills get crowded.
    for (double pps : {100.0, 37.5}) {
        f.params.axis = TimeAxis{pps, 1000, 0};
        f.lane.setParams(f.params);
        for (int i = 0; i < f.lane.pillCount(); ++i) {
            // The target is where an animated pill would come to rest. With animation off,
            // pillRect is already at its final place, so both must agree exactly, or pills would
            // jump at the end of a glide.
            EXPECT_EQ(f.lane.pillTargetRect(i), f.lane.pillRect(i)) << "pill " << i << " at " << pps << " px/s";
        }
    }
    // Guards against both calculations agreeing on the plain minimum width. It looks at the 37.5
    // px/s layout that the loop leaves behind.
    EXPECT_LT(f.lane.pillRect(2).width(), 32);  // limited by the next region
}

TEST(ZoomLane, HoverShowsGhostOutsidePillsAndTheDeleteButton) {
    LaneFixture<ZoomLane> f({zoom(2000, 1000)});
    f.hover(QPointF(500, kPillY));
    EXPECT_EQ(f.lane.ghost(), (std::pair{millis(5000), millis(7800)}));
    // The ghost and the hovered pill exclude each other here: inside the region a click would act
    // on the pill, so no new region is offered.
    f.hover(QPointF(250, kPillY));
    EXPECT_EQ(f.lane.ghost(), std::nullopt);
    EXPECT_EQ(f.lane.hoveredPill(), 0);
    f.hover(QPointF(200, kPillY));  // on the edge: outside the region
    EXPECT_TRUE(f.lane.ghost());
    const QPointF del = f.lane.deleteButtonRect(0).center();
    f.hover(del);
    // A click on the button deletes the pill without selecting it, hence no "select 0" in the log.
    f.drag(del, {});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"control", "pill", "delete 0"}));
}

TEST(ZoomLane, NoWidthNoChange) {
    // A content width of 0 on a lane that is still 1000 px wide. The press finds and selects the
    // pill, but the drag must neither report a change nor leave a drag copy behind.
    LaneFixture<ZoomLane> f({zoom(2000, 1000)}, {}, 0);
    f.drag(QPointF(250, kPillY), {300, 400});
    EXPECT_FALSE(f.lane.dragCopy());
    EXPECT_EQ(f.calls, (std::vector<std::string>{"pill", "select 0", "select 0"}));
}

TEST(CameraLane, EdgeMinimumMovesAndKeepsItsPlace) {
    LaneFixture<CameraLane> f({camera(1000, 1000), camera(4000, 1000)});
    // The same drag as on a zoom lane stops later here, at 2000 - 200 = 1800 ms, because camera
    // regions may be shorter.
    f.drag(QPointF(102, kPillY), {110, 300});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select 0", "select 0", "changed 0 1800000..2000000"}));
    ASSERT_TRUE(f.changed);
    EXPECT_EQ(f.changed->centerX(), 0.8);
    EXPECT_EQ(f.changed->size(), 0.2);
    EXPECT_EQ(f.changed->id(), f.params.regions[0].id());
    // Released where it began: no report.
    f.calls.clear();
    // The pointer leaves and comes back. What counts is the span at the release, not whether there
    // was movement in between.
    f.drag(QPointF(450, kPillY), {480, 450});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select 1", "select 1"}));
    // Moved right into the next one's place: stops at the lane's end.
    f.calls.clear();
    // 550 px to the right would give 9.5..10.5 s; the region keeps its length of 1 s and stops at
    // 9..10 s.
    f.drag(QPointF(450, kPillY), {1000});
    EXPECT_EQ(f.calls.back(), "changed 1 9000000..10000000");
}

TEST(RegionLanes, InTheTimelineAndPlayheadMovesRepaintNoLane) {
    TimelineHarness h({trimmedSlice(0, 10'000, 0, 10'000)});
    h.hasCamera = true;
    h.zoomRegions = {zoom(1000, 2000)};
    h.cameraRegions = {camera(4000, 2000)};
    // The regions have to be set before the refresh, which brings them into the timeline.
    h.refresh();
    h.host.show();
    QApplication::processEvents();
    h.step(300);
    // Painting has to settle before the counts are taken below, or a late first paint would be
    // mistaken for one caused by the playhead.
    h.host.repaint();
    QApplication::processEvents();
    ZoomLane* z = h.timeline->zoomLane();
    CameraLane* c = h.timeline->cameraLane();
    ASSERT_TRUE(z && c);
    EXPECT_EQ(z->pillCount(), 1);
    EXPECT_EQ(c->pillCount(), 1);
    const int zr = z->renderCount();
    const int cr = c->renderCount();
    // Without these two checks a lane that had never been painted would pass the comparison below
    // as 0 == 0.
    ASSERT_GT(zr, 0);
    ASSERT_GT(cr, 0);
    // Seven positions from 100 to 2800 ms, which take the playhead into and through the zoom
    // region at 1..3 s. Events are processed after each one so that a requested repaint would run
    // and be counted.
    for (int ms = 100; ms < 3000; ms += 450) {
        h.position.set(millis(ms));
        QApplication::processEvents();
    }
    EXPECT_EQ(z->renderCount(), zr);
    EXPECT_EQ(c->renderCount(), cr);
    // The pill stands where the timeline's axis puts its start.
    EXPECT_NEAR(z->mapTo(h.timeline, z->pillRect(0).topLeft()).x(), h.timeline->timeAxis().xOf(millis(1000)), 0.5);
    // A press on free zoom lane space reaches the editor's callback.
    const QPointF free = QPointF(h.timeline->timeAxis().xOf(millis(6000)), kPillY);
    press(z, free);
    release(z, free);
    ASSERT_FALSE(h.calls.empty());
    EXPECT_EQ(h.calls.back(), "addZoom 6000000..8800000");
}

namespace {

// A failed ASSERT returns from this function alone, which is why it returns void. The test is
// marked as failed, but the caller goes on and can still write its other picture.
void save(const QImage& img, const char* name) {
    ASSERT_TRUE(img.save(quorvane::testing::outputDir() + "/" + name)) << name;
}

QImage shot(RegionLane& lane) {
    QImage img(lane.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the background is filled before the lane draws over
    // it.
    img.fill(QColor(0x16, 0x17, 0x1c));
    QPainter p(&img);
    // Draws straight into the image, so the lane does not have to be shown on a screen.
    lane.render(p, lane.rect());
    return img;
}

// Needs at least one image and takes its width from the first, so the others should be equally
// wide. Each is followed by a 4 px strip of background, the last one too.
QImage stack(const std::vector<QImage>& parts) {
    int h = 0;
    for (const auto& p : parts) h += p.height() + 4;
    QImage out(parts.front().width(), h, QImage::Format_ARGB32_Premultiplied);
    out.fill(QColor(0x0c, 0x0c, 0x10));
    QPainter p(&out);
    int y = 0;
    for (const auto& part : parts) {
        p.drawImage(0, y, part);
        y += part.height() + 4;
    }
    return out;
}

}  // namespace

TEST(RegionLanePictures, ZoomAndCameraLanes) {
    std::vector<QImage> zoomRows;
    {
        // Pills with ramps, one selected, one hovered over its handle, a ghost in a gap.
        LaneFixture<ZoomLane> f(std::vector<ZoomRegion>{zoom(500, 2000, 500, 500, 2), zoom(3000, 1500, 800, 200, 1.5),
                                                        zoom(5200, 400, 300, 300, 3), zoom(7600, 1800, 0, 0, 2.5)});
        // The selection stays set for all three rows of this lane, while the hover changes from
        // row to row.
        f.params.selectedIndex = 1;
        f.lane.setParams(f.params);
        zoomRows.push_back(shot(f.lane));
        f.hover(QPointF(f.lane.pillRect(3).right() - 5, kPillY));  // hovered with its right handle active
        zoomRows.push_back(shot(f.lane));
        // The gap here runs from 5.6 s to 7.6 s. That is shorter than 2.8 s, so the ghost fills it
        // from pill to pill.
        f.hover(QPointF(650, kPillY));  // a ghost between pills
        zoomRows.push_back(shot(f.lane));
    }
    {
        LaneFixture<ZoomLane> f(std::vector<ZoomRegion>{});
        zoomRows.push_back(shot(f.lane));  // quiet hint
        f.hover(QPointF(200, kPillY));
        zoomRows.push_back(shot(f.lane));  // active hint under a ghost
    }
    save(stack(zoomRows), "timeline_lanes_zoom.png");

    std::vector<QImage> camRows;
    {
        // The 100 ms region would be 10 px long and is widened to 32, so it reaches 332 px and
        // runs under the next pill, which starts at 315.
        LaneFixture<CameraLane> f(std::vector<CameraRegion>{camera(500, 2000), camera(3000, 100), camera(3150, 1500),
                                                            camera(6000, 2500)});
        f.params.selectedIndex = 0;
        f.lane.setParams(f.params);
        camRows.push_back(shot(f.lane));
        f.hover(QPointF(700, kPillY));
        camRows.push_back(shot(f.lane));
        // Behind the last region, which ends at 8.5 s, there is room for 1.5 s, so this ghost is
        // shorter than the usual 2 s.
        f.hover(QPointF(900, kPillY));  // a ghost
        camRows.push_back(shot(f.lane));
    }
    {
        LaneFixture<CameraLane> f(std::vector<CameraRegion>{});
        camRows.push_back(shot(f.lane));
        f.hover(QPointF(200, kPillY));
        camRows.push_back(shot(f.lane));
    }
    save(stack(camRows), "timeline_lanes_camera.png");
}
