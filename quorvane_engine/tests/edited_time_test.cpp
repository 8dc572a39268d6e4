/*
 * Checks the mapping between source time, a position in the recording, and edited time, a position
 * in the output once gaps are skipped and speeds applied. A slice of source length L at speed s
 * takes L / s of edited time, and a gap between slices takes none. Most tests run on two short
 * lists, one with a gap and one contiguous, and probe slice edges, gaps and times beyond both
 * ends. The last test covers the identity of the lists and of their prepared tables.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/timeline/edited_time.h"

using namespace quorvane;

namespace {

// Takes milliseconds, while the bare Duration values in the tests below are microseconds.
ClipSlice slice(std::int64_t startMs, std::int64_t endMs, double speed = 1.0) {
    return ClipSlice(millis(startMs), millis(endMs), {.playbackSpeed = speed});
}

// A: [0, 4 s) at 2x (2 s of output), gap, B: [6 s, 8 s) at 1x.
SourceOrderedClipList gapList() { return SourceOrderedClipList({slice(0, 4000, 2.0), slice(6000, 8000)}); }
// One contiguous run: A: [0, 4 s) at 2x, B: [4 s, 8 s) at 1x.
SourceOrderedClipList runList() { return SourceOrderedClipList({slice(0, 4000, 2.0), slice(4000, 8000)}); }

}  // namespace

TEST(EditedTime, SourceToEditedAcrossGapSpeedAndEnds) {
    const auto clips = gapList();
    const std::vector<ClipSlice> unsorted{clips[1], clips[0]};
    // 3000 lies in the 2x slice and gives 3000 / 2 = 1500. 5000 is in the gap and stays at 2000,
    // the output reached at the end of A, and 7000 gives 2000 + 1000 = 3000. Times before the
    // first slice give 0, times after the last give the total of 4000.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {3000, 1500}, {4000, 2000}, {5000, 2000}, {8000, 4000}, {10000, 4000}, {-1000, 0}, {6000, 2000}, {7000, 3000},
    };
    for (const auto& [src, want] : cases) {
        EXPECT_EQ(sourceToEdited(clips, millis(src)), millis(want)) << src;
        EXPECT_EQ(sourceToEdited(clips.toVector(), millis(src)), millis(want)) << "plain sorted " << src;
    }
    EXPECT_EQ(totalEditedDuration(clips), seconds(4));
    // An unsorted list walks in list order: the first slice with t < trimStart wins.
    EXPECT_EQ(sourceToEdited(unsorted, millis(7000)), millis(1000));
    // The walk meets B first and 1000 lies before its start at 6000, so it ends with no output
    // added up and never reaches A, which does contain 1000.
    EXPECT_EQ(sourceToEdited(unsorted, millis(1000)), Duration(0));
}

TEST(EditedTime, EditedToSourceBoundariesAndRounding) {
    const auto clips = gapList();
    // An edited time on the boundary belongs to the earlier slice: 2'000'000 maps to the end of A
    // at 4 s, and one microsecond more lands in B at 6'000'001. Times past the total stop at the
    // end of B.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 0}, {2'000'000, 4'000'000}, {2'000'001, 6'000'001}, {4'000'000, 8'000'000}, {5'000'000, 8'000'000},
        {1'000'000, 2'000'000},
    };
    for (const auto& [edited, want] : cases) {
        EXPECT_EQ(editedToSource(clips, Duration(edited)), Duration(want)) << edited;
    }
    // The rounded edited length can map a boundary a little past trimEnd.
    const SourceOrderedClipList odd({ClipSlice(Duration(0), Duration(1'000'001), {.playbackSpeed = 3})});
    // 1'000'001 / 3 is 333'333.67 and rounds up to 333'334; multiplied back by 3 that is
    // 1'000'002, one microsecond past the slice's end.
    EXPECT_EQ(totalEditedDuration(odd), Duration(333'334));
    EXPECT_EQ(editedToSource(odd, Duration(333'334)), Duration(1'000'002));
    // Offsets at odd speeds round half away from zero where truncating would differ: 2 µs of
    // source at 3x are 0.67 µs of output, 1 µs of output at 1.5x is 1.5 µs of source.
    EXPECT_EQ(sourceToEdited(odd, Duration(2)), Duration(1));
    EXPECT_EQ(sourceToEdited(odd, Duration(5)), Duration(2));
    const SourceOrderedClipList threeHalves({slice(0, 4000), ClipSlice(millis(4000), millis(5000), {.playbackSpeed = 1.5})});
    EXPECT_EQ(editedToSource(threeHalves, millis(4000) + Duration(1)), millis(4000) + Duration(2));
    // 3 x 1.5 = 4.5 becomes 5, which also rules out rounding half to even, as that would give 4.
    EXPECT_EQ(editedToSource(threeHalves, millis(4000) + Duration(3)), millis(4000) + Duration(5));
    EXPECT_EQ(sourceTimeBeforeWallDuration(threeHalves, millis(4100), Duration(1)), millis(4100) - Duration(2));
}

TEST(EditedTime, EmptyList) {
    const SourceOrderedClipList empty;
    EXPECT_EQ(sourceToEdited(empty, seconds(3)), Duration(0));
    EXPECT_EQ(editedToSource(empty, seconds(3)), Duration(0));
    EXPECT_EQ(totalEditedDuration(empty), Duration(0));
    EXPECT_FALSE(contiguousClipRunBounds(empty, seconds(1)).has_value());
    // With no slices a frame counts as contributing, whereas a time in a gap of a filled list does
    // not.
    EXPECT_TRUE(sourceFrameContributes(empty, seconds(1), Duration(0)));
    EXPECT_FALSE(nextPlayPosition(empty, seconds(1)).has_value());
    EXPECT_EQ(sourceTimeBeforeWallDuration(empty, seconds(1), seconds(1)), seconds(1));
}

TEST(EditedTime, ProgressAtSource) {
    // 7 s of source is 3 s of edited time out of 4 s, hence 0.75. A time past the end stops at 1.
    EXPECT_DOUBLE_EQ(*editedProgressAtSource(gapList(), seconds(7)), 0.75);
    EXPECT_DOUBLE_EQ(*editedProgressAtSource(gapList(), seconds(20)), 1.0);
    // Without slices the progress is source time over the given duration, 2.5 s / 10 s. If that
    // duration is absent or zero there is nothing to divide by, so the result is empty.
    EXPECT_DOUBLE_EQ(*editedProgressAtSource(SourceOrderedClipList(), millis(2500), seconds(10)), 0.25);
    EXPECT_FALSE(editedProgressAtSource(SourceOrderedClipList(), millis(2500)).has_value());
    EXPECT_FALSE(editedProgressAtSource(SourceOrderedClipList(), millis(2500), Duration(0)).has_value());
}

TEST(EditedTime, RunBoundsAndNextPlayPosition) {
    using Bounds = std::optional<std::pair<Duration, Duration>>;
    // A run includes its end, so 4 s still belongs to A, while 5 s in the gap belongs to no run.
    // Slices that touch form one run even when their speeds differ, as runList shows.
    EXPECT_EQ(contiguousClipRunBounds(gapList(), seconds(4)), Bounds({Duration(0), seconds(4)}));
    EXPECT_EQ(contiguousClipRunBounds(gapList(), seconds(5)), Bounds());
    EXPECT_EQ(contiguousClipRunBounds(gapList(), seconds(6)), Bounds({seconds(6), seconds(8)}));
    EXPECT_EQ(contiguousClipRunBounds(runList(), seconds(5)), Bounds({Duration(0), seconds(8)}));
    EXPECT_EQ(contiguousClipRunBounds(runList(), seconds(8)), Bounds({Duration(0), seconds(8)}));
    const std::vector<ClipSlice> unsorted{slice(6000, 8000), slice(0, 4000)};
    EXPECT_EQ(contiguousClipRunBounds(unsorted, seconds(4)), Bounds({Duration(0), seconds(4)}));

    // Here a slice's end is exclusive, unlike in the run bounds: at 4 s A has nothing left to play
    // and the position jumps to 6 s. At 8 s no slice follows, so there is no position.
    EXPECT_EQ(nextPlayPosition(gapList(), seconds(4)), seconds(6));
    EXPECT_EQ(nextPlayPosition(gapList(), seconds(7)), seconds(7));
    EXPECT_EQ(nextPlayPosition(gapList(), seconds(8)), std::nullopt);
    EXPECT_EQ(nextPlayPosition(runList(), seconds(4)), seconds(4));
}

TEST(EditedTime, WallDurationLookBackStopsAtGaps) {
    // One second back reaches the start of B at 6 s; the second still owed is not taken from A
    // across the gap.
    EXPECT_EQ(sourceTimeBeforeWallDuration(gapList(), seconds(7), seconds(2)), seconds(6));
    // The first second of output uses 5 s to 4 s at 1x, and the other one covers two seconds of A
    // at 2x, ending at 2 s.
    EXPECT_EQ(sourceTimeBeforeWallDuration(runList(), seconds(5), seconds(2)), seconds(2));
    EXPECT_EQ(sourceTimeBeforeWallDuration(runList(), seconds(8), seconds(2)), seconds(8)) << "end of the last slice";
    EXPECT_EQ(sourceTimeBeforeWallDuration(runList(), seconds(3), seconds(1)), seconds(1)) << "2x speed";
    EXPECT_EQ(sourceTimeBeforeWallDuration(runList(), seconds(3), Duration(0)), seconds(3));
}

TEST(EditedTime, FrameContributesWithTolerance) {
    const auto clips = gapList();
    EXPECT_TRUE(sourceFrameContributes(clips, seconds(4), Duration(0))) << "trimEnd is inclusive";
    EXPECT_FALSE(sourceFrameContributes(clips, seconds(5), Duration(0)));
    // 5900 ms is exactly 100 ms before B starts, so the tolerance is inclusive too.
    EXPECT_TRUE(sourceFrameContributes(clips, millis(5900), millis(100)));
    EXPECT_FALSE(sourceFrameContributes(clips, millis(-1), Duration(0)));
    EXPECT_FALSE(sourceFrameContributes(clips, millis(8001), Duration(0)));
}

TEST(EditedTime, DragBounds) {
    const auto clips = gapList();
    EXPECT_EQ(editedRegionDragBounds(clips, std::nullopt, std::nullopt, seconds(4)),
              std::make_pair(Duration(0), seconds(4)));
    // The two optional limits are source times and are mapped to edited time: 2 s becomes 1 s and
    // 7 s becomes 3 s. With no slices they pass through unchanged.
    EXPECT_EQ(editedRegionDragBounds(clips, seconds(2), seconds(7), seconds(4)), std::make_pair(seconds(1), seconds(3)));
    EXPECT_EQ(editedRegionDragBounds(SourceOrderedClipList(), seconds(2), seconds(7), seconds(4)),
              std::make_pair(seconds(2), seconds(7)));
}

TEST(EditedTime, TablesAreBuiltOncePerListAndNeverShared) {
    const auto clips = gapList();
    const SourceOrderedClipList copy = clips;
    // Compares addresses, not contents, so an equal but separately built table would fail.
    EXPECT_EQ(&clips.prepared(), &copy.prepared()) << "copies share one identity and table";
    EXPECT_EQ(clips.id(), copy.id());

    // Lists made and destroyed one after another never hand their table or id on, even
    // when the allocator reuses the address.
    std::uint64_t previousId = 0;
    // Each list dies at the end of its pass, so the next may be built at the same address. Every
    // length differs from the last by 100 ms, so a table left over from the previous list would
    // give a wrong total. Starting previousId at 0 also requires the first id to be non-zero.
    for (int i = 0; i < 50; ++i) {
        const SourceOrderedClipList list({slice(0, 1000 + i * 100)});
        EXPECT_NE(list.id(), previousId);
        previousId = list.id();
        EXPECT_EQ(totalEditedDuration(list), millis(1000 + i * 100));
    }
}
