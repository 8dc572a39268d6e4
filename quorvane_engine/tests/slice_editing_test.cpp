#include <gtest/gtest.h>

#include <stdexcept>

#include "quorvane_engine/editor/speed_scale.h"
#include "quorvane_engine/snap/snap_resolver.h"
#include "quorvane_engine/timeline/seam_metrics.h"
#include "quorvane_engine/timeline/slice_navigation.h"
#include "quorvane_engine/timeline/trim_selection.h"

using namespace quorvane;

namespace {

ClipSlice slice(Duration cutStart, Duration cutEnd, double speed = 1.0,
                std::optional<Duration> trimStart = std::nullopt, std::optional<Duration> trimEnd = std::nullopt) {
    ClipSlice::Options o;
    o.playbackSpeed = speed;
    o.trimStart = trimStart;
    o.trimEnd = trimEnd;
    return ClipSlice(cutStart, cutEnd, o);
}

}  // namespace

TEST(SliceNavigation, NextSliceIndexTable) {
    struct Case {
        int current;
        NavDirection direction;
        int count;
        int expected;
    };
    const Case cases[] = {
        {0, NavDirection::next, 0, -1},        {-1, NavDirection::previous, 0, -1},
        {-1, NavDirection::next, 5, 0},        {-1, NavDirection::previous, 5, 4},
        {-7, NavDirection::next, 5, 0},        {2, NavDirection::next, 5, 3},
        {4, NavDirection::next, 5, 4},         {2, NavDirection::previous, 5, 1},
        {0, NavDirection::previous, 5, 0},     {0, NavDirection::next, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nextSliceIndex(c.current, c.direction, c.count), c.expected)
            << c.current << " " << toString(c.direction) << " " << c.count;
    }
    EXPECT_EQ(toString(NavDirection::previous), "NavDirection.previous");
}

TEST(SliceNavigation, SliceEditedStartSumsRoundedLengths) {
    // Edited lengths: 1.5 s, 2 s (4 s at 2x), then 1 µs / 3 rounded → 0 per slice.
    const SourceOrderedClipList clips({
        ClipSlice(seconds(0), millis(1500)),
        slice(seconds(2), seconds(6), 2.0),
        ClipSlice(seconds(7), seconds(8)),
    });
    EXPECT_EQ(sliceEditedStart(clips, 0), Duration(0));
    EXPECT_EQ(sliceEditedStart(clips, 1), millis(1500));
    EXPECT_EQ(sliceEditedStart(clips, 2), millis(3500));
    EXPECT_THROW(sliceEditedStart(clips, 3), std::out_of_range);
    EXPECT_THROW(sliceEditedStart(clips, -1), std::out_of_range);
    EXPECT_THROW(sliceEditedStart(SourceOrderedClipList(), 0), std::out_of_range);

    // Each slice's length is rounded on its own: 1 s at 3x is 333,333 µs, twice 666,666.
    const SourceOrderedClipList thirds({
        slice(seconds(0), seconds(1), 3.0),
        slice(seconds(1), seconds(2), 3.0),
        ClipSlice(seconds(2), seconds(3)),
    });
    EXPECT_EQ(sliceEditedStart(thirds, 2), Duration(666'666));
}

TEST(SnapResolver, SnapsWithinInclusiveThresholdTiesToEarlier) {
    const std::vector<Duration> points{seconds(1), seconds(2)};
    struct Case {
        std::int64_t t;
        std::optional<std::int64_t> snapped;
    };
    const Case cases[] = {
        {1'150'000, 1'000'000},      // exactly 150 ms away: inclusive
        {1'150'001, std::nullopt},   // 1 µs further: free
        {1'500'000, std::nullopt},   // tie, but out of range
        {1'900'000, 2'000'000},      // upper is strictly nearer
        {850'000, 1'000'000},        // before the first point
        {849'999, std::nullopt},
        {2'150'000, 2'000'000},      // past the last point
        {2'000'000, 2'000'000},      // on a point
    };
    for (const auto& c : cases) {
        const SnapResult r = resolveSnap(points, Duration(c.t));
        if (c.snapped) {
            EXPECT_EQ(r, (SnapResult{Duration(*c.snapped), Duration(*c.snapped)})) << c.t;
        } else {
            EXPECT_EQ(r, (SnapResult{Duration(c.t), std::nullopt})) << c.t;
        }
    }
    // A tie within range goes to the earlier point.
    EXPECT_EQ(resolveSnap({seconds(1), millis(1200)}, millis(1100)).snapPoint, seconds(1));
    EXPECT_EQ(resolveSnap({}, millis(5)), (SnapResult{millis(5), std::nullopt}));
}

TEST(SeamMetrics, TrimmedMaterialAtSeams) {
    const SourceOrderedClipList clips({
        slice(seconds(0), seconds(2), 1.0, std::nullopt, millis(1700)),
        slice(seconds(2), seconds(4), 1.0, millis(2250)),
        ClipSlice(seconds(4), seconds(5)),
    });
    EXPECT_EQ(trimmedSecondsAtSeam(clips, 0), millis(550));
    EXPECT_EQ(trimmedSecondsAtSeam(clips, 1), Duration(0));  // untrimmed seam
    EXPECT_EQ(trimmedSecondsAtSeam(clips, 2), Duration(0));  // last index
    EXPECT_EQ(trimmedSecondsAtSeam(clips, -1), Duration(0));
}

TEST(TrimSelection, OrdersAndClamps) {
    const TrimSelection a(seconds(5), seconds(2), seconds(4));
    EXPECT_EQ(a.start(), seconds(2));
    EXPECT_EQ(a.end(), seconds(4));
    const TrimSelection b(seconds(-1), seconds(10), seconds(8));
    EXPECT_EQ(b, TrimSelection(Duration(0), seconds(8), seconds(8)));
    EXPECT_NE(b, TrimSelection(Duration(0), seconds(7), seconds(8)));
    EXPECT_EQ(std::hash<TrimSelection>{}(b), std::hash<TrimSelection>{}(TrimSelection(seconds(0), seconds(8), seconds(9))));
}

TEST(SpeedScale, MappingAndStops) {
    EXPECT_DOUBLE_EQ(SpeedScale::speedFromPos(0), 0.25);
    EXPECT_NEAR(SpeedScale::speedFromPos(0.5), 2.449, 1e-3);
    EXPECT_DOUBLE_EQ(SpeedScale::speedFromPos(1), 24.0);
    EXPECT_DOUBLE_EQ(SpeedScale::speedFromPos(2), 24.0);
    EXPECT_DOUBLE_EQ(SpeedScale::speedFromPos(-1), 0.25);
    for (const double p : {0.0, 0.13, 0.5, 0.87, 1.0}) {
        EXPECT_NEAR(SpeedScale::posFromSpeed(SpeedScale::speedFromPos(p)), p, 1e-12);
    }
    EXPECT_DOUBLE_EQ(SpeedScale::posFromSpeed(0.01), 0.0);
    EXPECT_DOUBLE_EQ(SpeedScale::posFromSpeed(100), 1.0);

    struct Case {
        double in;
        double out;
    };
    const Case cases[] = {
        {1.09, 1.0}, {1.1, 1.1}, {0.92, 1.0}, {0.9, 0.9}, {100, 24.0}, {0.1, 0.25},
        {2.19, 2.0}, {1.82, 1.82}, {22.0, 24.0}, {21.8, 21.8}, {3.0, 3.0}, {1.5, 1.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(SpeedScale::snap(c.in), c.out) << c.in;
    }
}
