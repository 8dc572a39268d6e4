/*
 * Pins down how a slice turns raw cut, trim, speed and gain values into valid ones, and how time
 * lookups over lists of slices behave. The constructor, the JSON reader and copyWith must agree on
 * the same limits, so several tests push one set of values through more than one of them. The list
 * tests then rely on slices being half-open spans ordered by trimmed start. Lookups take either
 * the sorted list type or a plain vector, whose order may be arbitrary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

namespace {

ClipSlice slice(std::int64_t startMs, std::int64_t endMs) { return ClipSlice(millis(startMs), millis(endMs)); }

}  // namespace

TEST(ClipSlice, TrimNormalisation) {
    struct Case {
        const char* name;
        Duration cutStart, cutEnd;
        std::optional<Duration> trimStart, trimEnd;
        Duration wantStart, wantEnd;
    };
    // A trimmed span keeps at least 100 ms. A start of 9950 in a cut ending at 10000 is pulled
    // back to 9900, while an end of 1020 after a start of 1000 is pushed out to 1100. Cuts of 50
    // and 80 ms cannot hold that minimum, so they play whole and their trims are dropped.
    const Case cases[] = {
        {"short cut plays whole", Duration(0), millis(50), {}, {}, Duration(0), millis(50)},
        {"trim start near the end keeps 100 ms", Duration(0), seconds(10), millis(9950), {}, millis(9900), seconds(10)},
        {"trim start before the cut", seconds(1), seconds(5), millis(500), {}, seconds(1), seconds(5)},
        {"trim end too close to trim start", Duration(0), seconds(5), seconds(1), millis(1020), seconds(1), millis(1100)},
        {"trim end past the cut", Duration(0), seconds(5), {}, seconds(9), Duration(0), seconds(5)},
        {"short cut ignores trims", Duration(0), millis(80), millis(30), millis(40), Duration(0), millis(80)},
    };
    for (const Case& c : cases) {
        const ClipSlice s(c.cutStart, c.cutEnd, {.trimStart = c.trimStart, .trimEnd = c.trimEnd});
        EXPECT_EQ(s.trimStart(), c.wantStart) << c.name;
        EXPECT_EQ(s.trimEnd(), c.wantEnd) << c.name;
    }
}

TEST(ClipSlice, SpeedAndGainClampsInConstructorAndJson) {
    struct Case {
        double speed;
        std::int64_t gain;
        double wantSpeed;
        int wantGain;
    };
    // Finite speeds are clamped to 0.25 to 24 and gains to 0 to 200. Infinity is not treated as a
    // very large speed: like NaN, it falls back to 1.0 instead of 24.
    const Case cases[] = {
        {100.0, -5, 24.0, 0},
        {0.1, 250, 0.25, 200},
        {std::numeric_limits<double>::quiet_NaN(), 100, 1.0, 100},
        {std::numeric_limits<double>::infinity(), 100, 1.0, 100},
        {1.5, 150, 1.5, 150},
    };
    for (const Case& c : cases) {
        const ClipSlice s(Duration(0), seconds(1),
                          {.playbackSpeed = c.speed, .micGainPercent = c.gain, .systemGainPercent = c.gain});
        EXPECT_EQ(s.playbackSpeed(), c.wantSpeed);
        EXPECT_EQ(s.micGainPercent(), c.wantGain);
        EXPECT_EQ(s.systemGainPercent(), c.wantGain);
        // JSON has no notation for NaN or infinity, so those rows exercise the constructor alone.
        if (std::isfinite(c.speed)) {
            // The system gain is sent as a real with 0.7 added. In the last row 150.7 must become
            // 150, where rounding would give 151; in the other finite rows the clamp hides the
            // fraction, as with 250.7, which ends at 200.
            const Json j = {{"cutStartMicros", 0}, {"cutEndMicros", 1000000}, {"playbackSpeed", c.speed},
                            {"micGainPercent", c.gain}, {"systemGainPercent", static_cast<double>(c.gain) + 0.7}};
            const ClipSlice r = ClipSlice::fromJson(j);
            EXPECT_EQ(r.playbackSpeed(), c.wantSpeed);
            EXPECT_EQ(r.micGainPercent(), c.wantGain);
            EXPECT_EQ(r.systemGainPercent(), c.wantGain) << "reals are truncated toward zero";
        }
    }
}

TEST(ClipSlice, EditedLengthRoundsHalfAwayFromZero) {
    EXPECT_EQ(ClipSlice(Duration(0), Duration(1'000'001), {.playbackSpeed = 3}).editedLength(), Duration(333'334));
    // 1,000,001 / 2 is exactly 500,000.5, the tie that tells this rounding from half-to-even,
    // which would give 500,000. The division by 3 above is no tie: 333,333.67 goes up either way.
    EXPECT_EQ(ClipSlice(Duration(0), Duration(1'000'001), {.playbackSpeed = 2}).editedLength(), Duration(500'001));
    EXPECT_EQ(ClipSlice(Duration(0), seconds(4), {.playbackSpeed = 0.5}).editedLength(), seconds(8));
}

TEST(ClipSlice, DerivedValuesAndCopyWithRenormalises) {
    const ClipSlice s(seconds(1), seconds(5), {.trimStart = seconds(2), .trimEnd = seconds(4)});
    EXPECT_EQ(s.cutSpan(), seconds(4));
    EXPECT_EQ(s.trimmedDuration(), seconds(2));
    EXPECT_TRUE(s.isLeftTrimmed());
    EXPECT_TRUE(s.isRightTrimmed());

    // A new cutEnd pulls trimEnd in; a new trimStart pushes trimEnd out.
    EXPECT_EQ(s.copyWith({.cutEnd = seconds(3)}).trimEnd(), seconds(3));
    // The new start leaves 50 ms before the old end of 4000, so the end moves to 3950 + 100 =
    // 4050, still inside the cut that ends at 5000.
    EXPECT_EQ(s.copyWith({.trimStart = millis(3950)}).trimEnd(), millis(4050));
    EXPECT_EQ(s.copyWith({}), s);
    EXPECT_NE(s.copyWith({.hideCursor = true}), s);
    // Unequal slices may in principle share a hash. Requiring different ones here shows that the
    // mute flag takes part in it.
    EXPECT_NE(std::hash<ClipSlice>{}(s), std::hash<ClipSlice>{}(s.copyWith({.micMuted = true})));
}

TEST(ClipSlice, JsonRoundTripKeepsKeyOrderAndTypes) {
    const ClipSlice s(seconds(1), seconds(5),
                      {.trimStart = seconds(2), .trimEnd = seconds(4), .playbackSpeed = 1.0, .fadeIn = millis(300),
                       .fadeOut = millis(200), .micGainPercent = 80, .micMuted = true, .systemGainPercent = 120,
                       .systemMuted = false, .hideCursor = true, .disableSmoothMouse = true});
    const Json j = s.toJson();
    // Comparing the text, not parsed values, is what catches a changed key order, a speed written
    // as 1 instead of 1.0, or a time written as a real.
    EXPECT_EQ(j.dump(),
              R"({"cutStartMicros":1000000,"cutEndMicros":5000000,"trimStartMicros":2000000,"trimEndMicros":4000000,)"
              R"("playbackSpeed":1.0,"fadeInMicros":300000,"fadeOutMicros":200000,"micGainPercent":80,"micMuted":true,)"
              R"("systemGainPercent":120,"systemMuted":false,"hideCursor":true,"disableSmoothMouse":true})");
    EXPECT_EQ(ClipSlice::fromJson(j), s);
}

TEST(ClipSlice, JsonReaderDefaultsAndFailures) {
    // Fractional microseconds are cut off, so 1000.9 reads as 1000. Trims left out take the cut's
    // own ends, which is why the slice does not count as left-trimmed.
    const ClipSlice plain = ClipSlice::fromJson(Json{{"cutStartMicros", 1000.9}, {"cutEndMicros", 900000}});
    EXPECT_EQ(plain, ClipSlice(Duration(1000), Duration(900000)));
    EXPECT_FALSE(plain.isLeftTrimmed());

    // Optional fields of the wrong type, or null, fall back to their defaults without an error.
    // The two cut times are stricter, as the cases below show.
    const ClipSlice odd = ClipSlice::fromJson(Json{{"cutStartMicros", 0}, {"cutEndMicros", 1000000},
                                                   {"micMuted", "yes"}, {"playbackSpeed", "fast"},
                                                   {"fadeInMicros", nullptr}});
    EXPECT_FALSE(odd.micMuted());
    EXPECT_EQ(odd.playbackSpeed(), 1.0);
    EXPECT_EQ(odd.fadeIn(), Duration(0));

    // The last entry has both numbers but ends before it starts. Callers must see the same
    // FormatException for it as for a missing field.
    const Json bad[] = {
        Json{{"cutStartMicros", 0}},
        Json{{"cutStartMicros", "0"}, {"cutEndMicros", 10}},
        Json::array(),
        Json{{"cutStartMicros", 5000000}, {"cutEndMicros", 1000000}},
    };
    for (const Json& j : bad) {
        EXPECT_THROW(ClipSlice::fromJson(j), FormatException) << j.dump();
    }
    // EXPECT_THROW looks at the type only, so the message is checked here; the loop above has
    // already shown that this input throws.
    try {
        ClipSlice::fromJson(bad[0]);
    } catch (const FormatException& e) {
        EXPECT_STREQ(e.what(), "ClipSlice.fromJson: cutStartMicros and cutEndMicros are required");
    }
}

TEST(SourceOrderedClipList, SortsCopiesAndRejectsWrites) {
    const ClipSlice a(seconds(5), seconds(9));
    const ClipSlice b(seconds(0), seconds(4), {.trimEnd = seconds(3)});
    const ClipSlice c(seconds(0), seconds(4));
    // Passed as a, c, b and expected back as b, c, a: b and c both start at 0, and b's trimmed end
    // of 3 s comes before c's 4 s.
    const SourceOrderedClipList list({a, c, b});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], b) << "equal trimStart orders by trimEnd";
    EXPECT_EQ(list[1], c);
    EXPECT_EQ(list.last(), a);

    try {
        // The list is const and the call still compiles, so the refusal has to come at run time.
        // FAIL is reached if add returns normally.
        list.add(a);
        FAIL();
    } catch (const UnsupportedOperationException& e) {
        EXPECT_STREQ(e.what(), "immutable clip list");
    }
    EXPECT_THROW(list.set(0, a), UnsupportedOperationException);
    EXPECT_THROW(list.removeAt(0), UnsupportedOperationException);
    EXPECT_THROW(list.clear(), UnsupportedOperationException);
    EXPECT_THROW(list.setLength(1), UnsupportedOperationException);
}

TEST(ClipSliceLookups, ContainmentGapsAndPlaceholders) {
    const SourceOrderedClipList two({slice(0, 5000), slice(5000, 9000)});
    // The end of a slice is exclusive: 5 s belongs to the second slice alone, and 9 s, where the
    // last one ends, belongs to none.
    EXPECT_EQ(clipSliceIndexContaining(two, seconds(5)), 1);
    EXPECT_EQ(clipSliceIndexContaining(two, seconds(9)), -1);
    EXPECT_EQ(clipSliceIndexContaining(two, millis(-1)), -1);
    // Unlike the two containment lookups, this one has a fallback, so a time past the end still
    // yields the last slice.
    EXPECT_EQ(clipSliceAt(two, seconds(9)), slice(5000, 9000));
    EXPECT_FALSE(clipSliceContaining(two, seconds(9)).has_value());

    const SourceOrderedClipList gaps({slice(0, 2000), slice(4000, 6000), slice(8000, 9000)});
    EXPECT_EQ(clipSliceAt(gaps, seconds(3)), slice(8000, 9000)) << "a gap gives the last slice, not a neighbour";

    // With no slice to fall back on, an empty list gives a zero-length slice at normal speed
    // instead of failing.
    const ClipSlice placeholder = clipSliceAt(SourceOrderedClipList(), seconds(1));
    EXPECT_EQ(placeholder.cutStart(), Duration(0));
    EXPECT_EQ(placeholder.cutEnd(), Duration(0));
    EXPECT_EQ(placeholder.trimSpan(), Duration(0));
    EXPECT_EQ(placeholder.playbackSpeed(), 1.0);
}

TEST(ClipSliceLookups, PlainListsSortedAndUnsorted) {
    const std::vector<ClipSlice> sorted{slice(0, 2000), slice(4000, 6000)};
    EXPECT_EQ(clipSliceIndexContaining(sorted, seconds(5)), 1);
    EXPECT_EQ(clipSliceIndexContaining(sorted, seconds(3)), -1);

    // Unsorted: first match in list order.
    const std::vector<ClipSlice> unsorted{slice(4000, 6000), slice(0, 2000), slice(1000, 5000)};
    // 1500 ms lies in both the second and third slices and 4500 ms in the first and third; the
    // lower index wins each time. A search that assumed sorted input could miss these.
    EXPECT_EQ(clipSliceIndexContaining(unsorted, millis(1500)), 1);
    EXPECT_EQ(clipSliceIndexContaining(unsorted, millis(4500)), 0);
    EXPECT_EQ(clipSliceIndexContaining(unsorted, seconds(7)), -1);
    EXPECT_EQ(clipSliceAt(unsorted, seconds(7)), slice(1000, 5000)) << "last in list order";
}
