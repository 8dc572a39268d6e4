/*
 * Pins down how caption segments and styles are read from JSON, copied, compared, hashed and
 * written back. Missing fields take defaults and unknown enum values fall back, but a wrong type
 * in the other tested fields throws FormatException. Exact JSON strings are compared, so key order
 * and number format are part of what must stay stable.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/models/caption_segment.h"
#include "quorvane_engine/models/caption_style.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

TEST(CaptionSegment, ReadsDefaultsAndTruncates) {
    EXPECT_EQ(CaptionSegment::fromJson(Json{{"text", "hello"}}), CaptionSegment("", 0, 0, "hello"));
    // Fractions are cut toward zero, so -2.7 becomes -2 and not -3, and a null text reads as an
    // empty one.
    EXPECT_EQ(CaptionSegment::fromJson(Json{{"id", "a"}, {"startMicros", 1500.9}, {"endMicros", -2.7}, {"text", nullptr}}),
              CaptionSegment("a", 1500, -2, ""));
    // Each object has one field of the wrong type; even the numeric string "10" is not converted.
    const Json wrong[] = {{{"startMicros", "10"}}, {{"id", 4}}, {{"text", false}}, {{"endMicros", Json::array()}}};
    for (const auto& j : wrong) {
        EXPECT_THROW(CaptionSegment::fromJson(j), FormatException) << j.dump();
    }
}

TEST(CaptionSegment, CopyKeepsIdAndRoundTrips) {
    const CaptionSegment s("seg-1", 1'000'000, 2'500'000, "Click \"Save\" — done");
    const CaptionSegment edited = s.copyWith({.endMicros = 2'000'000, .text = "Click Save"});
    EXPECT_EQ(edited, CaptionSegment("seg-1", 1'000'000, 2'000'000, "Click Save"));
    // Quotes are escaped but the dash stays as plain UTF-8.
    EXPECT_EQ(s.toJson().dump(), R"({"id":"seg-1","startMicros":1000000,"endMicros":2500000,"text":"Click \"Save\" — done"})");
    EXPECT_EQ(CaptionSegment::fromJson(s.toJson()), s);
    // Equal values must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<CaptionSegment>{}(CaptionSegment::fromJson(s.toJson())), std::hash<CaptionSegment>{}(s));
    EXPECT_NE(s, edited);
}

TEST(CaptionSegment, HalfOpenFirstWins) {
    const std::vector<CaptionSegment> segs{CaptionSegment("a", 0, 100, "a"), CaptionSegment("b", 100, 200, "b"),
                                           CaptionSegment("c", 50, 300, "c")};
    // "c" also holds 99 and 100 but comes last in the list, so it shows only once "b" ends at 200.
    // The result points into the caller's vector and is valid only as long as that is.
    EXPECT_EQ(CaptionSegment::activeAt(99, segs), &segs[0]);
    EXPECT_EQ(CaptionSegment::activeAt(100, segs), &segs[1]);
    EXPECT_EQ(CaptionSegment::activeAt(200, segs), &segs[2]);
    EXPECT_EQ(CaptionSegment::activeAt(300, segs), nullptr);
}

TEST(CaptionStyle, ReadsDefaultsAndFallsBack) {
    EXPECT_EQ(CaptionStyle::fromJson(Json::object()), CaptionStyle());
    const CaptionStyle d;
    EXPECT_FALSE(d.enabled());
    EXPECT_EQ(d.position(), CaptionPosition::bottom);
    EXPECT_EQ(d.fontScale(), 1.0);
    EXPECT_EQ(d.textColor(), 0xFFFFFFFFu);
    EXPECT_EQ(d.background(), CaptionBackground::box);

    // An unknown name and a number in an enum field both give the default. The scale 7 is kept
    // unclamped, and the colour 4278190080 (0xFF000000) exceeds a signed 32-bit integer, so it
    // needs a wider read.
    const CaptionStyle s = CaptionStyle::fromJson(
        Json{{"position", "middle"}, {"background", 2}, {"fontScale", 7}, {"textColor", 4278190080LL}});
    EXPECT_EQ(s.position(), CaptionPosition::bottom);
    EXPECT_EQ(s.background(), CaptionBackground::box);
    EXPECT_EQ(s.fontScale(), 7.0);
    EXPECT_EQ(s.toJson()["textColor"].dump(), "4278190080");

    const Json wrong[] = {{{"enabled", 1}}, {{"fontScale", "big"}}, {{"textColor", "black"}}};
    for (const auto& j : wrong) {
        EXPECT_THROW(CaptionStyle::fromJson(j), FormatException) << j.dump();
    }
}

TEST(CaptionStyle, RoundTrips) {
    const CaptionStyle s = CaptionStyle().copyWith({.enabled = true,
                                                    .position = CaptionPosition::top,
                                                    .fontScale = 1.25,
                                                    .textColor = 0xFF112233u,
                                                    .background = CaptionBackground::outline});
    // Colours are written as unsigned decimals: 0xFF112233 is 4279312947.
    EXPECT_EQ(s.toJson().dump(),
              R"({"enabled":true,"position":"top","fontScale":1.25,"textColor":4279312947,"background":"outline"})");
    EXPECT_EQ(CaptionStyle::fromJson(s.toJson()), s);
    EXPECT_EQ(std::hash<CaptionStyle>{}(CaptionStyle::fromJson(s.toJson())), std::hash<CaptionStyle>{}(s));
    // toString puts the type name in front, unlike the bare names written to JSON.
    EXPECT_EQ(toString(CaptionBackground::none), "CaptionBackground.none");
}
