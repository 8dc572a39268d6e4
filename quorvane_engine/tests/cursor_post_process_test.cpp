/*
 * Fixes how the cursor post-processing settings travel to and from JSON, and the text forms of a
 * few related enums. Reading is forgiving about range but strict about type, while copyWith takes
 * values as given. That difference decides which settings survive a round trip unchanged.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cursor_click_effect.h"
#include "quorvane_engine/models/cursor_post_process.h"
#include "quorvane_engine/models/cursor_style.h"
#include "quorvane_engine/models/output_aspect.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

TEST(CursorPostProcess, ReadClampsAndDefaults) {
    struct Case {
        Json json;
        int endFreezeMs;
        double shakeThresholdPx;
    };
    // The freeze is held to 0 to 2000 and the threshold to 1 to 100. Fractions of the freeze are
    // cut off, not rounded: 799.9 reads as 799. An explicit null counts as a missing key and gives
    // the default.
    const Case cases[] = {
        {Json::object(), 0, 20.0},
        {{{"endFreezeMs", 2500.9}, {"shakeThresholdPx", 0.5}}, 2000, 1.0},
        {{{"endFreezeMs", -40}}, 0, 20.0},
        {{{"endFreezeMs", 799.9}, {"shakeThresholdPx", 250}}, 799, 100.0},
        {{{"endFreezeMs", nullptr}, {"shakeThresholdPx", nullptr}}, 0, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.dump());
        const auto p = CursorPostProcess::fromJson(c.json);
        EXPECT_EQ(p.endFreezeMs(), c.endFreezeMs);
        EXPECT_EQ(p.shakeThresholdPx(), c.shakeThresholdPx);
        EXPECT_FALSE(p.removeShakes() || p.optimizeChanges() || p.hideWhenIdle() || p.loopPosition());
    }
    EXPECT_EQ(CursorPostProcess::fromJson(Json::object()), CursorPostProcess());
}

TEST(CursorPostProcess, WrongTypesFail) {
    const Json cases[] = {
        {{"endFreezeMs", "100"}},
        {{"shakeThresholdPx", true}},
        {{"removeShakes", 1}},
        {{"loopPosition", "yes"}},
    };
    // Nothing is converted: the string "100" is no number and 1 is no boolean. Unlike null or a
    // value out of range, a wrong type throws.
    for (const auto& j : cases) {
        EXPECT_THROW(CursorPostProcess::fromJson(j), FormatException) << j.dump();
    }
}

TEST(CursorPostProcess, CopyDoesNotClampAndRoundTrips) {
    // Both values lie outside the range that reading enforces, so they would not survive a round
    // trip: 5000 would come back as 2000 and 0.5 as 1.
    const auto p = CursorPostProcess().copyWith({.endFreezeMs = 5000, .removeShakes = true, .shakeThresholdPx = 0.5});
    EXPECT_EQ(p.endFreezeMs(), 5000);
    EXPECT_EQ(p.shakeThresholdPx(), 0.5);

    const auto q = CursorPostProcess().copyWith(
        {.endFreezeMs = 300, .removeShakes = true, .shakeThresholdPx = 12.5, .hideWhenIdle = true, .loopPosition = true});
    // Comparing the dumped text also fixes the key order, and shows that a flag left false is
    // still written.
    EXPECT_EQ(q.toJson().dump(),
              R"({"endFreezeMs":300,"removeShakes":true,"shakeThresholdPx":12.5,"optimizeChanges":false,)"
              R"("hideWhenIdle":true,"loopPosition":true})");
    // Equality holds because 300 and 12.5 are within the limits, so reading clamps neither.
    EXPECT_EQ(CursorPostProcess::fromJson(q.toJson()), q);
    EXPECT_EQ(std::hash<CursorPostProcess>{}(CursorPostProcess::fromJson(q.toJson())), std::hash<CursorPostProcess>{}(q));
    EXPECT_NE(q, q.copyWith({.optimizeChanges = true}));
}

TEST(LookEnums, NamesAndTextForms) {
    EXPECT_EQ(toString(CursorStyle::modernDark), "CursorStyle.modernDark");
    EXPECT_EQ(toString(CursorClickEffect::ripple), "CursorClickEffect.ripple");
    // The enumerator needs its underscore because auto is a C++ keyword; the text form leaves it
    // out.
    EXPECT_EQ(toString(OutputAspect::auto_), "OutputAspect.auto");
    // An unknown name yields the fallback passed in, while a known one wins over it.
    EXPECT_EQ(outputAspectNames.fromName("cinema21x9", OutputAspect::auto_), OutputAspect::auto_);
    EXPECT_EQ(outputAspectNames.fromName("portrait4x5", OutputAspect::auto_), OutputAspect::portrait4x5);
    // The automatic aspect has no fixed ratio, so callers must test the result before
    // dereferencing it.
    EXPECT_FALSE(widthToHeight(OutputAspect::auto_));
    EXPECT_DOUBLE_EQ(*widthToHeight(OutputAspect::vertical9x16), 9.0 / 16.0);
}
