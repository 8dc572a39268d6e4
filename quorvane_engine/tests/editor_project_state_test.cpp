/*
 * Checks how a project's editing state becomes JSON and comes back: key order, default values,
 * repair of bad keys, migration of old schemas, refusal of newer ones, equality and copying. Most
 * read tests take the defaults' JSON, replace a few top-level keys and pass the result to
 * fromJson, so a case differs from a good file only in what it names. The second argument of
 * fromJson is a length, and the clips expected from the schema 1 and 6 fixtures end exactly there.
 * The log listener is shared by the whole process, so the test that installs one takes it out
 * again.
 */
#include "quorvane_engine/models/editor_project_state.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <string>
#include <vector>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/json_util.h"
#include "quorvane_test_paths.h"

namespace quorvane {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// A check that can return early needs a void function, so a file that does not open is only noted
// here. Parsing the empty bytes then throws, and the test fails either way, with the fixture's
// name in the output.
Json fixture(const char* name) {
    QFile f(QStringLiteral(QUORVANE_FIXTURES_DIR "/editor_project/") + QString::fromUtf8(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return Json::parse(f.readAll().toStdString());
}

// The defaults' file with some keys replaced.
Json current(const Json& overrides) {
    Json j = EditorProjectState::defaults().toJson();
    for (const auto& [key, value] : overrides.items()) {
        // The whole value under a top-level key is replaced, nothing is merged: {"clickSpring":
        // {"stiffness": "x"}} leaves a spring without damping or mass. schemaVersion stays at 13
        // unless the overrides carry it, so these files are read as current ones.
        j[key] = value;
    }
    return j;
}

// Takes milliseconds, while the JSON holds microseconds and a duration in place of an end.
// zoom(1000, 3000) gives startTimeMicros 1000000 and durationMicros 2000000.
ZoomRegion zoom(std::int64_t startMs, std::int64_t endMs) {
    return ZoomRegion::fromJson(Json{{"rect", {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 100}}},
                                     {"startTimeMicros", startMs * 1000},
                                     {"durationMicros", (endMs - startMs) * 1000},
                                     {"zoomLevel", 2.0}});
}

TEST(EditorProjectStateTest, WritesTheTwentyThreeKeysInOrder) {
    const Json j = EditorProjectState::defaults().toJson();
    // The keys are collected in iteration order and compared as a list, so a moved key fails as
    // well as a missing or added one. The expected order is not alphabetical, so a Json type that
    // sorts its keys would fail too.
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "schemaVersion", "timeline", "screenAnimationConfig", "cursorAnimationConfig", "cursorSize",
                        "cursorStyle", "cursorClickEffect", "hideCursorOverlay", "motionBlur", "cursorMovementBlur",
                        "screenMovementBlur", "screenZoomBlur", "cursorShadow", "clickSpring", "cursorDelayMicros",
                        "windowFrame", "cursorPostProcess", "outputAspect", "timelineScale", "keystrokeOverlay",
                        "cameraSettings", "captionStyle", "defaultZoomLook"}));
    // Numbers are compared as dumped text because Json counts 1 and 1.0 as equal. The text tells
    // them apart: motionBlur must be written "0.0", not "0", and cursorDelayMicros "50000",
    // without a fraction.
    EXPECT_EQ(j["schemaVersion"].dump(), "13");
    EXPECT_EQ(j["cursorSize"].dump(), "2.5");
    EXPECT_EQ(j["motionBlur"].dump(), "0.0");
    EXPECT_EQ(j["timelineScale"].dump(), "1.0");
    EXPECT_EQ(j["cursorDelayMicros"].dump(), "50000");
    EXPECT_EQ(j["cursorStyle"], "classic");
    EXPECT_EQ(j["cursorClickEffect"], "ripple");
    EXPECT_EQ(j["outputAspect"], "auto");
    EXPECT_EQ(j["windowFrame"]["name"], "Rounded");
    // The defaults have no clips, and reading them back with a length of one second must not add
    // any.
    EXPECT_EQ(EditorProjectState::fromJson(j, seconds(1)), EditorProjectState::defaults());
}

TEST(EditorProjectStateTest, DefaultsMatchTheDocumentedTable) {
    // One row per field of the project's defaults table, in the file's form.
    const Json j = EditorProjectState::defaults().toJson();
    // Each row pairs a JSON pointer with the expected value. For a section with many fields only
    // the listed ones are compared, so a new field in windowFrame, for example, needs a row of its
    // own to be covered.
    const std::vector<std::pair<const char*, Json>> rows{
        {"/timeline/zoomTracks", Json::parse(R"([{"regions":[]}])")},
        {"/timeline/clips", Json::array()},
        {"/timeline/cameraTracks", Json::array()},
        {"/timeline/captionTracks", Json::array()},
        {"/timeline/music", nullptr},
        {"/screenAnimationConfig/preset", "smooth"},
        {"/cursorAnimationConfig/preset", "smooth"},
        {"/cursorSize", 2.5},
        {"/cursorStyle", "classic"},
        {"/cursorClickEffect", "ripple"},
        {"/hideCursorOverlay", false},
        {"/motionBlur", 0.0},
        {"/cursorMovementBlur", 1.0},
        {"/screenMovementBlur", 1.0},
        {"/screenZoomBlur", 1.0},
        {"/cursorShadow", 0.4},
        {"/clickSpring", Json::parse(R"({"stiffness":350.0,"damping":1.0,"mass":1.0})")},
        {"/cursorDelayMicros", 50'000},
        {"/windowFrame/name", "Rounded"},
        {"/cursorPostProcess/endFreezeMs", 0},
        {"/cursorPostProcess/removeShakes", false},
        {"/cursorPostProcess/shakeThresholdPx", 20.0},
        {"/cursorPostProcess/optimizeChanges", false},
        {"/cursorPostProcess/hideWhenIdle", false},
        {"/cursorPostProcess/loopPosition", false},
        {"/outputAspect", "auto"},
        {"/timelineScale", 1.0},
        {"/keystrokeOverlay/enabled", false},
        {"/cameraSettings/enabled", true},
        {"/cameraSettings/shape", "circle"},
        {"/cameraSettings/mirror", true},
        {"/captionStyle/enabled", false},
        {"/captionStyle/position", "bottom"},
        {"/captionStyle/textColor", 0xFFFFFFFFu},
        {"/captionStyle/background", "box"},
        {"/defaultZoomLook", Json::parse(R"({"tilt":{"style":"subtle"},"movement":{"kind":"none","intensity":"subtle"}})")},
    };
    for (const auto& [pointer, expected] : rows) {
        const Json::json_pointer at(pointer);
        // at() throws on a missing path, so presence is settled first. It matters for
        // /timeline/music as well: the expected null must be written out, and leaving the key away
        // is a failure.
        ASSERT_TRUE(j.contains(at)) << pointer;
        // The text comparison also holds the number's kind: 50'000 must dump without a fraction
        // and 2.5 as a float. The text colour has to dump as 4294967295, which a signed 32-bit
        // value would turn into -1.
        EXPECT_EQ(j.at(at).dump(), expected.dump()) << pointer;
    }
    EXPECT_FALSE(EditorProjectState::defaults().pendingScaleAnchor().has_value());
    // An unreadable look section falls back to the same default look.
    const EditorProjectState broken = EditorProjectState::fromJson(current(parse(R"({"defaultZoomLook":{"tilt":{"style":5}}})")),
                                                                   seconds(1));
    EXPECT_EQ(broken.defaultZoomLook(), EditorProjectState::defaults().defaultZoomLook());
    // The look's JSON row above has only tilt and movement and no name, so the preset name is
    // checked on the object instead.
    EXPECT_EQ(EditorProjectState::defaults().defaultZoomLook().presetName(), "Classic");
}

TEST(EditorProjectStateTest, EachKeyIsReadOnItsOwn) {
    struct Case {
        const char* overrides;
        std::function<bool(const EditorProjectState&)> check;
    };
    const std::vector<Case> cases{
        {R"({"motionBlur": 0.9})", [](const auto& s) { return s.motionBlur() == 0.5; }},
        {R"({"screenZoomBlur": -1})", [](const auto& s) { return s.screenZoomBlur() == 0.0; }},
        {R"({"cursorMovementBlur": 3, "screenMovementBlur": 0.25})",
         [](const auto& s) { return s.cursorMovementBlur() == 1.0 && s.screenMovementBlur() == 0.25; }},
        {R"({"timelineScale": 12})", [](const auto& s) { return s.timelineScale() == 1.0; }},
        {R"({"timelineScale": 8})", [](const auto& s) { return s.timelineScale() == 8.0; }},
        {R"({"cursorSize": 40, "cursorShadow": -2})",
         [](const auto& s) { return s.cursorSize() == 40.0 && s.cursorShadow() == -2.0; }},
        {R"({"cursorStyle": "sparkly"})", [](const auto& s) { return s.cursorStyle() == CursorStyle::classic; }},
        {R"({"cursorStyle": "dot", "cursorClickEffect": "none"})",
         [](const auto& s) { return s.cursorStyle() == CursorStyle::dot && s.cursorClickEffect() == CursorClickEffect::none; }},
        {R"({"hideCursorOverlay": "true"})", [](const auto& s) { return !s.hideCursorOverlay(); }},
        {R"({"cursorDelayMicros": 20000.5})", [](const auto& s) { return s.cursorDelay() == millis(50); }},
        {R"({"cursorDelayMicros": -20000})", [](const auto& s) { return s.cursorDelay() == millis(-20); }},
        {R"({"outputAspect": 3})", [](const auto& s) { return s.outputAspect() == OutputAspect::auto_; }},
        {R"({"outputAspect": "portrait4x5"})", [](const auto& s) { return s.outputAspect() == OutputAspect::portrait4x5; }},
        {R"({"timeline": [], "clickSpring": {"stiffness": "x"}, "captionStyle": 7})",
         [](const auto& s) { return s == EditorProjectState::defaults(); }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the defaults, so none sees the overrides of
        // another. The overrides text is printed on failure because the check itself is an opaque
        // function.
        EXPECT_TRUE(c.check(EditorProjectState::fromJson(current(parse(c.overrides)), seconds(1)))) << c.overrides;
    }
}

TEST(EditorProjectStateTest, ABrokenWindowFrameCostsOnlyItself) {
    Json j = current(parse(R"({"cursorSize": 7.0, "motionBlur": 0.3})"));
    // The frame starts from the complete default one, since the key is replaced as a whole and a
    // frame with only a name and an inset would lack the other fields.
    Json frame = EditorProjectState::defaults().windowFrame().toJson();
    frame["name"] = "Mine";
    frame["inset"] = 4.0;
    j["windowFrame"] = frame;
    // The complete frame must be read first. Without this step the fallback below could come from
    // something other than the erased borderWidth.
    EXPECT_EQ(EditorProjectState::fromJson(j, seconds(1)).windowFrame().toJson()["name"], "Mine");

    j["windowFrame"].erase("borderWidth");
    const EditorProjectState s = EditorProjectState::fromJson(j, seconds(1));
    // One missing field drops the frame as a whole: the name "Mine" and the inset 4.0 go too, and
    // are not mixed with defaults.
    EXPECT_EQ(s.windowFrame(), EditorProjectState::defaults().windowFrame());
    EXPECT_EQ(s.cursorSize(), 7.0);
    EXPECT_EQ(s.motionBlur(), 0.3);
}

TEST(EditorProjectStateTest, AnUnreadableSectionIsLoggedByName) {
    // The next save overwrites the section with its defaults: the log must say which one.
    std::vector<LogEvent> seen;
    // The listener holds a reference to the local vector, so it must be removed before the test
    // returns. That is why it is cleared ahead of the first ASSERT, which could leave the function
    // early.
    AppLogger::setListenerForTesting([&](const LogEvent& e) { seen.push_back(e); });
    EditorProjectState::fromJson(current(parse(R"({"clickSpring": {"stiffness": "x"}})")), seconds(1));
    // A readable file as the counterpart: it must log nothing, so the single event counted below
    // belongs to the broken clickSpring.
    EditorProjectState::fromJson(current(parse(R"({"cursorSize": 3.0})")), seconds(1));
    AppLogger::setListenerForTesting({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, LogLevel::warning);
    EXPECT_TRUE(seen[0].message.contains("\"clickSpring\"")) << seen[0].message.toStdString();
    EXPECT_FALSE(seen[0].error.isEmpty());
}

TEST(EditorProjectStateTest, NewerSchemasAreRefused) {
    // The same refusal for an integer, a whole number written as a float, and a number too large
    // for 64 bits. The last is parsed as a floating-point value, so a reader that only looks at
    // integers would miss two of the three.
    for (const char* version : {"14", "14.0", "99999999999999999999"}) {
        // Built as text because the third version fits no C++ integer literal.
        const std::string text = std::string(R"({"schemaVersion": )") + version + "}";
        try {
            EditorProjectState::fromJson(Json::parse(text), seconds(1));
            FAIL() << version;
        } catch (const FormatException& e) {
            // The message quotes the version as Json dumps it, so the expected text goes through
            // the same parse and dump: 14.0 stays "14.0", and the twenty nines appear as 1e+20.
            EXPECT_EQ(std::string(e.what()), std::string("EditorProjectState: schemaVersion ") +
                                                 Json::parse(version).dump() +
                                                 " is newer than this build supports (13)");
        }
    }
}

TEST(EditorProjectStateTest, OldFilesAreMigrated) {
    const EditorProjectState one = EditorProjectState::fromJson(fixture("schema1.editor.json"), seconds(12));
    ASSERT_EQ(one.timeline().zoomTracks().size(), 1u);
    ASSERT_EQ(one.zoomRegions().size(), 2u);
    EXPECT_EQ(one.zoomRegions()[0].startTime(), seconds(1));
    ASSERT_EQ(one.timeline().clips().size(), 1u);
    // The one clip covers the full length handed to fromJson, here 12 seconds.
    EXPECT_EQ(one.timeline().clips()[0], ClipSlice(Duration(0), seconds(12)));
    EXPECT_EQ(one.cursorSize(), 3.0);
    EXPECT_EQ(one.motionBlur(), 0.2);

    const EditorProjectState six = EditorProjectState::fromJson(fixture("schema6.editor.json"), seconds(10));
    ASSERT_EQ(six.timeline().clips().size(), 1u);
    // The schema 6 settings for speed, fade and microphone end up on that single clip. Options not
    // named here must have their default values, since the whole slice is compared.
    EXPECT_EQ(six.timeline().clips()[0],
              ClipSlice(Duration(0), seconds(10), {.playbackSpeed = 2.0, .fadeIn = millis(500), .micMuted = true}));
    EXPECT_EQ(six.cursorStyle(), CursorStyle::dot);
    EXPECT_EQ(six.outputAspect(), OutputAspect::wide16x9);

    const EditorProjectState seven = EditorProjectState::fromJson(fixture("schema7.editor.json"), seconds(10));
    ASSERT_EQ(seven.timeline().clips().size(), 2u);
    // This clip ends at 9 seconds although the length is 10: clip bounds are not stretched to the
    // length.
    EXPECT_EQ(seven.timeline().clips()[1], ClipSlice(seconds(6), seconds(9)));

    const EditorProjectState ten = EditorProjectState::fromJson(fixture("schema10.editor.json"), seconds(10));
    ASSERT_EQ(ten.zoomRegions().size(), 2u);
    // Compared to the exact microsecond without a tolerance, so even a change in rounding would
    // show.
    EXPECT_EQ(ten.zoomRegions()[0].followDuration(), micros(2371932));
    EXPECT_EQ(ten.zoomRegions()[1].followDuration(), micros(2016142));
    EXPECT_EQ(ten.timelineScale(), 1.0);
    EXPECT_EQ(ten.cursorDelay(), millis(50));
    EXPECT_EQ(ten.screenZoomBlur(), 0.0);
}

TEST(EditorProjectStateTest, RoundTripAndEquality) {
    const EditorProjectState base = EditorProjectState::defaults();
    // The values differ from the defaults on purpose: a field that toJson or fromJson forgets
    // would come back as its default and break the equality. Fields not listed, such as
    // clickSpring or cameraSettings, still hold defaults and would not reveal such a loss.
    const EditorProjectState edited = base.copyWith({
        .timeline = Timeline::defaults().copyWith({.zoomTracks = std::vector{ZoomTrack({zoom(1000, 3000)})},
                                                   .clips = std::vector{ClipSlice(seconds(0), seconds(4)),
                                                                        ClipSlice(seconds(5), seconds(9))}}),
        .cursorSize = 3.25,
        .cursorStyle = CursorStyle::outlined,
        .cursorClickEffect = CursorClickEffect::none,
        .hideCursorOverlay = true,
        .motionBlur = 0.4,
        .cursorMovementBlur = 0.5,
        .screenMovementBlur = 0.0,
        .screenZoomBlur = 0.75,
        .cursorShadow = 0.1,
        .cursorDelay = millis(-30),
        .windowFrame = base.windowFrame().copyWith({.name = "Custom", .inset = 3.0}),
        .outputAspect = OutputAspect::vertical9x16,
        .timelineScale = 4.5,
        .pendingScaleAnchor = seconds(2),
    });
    // The length of 9 seconds matches the end of the last clip.
    const EditorProjectState back = EditorProjectState::fromJson(edited.toJson(), seconds(9));
    EXPECT_EQ(back, edited);
    EXPECT_EQ(back.toJson(), edited.toJson());
    // The anchor of 2 seconds is not carried through the file, yet back equals edited above.
    // Equality therefore ignores it, and the hash has to ignore it as well, or equal states would
    // hash differently.
    EXPECT_FALSE(back.pendingScaleAnchor());
    EXPECT_EQ(std::hash<EditorProjectState>{}(back), std::hash<EditorProjectState>{}(edited));
    EXPECT_FALSE(edited == base);
    // A single differing field is enough to make two states unequal; here the delay goes from -30
    // to 1 millisecond.
    EXPECT_FALSE(edited.copyWith({.cursorDelay = millis(1)}) == edited);
}

TEST(EditorProjectStateTest, TrackConveniencesOfCopyWith) {
    const ZoomRegion a = zoom(0, 1000);
    const ZoomRegion b = zoom(2000, 3000);
    const EditorProjectState two = EditorProjectState::defaults().copyWith(
        {.timeline = Timeline::defaults().copyWith({.zoomTracks = std::vector{ZoomTrack({a}), ZoomTrack({a})}})});
    // Setting zoomRegions replaces the regions of the first track only. Both tracks start with
    // region a, so the second one must still have it afterwards.
    const EditorProjectState changed = two.copyWith({.zoomRegions = std::vector{b}});
    EXPECT_EQ(changed.timeline().zoomTracks()[0].regions(), std::vector{b});
    EXPECT_EQ(changed.timeline().zoomTracks()[1].regions(), std::vector{a});

    const EditorProjectState none = EditorProjectState::defaults().copyWith(
        {.timeline = Timeline::defaults().copyWith({.zoomTracks = std::vector<ZoomTrack>{}})});
    // With no track to put the regions in, one is created for them.
    EXPECT_EQ(none.copyWith({.zoomRegions = std::vector{b}}).timeline().zoomTracks().size(), 1u);

    const Timeline given = Timeline::defaults();
    // A timeline given in the same call wins over zoomRegions: the result is exactly the given
    // one, without region b.
    EXPECT_EQ(two.copyWith({.timeline = given, .zoomRegions = std::vector{b}}).timeline(), given);

    // Choosing a caption source alone must keep the choice even though there are no captions to go
    // with it.
    const EditorProjectState captions = EditorProjectState::defaults().copyWith({.captionSource = CaptionAudioSource::mic});
    EXPECT_EQ(captions.captionSource(), CaptionAudioSource::mic);
    EXPECT_TRUE(captions.captions().empty());
    EXPECT_FALSE(EditorProjectState::defaults().captionSource());

    const EditorProjectState anchored = two.copyWith({.pendingScaleAnchor = seconds(1)});
    EXPECT_EQ(anchored, two);
    // Clearing wins when the same call also sets an anchor.
    EXPECT_FALSE(anchored.copyWith({.pendingScaleAnchor = seconds(3), .clearPendingScaleAnchor = true}).pendingScaleAnchor());
}

}  // namespace
}  // namespace quorvane
