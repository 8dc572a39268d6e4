/*
 * Tests the precomputed path of the zoom's focal point for a region that follows the cursor. A
 * track is simulated on a 16 ms grid from the region's start, and frames then read it by
 * interpolation instead of simulating again. The tests compare the grid with the scene pass
 * builder, partial tracks with whole ones, and tracks from the shared cache with tracks built
 * directly. The cache tests count simulations through buildsStarted(), so they wait for background
 * work before reading the counter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/rendering/composed_layer_builder.h"
#include "quorvane_engine/rendering/cursor_settle_plan.h"
#include "quorvane_engine/rendering/deterministic_focal_track.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"
#include "quorvane_engine/tests/scene_fixture.h"

using namespace quorvane;

namespace {

// Its centre, (960, 540), is the focal point the tests expect at a track's start and for an empty
// region.
const QSizeF source(1920, 1080);

// The region's rectangle is the whole source at zoom 2. What varies is the timing: the hold is the
// duration less the enter and exit ramps.
ZoomRegion followRegion(Duration start, Duration duration, Duration enter = millis(500), Duration exit = millis(500)) {
    return ZoomRegion(Rect::fromLTWH(0, 0, 1920, 1080), start, duration, 2.0,
                      {.enterDuration = enter, .exitDuration = exit, .followCursor = true});
}

// One set of track inputs with fixed defaults. Copying a TrackScene shares its recording and
// tuning objects, while a newly made one creates its own recording; the cache test relies on this
// difference.
struct TrackScene {
    SourceOrderedClipList clips;
    CursorAnimationConfig config{CursorAnimationStyle::smooth};
    CursorPostProcess postProcess;
    std::shared_ptr<const CursorRecording> recording =
        std::make_shared<const CursorRecording>(quorvane::testing::scriptedSession());
    ZoomFraming framing = ZoomFraming::identity(source);
    std::shared_ptr<const MotionTuning> tuning = MotionTuning::defaults();

    FocalTrackInputs inputs(const ZoomRegion& region) const {
        return FocalTrackInputs{.clips = clips,
                                .cursorAnimationConfig = config,
                                .cursorDelay = Duration(0),
                                .cursorLoopEnd = std::nullopt,
                                .cursorPostProcess = postProcess,
                                .rampDurationScale = 1.0,
                                .recording = recording,
                                .fps = 60,
                                .framing = framing,
                                .region = region,
                                .rampCurve = curves::easeInOutQuad,
                                .tuning = tuning,
                                .sourceSize = source};
    }
};

double dist(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

TEST(DeterministicFocalTrack, GridPointsEqualTheSceneRunOnTheGrid) {
    TrackScene s;
    // The second slice plays its 7 s in 3.5 s, so the edited timeline is 8.5 s long. The region
    // runs from 1 s to 7 s and so crosses the speed change at 5 s.
    s.clips = SourceOrderedClipList({ClipSlice(Duration(0), seconds(5)), ClipSlice(seconds(5), seconds(12), {.playbackSpeed = 2.0})});
    const ZoomRegion region = followRegion(millis(1000), millis(6000));
    const auto track = DeterministicFocalTrack::build(s.inputs(region));
    ASSERT_EQ(track->points().size(), 375u);  // 6 s / 16 ms

    // A single builder is stepped through the grid times in order, as the track's own simulation
    // has to be.
    ScenePassBuilder builder;
    const ScenePassInputs pass{.clips = s.clips, .cursorAnimationConfig = s.config, .cursorDelay = Duration(0),
                               .cursorLoopEnd = std::nullopt, .cursorPostProcess = s.postProcess,
                               .rampDurationScale = 1.0, .recording = s.recording, .framing = s.framing,
                               .hasCursorData = true, .screenRampCurve = curves::easeInOutQuad,
                               .sourceSize = source, .zoomRegions = {region}};
    for (std::size_t i = 0; i < track->points().size(); ++i) {
        // Durations count microseconds, so 16'000 is one grid step. The last of the 375 points
        // lies 374 · 16 = 5984 ms after the start, not at the region's end.
        const Duration t = region.startTime() + Duration(static_cast<std::int64_t>(i) * 16'000);
        const ScenePass p = builder.build(pass, t);
        // Exact equality, with no tolerance: on the grid the track must give the very values the
        // scene pass gives.
        ASSERT_EQ(track->focalAt(t), p.zoom->focalPoint) << i;
    }
    EXPECT_EQ(track->points().front(), QPointF(960, 540)) << "a track always starts at the video centre";
}

TEST(DeterministicFocalTrack, FocalAtInterpolatesAndHoldsTheEnds) {
    TrackScene s;
    const ZoomRegion region = followRegion(seconds(2), seconds(3));
    const auto track = DeterministicFocalTrack::build(s.inputs(region));
    const auto& pts = track->points();
    // The region covers 2 s to 5 s, so 1 s and 9 s lie outside it on either side and read the
    // nearest end point.
    EXPECT_EQ(track->focalAt(seconds(1)), pts.front());
    EXPECT_EQ(track->focalAt(seconds(9)), pts.back());
    // This is 1604 ms into the region, 4 ms past point 100. With 16 ms between points that is a
    // quarter of the way to point 101.
    const QPointF mid = track->focalAt(seconds(2) + Duration(100 * 16'000 + 4'000));
    const QPointF want = pts[100] + (pts[101] - pts[100]) * 0.25;
    EXPECT_NEAR(mid.x(), want.x(), 1e-9);
    EXPECT_NEAR(mid.y(), want.y(), 1e-9);

    // A 30 ms region has points at 0 and 16 ms; 20 ms reads the second.
    const auto tiny = DeterministicFocalTrack::build(s.inputs(followRegion(seconds(2), millis(30))));
    ASSERT_EQ(tiny->points().size(), 2u);
    EXPECT_EQ(tiny->focalAt(seconds(2) + millis(20)), tiny->points()[1]);

    // A region of no length: the centre.
    const auto empty = DeterministicFocalTrack::build(s.inputs(followRegion(seconds(2), Duration(0))));
    EXPECT_TRUE(empty->points().empty());
    EXPECT_EQ(empty->focalAt(seconds(2)), QPointF(960, 540));
}

TEST(DeterministicFocalTrack, OrientationAndExitAimingPoints) {
    TrackScene s;
    // Hold of 2 s from 2.5 s to 4.5 s.
    const ZoomRegion region = followRegion(seconds(2), seconds(3));
    const auto track = DeterministicFocalTrack::build(s.inputs(region));
    // Recomputes the expected average independently, from focal points read every 16 ms beginning
    // at a. Both bounds are microseconds, and a 700 ms window gives 44 samples, the last at 688
    // ms.
    auto meanOver = [&](std::int64_t a, std::int64_t b) {
        QPointF sum(0, 0);
        int n = 0;
        for (std::int64_t t = a; t <= b; t += 16'000) {
            sum += track->focalAt(Duration(t));
            ++n;
        }
        return sum / n;
    };
    // Well inside the hold the window is centred on the time asked for: 350 ms to each side of
    // 3500 ms.
    const auto middle = track->orientationFocalAt(millis(3500));
    ASSERT_TRUE(middle.has_value());
    EXPECT_LT(dist(*middle, meanOver(3'150'000, 3'850'000)), 1e-9);
    // 2200 ms is still in the enter ramp, so the window is moved to begin with the hold at 2500
    // ms.
    const auto early = track->orientationFocalAt(millis(2200));
    EXPECT_LT(dist(*early, meanOver(2'500'000, 3'200'000)), 1e-9) << "the first 700 ms of the hold";

    // Ramps that fill the region leave no hold.
    const auto noHold = DeterministicFocalTrack::build(s.inputs(followRegion(seconds(2), seconds(1))));
    EXPECT_FALSE(noHold->orientationFocalAt(millis(2500)).has_value());

    // The exit ramp runs from 4500 to 5000 ms. During it the aiming point stays at the focal point
    // where the ramp began; at 4000 ms, still in the hold, there is none.
    EXPECT_EQ(track->exitOrientationFocalAt(millis(4700)), track->focalAt(millis(4500)));
    EXPECT_FALSE(track->exitOrientationFocalAt(millis(4000)).has_value());
    // With an exit of zero length there is no exit ramp to aim for, not even 1 ms before the
    // region ends.
    const auto noExit =
        DeterministicFocalTrack::build(s.inputs(followRegion(seconds(2), seconds(3), millis(500), Duration(0))));
    EXPECT_FALSE(noExit->exitOrientationFocalAt(millis(4999)).has_value());
}

TEST(DeterministicFocalTrack, CacheMatchesKeepsFourAndRebuildsOnChanges) {
    TrackScene s;
    DeterministicFocalTrackCache cache;
    const ZoomRegion region = followRegion(seconds(1), seconds(3));
    const auto first = cache.getOrBuild(s.inputs(region));
    // A copy with another id but the same values still matches.
    const ZoomRegion sameValues(region.rect(), region.startTime(), region.duration(), region.zoomLevel(),
                                {.followCursor = true});
    // Shared pointers are compared, so this asks for the same track object and not merely an equal
    // one.
    EXPECT_EQ(cache.getOrBuild(s.inputs(sameValues)), first);

    // An equal tuning in another object, a new sample, or other clips: rebuilt.
    TrackScene other = s;
    // Copying the scene first keeps the recording shared, so the tuning object is the one
    // difference. Tuning is matched by object, not by its values.
    other.tuning = std::make_shared<const MotionTuning>(*s.tuning);
    EXPECT_FALSE(first->matches(other.inputs(region)));
    TrackScene clipped = s;
    clipped.clips = SourceOrderedClipList({ClipSlice(Duration(0), seconds(6))});
    EXPECT_FALSE(first->matches(clipped.inputs(region)));
    // The script behind both recordings is the same, but each scene made its own object, and that
    // is enough to fail the match.
    TrackScene grown;
    EXPECT_FALSE(first->matches(grown.inputs(region))) << "another recording object";

    // Five distinct regions: the least recently used one is dropped.
    std::vector<ZoomRegion> regions;
    for (int i = 0; i < 5; ++i) {
        regions.push_back(followRegion(seconds(1 + i), seconds(2)));
    }
    DeterministicFocalTrackCache lru;
    // Keeping the built tracks alive also means that an evicted track's address cannot be reused,
    // so comparing pointers below is meaningful.
    std::vector<std::shared_ptr<const DeterministicFocalTrack>> built;
    for (const auto& r : regions) {
        built.push_back(lru.getOrBuild(s.inputs(r)));
    }
    EXPECT_EQ(lru.size(), 4u);
    // The order of these lookups matters. After five builds regions 1 to 4 remain, and reading 4
    // and 1 leaves 2 as the oldest. Asking for region 0 earlier would have pushed out region 1 and
    // failed its check.
    EXPECT_EQ(lru.getOrBuild(s.inputs(regions[4])), built[4]);
    EXPECT_EQ(lru.getOrBuild(s.inputs(regions[1])), built[1]);
    EXPECT_NE(lru.getOrBuild(s.inputs(regions[0])), built[0]) << "evicted, built anew";
}

TEST(DeterministicFocalTrack, RecordingChangesInvalidate) {
    std::vector<CursorPosition> samples{CursorPosition(100, 100, 0), CursorPosition(200, 200, 1'000'000)};
    // Not const here, so that a sample can be appended after the track has taken the same object
    // as its input.
    const auto recording = std::make_shared<CursorRecording>(samples);
    TrackScene s;
    const ZoomRegion region = followRegion(Duration(0), seconds(1));
    const FocalTrackInputs in{.clips = s.clips, .cursorAnimationConfig = s.config, .cursorDelay = Duration(0),
                              .cursorLoopEnd = std::nullopt, .cursorPostProcess = s.postProcess,
                              .rampDurationScale = 1.0, .recording = recording, .fps = 60, .framing = s.framing,
                              .region = region, .rampCurve = curves::easeInOutQuad, .tuning = s.tuning,
                              .sourceSize = source};
    const auto track = DeterministicFocalTrack::build(in);
    EXPECT_TRUE(track->matches(in));
    // The recording pointer in the inputs stays the same while its content grows, so matching
    // cannot rest on the pointer alone.
    recording->addPosition(CursorPosition(300, 300, 2'000'000));
    EXPECT_FALSE(track->matches(in));
}

// A track built a few steps at a time, or only as far as a frame needs, answers exactly as
// the whole track does wherever it says it answers.
TEST(DeterministicFocalTrack, PartsAnswerAsTheWholeTrack) {
    TrackScene s;
    // The region runs from 1000 to 7000 ms, with the hold from 1600 to 6200 ms between the two
    // ramps. The sample times below are chosen around these borders.
    const ZoomRegion region = followRegion(seconds(1), seconds(6), millis(600), millis(800));
    const auto whole = DeterministicFocalTrack::build(s.inputs(region));
    ASSERT_TRUE(whole->complete());

    DeterministicFocalTrackBuilder stepwise(s.inputs(region));
    // advance() returns true once the track is finished, so the loop body has nothing to do. The
    // size of the batches must not affect the points.
    while (!stepwise.advance(7)) {
    }
    EXPECT_EQ(stepwise.track()->points(), whole->points());

    // Before the region, in the enter ramp, the hold's first 700 ms, mid-hold, where the exit
    // ramp starts, in the exit ramp, at the end and after it.
    for (const Duration t : {millis(500), millis(1300), millis(1700), millis(3000), millis(6200), millis(6500),
                             millis(7000), millis(9000)}) {
        // A fresh builder for each time, since a reused one would already have gone as far as the
        // previous time needed.
        DeterministicFocalTrackBuilder builder(s.inputs(region));
        builder.advanceUntilAnswering(t);
        const auto part = builder.track();
        ASSERT_TRUE(part->answersAt(t)) << t.count();
        EXPECT_EQ(part->focalAt(t), whole->focalAt(t)) << t.count();
        EXPECT_EQ(part->orientationFocalAt(t), whole->orientationFocalAt(t)) << t.count();
        EXPECT_EQ(part->exitOrientationFocalAt(t), whole->exitOrientationFocalAt(t)) << t.count();
        // Left out are finished tracks, which have nothing more to simulate, and the time before
        // the region, where t + 1000 ms may need no further points. For t = 3000 ms the averaging
        // window ends at 3350 ms, so the part cannot yet answer for 4000 ms.
        if (!part->complete() && t > region.startTime()) {
            // Only as far as needed (the hold's orientation window reaches up to 700 ms past t).
            EXPECT_LT(part->points().size(), whole->points().size()) << t.count();
            EXPECT_FALSE(builder.track()->answersAt(t + millis(1000))) << t.count();
        }
    }
}

// The cache is shared by the preview, its blur sampler and the background simulation: two
// threads asking for one track while it is prefetched get the one track, simulated once.
TEST(DeterministicFocalTrack, TwoThreadsAskingForOneTrackSimulateItOnce) {
    TrackScene s;
    const ZoomRegion region = followRegion(seconds(1), seconds(10));
    // Built without the cache, as the reference for what the threads receive.
    const auto expected = DeterministicFocalTrack::build(s.inputs(region));
    // How the threads interleave differs from run to run, so the race is repeated, with a new
    // cache each time to start from nothing.
    for (int round = 0; round < 20; ++round) {
        DeterministicFocalTrackCache cache;
        std::atomic<int> ready{0};
        std::shared_ptr<const DeterministicFocalTrack> a;
        std::shared_ptr<const DeterministicFocalTrack> b;
        std::shared_ptr<const DeterministicFocalTrack> part;
        // A spinning barrier: each of the three threads counts itself in and waits until the count
        // is 3, so that their requests overlap as closely as possible.
        const auto startTogether = [&] {
            ready.fetch_add(1);
            while (ready.load() < 3) {
            }
        };
        std::thread first([&] {
            startTogether();
            a = cache.getOrBuild(s.inputs(region));
        });
        std::thread second([&] {
            startTogether();
            // Asks first for a track that reaches 3 s, then for the whole one. Both requests must
            // be served by the same simulation.
            part = cache.getAnswering(s.inputs(region), seconds(3));
            b = cache.getOrBuild(s.inputs(region));
        });
        // The main thread is the third participant; without this call the other two would spin
        // forever.
        startTogether();
        // Odd rounds leave out the prefetch, so the two threads also compete with no background
        // simulation beside them.
        if (round % 2 == 0) cache.prefetch({s.inputs(region)});
        // The pointers are written inside the threads without a lock, so they may be read only
        // after both joins.
        first.join();
        second.join();
        cache.waitForPrefetch();
        ASSERT_TRUE(a && b && part);
        EXPECT_EQ(a, b) << round;
        EXPECT_EQ(a->points(), expected->points()) << round;
        EXPECT_EQ(part->focalAt(seconds(3)), expected->focalAt(seconds(3))) << round;
        EXPECT_EQ(cache.buildsStarted(), 1u) << round;
        EXPECT_EQ(cache.size(), 1u) << round;
    }
}

// A prefetch keeps every track it names, however many, and simulates only the tracks not
// yet made: after an edit of one region, that region alone.
TEST(DeterministicFocalTrack, PrefetchSimulatesOnlyWhatIsMissing) {
    TrackScene s;
    std::vector<ZoomRegion> regions;
    std::vector<FocalTrackInputs> wanted;
    // Six regions of 1.5 s starting every 2 s, two more than the four tracks the cache otherwise
    // keeps.
    for (int i = 0; i < 6; ++i) {
        regions.push_back(followRegion(seconds(2 * i), millis(1500)));
        wanted.push_back(s.inputs(regions.back()));
    }
    DeterministicFocalTrackCache cache;
    cache.prefetch(wanted);
    cache.waitForPrefetch();
    EXPECT_EQ(cache.buildsStarted(), 6u);
    EXPECT_EQ(cache.size(), 6u) << "more than the capacity: all wanted";
    for (const ZoomRegion& region : regions) {
        // A time 100 ms into the region could be answered by a short part. Getting a complete
        // track shows that the prefetched one was returned.
        const auto track = cache.getAnswering(s.inputs(region), region.startTime() + millis(100));
        EXPECT_TRUE(track->complete());
        EXPECT_EQ(track->points(), DeterministicFocalTrack::build(s.inputs(region))->points());
    }
    EXPECT_EQ(cache.buildsStarted(), 6u);

    // Moves one region from 6000 to 6200 ms. The other five stay in the wanted list unchanged, so
    // just one track is missing.
    const ZoomRegion moved = regions[3].copyWith({.startTime = regions[3].startTime() + millis(200)});
    wanted[3] = s.inputs(moved);
    cache.prefetch(wanted);
    cache.waitForPrefetch();
    EXPECT_EQ(cache.buildsStarted(), 7u);
    EXPECT_TRUE(cache.getAnswering(s.inputs(moved), moved.startTime())->complete());
    EXPECT_EQ(cache.size(), 7u) << "the old region's track is kept among the recently used";
}

// The frames of a loaded project, their blur samples included, read the tracks simulated
// in the background when it was loaded: no frame runs a simulation of its own. An edit of
// one region simulates that region again, and only it.
TEST(DeterministicFocalTrack, FramesReadTheTracksPrefetchedAtLoad) {
    const std::vector<ZoomRegion> regions{followRegion(millis(500), seconds(3)), followRegion(seconds(5), seconds(4))};
    // The blur settings are turned on so that frames also need focal points at their blur sample
    // times.
    const EditorProjectState project = EditorProjectState().copyWith(
        {.motionBlur = 1.0, .screenMovementBlur = 1.0, .screenZoomBlur = 1.0, .zoomRegions = regions});
    const ComposedLayerBuilder::Inputs inputs{
        .recording = std::make_shared<const CursorRecording>(quorvane::testing::scriptedSession()),
        .fps = 60,
        .metadata = RecordingMetadata(true, Timestamp{}, 1920, 1080, 60, std::nullopt, false),
        .project = project,
        .sourceSize = source};
    ComposedLayerBuilder builder(inputs);
    // This pointer is held across reconfigure() below, and the final count is read through it, so
    // the builder must go on using the same cache.
    const auto tracks = builder.focalTracks();
    tracks->waitForPrefetch();
    EXPECT_EQ(tracks->buildsStarted(), 2u);
    // The picture's content does not matter, since the test looks at the number of simulations and
    // not at the frames.
    QImage video(64, 36, QImage::Format_ARGB32_Premultiplied);
    video.fill(Qt::gray);
    // 200 frames from 0 to 9.95 s, which pass through both regions and the gaps around them.
    for (Duration t(0); t < seconds(10); t += millis(50)) {
        builder.build(t, video);
        builder.accumulationDeltas(t, 4);
    }
    EXPECT_EQ(tracks->buildsStarted(), 2u);

    ComposedLayerBuilder::Inputs edited = inputs;
    edited.project = project.copyWith(
        {.zoomRegions = std::vector{regions[0], regions[1].copyWith({.zoomLevel = 3.0})}});
    // The zoom level of the second region changed, so its track no longer matches, while the first
    // region's is reused: 2 + 1 = 3 simulations.
    builder.reconfigure(edited);
    tracks->waitForPrefetch();
    EXPECT_EQ(tracks->buildsStarted(), 3u);
}

// The rest detection every track reads decides a sample exactly at the radius as inside, and
// one a hair beyond it as outside.
TEST(DeterministicFocalTrack, RestsReachExactlyToTheRadius) {
    // 120 samples, half at each of two places. The step between them is 24 by 32 px, and 24² + 32²
    // = 1600, so the distance is exactly 40 without rounding.
    std::vector<CursorPosition> s;
    for (std::int64_t ms = 0; ms < 1200; ms += 10) {
        s.emplace_back(ms < 600 ? 100 : 124, ms < 600 ? 100 : 132, ms * 1000);  // 40 px apart
    }
    struct Case {
        double radius;
        std::size_t rests;
    };
    // nextafter gives the largest double below 40. At 40 the two places merge into one rest; at
    // the slightly smaller radius they are already two.
    for (const Case c : {Case{40.0, 1}, Case{std::nextafter(40.0, 0.0), 2}, Case{39.0, 2}}) {
        EXPECT_EQ(CursorSettlePlan::detect(s, c.radius).size(), c.rests) << c.radius;
    }
}
