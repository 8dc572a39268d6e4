/*
 * Checks the look, the styling part of a project that can be read, written and applied apart from
 * the edit. A look is taken from a project with fromProject and put into one with withLook, and
 * both write the shared keys in the same form. Several tests therefore compare the look's own
 * reader and writer with those of the project, so that a field added to one side only shows up as
 * a difference.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/models/look_template.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

namespace {

// Builds a look whose values are all in range, so a round trip returns them unclamped. With a
// device frame id it also sets a frame colour, which gives withoutDeviceFrame two fields to clear.
EditorLook sampleLook(std::optional<std::string> deviceFrameId = std::nullopt) {
    WindowFrame::Fields frame;
    frame.name = "Custom";
    frame.deviceFrameId = deviceFrameId;
    if (deviceFrameId) frame.deviceFrameColor = "silver";
    frame.deviceFrameAdjustSize = false;
    EditorLook::Fields f;
    f.windowFrame = WindowFrame(frame);
    f.cursorSize = 2.5;
    f.cursorStyle = CursorStyle::dot;
    f.cursorClickEffect = CursorClickEffect::ripple;
    f.cursorShadow = 0.4;
    f.cursorDelay = millis(50);
    f.motionBlur = 0.25;
    f.cursorMovementBlur = 1.0;
    f.screenMovementBlur = 0.5;
    f.screenZoomBlur = 1.0;
    f.outputAspect = OutputAspect::auto_;
    f.captionStyle = CaptionStyle().copyWith({.enabled = true});
    return EditorLook(f);
}

}  // namespace

TEST(EditorLook, JsonHasTheTwentyKeysInOrder) {
    const Json j = sampleLook().toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"windowFrame", "cursorSize", "cursorStyle", "cursorClickEffect",
                                              "cursorShadow", "clickSpring", "cursorPostProcess", "hideCursorOverlay",
                                              "cursorDelayMicros", "screenAnimationConfig", "cursorAnimationConfig",
                                              "motionBlur", "cursorMovementBlur", "screenMovementBlur",
                                              "screenZoomBlur", "outputAspect", "keystrokeOverlay", "cameraSettings",
                                              "captionStyle", "defaultZoomLook"}));
    // The delay of 50 ms is written as a whole number of microseconds, while sizes stay reals; the
    // type checks matter because JSON numbers compare equal across the two.
    EXPECT_EQ(j["cursorDelayMicros"], 50000);
    EXPECT_TRUE(j["cursorDelayMicros"].is_number_integer());
    EXPECT_TRUE(j["cursorSize"].is_number_float());
    EXPECT_EQ(j["cursorStyle"], "dot");
    EXPECT_EQ(j["outputAspect"], "auto");
    EXPECT_EQ(j["windowFrame"], sampleLook().windowFrame().toJson());
    // The version belongs to the project that holds the look, so the look itself writes none.
    EXPECT_FALSE(j.contains("schemaVersion"));
}

TEST(EditorLook, CopyAndDeviceFrameRemoval) {
    const EditorLook plain = sampleLook();
    // Taking the device frame off a look that has none changes nothing, and the hash stays the
    // same.
    EXPECT_EQ(plain.withoutDeviceFrame(), plain);
    EXPECT_EQ(std::hash<EditorLook>{}(plain.withoutDeviceFrame()), std::hash<EditorLook>{}(plain));

    const EditorLook device = sampleLook("iphone-15");
    const EditorLook stripped = device.withoutDeviceFrame();
    // Only the frame's id and colour are cleared; its name, the size flag and the rest of the look
    // stay as they were.
    EXPECT_NE(stripped, device);
    EXPECT_FALSE(stripped.windowFrame().deviceFrameId());
    EXPECT_FALSE(stripped.windowFrame().deviceFrameColor());
    EXPECT_FALSE(stripped.windowFrame().deviceFrameAdjustSize());  // kept
    EXPECT_EQ(stripped.windowFrame().name(), "Custom");
    EXPECT_EQ(stripped.cursorStyle(), CursorStyle::dot);

    const ZoomLook flat(Tilt3D(ZoomTiltStyle::dramatic), ZoomMovement());
    const EditorLook changed = plain.copyWith({.defaultZoomLook = flat});
    EXPECT_EQ(changed.defaultZoomLook(), flat);
    EXPECT_EQ(changed.windowFrame(), plain.windowFrame());
    EXPECT_NE(changed, plain);
}

TEST(EditorLook, ReadsThroughTheProjectReader) {
    EXPECT_EQ(EditorLook::fromJson(Json::object()), EditorLook::defaults());
    // The whole number 3 is accepted and then clamped to the upper limit of 0.5. Comparing the
    // full JSON below proves that no other field moved away from its default.
    const EditorLook blurred = EditorLook::fromJson(Json{{"motionBlur", 3}});
    EXPECT_EQ(blurred.motionBlur(), 0.5);
    Json expected = EditorLook::defaults().toJson();
    expected["motionBlur"] = 0.5;
    EXPECT_EQ(blurred.toJson(), expected);
    // Round trip of an in-range look.
    const EditorLook look = sampleLook("iphone-15");
    EXPECT_EQ(EditorLook::fromJson(look.toJson()), look);
    EXPECT_THROW(EditorLook::fromJson(Json{{"schemaVersion", 14}}), std::exception);
}

TEST(EditorLook, WithLookReplacesTheLookAndKeepsTheEdit) {
    // These values lie outside the look and are set so that a withLook that started from a fresh
    // project, not from the given one, would lose them.
    const EditorProjectState project = EditorProjectState::defaults().copyWith(
        {.timelineScale = 3.0, .pendingScaleAnchor = millis(700),
         .cameraRegions = std::vector<CameraRegion>{CameraRegion(Duration::zero(), seconds(1), 0.5, 0.5, 0.2)}});
    const EditorLook look = sampleLook();
    const EditorProjectState applied = withLook(project, look);
    EXPECT_EQ(EditorLook::fromProject(applied), look);
    EXPECT_EQ(applied.timeline(), project.timeline());
    EXPECT_EQ(applied.timelineScale(), 3.0);
    EXPECT_EQ(applied.pendingScaleAnchor(), millis(700));
    // Putting a project's own look back must be a no-op. A look field that one of the two
    // directions forgot would show here if it differed.
    EXPECT_EQ(withLook(project, EditorLook::fromProject(project)), project);
}

TEST(EditorLook, ProjectAndLookWriteTheLookKeysAlike) {
    const EditorLook look = sampleLook("iphone-15");
    const Json lookJson = look.toJson();
    const Json project = withLook(EditorProjectState::defaults(), look).toJson();
    for (const auto& [key, value] : lookJson.items()) {
        ASSERT_TRUE(project.contains(key)) << key;
        // The dumped text is compared so that key order and the split between whole numbers and
        // reals must match inside nested objects too.
        EXPECT_EQ(project.at(key).dump(), value.dump()) << key;
    }
    EXPECT_EQ(project.size(), lookJson.size() + 3);  // schemaVersion, timeline, timelineScale
}

TEST(EditorLook, EqualLooksHashAlike) {
    // Zero and minus zero compare equal but differ in their bits. A hash taken from the raw bits
    // would give two equal looks different hashes, so the sign of zero must not reach it.
    EditorLook::Fields positive = sampleLook().fields();
    EditorLook::Fields negative = positive;
    positive.cursorShadow = 0.0;
    negative.cursorShadow = -0.0;
    ASSERT_EQ(EditorLook(positive), EditorLook(negative));
    EXPECT_EQ(std::hash<EditorLook>{}(EditorLook(positive)), std::hash<EditorLook>{}(EditorLook(negative)));
}

// The look reader reads the look's keys straight over the default look; it must give what
// the project reader gives for the same keys merged into the default project.
TEST(EditorLook, DirectReadEqualsTheProjectReaderOverTheDefaults) {
    // Lays the given keys over the JSON of the default project and reads the result as a project.
    // Each key replaces its whole default value, nested objects included, so a window frame with
    // only a padding has no default siblings left in the JSON.
    const auto throughProject = [](const Json& look) {
        Json merged = EditorProjectState::defaults().toJson();
        for (const auto& [key, value] : look.items()) merged[key] = value;
        return EditorLook::fromProject(EditorProjectState::fromJson(merged, seconds(1)));
    };
    Json partial = sampleLook("iphone-15").toJson();
    // Two keys are removed from a full look, to check that missing keys take their defaults while
    // the others are still read.
    partial.erase("clickSpring");
    partial.erase("cameraSettings");
    // The cases mix full, partial and damaged input: numbers out of range, unknown names and wrong
    // types, at the top level and in nested objects. Neither reader may throw on them. The last
    // case carries project keys such as timeline, which must not change the look.
    const Json cases[] = {
        Json::object(),
        sampleLook().toJson(),
        sampleLook("iphone-15").toJson(),
        partial,
        Json{{"motionBlur", -1}, {"cursorMovementBlur", 7}, {"screenZoomBlur", "high"}},
        Json{{"cursorStyle", "no-such-style"}, {"outputAspect", 4}, {"cursorDelayMicros", 2.5}},
        Json{{"windowFrame", "not an object"}, {"captionStyle", Json::array()}},
        Json{{"windowFrame", Json{{"padding", "wide"}}}, {"keystrokeOverlay", Json{{"enabled", "yes"}}}},
        Json{{"hideCursorOverlay", true}, {"timeline", Json{{"clips", 3}}}, {"timelineScale", 6.0}},
    };
    for (const Json& c : cases) {
        EXPECT_EQ(EditorLook::fromJson(c), throughProject(c)) << c.dump();
    }
    // Input that is not an object at all reads as the default look.
    EXPECT_EQ(EditorLook::fromJson(Json::array()), EditorLook::defaults());
}
