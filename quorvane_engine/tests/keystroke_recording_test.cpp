/*
 * Checks the keystroke models: presses are sorted into typing, single keys and shortcuts, held in
 * time order, merged into groups for display and saved beside a video as one JSON object per line.
 * Typed text is blanked when an event is built, so the recording, range and sidecar tests use
 * shortcut or single-key labels wherever they need a label to survive. The sidecar reader skips
 * lines it cannot use, while the JSON readers of a single event and of the overlay settings throw
 * FormatException. File operations are tasks, driven to their end by runTask or failureMessageOf.
 */
#include "quorvane_engine/models/keystroke_recording.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/keystroke_overlay_settings.h"
#include "quorvane_engine/tests/sidecar_test_util.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"
#include "quorvane_test_paths.h"

namespace quorvane {
namespace {

using quorvane::testing::failureMessageOf;
using quorvane::testing::readBytes;
using quorvane::testing::runTask;
using quorvane::testing::writeBytes;

// Reduces events to their times, duplicates included, so that order and range tests compare one
// plain vector. Equal times look the same here, so a test that cares which of them comes first
// must also look at a label.
std::vector<std::int64_t> timesOf(const std::vector<KeystrokeEvent>& events) {
    std::vector<std::int64_t> out;
    for (const auto& e : events) {
        out.push_back(e.timestampMicros());
    }
    return out;
}

TEST(KeystrokeEvent, KindOfLabels) {
    struct Case {
        const char* label;
        KeystrokeKind kind;
    };
    // Typing is the fallback for labels that match nothing else. Function keys count only from F1
    // to F12 and only as the whole label, so F0, F13 and F1x are typing. Shift alone makes no
    // shortcut, yet it does not hide one either: command-shift-4 is a shortcut through its command
    // glyph.
    const Case cases[] = {
        {"", KeystrokeKind::typing},
        {"a", KeystrokeKind::typing},
        {"\u21E7", KeystrokeKind::typing},         // shift alone
        {"\u21E7A", KeystrokeKind::typing},        // a capital letter is typing
        {"\u21E7Space", KeystrokeKind::singleKey},
        {"\u21E7\u21E5", KeystrokeKind::singleKey},  // shift-tab
        {"\u21A9", KeystrokeKind::singleKey},
        {"\u238B", KeystrokeKind::singleKey},
        {"\u2198", KeystrokeKind::singleKey},
        {"Space", KeystrokeKind::singleKey},
        {"F", KeystrokeKind::typing},
        {"F0", KeystrokeKind::typing},
        {"F1", KeystrokeKind::singleKey},
        {"F12", KeystrokeKind::singleKey},
        {"F13", KeystrokeKind::typing},
        {"F1x", KeystrokeKind::typing},
        {"\u2318\u21E74", KeystrokeKind::shortcut},
        {"\u2303c", KeystrokeKind::shortcut},
        {"x\u2325", KeystrokeKind::shortcut},  // a modifier glyph anywhere
    };
    for (const auto& c : cases) {
        // Names the label in a failure message, since every case fails on the same source line.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(keystrokeKindOf(c.label), c.kind);
    }
}

TEST(KeystrokeEvent, TypingIsNeverKept) {
    // Every key press reaches the recording, passwords included: typed text is dropped at
    // once, keeping only that something was typed.
    const KeystrokeEvent typed(5, "p");
    EXPECT_EQ(typed.label(), "");
    EXPECT_EQ(typed.kind(), KeystrokeKind::typing);
    // Reading goes through the same rule as building, so a shift-S stored in a file comes back
    // without its text. In the raw string the escape is left for the JSON parser to decode.
    EXPECT_EQ(KeystrokeEvent::fromJson(Json::parse(R"({"timestampMicros":7,"label":"\u21E7S"})")).label(), "");
    EXPECT_EQ(KeystrokeEvent(5, "\u2318V").label(), "\u2318V");

    KeystrokeRecording r;
    r.addEvent({1, "s"});
    r.addEvent({2, "3"});
    r.addEvent({3, "\u21A9"});
    EXPECT_EQ(r.events()[0].label(), "");
    EXPECT_EQ(r.events()[1].label(), "");
    // A blanked event still takes its own line with its time, so the fact and moment of typing
    // survive the save. Each line ends in a line feed, the last one too.
    EXPECT_EQ(KeystrokeRecording::encodeSidecar(r.events()),
              QByteArray("{\"timestampMicros\":1,\"label\":\"\"}\n{\"timestampMicros\":2,\"label\":\"\"}\n"
                         "{\"timestampMicros\":3,\"label\":\"\u21A9\"}\n"));
}

TEST(KeystrokeEvent, JsonFormAndText) {
    const KeystrokeEvent e(42, "\u2318C");
    EXPECT_EQ(e.toJson().dump(), "{\"timestampMicros\":42,\"label\":\"\u2318C\"}");
    EXPECT_EQ(e.toString(), "KeystrokeEvent(t=42 \u00B5s, label=\"\u2318C\")");
    // A label that is absent or null reads as empty, which makes the event typing. The time has no
    // such default: a missing or fractional one throws, and so does a label of another type.
    EXPECT_EQ(KeystrokeEvent::fromJson(Json::parse(R"({"timestampMicros":3})")).label(), "");
    EXPECT_EQ(KeystrokeEvent::fromJson(Json::parse(R"({"timestampMicros":3,"label":null})")).label(), "");
    EXPECT_THROW(KeystrokeEvent::fromJson(Json::parse(R"({"timestampMicros":3.5})")), FormatException);
    EXPECT_THROW(KeystrokeEvent::fromJson(Json::parse(R"({"label":"\u2318C"})")), FormatException);
    EXPECT_THROW(KeystrokeEvent::fromJson(Json::parse(R"({"timestampMicros":3,"label":4})")), FormatException);
}

TEST(KeystrokeRecording, InsertsAfterEqualTimesAndFindsRanges) {
    KeystrokeRecording r;
    EXPECT_TRUE(r.eventsInRange(0, 100).empty());
    // The events are added out of order on purpose: 100, 300, 200, 200, 50. Each must be put in
    // its place at once, and the second 200 must land behind the first, which puts the label D at
    // index 3.
    r.addEvent({100, "\u2318A"});
    r.addEvent({300, "\u2318B"});
    r.addEvent({200, "\u2318C"});
    r.addEvent({200, "\u2318D"});
    r.addEvent({50, "\u2318E"});
    EXPECT_EQ(timesOf(r.events()), (std::vector<std::int64_t>{50, 100, 200, 200, 300}));
    EXPECT_EQ(r.events()[3].label(), "\u2318D");

    // Both ends of a range are inclusive: 200 to 200 finds both events at 200, and 100 to 300
    // takes in the events on its two edges. A range that falls between events, or past the last
    // one, is empty.
    EXPECT_EQ(timesOf(r.eventsInRange(200, 200)), (std::vector<std::int64_t>{200, 200}));
    EXPECT_EQ(timesOf(r.eventsInRange(100, 300)), (std::vector<std::int64_t>{100, 200, 200, 300}));
    EXPECT_EQ(timesOf(r.eventsInRange(101, 199)), (std::vector<std::int64_t>{}));
    EXPECT_EQ(timesOf(r.eventsInRange(301, 900)), (std::vector<std::int64_t>{}));
}

TEST(KeystrokeGroups, CoalesceWithinOneAndAHalfSecondsOfTheLastPress) {
    // Flattens each group to label, start, end and count, so that a whole result is compared at
    // once.
    auto groupsOf = [](std::vector<KeystrokeEvent> events) {
        std::vector<std::tuple<std::string, std::int64_t, std::int64_t, int>> out;
        for (const auto& g : coalesceKeystrokes(events)) {
            out.emplace_back(g.label(), g.startMicros(), g.endMicros(), g.count());
        }
        return out;
    };
    using G = std::tuple<std::string, std::int64_t, std::int64_t, int>;
    const std::string copy = "\u2318C";
    // The limit itself still joins: a gap of exactly 1,500,000 µs gives one group of two, and one
    // microsecond more starts a second group. A group of one press starts and ends at the same
    // time.
    EXPECT_EQ(groupsOf({{0, copy}, {1'500'000, copy}}), (std::vector<G>{{copy, 0, 1'500'000, 2}}));
    EXPECT_EQ(groupsOf({{0, copy}, {1'500'001, copy}}),
              (std::vector<G>{{copy, 0, 0, 1}, {copy, 1'500'001, 1'500'001, 1}}));
    // Another label ends the group however close the presses are: 10 µs apart, the return key
    // stays alone and the two copies after it are joined.
    EXPECT_EQ(groupsOf({{0, "\u21A9"}, {10, copy}, {20, copy}}),
              (std::vector<G>{{"\u21A9", 0, 0, 1}, {copy, 10, 20, 2}}));
    // Eleven presses one second apart span ten seconds, far more than the limit. They stay one
    // group because each gap is measured from the press before it, not from the start of the
    // group.
    std::vector<KeystrokeEvent> everySecond;
    for (int i = 0; i <= 10; ++i) {
        everySecond.emplace_back(i * 1'000'000, copy);
    }
    EXPECT_EQ(groupsOf(everySecond), (std::vector<G>{{copy, 0, 10'000'000, 11}}));
    EXPECT_TRUE(coalesceKeystrokes({}).empty());
}

TEST(KeystrokeSidecar, FixtureRoundTripsByteForByte) {
    // The fixture has two events at 2500 µs, so the byte comparison below also proves that loading
    // and saving keep the order of equal times.
    const QString fixture = QStringLiteral(QUORVANE_FIXTURES_DIR "/keystrokes_small.keystrokes.json");
    const auto loaded = runTask(KeystrokeRecording::loadFromFile(fixture));
    EXPECT_EQ(timesOf(loaded.events()), (std::vector<std::int64_t>{1000, 2500, 2500, 900000}));

    QTemporaryDir dir;
    // The suffix is added to the full file name, extension included, so demo.mp4 and demo.mov in
    // one folder would not share a sidecar.
    const QString out = KeystrokeRecording::sidecarPathFor(dir.filePath("demo.mp4"));
    EXPECT_TRUE(out.endsWith("demo.mp4.keystrokes.json"));
    runTask(loaded.saveToFile(out));
    EXPECT_EQ(readBytes(out), readBytes(fixture));
    // No temporary file may be left beside the sidecar once the save has finished.
    EXPECT_FALSE(QFile::exists(out + ".tmp"));

    // An empty recording is saved as a file of zero bytes, and such a file loads as an empty
    // recording, not as an error.
    const QString empty = dir.filePath("empty.keystrokes.json");
    runTask(KeystrokeRecording().saveToFile(empty));
    EXPECT_EQ(readBytes(empty), QByteArray());
    EXPECT_TRUE(runTask(KeystrokeRecording::loadFromFile(empty)).events().empty());
}

TEST(KeystrokeSidecar, BadLinesAreSkippedAndLineEndsOfAnyKindRead) {
    // Three lines survive, at 30, 10 and 5 µs, and come back sorted. Skipped are the blank lines,
    // the fractional time, the array, the plain text and the numeric label. The lone carriage
    // return after "not json" must count as a line end, or the event at 10 would be lost with the
    // bad text before it. Spaces around an object do no harm.
    const QByteArray text =
        "{\"timestampMicros\":30,\"label\":\"\u2318Z\"}\r\n"
        "\n"
        "   \t\r"
        "{\"timestampMicros\":1.5,\"label\":\"\u2318X\"}\n"
        "[1,2]\n"
        "not json\r"
        "{\"timestampMicros\":10}\n"
        "{\"timestampMicros\":20,\"label\":7}\n"
        "  {\"timestampMicros\":5,\"label\":\"\u238B\"}  ";  // no final line feed
    const auto events = KeystrokeRecording::parseSidecar(text);
    EXPECT_EQ(timesOf(events), (std::vector<std::int64_t>{5, 10, 30}));
    EXPECT_EQ(events[1].label(), "");
    EXPECT_EQ(events[2].label(), "\u2318Z");
}

TEST(KeystrokeSidecar, MissingFileFailsWithTheFileError) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.keystrokes.json");
    const std::string failure = failureMessageOf(KeystrokeRecording::loadFromFile(missing));
    // The message has to name the path, so that a user or a log reader can tell which file was
    // missing.
    EXPECT_NE(failure.find(missing.toStdString()), std::string::npos) << failure;
    // Saving does not create missing parent folders; it fails with a message.
    EXPECT_FALSE(failureMessageOf(KeystrokeRecording().saveToFile(dir.filePath("no/dir/k.json"))).empty());
}

TEST(KeystrokeOverlaySettings, JsonDefaultsAndFailures) {
    const KeystrokeOverlaySettings defaults;
    // Comparing the dumped text, not the parsed values, also fixes the key order and that whole
    // reals are written as 1.0 and 2.0.
    EXPECT_EQ(defaults.toJson().dump(),
              R"({"enabled":false,"position":"centerBottom","labelScale":1.0,"fadeSecs":2.0,)"
              R"("showSingleKeyShortcuts":false,"showTimeline":true,"singleBox":false,"disabledKeys":[]})");
    EXPECT_EQ(KeystrokeOverlaySettings::fromJson(Json::object()), defaults);

    // The whole number 2 is accepted for a real field. A repeated disabled key is dropped and the
    // first place kept, so 30, 10, 30 becomes 30, 10.
    const auto custom = KeystrokeOverlaySettings::fromJson(Json::parse(
        R"({"enabled":true,"position":"bottomRight","labelScale":2,"fadeSecs":0.5,"showSingleKeyShortcuts":true,)"
        R"("showTimeline":false,"singleBox":true,"disabledKeys":[30,10,30]})"));
    EXPECT_EQ(custom.position(), KeystrokePosition::bottomRight);
    EXPECT_EQ(custom.labelScale(), 2.0);
    EXPECT_EQ(custom.disabledKeys(), (std::vector<std::int64_t>{30, 10}));
    EXPECT_EQ(KeystrokeOverlaySettings::fromJson(custom.toJson()), custom);
    EXPECT_FALSE(custom.isKeyEnabled(10));
    EXPECT_TRUE(custom.isKeyEnabled(20));

    // The position is lenient where the other fields are strict: an unknown name or a number gives
    // the default place, and no exception.
    EXPECT_EQ(KeystrokeOverlaySettings::fromJson(Json::parse(R"({"position":"top"})")).position(),
              KeystrokePosition::centerBottom);
    EXPECT_EQ(KeystrokeOverlaySettings::fromJson(Json::parse(R"({"position":3})")).position(),
              KeystrokePosition::centerBottom);
    // One wrong type each, plus a top-level array. Values are not converted: 1 is no boolean, and
    // a fractional disabled key is refused, not rounded.
    for (const char* bad : {R"({"disabledKeys":[1.5]})", R"({"disabledKeys":{}})", R"({"enabled":"yes"})",
                            R"({"labelScale":"big"})", R"({"showTimeline":1})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(KeystrokeOverlaySettings::fromJson(Json::parse(bad)), FormatException);
    }
}

TEST(KeystrokeOverlaySettings, CopyKeepsPositionAndFadeAndKeysCompareAsSets) {
    // Position and fade are set away from their defaults here, so a copy that fell back to the
    // defaults instead of the base would show.
    const KeystrokeOverlaySettings base({.position = KeystrokePosition::bottomLeft, .fadeSecs = 4.0});
    const auto copy = base.copyWith({.enabled = true, .labelScale = 1.5, .disabledKeys = std::vector<std::int64_t>{1, 2}});
    EXPECT_EQ(copy.position(), KeystrokePosition::bottomLeft);
    EXPECT_EQ(copy.fadeSecs(), 4.0);
    EXPECT_TRUE(copy.enabled());
    EXPECT_EQ(copy.labelScale(), 1.5);
    EXPECT_NE(copy, base);

    // The order of the disabled keys has no meaning for equality. The hash has to ignore it as
    // well, because equal settings with different hashes would break lookups in unordered
    // containers.
    const KeystrokeOverlaySettings a({.disabledKeys = {3, 1, 2}});
    const KeystrokeOverlaySettings b({.disabledKeys = {1, 2, 3}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<KeystrokeOverlaySettings>{}(a), std::hash<KeystrokeOverlaySettings>{}(b));
    EXPECT_NE(a, KeystrokeOverlaySettings({.disabledKeys = {1, 2}}));
}

}  // namespace
}  // namespace quorvane
