/*
 * Pins down how MusicTrack is written to JSON, read back, copied and compared. The write test
 * fixes the exact text, while the read tests feed fromJson out-of-range numbers, values of the
 * wrong type and missing texts, to separate what is clamped, what falls back to a default and what
 * throws. The last test joins both directions: a track with its fields set must survive toJson and
 * fromJson with an equal value and hash.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/music_track.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

TEST(MusicTrack, WritesFourteenKeysInOrder) {
    const MusicTrack t("/music/bed.m4a", "Bed");
    // The whole text is compared, so key order and number spelling (0.0, not 0) count, and unset
    // optionals must appear as null instead of being left out.
    EXPECT_EQ(t.toJson().dump(),
              R"({"path":"/music/bed.m4a","name":"Bed","sourceDuration":0.0,"preset":null,"start":0.0,)"
              R"("trimStart":0.0,"trimEnd":null,"endOverride":null,"volume":0.3,"muted":false,"loop":true,)"
              R"("fadeIn":0.5,"fadeOut":1.0,"duck":false})");
}

TEST(MusicTrack, ReadClamps) {
    // Numbers out of range move to the nearest bound, such as volume 3 to 2 and fadeIn 61 to 60.
    // The 1 and "no" are not booleans, so muted and loop keep their defaults, false and true.
    const Json j = {{"path", "a.mp3"},  {"name", "A"},         {"sourceDuration", 120}, {"preset", "lofi"},
                    {"start", -5},      {"trimStart", 500},    {"trimEnd", 30},         {"endOverride", 1e9},
                    {"volume", 3},      {"muted", 1},          {"loop", "no"},          {"fadeIn", 61},
                    {"fadeOut", -1},    {"duck", true}};
    const MusicTrack t = MusicTrack::fromJson(j);
    EXPECT_EQ(t.sourceDuration(), 120.0);
    EXPECT_EQ(t.preset(), "lofi");
    EXPECT_EQ(t.start(), 0.0);
    // The source duration is the ceiling, so 500 becomes 120.
    EXPECT_EQ(t.trimStart(), 120.0);
    EXPECT_EQ(t.trimEnd(), 120.0);  // raised to trimStart
    EXPECT_EQ(t.endOverride(), 86400.0);
    EXPECT_EQ(t.volume(), 2.0);
    EXPECT_FALSE(t.muted());
    EXPECT_TRUE(t.loop());
    EXPECT_EQ(t.fadeIn(), 60.0);
    EXPECT_EQ(t.fadeOut(), 0.0);
    EXPECT_TRUE(t.duck());
}

TEST(MusicTrack, ReadDefaultsForUnusableValues) {
    struct Case {
        const char* name;
        Json trimEnd;
        std::optional<double> want;
    };
    // A present trimEnd that is not a number reads as the source duration, 90, and a number is
    // held between trimStart and that duration: 2 becomes 10, 500 becomes 90.
    const Case cases[] = {
        {"absent", Json(), std::nullopt},
        {"text", "end", 90.0},
        {"bool", true, 90.0},
        {"number", 45.5, 45.5},
        {"too big", 500, 90.0},
        {"below trimStart", 2, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json j = {{"path", "p"}, {"name", "n"}, {"sourceDuration", 90.0}, {"trimStart", 10},
                  {"volume", "loud"}, {"fadeIn", nullptr}, {"loop", false}, {"endOverride", "x"}};
        // A null here marks the case without the key, so j gets no trimEnd at all.
        if (!c.trimEnd.is_null()) {
            j["trimEnd"] = c.trimEnd;
        }
        const MusicTrack t = MusicTrack::fromJson(j);
        EXPECT_EQ(t.trimEnd(), c.want);
        EXPECT_EQ(t.volume(), 0.3);
        EXPECT_EQ(t.fadeIn(), 0.5);
        EXPECT_FALSE(t.loop());
        // Text gives no override here, unlike trimEnd, where text gives the source duration.
        EXPECT_FALSE(t.endOverride());
        EXPECT_FALSE(t.preset());
    }
}

TEST(MusicTrack, ReadFailsOnWrongTexts) {
    // Both path and name must be present as strings. A preset may be missing, but one of the wrong
    // type throws instead of being ignored.
    const Json cases[] = {
        {{"name", "n"}},
        {{"path", 3}, {"name", "n"}},
        {{"path", "p"}},
        {{"path", "p"}, {"name", "n"}, {"preset", 1}},
    };
    for (const auto& j : cases) {
        EXPECT_THROW(MusicTrack::fromJson(j), FormatException) << j.dump();
    }
}

TEST(MusicTrack, EqualityIsJsonTextAndRoundTrips) {
    // The values lie inside the ranges that reading clamps to, for example trimEnd 150 between 3
    // and 200.25, so the round trip leaves them unchanged.
    const MusicTrack t = MusicTrack("/m/a.mp3", "A").copyWith({.sourceDuration = 200.25,
                                                               .preset = "upbeat",
                                                               .start = 1.5,
                                                               .trimStart = 3.0,
                                                               .trimEnd = 150.0,
                                                               .endOverride = 60.0,
                                                               .volume = 0.8,
                                                               .muted = true,
                                                               .loop = false,
                                                               .fadeIn = 2.0,
                                                               .fadeOut = 0.0,
                                                               .duck = true});
    const MusicTrack back = MusicTrack::fromJson(t.toJson());
    EXPECT_EQ(back, t);
    EXPECT_EQ(std::hash<MusicTrack>{}(back), std::hash<MusicTrack>{}(t));
    EXPECT_NE(t, t.copyWith({.volume = 0.81}));

    // A clear flag wins over a value given in the same call, as with "other" and 5.0 here.
    const MusicTrack cleared = t.copyWith({.preset = "other", .clearPreset = true, .clearTrimEnd = true,
                                           .endOverride = 5.0, .clearEndOverride = true});
    EXPECT_FALSE(cleared.preset());
    EXPECT_FALSE(cleared.trimEnd());
    EXPECT_FALSE(cleared.endOverride());
}
