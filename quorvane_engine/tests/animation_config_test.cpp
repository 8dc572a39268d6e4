/*
 * Checks the screen and cursor animation configs: how each reads a preset from JSON, writes it
 * back, and turns its style into numbers for ramps, badges and springs. Both configs read the same
 * "preset" key, so the reading tests feed one JSON value to both. The later tests build configs
 * straight from a style and pin the derived values, so a change to the tuning has to be made here
 * too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cursor_animation_config.h"
#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

TEST(AnimationConfig, ReadsPresetNames) {
    struct Case {
        Json json;
        ScreenAnimationStyle screen;
        CursorAnimationStyle cursor;
    };
    // Each config knows its own set of names, and a missing, null or unknown one falls back to
    // smooth. So "focused" sets the screen style and leaves the cursor smooth, while "rapid" does
    // the reverse. "legacySnappy" is understood by both and maps to focused and medium.
    const Case cases[] = {
        {Json::object(), ScreenAnimationStyle::smooth, CursorAnimationStyle::smooth},
        {{{"preset", nullptr}}, ScreenAnimationStyle::smooth, CursorAnimationStyle::smooth},
        {{{"preset", "spiral"}}, ScreenAnimationStyle::smooth, CursorAnimationStyle::smooth},
        {{{"preset", "legacySnappy"}}, ScreenAnimationStyle::focused, CursorAnimationStyle::medium},
        {{{"preset", "focused"}}, ScreenAnimationStyle::focused, CursorAnimationStyle::smooth},
        {{{"preset", "rapid"}}, ScreenAnimationStyle::smooth, CursorAnimationStyle::rapid},
        {{{"preset", "none"}}, ScreenAnimationStyle::smooth, CursorAnimationStyle::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.dump());
        EXPECT_EQ(ScreenAnimationConfig::fromJson(c.json).style(), c.screen);
        EXPECT_EQ(CursorAnimationConfig::fromJson(c.json).style(), c.cursor);
    }
}

// The fallback to smooth covers absent, null and unknown text only; a preset of another JSON type
// must throw.
TEST(AnimationConfig, NonTextPresetFails) {
    const Json j = {{"preset", 3}};
    EXPECT_THROW(ScreenAnimationConfig::fromJson(j), FormatException);
    EXPECT_THROW(CursorAnimationConfig::fromJson(j), FormatException);
}

TEST(AnimationConfig, RoundTripsEveryStyle) {
    // Looping over the name table means a style added to it is covered without editing this test.
    for (const auto& [style, name] : screenAnimationStyleNames.entries()) {
        const ScreenAnimationConfig c(style);
        EXPECT_EQ(c.toJson().dump(), "{\"preset\":\"" + std::string(name) + "\"}");
        EXPECT_EQ(ScreenAnimationConfig::fromJson(c.toJson()), c);
    }
    for (const auto& [style, name] : cursorAnimationStyleNames.entries()) {
        const CursorAnimationConfig c(style);
        EXPECT_EQ(CursorAnimationConfig::fromJson(c.toJson()), c);
        // Equal configs must hash alike, or lookups in unordered containers would miss them.
        EXPECT_EQ(std::hash<CursorAnimationConfig>{}(CursorAnimationConfig::fromJson(c.toJson())),
                  std::hash<CursorAnimationConfig>{}(c));
    }
}

TEST(AnimationConfig, ScreenDerivedValues) {
    const ScreenAnimationConfig smooth;
    EXPECT_EQ(smooth.rampDurationScale(), 1.7);
    EXPECT_EQ(smooth.rampCurve(), Cubic(0.65, 0.0, 0.35, 1.0));
    EXPECT_EQ(smooth.badgeDuration(), millis(600));
    EXPECT_EQ(smooth.badgeCurve(), Cubic(0.645, 0.045, 0.355, 1.0));

    const ScreenAnimationConfig focused(ScreenAnimationStyle::focused);
    EXPECT_EQ(focused.rampDurationScale(), 0.5);
    EXPECT_EQ(focused.rampCurve(), Cubic(0.2, 0.0, 0.0, 1.0));
    EXPECT_EQ(focused.badgeDuration(), millis(140));
    EXPECT_EQ(focused.badgeCurve(), Cubic(0.215, 0.61, 0.355, 1.0));
}

TEST(AnimationConfig, CursorDerivedValues) {
    struct Case {
        CursorAnimationStyle style;
        double stiffness, damping, feedforward;
        Duration sigma;
    };
    const Case cases[] = {
        {CursorAnimationStyle::smooth, 180.0, 0.85, 0.25, millis(80)},
        {CursorAnimationStyle::medium, 380.0, 1.0, 0.5, Duration(0)},
        {CursorAnimationStyle::rapid, 1400.0, 1.0, 0.85, Duration(0)},
        {CursorAnimationStyle::none, -1.0, -1.0, 0.0, Duration(0)},
    };
    for (const auto& c : cases) {
        const CursorAnimationConfig config(c.style);
        const MotionSpring spring = config.motionSpring();
        EXPECT_EQ(spring.stiffness(), c.stiffness);
        EXPECT_EQ(spring.damping(), c.damping);
        EXPECT_EQ(spring.mass(), 1.0);
        EXPECT_EQ(spring.runsSpring(), c.stiffness > 0);
        EXPECT_EQ(config.feedforwardStrength(), c.feedforward);
        EXPECT_EQ(config.pathSmoothingSigma(), c.sigma);
    }
}

TEST(AnimationConfig, MotionSpringDescription) {
    const SpringDescription d = MotionSpring::smooth().toDescription();
    EXPECT_EQ(d.mass, 1.0);
    EXPECT_EQ(d.stiffness, 180.0);
    // The spring stores damping as a ratio, and the description needs the coefficient, ratio * 2 *
    // sqrt(stiffness * mass). For smooth that is 0.85 * 2 * sqrt(180), about 22.81.
    EXPECT_DOUBLE_EQ(d.damping, 0.85 * 2.0 * std::sqrt(180.0));
    // JSON keeps the ratio 1.0, not the converted coefficient.
    EXPECT_EQ(MotionSpring::rapid().toJson().dump(), R"({"stiffness":1400.0,"damping":1.0,"mass":1.0})");
}
