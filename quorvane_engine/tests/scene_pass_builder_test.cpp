#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>

#include <cmath>
#include <random>

#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"
#include "quorvane_engine/tests/scene_fixture.h"
#include "test_support/test_support.h"

using namespace quorvane;

namespace {

const QSizeF source(1920, 1080);
const QPointF centre(960, 540);

ZoomRegion followRegion(Duration start, Duration duration, FollowMode mode = FollowMode::smart, double zoom = 2.0) {
    return ZoomRegion(Rect::fromLTWH(0, 0, 1920, 1080), start, duration, zoom,
                      {.followCursor = true, .followMode = mode});
}

double dist(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// Everything a build needs, owned in one place.
struct Scene {
    SourceOrderedClipList clips;
    CursorAnimationConfig config{CursorAnimationStyle::smooth};
    CursorPostProcess postProcess;
    std::shared_ptr<const CursorRecording> recording =
        std::make_shared<const CursorRecording>(quorvane::testing::scriptedSession());
    ZoomFraming framing = ZoomFraming::identity(source);
    std::vector<ZoomRegion> regions;
    bool hasCursorData = true;
    ScreenAnimationConfig screen{ScreenAnimationStyle::smooth};

    ScenePassInputs inputs() const {
        return ScenePassInputs{.clips = clips,
                               .cursorAnimationConfig = config,
                               .cursorDelay = Duration(0),
                               .cursorLoopEnd = std::nullopt,
                               .cursorPostProcess = postProcess,
                               .rampDurationScale = screen.rampDurationScale(),
                               .recording = recording,
                               .framing = framing,
                               .hasCursorData = hasCursorData,
                               .screenRampCurve = screen.rampCurve(),
                               .sourceSize = source,
                               .zoomRegions = regions};
    }
};

ClipSlice slice(std::int64_t fromMs, std::int64_t toMs, double speed = 1.0) {
    return ClipSlice(millis(fromMs), millis(toMs), {.playbackSpeed = speed});
}

// Plays frames every 16 ms over [from, to) and returns the last pass.
ScenePass play(ScenePassBuilder& b, const Scene& s, Duration from, Duration to) {
    ScenePass last;
    for (Duration t = from; t < to; t += millis(16)) {
        last = b.build(s.inputs(), t);
    }
    return last;
}

}  // namespace

TEST(ScenePassBuilder, PlanSpeed) {
    const std::pair<double, double> cases[] = {{1.0, 1.0}, {0.25, 0.25}, {0.01, 0.05}, {NAN, 0.05}, {INFINITY, 0.05}};
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(ScenePassBuilder::planSpeed(in), want) << in;
    }
}

TEST(ScenePassBuilder, CursorAnimationConfigFollowsTheSlice) {
    const CursorAnimationConfig smooth(CursorAnimationStyle::smooth);
    const SourceOrderedClipList clips({slice(0, 2000), ClipSlice(seconds(3), seconds(5), {.disableSmoothMouse = true})});
    EXPECT_EQ(cursorAnimationConfigAt(smooth, clips, seconds(1)).style(), CursorAnimationStyle::smooth);
    EXPECT_EQ(cursorAnimationConfigAt(smooth, clips, seconds(4)).style(), CursorAnimationStyle::none);
    EXPECT_EQ(cursorAnimationConfigAt(smooth, clips, millis(2500)).style(), CursorAnimationStyle::none) << "gap: last";
    EXPECT_EQ(cursorAnimationConfigAt(smooth, SourceOrderedClipList(), seconds(4)).style(), CursorAnimationStyle::smooth);
}

TEST(ScenePassBuilder, WithoutCursorDataThereIsNoCursor) {
    Scene s;
    s.hasCursorData = false;
    s.regions = {followRegion(seconds(1), seconds(4))};
    ScenePassBuilder b;
    const ScenePass p = play(b, s, Duration(0), seconds(3));
    EXPECT_EQ(p.cursor, nullptr);
    EXPECT_EQ(p.filteredVelocity, QPointF(0, 0));
    ASSERT_TRUE(p.zoom.has_value());
    // Without a cursor a follow region drifts to the video centre.
    EXPECT_LT(dist(p.zoom->focalPoint, centre), 1.0);
}

TEST(ScenePassBuilder, CutsResetAndTheNextSliceContinues) {
    Scene s;
    s.clips = SourceOrderedClipList({slice(0, 3000), slice(4000, 12000)});
    ScenePassBuilder b;
    EXPECT_NE(play(b, s, Duration(0), seconds(2)).cursor, nullptr);
    const ScenePass inCut = b.build(s.inputs(), millis(3500));
    EXPECT_EQ(inCut.cursor, nullptr);
    EXPECT_EQ(inCut.filteredVelocity, QPointF(0, 0));
    EXPECT_NE(b.build(s.inputs(), seconds(4)).cursor, nullptr);
}

TEST(ScenePassBuilder, SnapRulesAtSliceBoundaries) {
    // The zoom follows the cursor from 0 to 12 s; a snap shows as the focal point jumping
    // back to the video centre (a restarted controller's first frame).
    auto focalAfter = [](const SourceOrderedClipList& before, const SourceOrderedClipList& after, Duration t0,
                         Duration t1, bool forceSnap) {
        Scene s;
        s.regions = {followRegion(Duration(0), seconds(12))};
        s.clips = before;
        ScenePassBuilder b;
        play(b, s, Duration(0), t0);
        b.build(s.inputs(), t0);
        s.clips = after;
        return b.build(s.inputs(), t1, {.forceSnap = forceSnap}).zoom->focalPoint;
    };
    const SourceOrderedClipList adjacent({slice(0, 3000), slice(3000, 12000)});
    const SourceOrderedClipList gap({slice(0, 2500), slice(3000, 12000)});

    // Running on into the adjacent slice: no snap, even when the caller asks for one.
    EXPECT_GT(dist(focalAfter(adjacent, adjacent, millis(2992), millis(3008), true), centre), 50.0);
    // Jumping back to an earlier slice snaps even without being asked.
    EXPECT_EQ(focalAfter(adjacent, adjacent, millis(3500), millis(2000), false), centre);
    // Forwards to a slice that does not start where the last one ended: snap.
    EXPECT_EQ(focalAfter(gap, gap, millis(2400), millis(3008), false), centre);
    // Same slice whose cut span changed: snap; only its trim changed: no snap.
    const SourceOrderedClipList recut({slice(0, 2800), ClipSlice(millis(2800), seconds(12))});
    const SourceOrderedClipList trimmed({ClipSlice(Duration(0), seconds(12), {.trimStart = millis(100)})});
    const SourceOrderedClipList whole({slice(0, 12000)});
    EXPECT_EQ(focalAfter(whole, recut, millis(2400), millis(2416), false), centre);
    EXPECT_EQ(focalAfter(whole, SourceOrderedClipList({slice(0, 11000), slice(11000, 12000)}), millis(2400),
                         millis(2416), false),
              centre);
    EXPECT_GT(dist(focalAfter(whole, trimmed, millis(2400), millis(2416), false), centre), 50.0);
}

TEST(ScenePassBuilder, BypassingTheFilterReturnsTheRawVelocity) {
    Scene s;
    ScenePassBuilder filtered;
    ScenePassBuilder bypassed;
    play(filtered, s, Duration(0), millis(800));
    play(bypassed, s, Duration(0), millis(800));
    const ScenePass f = filtered.build(s.inputs(), millis(800));
    const ScenePass r = bypassed.build(s.inputs(), millis(800), {.bypassVelocityFilter = true});
    ASSERT_NE(r.cursor, nullptr);
    EXPECT_EQ(r.filteredVelocity, r.cursor->velocity);
    EXPECT_NE(f.filteredVelocity, f.cursor->velocity) << "the filter smooths an accelerating cursor";
}

TEST(ScenePassBuilder, TwoBuildersFedTheSameCallsAgreeExactly) {
    for (const FollowMode mode : {FollowMode::bounded, FollowMode::centered, FollowMode::predictive, FollowMode::smart}) {
        Scene s;
        s.clips = SourceOrderedClipList({slice(0, 5000), slice(5000, 8000, 2.0), slice(8500, 12000)});
        s.regions = {followRegion(millis(500), seconds(5), mode), followRegion(seconds(7), millis(4500), mode, 2.5)};
        ScenePassBuilder a;
        ScenePassBuilder b;
        // A playhead that plays, seeks back and jumps.
        std::vector<Duration> times;
        for (Duration t(0); t < seconds(12); t += millis(16)) {
            times.push_back(t);
            if (t == millis(6000)) {
                times.push_back(millis(4000));
            }
        }
        for (const Duration t : times) {
            const ScenePass pa = a.build(s.inputs(), t);
            const ScenePass pb = b.build(s.inputs(), t);
            ASSERT_EQ(pa.zoom.has_value(), pb.zoom.has_value());
            if (pa.zoom) {
                ASSERT_EQ(pa.zoom->focalPoint, pb.zoom->focalPoint) << followModeNames.name(mode) << " " << t.count();
            }
            ASSERT_EQ(pa.filteredVelocity, pb.filteredVelocity);
        }
    }
}

// Runs the whole session at 60 fps with two following zooms, writes the focal point and the
// cursor per frame to build/test-output/scene_pass_<mode>.csv for a reader to plot, and
// checks what a viewer would see: a smooth focal path inside the clamps that settles when
// the cursor rests.
TEST(ScenePassBuilder, FocalPathIsSmoothClampedAndSettles) {
    for (const FollowMode mode : {FollowMode::bounded, FollowMode::centered, FollowMode::predictive, FollowMode::smart}) {
        Scene s;
        s.regions = {followRegion(millis(200), millis(6300), mode, 2.0),
                     followRegion(millis(6800), millis(5000), mode, 2.5)};
        ScenePassBuilder b;
        QFile csv(quorvane::testing::outputDir() + "/scene_pass_" + QString::fromUtf8(followModeNames.name(mode)) + ".csv");
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QTextStream out(&csv);
        out << "t_ms,zoom,focal_x,focal_y,cursor_x,cursor_y\n";

        std::optional<QPointF> previous;
        std::optional<std::int64_t> previousRegion;
        double maxStep = 0;
        QPointF restFocal;
        for (std::int64_t frame = 0; frame * 16'667 < 12'000'000; ++frame) {
            const Duration t(frame * 16'667);
            const ScenePass p = b.build(s.inputs(), t);
            const QPointF cursor = p.cursor ? p.cursor->position : QPointF(-1, -1);
            if (!p.zoom) {
                out << t.count() / 1000.0 << ",0,,," << cursor.x() << "," << cursor.y() << "\n";
                previous.reset();
                continue;
            }
            // What the zoom transform shows: the focal point clamped so the viewport stays
            // inside the canvas (the spring itself may aim past the edge).
            const double zoom = p.zoom->region.zoomLevel();
            const QPointF f = s.framing.clampFocal(p.zoom->focalPoint, zoom);
            out << t.count() / 1000.0 << "," << zoom << "," << f.x() << "," << f.y() << "," << cursor.x() << ","
                << cursor.y() << "\n";
            // The raw focal point never wanders beyond the video.
            EXPECT_TRUE(p.zoom->focalPoint.x() >= 0 && p.zoom->focalPoint.x() <= 1920 && p.zoom->focalPoint.y() >= 0 &&
                        p.zoom->focalPoint.y() <= 1080)
                << followModeNames.name(mode) << " at " << t.count();
            // No jumps except the first frame of each region (which shows the centre).
            if (previous && previousRegion == p.zoom->region.id()) {
                maxStep = std::max(maxStep, dist(*previous, f));
            }
            previous = f;
            previousRegion = p.zoom->region.id();
            // The cursor rests from 9 s; the second zoom starts zooming out at 10.95 s.
            if (t >= millis(10'200) && t < millis(10'216)) {
                restFocal = f;
            }
            if (t >= millis(10'800) && t < millis(10'816)) {
                EXPECT_LT(dist(restFocal, f), 2.0) << followModeNames.name(mode) << ": settles while the cursor rests";
            }
        }
        // A glide across a zoomed 1080p frame moves at most a few dozen pixels a frame.
        EXPECT_LT(maxStep, 45.0) << followModeNames.name(mode);
    }
}

// The indexed lookup finds the same region as the walk in list order, overlaps included.
TEST(ZoomRegionList, ActiveAtAgreesWithTheListOrderWalk) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<ZoomRegion> regions;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            regions.push_back(followRegion(millis(random() % 20'000), millis(random() % 4'000)));
        }
        const ZoomRegionList list(regions);
        for (std::int64_t t = -100; t < 25'000; t += 37) {
            const ZoomRegion* want = ZoomRegion::activeAt(millis(t), regions);
            const ZoomRegion* got = list.activeAt(millis(t));
            ASSERT_EQ(got == nullptr, want == nullptr) << t;
            if (want) {
                ASSERT_EQ(got - list.regions().data(), want - regions.data()) << t;
            }
        }
    }
}
