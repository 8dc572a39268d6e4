/*
 * Holds the JSON reader, copying and the step from spring settings to physical values to exact
 * results. Equality ties them together, so a default, copied or re-read spring is compared as a
 * whole.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/models/click_spring.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

TEST(ClickSpring, ReadsIntegersAsRealsAndDefaultsMass) {
    const ClickSpring s = ClickSpring::fromJson(Json{{"stiffness", 350}, {"damping", 1}});
    EXPECT_EQ(s, ClickSpring(350.0, 1.0, 1.0));
    EXPECT_EQ(s, ClickSpring());
    // An explicit null mass counts as absent and gives 1.0, whereas the string "heavy" in the next
    // test throws.
    EXPECT_EQ(ClickSpring::fromJson(Json{{"stiffness", 1}, {"damping", 2}, {"mass", nullptr}}).mass(), 1.0);
}

TEST(ClickSpring, RejectsMissingOrWronglyTypedNumbers) {
    const Json cases[] = {
        Json{{"damping", 1.0}},
        Json{{"stiffness", 350.0}},
        Json{{"stiffness", "350"}, {"damping", 1.0}},
        Json{{"stiffness", 350.0}, {"damping", 1.0}, {"mass", "heavy"}},
        Json::array(),
    };
    for (const auto& j : cases) {
        EXPECT_THROW(ClickSpring::fromJson(j), FormatException) << j.dump();
    }
}

TEST(ClickSpring, DescriptionUsesMassInCoefficient) {
    const SpringDescription d = ClickSpring(400, 0.5, 2).toDescription();
    EXPECT_EQ(d.mass, 2.0);
    EXPECT_EQ(d.stiffness, 400.0);
    // The damping setting is a ratio of critical damping, 2 × sqrt(stiffness × mass): here 0.5 × 2
    // × sqrt(400 × 2), about 28.3. Leaving mass out would give 20.
    EXPECT_DOUBLE_EQ(d.damping, 0.5 * 2 * std::sqrt(800.0));
}

TEST(ClickSpring, CopyKeepsMassAndRoundTrips) {
    const ClickSpring s = ClickSpring(300, 0.7, 2.5).copyWith({.damping = 0.9});
    EXPECT_EQ(s, ClickSpring(300, 0.9, 2.5));
    EXPECT_EQ(s.toJson().dump(), R"({"stiffness":300.0,"damping":0.9,"mass":2.5})");
    EXPECT_EQ(ClickSpring::fromJson(s.toJson()), s);
    EXPECT_EQ(std::hash<ClickSpring>{}(ClickSpring::fromJson(s.toJson())), std::hash<ClickSpring>{}(s));
}
