/*
 * Checks how a cut position is chosen from the playhead, and which slice a next or previous step
 * selects. Clicks and clip edges go in as source times, get mapped through the clip list to edited
 * time, and are then compared with the playhead, which is already edited time. The one-slice list
 * from identity() makes both clocks agree, so the snapping rules can be tested apart from the
 * mapping.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/editor/cut_decision.h"

using namespace quorvane;

namespace {

ClipSlice slice(std::int64_t startMs, std::int64_t endMs, double speed = 1.0) {
    return ClipSlice(millis(startMs), millis(endMs), {.playbackSpeed = speed});
}

// One slice from 0 at 1x: source and edited time agree.
SourceOrderedClipList identity() { return SourceOrderedClipList({slice(0, 10'000)}); }

}  // namespace

TEST(DecideCut, SnapsToNearestCandidateWithinThreshold) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> clicksMs;
        std::vector<std::int64_t> edgesMs;
        std::int64_t playheadMs;
        bool alt;
        bool snapping;
        std::int64_t wantCutMs;
        // Empty when the cut is expected at the raw playhead; a snapped case has the same value
        // here as in wantCutMs.
        std::optional<std::int64_t> wantSnapMs;
    };
    // With the playhead at 1400, the first row has a click 100 ms away and an edge 120 ms away, so
    // 1300 wins. In the tie row both lie 100 ms away and the earlier one wins, though it comes
    // from the edge list.
    const Case cases[] = {
        {"nearer earlier click beats later edge", {1300}, {1520}, 1400, false, true, 1300, 1300},
        {"nearer later edge wins", {1250}, {1480}, 1400, false, true, 1480, 1480},
        {"tie goes earlier", {1500}, {1300}, 1400, false, true, 1300, 1300},
        {"exactly 150 ms snaps", {1550}, {}, 1400, false, true, 1550, 1550},
        {"151 ms stays raw", {1551}, {1249}, 1400, false, true, 1400, std::nullopt},
        {"Alt held takes the playhead", {1410}, {}, 1400, true, true, 1400, std::nullopt},
        {"snapping off takes the playhead", {1410}, {}, 1400, false, false, 1400, std::nullopt},
        {"no candidates", {}, {}, 1400, false, true, 1400, std::nullopt},
        {"unsorted input is sorted first", {5000, 1390, 200}, {9000, 1420}, 1400, false, true, 1390, 1390},
    };
    for (const Case& c : cases) {
        std::vector<Duration> clicks, edges;
        for (auto ms : c.clicksMs) clicks.push_back(millis(ms));
        for (auto ms : c.edgesMs) edges.push_back(millis(ms));
        const CutDecision d = decideCut(clicks, identity(), c.alt, millis(c.playheadMs), c.snapping, edges);
        EXPECT_EQ(d.cutAt, millis(c.wantCutMs)) << c.name;
        EXPECT_EQ(d.snappedTo.has_value(), c.wantSnapMs.has_value()) << c.name;
        if (d.snappedTo && c.wantSnapMs) {
            EXPECT_EQ(*d.snappedTo, millis(*c.wantSnapMs)) << c.name;
        }
    }
}

TEST(DecideCut, CandidatesAreMappedFromSourceToEditedTime) {
    // [0, 4 s) at 2x then a gap, then [6 s, 8 s): source 3 s is edited 1.5 s and source 7 s
    // is edited 3 s.
    const SourceOrderedClipList clips({slice(0, 4000, 2.0), slice(6000, 8000)});
    // Source 3000 at 2x becomes 1500, which is 50 ms from the playhead and so within reach.
    EXPECT_EQ(decideCut({millis(3000)}, clips, false, millis(1450), true, {}), (CutDecision{millis(1500), millis(1500)}));
    // The first slice takes 4000 / 2 = 2000 ms and the gap takes nothing, so source 7000 is 2000 +
    // 1000 = 3000.
    EXPECT_EQ(decideCut({}, clips, false, millis(2950), true, {millis(7000)}), (CutDecision{millis(3000), millis(3000)}));
    // Raw source 3 s would be far from 1.45 s; only the mapped value can snap.
    EXPECT_EQ(decideCut({millis(3000)}, clips, false, millis(2950), true, {}), (CutDecision{millis(2950), std::nullopt}));
    // With no slices every candidate maps to zero.
    EXPECT_EQ(decideCut({millis(3000)}, SourceOrderedClipList(), false, millis(100), true, {}),
              (CutDecision{Duration(0), Duration(0)}));
}

TEST(DecideSliceNav, StepsAndEdges) {
    // On the edited clock the slices start at 0, 2000 and 4000 ms, since the middle one plays its
    // 4000 ms in 2000.
    const SourceOrderedClipList clips({slice(0, 2000), slice(2000, 6000, 2.0), slice(7000, 8000)});
    EXPECT_FALSE(decideSliceNav(SourceOrderedClipList(), std::nullopt, NavDirection::next));
    EXPECT_FALSE(decideSliceNav(SourceOrderedClipList(), 0, NavDirection::previous));
    struct Case {
        std::optional<int> selected;
        NavDirection dir;
        // Holds the target index, its edited start, and a flag that is true when the step runs off
        // an end and the selection stays put.
        SliceNavDecision want;
    };
    const Case cases[] = {
        {std::nullopt, NavDirection::next, {0, Duration(0), false}},
        {std::nullopt, NavDirection::previous, {2, millis(4000), false}},
        {0, NavDirection::next, {1, millis(2000), false}},
        {2, NavDirection::previous, {1, millis(2000), false}},
        {2, NavDirection::next, {2, millis(4000), true}},
        {0, NavDirection::previous, {0, Duration(0), true}},
        {7, NavDirection::next, {0, Duration(0), false}},  // a stale selection counts as none
    };
    for (const Case& c : cases) {
        const auto d = decideSliceNav(clips, c.selected, c.dir);
        ASSERT_TRUE(d);
        // In the failure message -1 stands for no selection.
        EXPECT_EQ(*d, c.want) << (c.selected ? *c.selected : -1) << " " << toString(c.dir);
    }
}
