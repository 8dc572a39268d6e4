/*
 * Checks the project controller's editing operations: trimming, splitting, merging and removing
 * slices, settings for one slice or all, the timeline scale and replacing the whole state. The
 * tests build a small project, run operations on it through a Fixture and compare both the new
 * state and the number of listener calls, because a call that changes nothing is usually expected
 * to commit nothing. Slice indexes that do not exist are ignored, and values out of range are
 * limited. Shortening the end of the last slice also drops zooms that no longer fit, and only a
 * drag in progress can bring them back.
 */
#include "quorvane_engine/state/editor_project_controller.h"

#include "quorvane_engine/utils/json_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

constexpr Duration ms(std::int64_t v) { return millis(v); }

// Goes through fromJson, which takes microseconds and a length instead of an end: 1000 to 2000 ms
// becomes a start of 1'000'000 and a duration of 1'000'000. The rectangle and zoom level are only
// filler for these tests.
ZoomRegion zoom(std::int64_t startMs, std::int64_t endMs) {
    Json j = Json::object();
    j["rect"] = {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 100}};
    j["startTimeMicros"] = startMs * 1000;
    j["durationMicros"] = (endMs - startMs) * 1000;
    j["zoomLevel"] = 2.0;
    return ZoomRegion::fromJson(j);
}

// The cut range is the outer limit of the slice, and the trim range is the part inside it that
// plays.
ClipSlice slice(std::int64_t cutStartMs, std::int64_t cutEndMs, std::int64_t trimStartMs, std::int64_t trimEndMs) {
    return ClipSlice(ms(cutStartMs), ms(cutEndMs), ClipSlice::Options{.trimStart = ms(trimStartMs), .trimEnd = ms(trimEndMs)});
}

ClipSlice slice(std::int64_t startMs, std::int64_t endMs) { return ClipSlice(ms(startMs), ms(endMs)); }

// Everything but the clips and zoom tracks keeps its default value, and several tests count on
// those defaults when they expect no commit.
EditorProjectState project(std::vector<ClipSlice> clips, std::vector<ZoomTrack> zoomTracks = {ZoomTrack()}) {
    return EditorProjectState::defaults().copyWith(
        {.timeline = Timeline::defaults().copyWith({.zoomTracks = std::move(zoomTracks), .clips = std::move(clips)})});
}

// A controller that counts its commits.
struct Fixture {
    // The listener captures this, so a Fixture must stay where it was built. It is added once the
    // initial state is in place, so only later changes are counted.
    explicit Fixture(EditorProjectState initial) : controller(std::move(initial)) {
        controller.addListener([this](const auto&) { ++commits; });
    }
    // Looks the slice up in the current state; call it again after an edit instead of keeping the
    // reference.
    const ClipSlice& at(int i) const { return controller.state().timeline().clips()[static_cast<std::size_t>(i)]; }
    // The tests tell zooms apart by their end times, listed in track order.
    std::vector<Duration> zoomEnds(std::size_t track = 0) const {
        std::vector<Duration> ends;
        for (const ZoomRegion& r : controller.state().timeline().zoomTracks().at(track).regions()) {
            ends.push_back(r.startTime() + r.duration());
        }
        return ends;
    }
    EditorProjectController controller;
    int commits = 0;
};

TEST(EditorProjectControllerTest, TrimsAreLimitedToTheCutAndTheMinimumSpan) {
    struct Case {
        bool start;
        std::int64_t requestMs;
        std::int64_t expectedMs;
    };
    // The slice is trimmed to 2000-8000 inside a cut of 0-10000, and at least 100 ms must remain.
    // A start of 7950 or 9000 therefore stops at 8000 - 100 = 7900, an end of 2050 stops at 2000 +
    // 100 = 2100, and requests beyond the cut stop at its edges.
    for (const Case& c : {Case{true, -1000, 0}, Case{true, 7950, 7900}, Case{true, 9000, 7900}, Case{true, 1000, 1000},
                          Case{false, 2050, 2100}, Case{false, 12000, 10000}, Case{false, 9000, 9000}}) {
        Fixture f(project({slice(0, 10000, 2000, 8000)}));
        if (c.start) {
            f.controller.setSliceTrimStart(0, ms(c.requestMs));
            EXPECT_EQ(f.at(0).trimStart(), ms(c.expectedMs)) << c.requestMs;
        } else {
            f.controller.setSliceTrimEnd(0, ms(c.requestMs));
            EXPECT_EQ(f.at(0).trimEnd(), ms(c.expectedMs)) << c.requestMs;
        }
        EXPECT_EQ(f.commits, 1);
    }
    // Setting a trim to its present value, or naming a slice that does not exist, must not commit.
    Fixture same(project({slice(0, 10000, 2000, 8000)}));
    same.controller.setSliceTrimStart(0, ms(2000));
    same.controller.setSliceTrimEnd(0, ms(8000));
    same.controller.setSliceTrimEnd(3, ms(5000));
    same.controller.setSliceTrimStart(-1, ms(5000));
    EXPECT_EQ(same.commits, 0);
}

TEST(EditorProjectControllerTest, EndTrimOfTheLastSliceDropsZoomsAndADragCanBringThemBack) {
    const ZoomRegion late = zoom(12000, 14000);
    Fixture f(project({slice(0, 20000)}, {ZoomTrack({zoom(1000, 2000), late}), ZoomTrack({zoom(13000, 19000)})}));

    f.controller.beginFinalEndTrim();
    // With the end at 10 s, only the zoom ending at 2 s still fits; the second track loses its
    // only zoom but remains in place.
    f.controller.setSliceTrimEnd(0, ms(10000), /*duringDrag=*/true);
    EXPECT_EQ(f.zoomEnds(0), std::vector<Duration>{ms(2000)});
    EXPECT_TRUE(f.zoomEnds(1).empty());
    // During a drag the dropped zooms are remembered, so moving out to 15 s restores the one from
    // 12 to 14 s with its original id.
    f.controller.setSliceTrimEnd(0, ms(15000), /*duringDrag=*/true);
    EXPECT_EQ(f.zoomEnds(0), (std::vector<Duration>{ms(2000), ms(14000)}));
    EXPECT_EQ(f.controller.state().timeline().zoomTracks()[0].regions()[1].id(), late.id());
    f.controller.finishFinalEndTrim();

    // Outside a drag a drop is final: going to 10 s and back to 15 s leaves only the zoom that
    // ends at 2 s.
    f.controller.setSliceTrimEnd(0, ms(10000));
    f.controller.setSliceTrimEnd(0, ms(15000));
    EXPECT_EQ(f.zoomEnds(0), std::vector<Duration>{ms(2000)});
    // One commit for each of the four trims; beginning and finishing the drag add none.
    EXPECT_EQ(f.commits, 4);

    // A slice that is not the last one leaves the zooms alone.
    Fixture g(project({slice(0, 5000), slice(6000, 20000)}, {ZoomTrack({zoom(3000, 4000)})}));
    g.controller.setSliceTrimEnd(0, ms(2000));
    EXPECT_EQ(g.zoomEnds(), std::vector<Duration>{ms(4000)});
}

TEST(EditorProjectControllerTest, SplitNeedsTheMinimumSpanOnBothSides) {
    ClipSlice::Options o{.trimStart = ms(1000), .trimEnd = ms(9000), .playbackSpeed = 2.0, .fadeIn = ms(300),
                         .micGainPercent = 40, .systemMuted = true, .hideCursor = true};
    Fixture f(project({ClipSlice(ms(0), ms(10000), o)}));
    // The split must leave 100 ms of trimmed material on both sides. This one leaves the left half
    // one microsecond short, and 8901 leaves the right half 99 ms.
    EXPECT_FALSE(f.controller.splitSlice(0, ms(1000) + micros(99999)));
    EXPECT_FALSE(f.controller.splitSlice(0, ms(8901)));
    EXPECT_FALSE(f.controller.splitSlice(1, ms(5000)));
    EXPECT_EQ(f.commits, 0);

    // Exactly 100 ms on the left is enough.
    EXPECT_TRUE(f.controller.splitSlice(0, ms(1100)));
    ASSERT_EQ(f.controller.state().timeline().clips().size(), 2u);
    const ClipSlice& left = f.at(0);
    const ClipSlice& right = f.at(1);
    // The split time becomes the left half's cut and trim end and the right half's cut and trim
    // start. The outer trims and cuts stay, so material trimmed off earlier can still be
    // recovered.
    EXPECT_EQ(left.cutStart(), ms(0));
    EXPECT_EQ(left.trimStart(), ms(1000));
    EXPECT_EQ(left.cutEnd(), ms(1100));
    EXPECT_EQ(left.trimEnd(), ms(1100));
    EXPECT_EQ(right.cutStart(), ms(1100));
    EXPECT_EQ(right.trimStart(), ms(1100));
    EXPECT_EQ(right.trimEnd(), ms(9000));
    EXPECT_EQ(right.cutEnd(), ms(10000));
    // Both halves take over all settings, so the right half fades in at the seam too.
    for (const ClipSlice* half : {&left, &right}) {
        EXPECT_EQ(half->playbackSpeed(), 2.0);
        EXPECT_EQ(half->fadeIn(), ms(300));
        EXPECT_EQ(half->micGainPercent(), 40);
        EXPECT_TRUE(half->systemMuted());
        EXPECT_TRUE(half->hideCursor());
    }
    EXPECT_EQ(f.commits, 1);
}

TEST(EditorProjectControllerTest, SplitAtPlayheadMapsEditedTimeToSource) {
    Fixture f(project({slice(0, 4000), ClipSlice(ms(6000), ms(10000), {.playbackSpeed = 2.0})}));
    const SourceOrderedClipList clips = f.controller.state().timeline().clips();
    // Edited time 0 is the very start of the first slice and leaves no left half. An empty clip
    // list is refused as well.
    EXPECT_FALSE(f.controller.splitAtPlayhead(ms(0), clips));
    EXPECT_FALSE(f.controller.splitAtPlayhead(ms(1000), SourceOrderedClipList()));
    EXPECT_EQ(f.commits, 0);

    // 5 s of output: 4 s of the first slice, then 1 s at double speed = source 8 s.
    EXPECT_TRUE(f.controller.splitAtPlayhead(ms(5000), clips));
    ASSERT_EQ(f.controller.state().timeline().clips().size(), 3u);
    EXPECT_EQ(f.at(1).trimEnd(), ms(8000));
    EXPECT_EQ(f.at(2).trimStart(), ms(8000));
}

TEST(EditorProjectControllerTest, MergeAndClearSeam) {
    ClipSlice a(ms(0), ms(5000), {.trimStart = ms(500), .trimEnd = ms(4000), .playbackSpeed = 1.5,
                                  .fadeIn = ms(100), .fadeOut = ms(200), .micMuted = true});
    ClipSlice b(ms(5000), ms(9000), {.trimStart = ms(6000), .fadeIn = ms(300), .fadeOut = ms(400),
                                     .systemGainPercent = 10});
    Fixture f(project({a, b}));
    // mergeSeam(i) joins slices i and i + 1, so with two slices only seam 0 exists.
    f.controller.mergeSeam(1);
    f.controller.mergeSeam(-1);
    EXPECT_EQ(f.commits, 0);

    // Moves both trims at the seam back to the cut edges, 4000 up to 5000 and 6000 down to 5000,
    // in a single commit.
    f.controller.clearSeamTrims(0);
    EXPECT_EQ(f.at(0).trimEnd(), ms(5000));
    EXPECT_EQ(f.at(1).trimStart(), ms(5000));
    EXPECT_EQ(f.commits, 1);
    f.controller.clearSeamTrims(0);  // both already untrimmed at the seam
    EXPECT_EQ(f.commits, 1);

    Fixture m(project({a, b}));
    m.controller.mergeSeam(0);
    ASSERT_EQ(m.controller.state().timeline().clips().size(), 1u);
    const ClipSlice& merged = m.at(0);
    // The start trim and fade-in come from the first slice, the end trim and fade-out from the
    // second. Other settings follow the first, so the second slice's system gain of 10 is lost.
    // The stretch from 4000 to 6000, trimmed off on both sides of the seam, plays again.
    EXPECT_EQ(merged, ClipSlice(ms(0), ms(9000), {.trimStart = ms(500), .trimEnd = ms(9000), .playbackSpeed = 1.5,
                                                  .fadeIn = ms(100), .fadeOut = ms(400), .micMuted = true}));
    EXPECT_EQ(m.commits, 1);
}

TEST(EditorProjectControllerTest, RemovingTheLastSliceDropsZoomsPastTheNewEnd) {
    Fixture one(project({slice(0, 5000)}));
    // The only slice cannot be removed.
    one.controller.removeSlice(0);
    EXPECT_EQ(one.commits, 0);

    Fixture f(project({slice(0, 10000), slice(12000, 20000), slice(22000, 30000)},
                      {ZoomTrack({zoom(15000, 20000), zoom(18000, 21000)}), ZoomTrack({zoom(25000, 26000)})}));
    f.controller.removeSlice(5);
    EXPECT_EQ(f.commits, 0);
    // The end moves to 20 s. A zoom ending exactly there stays, while the one from 18 to 21 s is
    // dropped whole and not shortened.
    f.controller.removeSlice(2);
    EXPECT_EQ(f.controller.state().timeline().clips().size(), 2u);
    EXPECT_EQ(f.zoomEnds(0), std::vector<Duration>{ms(20000)});
    EXPECT_TRUE(f.zoomEnds(1).empty());
    f.controller.removeSlice(0);  // not the last one: zooms stay
    EXPECT_EQ(f.zoomEnds(0), std::vector<Duration>{ms(20000)});
    EXPECT_EQ(f.commits, 2);
}

TEST(EditorProjectControllerTest, SliceSettersClampAndSkipUnchangedValues) {
    Fixture f(project({slice(0, 5000)}));
    f.controller.setSliceSpeed(0, 30);
    EXPECT_EQ(f.at(0).playbackSpeed(), 24.0);
    f.controller.setSliceSpeed(0, std::numeric_limits<double>::infinity());
    // NaN differs even from itself, so a plain comparison with the old value would see a change
    // each time. It must be caught separately to keep the count at 1.
    f.controller.setSliceSpeed(0, std::nan(""));
    f.controller.setSliceSpeed(0, 24.0);
    EXPECT_EQ(f.commits, 1);

    f.controller.setSliceFadeIn(0, ms(-5));  // already 0
    f.controller.setSliceFadeOut(0, ms(700));
    f.controller.setSliceMicGain(0, -20);
    f.controller.setSliceSystemGain(0, 999);
    f.controller.setSliceSystemGain(0, 200);
    EXPECT_EQ(f.at(0).fadeOut(), ms(700));
    EXPECT_EQ(f.at(0).micGainPercent(), 0);
    EXPECT_EQ(f.at(0).systemGainPercent(), 200);
    // Speed, fade-out, microphone gain and the first system gain call make four. The fade-in was
    // limited to the 0 it already had, and the second gain call repeats the 200 that 999 was
    // limited to.
    EXPECT_EQ(f.commits, 4);

    using Setter = void (EditorProjectController::*)(int, bool);
    using Getter = bool (ClipSlice::*)() const;
    // Pairs each setter with its getter so that all four flags go through the same calls: false is
    // already the value, true commits, and index 7 does not exist.
    const std::vector<std::pair<Setter, Getter>> flags{
        {&EditorProjectController::setSliceMicMuted, &ClipSlice::micMuted},
        {&EditorProjectController::setSliceSystemMuted, &ClipSlice::systemMuted},
        {&EditorProjectController::setSliceHideCursor, &ClipSlice::hideCursor},
        {&EditorProjectController::setSliceDisableSmoothMouse, &ClipSlice::disableSmoothMouse}};
    for (const auto& [set, get] : flags) {
        const int before = f.commits;
        (f.controller.*set)(0, false);
        (f.controller.*set)(0, true);
        (f.controller.*set)(7, true);
        EXPECT_TRUE((f.at(0).*get)());
        EXPECT_EQ(f.commits, before + 1);
    }
}

TEST(EditorProjectControllerTest, SetAllCommitsOnceAndOnlyOnChange) {
    Fixture f(project({slice(0, 1000), slice(2000, 3000), slice(4000, 5000)}));
    // 250 is limited to 200, and all three slices change in one commit. Repeating it with 200 then
    // counts as no change.
    f.controller.setAllMicGain(250);
    EXPECT_EQ(f.commits, 1);
    for (const ClipSlice& s : f.controller.state().timeline().clips()) {
        EXPECT_EQ(s.micGainPercent(), 200);
    }
    f.controller.setAllMicGain(200);
    f.controller.setAllSystemGain(100);
    f.controller.setAllMicMuted(false);
    EXPECT_EQ(f.commits, 1);
    f.controller.setSliceSystemMuted(1, true);
    // Slice 1 is already muted, but one slice that still differs is enough for a commit.
    f.controller.setAllSystemMuted(true);
    f.controller.setAllMicMuted(true);
    EXPECT_EQ(f.commits, 4);

    Fixture empty(project({}));
    empty.controller.setAllMicMuted(true);
    EXPECT_EQ(empty.commits, 0);
}

TEST(EditorProjectControllerTest, TimelineScaleAndItsAnchor) {
    Fixture f(project({slice(0, 1000)}));
    f.controller.setTimelineScale(0.5);
    EXPECT_EQ(f.controller.state().timelineScale(), 1.0);
    EXPECT_EQ(f.commits, 1);  // commits although nothing changed

    // The scale is kept between 1 and 8, so 20 becomes 8; NaN falls back to 1.
    f.controller.setTimelineScale(20, ms(300));
    EXPECT_EQ(f.controller.state().timelineScale(), 8.0);
    f.controller.setTimelineScale(std::nan(""));
    EXPECT_EQ(f.controller.state().timelineScale(), 1.0);
    EXPECT_EQ(f.controller.state().pendingScaleAnchor(), ms(300));  // kept when none is given

    f.controller.clearPendingScaleAnchor();
    EXPECT_FALSE(f.controller.state().pendingScaleAnchor());
    f.controller.clearPendingScaleAnchor();
    // Three scale calls and the first clear make four; clearing an anchor that is already gone
    // commits nothing.
    EXPECT_EQ(f.commits, 4);
}

TEST(EditorProjectControllerTest, ReplaceCommitsAndEndsADrag) {
    Fixture f(project({slice(0, 20000)}, {ZoomTrack({zoom(12000, 14000)})}));
    // replace goes by object identity and not by value, unlike the setters.
    f.controller.replace(f.controller.state());  // equal, but a new object
    EXPECT_EQ(f.commits, 1);
    f.controller.replace(f.controller.statePtr());  // the very same object
    EXPECT_EQ(f.commits, 1);

    // Replacing the state in the middle of a drag forgets the remembered zooms. The trim back to
    // 15 s then cannot restore the zoom from 12 to 14 s, although the drag flag is still passed.
    f.controller.beginFinalEndTrim();
    f.controller.replace(f.controller.state());
    f.controller.setSliceTrimEnd(0, ms(10000), true);
    f.controller.setSliceTrimEnd(0, ms(15000), true);
    EXPECT_TRUE(f.zoomEnds().empty());

    // Two reads from one container return the same controller, which starts from the default
    // state.
    toolkit::ProviderContainer container;
    const auto controller = container.read(editorProjectControllerProvider);
    EXPECT_EQ(controller, container.read(editorProjectControllerProvider));
    EXPECT_EQ(controller->state(), EditorProjectState::defaults());
}

}  // namespace
}  // namespace quorvane
