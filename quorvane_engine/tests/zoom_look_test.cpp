/*
 * Checks how a tilt and a movement turn focal offset, progress and strength into angles, scale and
 * shift, and how ZoomLook joins the two. A look is read from a region with `of`, put onto one with
 * applyTo, and stored as JSON. The resolve tests are tables with angles given in degrees, while
 * the code under test returns radians. The JSON test separates input that falls back to defaults
 * from input that throws.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/zoom_look.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

namespace {
constexpr double kDeg = std::numbers::pi / 180.0;
}

TEST(Tilt3D, ResolveAngles) {
    struct Case {
        Tilt3D tilt;
        QPointF offset;
        double strength;
        double wantX, wantY;  // degrees
    };
    // The axes cross: the horizontal offset turns about y, and the vertical one about x with its
    // sign reversed. Subtle reaches 4 degrees and dramatic 8, so (0.5, -0.25) at subtle gives x =
    // 0.25 x 4 = 1 and y = 0.5 x 4 = 2. A manual angle replaces the computed one but is still
    // scaled by strength (3 x 0.5 = 1.5), and flat ignores manual angles.
    const Case cases[] = {
        {Tilt3D(ZoomTiltStyle::subtle), {0.5, -0.25}, 1.0, 1.0, 2.0},
        {Tilt3D(ZoomTiltStyle::flat, 10.0, 20.0), {0.5, 0.5}, 1.0, 0.0, 0.0},
        {Tilt3D(ZoomTiltStyle::dramatic, 3.0, std::nullopt), {1.0, 1.0}, 0.5, 1.5, 4.0},
        {Tilt3D(ZoomTiltStyle::dramatic, std::nullopt, -6.0), {-1.0, 0.5}, 1.0, -4.0, -6.0},
    };
    for (const auto& c : cases) {
        const auto [x, y] = c.tilt.resolveAngles(c.offset, c.strength);
        EXPECT_NEAR(x, c.wantX * kDeg, 1e-15);
        EXPECT_NEAR(y, c.wantY * kDeg, 1e-15);
    }
    const auto [x, y] = Tilt3D(ZoomTiltStyle::subtle).resolveAngles({0.5, -0.25}, 1.0);
    EXPECT_DOUBLE_EQ(x, 0.017453292519943295);
    EXPECT_DOUBLE_EQ(y, 0.03490658503988659);
}

// An option left out of copyWith means "keep", so an empty angle cannot also mean "remove".
TEST(Tilt3D, CopyWithCannotRemoveAngle) {
    const Tilt3D t(ZoomTiltStyle::subtle, 2.0, 3.0);
    EXPECT_EQ(t.copyWith({.style = ZoomTiltStyle::dramatic}), Tilt3D(ZoomTiltStyle::dramatic, 2.0, 3.0));
    EXPECT_EQ(t.copyWith({.manualAngleY = 5.0}).manualAngleX(), 2.0);
}

TEST(ZoomMovement, ResolveAt) {
    struct Case {
        const char* name;
        ZoomMovement movement;
        bool follows;
        QPointF offset;
        double progress, strength;
        // Where it is set, the sweep uses it in place of strength: gate 1 with strength 0 still
        // gives the full 5 degrees, and gate 0 with strength 1 gives none.
        std::optional<double> gate;
        // Shortens the push for brief holds: 1250 ms gives half of the 0.12, so 1.06. A 5 s hold
        // gives no more than an empty value does.
        std::optional<Duration> hold;
        double scale, angle, dx;
    };
    const ZoomMovement pushInDramatic(ZoomMovementKind::pushIn, ZoomMovementIntensity::dramatic);
    const ZoomMovement sweep(ZoomMovementKind::sweep);
    const ZoomMovement drift(ZoomMovementKind::drift);
    // A fixed region's sweep takes only its direction from the offset: -0.1 gives the full -5
    // degrees, and 0 counts as rightward. A following region scales by the offset, so 0.5 gives
    // 2.5 degrees. Drift moves against the offset.
    const Case cases[] = {
        {"pushIn dramatic", pushInDramatic, true, {0, 0}, 1.0, 1.0, {}, {}, 1.12, 0, 0},
        {"pushIn half hold", pushInDramatic, true, {0, 0}, 1.0, 1.0, {}, millis(1250), 1.06, 0, 0},
        {"pushIn long hold", pushInDramatic, true, {0, 0}, 1.0, 1.0, {}, seconds(5), 1.12, 0, 0},
        {"pushIn mid progress", ZoomMovement(ZoomMovementKind::pushIn), true, {0, 0}, 0.5, 1.0, {}, {}, 1.03, 0, 0},
        {"sweep fixed", sweep, false, {0, 0}, 1.0, 1.0, {}, {}, 1.0, 5 * kDeg, 0},
        {"sweep fixed left", sweep, false, {-0.1, 0}, 1.0, 1.0, {}, {}, 1.0, -5 * kDeg, 0},
        {"sweep follows half", sweep, true, {0.5, 0}, 1.0, 1.0, {}, {}, 1.0, 0.5 * 5 * kDeg, 0},
        {"sweep gate zero", sweep, false, {0, 0}, 1.0, 1.0, 0.0, {}, 1.0, 0, 0},
        {"sweep gate replaces strength", sweep, false, {0, 0}, 1.0, 0.0, 1.0, {}, 1.0, 5 * kDeg, 0},
        {"drift follows", drift, true, {1, 0}, 1.0, 1.0, {}, {}, 1.0, 0, -0.04},
        {"drift fixed centre", drift, false, {0, 0}, 1.0, 1.0, {}, {}, 1.0, 0, -0.04},
        {"strength zero", pushInDramatic, true, {0, 0}, 1.0, 0.0, {}, {}, 1.0, 0, 0},
        {"none", ZoomMovement(), true, {1, 1}, 1.0, 1.0, {}, {}, 1.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = c.movement.resolveAt(c.follows, c.offset, c.progress, c.strength, c.gate, c.hold);
        EXPECT_NEAR(s.scale, c.scale, 1e-12);
        EXPECT_NEAR(s.sweepAngle, c.angle, 1e-12);
        EXPECT_NEAR(s.offset.x(), c.dx, 1e-12);
        EXPECT_EQ(s.offset.y(), 0.0);
    }
}

TEST(ZoomLook, PresetsAndNames) {
    const auto& presets = ZoomLook::presets();
    const char* names[] = {"Flat", "Classic", "Cinematic", "Showcase"};
    // The arrays are compared by index, so a preset that is added or moved needs the same change
    // in `names`.
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].presetName(), names[i]);
    }
    EXPECT_EQ(presets[3], ZoomLook(Tilt3D(ZoomTiltStyle::dramatic), ZoomMovement(ZoomMovementKind::sweep)));
    // A preset name needs an exact match: one manual angle or a different intensity is enough to
    // lose it.
    EXPECT_FALSE(ZoomLook(Tilt3D(ZoomTiltStyle::subtle, 2.0), ZoomMovement()).presetName());
    EXPECT_FALSE(ZoomLook(Tilt3D(), ZoomMovement(ZoomMovementKind::pushIn, ZoomMovementIntensity::dramatic)).presetName());
}

TEST(ZoomLook, OfAndApplyToKeepTheRegion) {
    const ZoomRegion r(Rect{0, 0, 10, 10}, seconds(1), seconds(2), 2.0, {.followMode = FollowMode::centered});
    const ZoomLook cinematic = ZoomLook::presets()[2];
    const ZoomRegion applied = cinematic.applyTo(r);
    EXPECT_EQ(applied.id(), r.id());
    EXPECT_EQ(ZoomLook::of(applied), cinematic);
    // Putting the old tilt and movement back must give the old region, which proves that applyTo
    // changed nothing else. Equality ignores ids, so the id has its own check above.
    EXPECT_EQ(applied.copyWith({.tilt = r.tilt(), .movement = r.movement()}), r);
}

TEST(ZoomLook, JsonReadsAndRoundTrips) {
    const ZoomLook look(Tilt3D(ZoomTiltStyle::subtle, 1.5, -2.0),
                        ZoomMovement(ZoomMovementKind::sweep, ZoomMovementIntensity::dramatic));
    // Comparing the text also pins the key order, which is not alphabetical: the JSON type has to
    // keep insertion order.
    EXPECT_EQ(look.toJson().dump(),
              R"({"tilt":{"style":"subtle","manualAngleX":1.5,"manualAngleY":-2.0},)"
              R"("movement":{"kind":"sweep","intensity":"dramatic"}})");
    EXPECT_EQ(ZoomLook::fromJson(look.toJson()), look);
    EXPECT_EQ(std::hash<ZoomLook>{}(ZoomLook::fromJson(look.toJson())), std::hash<ZoomLook>{}(look));

    // A tilt that is not an object and an unknown kind both fall back to defaults, so such a file
    // still loads.
    EXPECT_EQ(ZoomLook::fromJson(Json{{"tilt", 3}, {"movement", Json{{"kind", "orbit"}}}}), ZoomLook());
    EXPECT_EQ(Tilt3D::fromJson(Json{{"style", "wobbly"}, {"manualAngleX", nullptr}}), Tilt3D());
    EXPECT_EQ(Tilt3D::fromJson(Json{{"style", "dramatic"}, {"manualAngleY", 7}}),
              Tilt3D(ZoomTiltStyle::dramatic, std::nullopt, 7.0));
    // Unknown names are tolerated, but a value of the wrong type under a known key throws. In the
    // last case the error from the nested movement passes out through ZoomLook.
    EXPECT_THROW(Tilt3D::fromJson(Json{{"style", 2}}), FormatException);
    EXPECT_THROW(Tilt3D::fromJson(Json{{"manualAngleX", "3"}}), FormatException);
    EXPECT_THROW(ZoomMovement::fromJson(Json{{"intensity", false}}), FormatException);
    EXPECT_THROW(ZoomLook::fromJson(Json{{"movement", Json{{"kind", 1}}}}), FormatException);
}
