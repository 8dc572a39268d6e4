/*
 * Checks the animation curve record, which holds either a bezier or a named preset, and the Cubic
 * evaluator that a bezier is turned into. The record tests cover reading by "type", the errors for
 * malformed input, and writing back with a fixed key order. The last test evaluates curves and
 * checks their ends, their shape and how input outside 0 to 1 is handled.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/models/animation_curve.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

TEST(AnimationCurve, ReadsBothKinds) {
    // Whole-number JSON values such as 0 and 1 must be accepted as doubles.
    const AnimationCurve bezier = AnimationCurve::fromJson(Json{{"type", "bezier"}, {"x1", 0}, {"y1", -0.5}, {"x2", 1}, {"y2", 1.5}});
    ASSERT_TRUE(bezier.isBezier());
    // Neither the record nor its reader clamps.
    EXPECT_EQ(*bezier.bezier(), CubicBezierCurve(0.0, -0.5, 1.0, 1.5));

    const AnimationCurve preset = AnimationCurve::fromJson(Json{{"type", "preset"}, {"presetId", "snappy"}});
    ASSERT_TRUE(preset.isPreset());
    EXPECT_EQ(preset.preset()->presetId(), "snappy");
}

TEST(AnimationCurve, UnknownTypeMessage) {
    struct Case {
        Json json;
        std::string message;
    };
    // A missing type and an explicit null give the same message, with "null" in place of the name.
    const Case cases[] = {
        {Json{{"type", "spline"}}, "Unknown AnimationCurve type: spline"},
        {Json{{"x1", 0.1}}, "Unknown AnimationCurve type: null"},
        {Json{{"type", nullptr}}, "Unknown AnimationCurve type: null"},
    };
    for (const auto& c : cases) {
        try {
            AnimationCurve::fromJson(c.json);
            // Reached only when fromJson did not throw, so silent acceptance counts as a failure.
            ADD_FAILURE() << c.json.dump();
        } catch (const FormatException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(AnimationCurve, WrongTypesFail) {
    // In turn: a type that is not text, a preset id that is not text, a missing preset id, a
    // missing y2, a y2 given as text, and a value that is not an object.
    const Json cases[] = {
        Json{{"type", 7}},
        Json{{"type", "preset"}, {"presetId", 4}},
        Json{{"type", "preset"}},
        Json{{"type", "bezier"}, {"x1", 0.1}, {"y1", 0.2}, {"x2", 0.3}},
        Json{{"type", "bezier"}, {"x1", 0.1}, {"y1", 0.2}, {"x2", 0.3}, {"y2", "1"}},
        Json(5),
    };
    for (const auto& j : cases) {
        EXPECT_THROW(AnimationCurve::fromJson(j), FormatException) << j.dump();
    }
}

TEST(AnimationCurve, RoundTripsWithKeyOrder) {
    const AnimationCurve bezier = CubicBezierCurve(0.25, 0.1, 0.25, 1.0);
    // The comparison is on the dumped text, so key order and the "1.0" form of whole doubles are
    // both part of the expectation.
    EXPECT_EQ(bezier.toJson().dump(), R"({"type":"bezier","x1":0.25,"y1":0.1,"x2":0.25,"y2":1.0})");
    const AnimationCurve preset = PresetCurve("gentle");
    EXPECT_EQ(preset.toJson().dump(), R"({"type":"preset","presetId":"gentle"})");
    for (const auto& c : {bezier, preset}) {
        const AnimationCurve back = AnimationCurve::fromJson(c.toJson());
        EXPECT_EQ(back, c);
        EXPECT_EQ(std::hash<AnimationCurve>{}(back), std::hash<AnimationCurve>{}(c));
    }
    // Only y2 differs, so equality has to take in the last control value as well.
    EXPECT_NE(bezier, AnimationCurve(CubicBezierCurve(0.25, 0.1, 0.25, 0.9)));
}

TEST(Cubic, EndsAndShape) {
    const Cubic linear(0.0, 0.0, 1.0, 1.0);
    const Cubic standard = CubicBezierCurve(0.2, 0.0, 0.0, 1.0).toCurve();
    for (const Cubic& c : {linear, standard, curves::easeInOutCubic, curves::easeOutBack}) {
        EXPECT_EQ(c.transform(0.0), 0.0);
        EXPECT_EQ(c.transform(1.0), 1.0);
        // Input outside 0 to 1 is held to the nearest end, even for easeOutBack, whose output
        // exceeds 1 inside the range.
        EXPECT_EQ(c.transform(-1.0), 0.0);
        EXPECT_EQ(c.transform(2.0), 1.0);
    }
    for (double t : {0.1, 0.33, 0.5, 0.9}) {
        EXPECT_NEAR(linear.transform(t), t, 1e-9);
    }
    // Symmetric curve passes through the middle; easeOutBack overshoots.
    EXPECT_NEAR(curves::easeInOut.transform(0.5), 0.5, 1e-9);
    double peak = 0.0;
    // Samples 0.01 to 0.99 and leaves out the ends, which are exactly 0 and 1 and could not show
    // an overshoot.
    for (int i = 1; i < 100; ++i) {
        peak = std::max(peak, curves::easeOutBack.transform(i / 100.0));
    }
    EXPECT_GT(peak, 1.0);
    // A fast-out curve leads a linear ramp once it is under way.
    for (double t : {0.3, 0.6, 0.95}) {
        EXPECT_GT(standard.transform(t), t);
    }
}
