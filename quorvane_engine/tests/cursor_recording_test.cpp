/*
 * Checks cursor recording from the state names and single samples up to the JSON sidecar on disk.
 * Samples may arrive in any time order, are kept sorted, and are then read back by time, either
 * interpolated or nearest, or as presses and releases through an event index. The version number
 * rises as samples are added, and the snapshot and index tests pin what a reader holds once the
 * recording grows. The sidecar tests go through real files in a temporary folder, so sorting,
 * rebasing, skipped samples and failure messages are checked on actual bytes.
 */
#include "quorvane_engine/models/cursor_recording.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/app_logger.h"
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

// Keeps the stored order and does not sort, so comparing the result also checks the order of the
// samples.
std::vector<std::int64_t> timesOf(const CursorRecording& r) {
    std::vector<std::int64_t> out;
    for (const auto& p : r.positions()) {
        out.push_back(p.timestampMicros());
    }
    return out;
}

TEST(CursorStateWire, NamesRoundTripAndUnknownNamesReadArrow) {
    for (const auto& [state, name] : cursorStateNames.entries()) {
        EXPECT_EQ(CursorStateWire::wireName(state), name);
        EXPECT_EQ(CursorStateWire::fromWireName(name), state);
    }
    // Pins the table size: a state added to the table fails here until the count is updated.
    EXPECT_EQ(cursorStateNames.entries().size(), 11u);
    EXPECT_EQ(CursorStateWire::fromWireName(std::nullopt), CursorState::arrow);
    EXPECT_EQ(CursorStateWire::fromWireName("IBeam"), CursorState::arrow);  // case-sensitive
    EXPECT_EQ(CursorStateWire::fromWireName("resizeNWSE"), CursorState::resizeNWSE);
}

TEST(CursorPosition, JsonFormAndDiagnosticText) {
    const CursorPosition p(1, 2.5, 42, true, CursorState::closedHand);
    // The JSON form writes a whole coordinate as 1.0, while the diagnostic text below writes 1.
    // Key order is part of the expected string.
    EXPECT_EQ(p.toJson().dump(), R"({"x":1.0,"y":2.5,"timestampMicros":42,"isClicked":true,"state":"closedHand"})");
    EXPECT_EQ(p.toString(), "CursorPosition(x: 1, y: 2.5, timestamp: 42, clicked: true, state: closedHand)");
}

// Only x, y and an integer time are required. A missing or null click reads as false and an
// unknown state name as arrow, but a wrong type in either field throws. A time of 3.0 is rejected
// here, although loading a sidecar accepts an integral real.
TEST(CursorPosition, FromJsonAcceptsAndRejects) {
    struct Case {
        const char* json;
        bool ok;
        bool clicked;
        CursorState state;
    };
    const Case cases[] = {
        {R"({"x":1,"y":2,"timestampMicros":3})", true, false, CursorState::arrow},
        {R"({"x":1.5,"y":2,"timestampMicros":3,"isClicked":true,"state":"iBeam","extra":[1]})", true, true,
         CursorState::iBeam},
        {R"({"x":1,"y":2,"timestampMicros":3,"isClicked":null,"state":"wobble"})", true, false, CursorState::arrow},
        {R"({"y":2,"timestampMicros":3})", false, false, CursorState::arrow},
        {R"({"x":"1","y":2,"timestampMicros":3})", false, false, CursorState::arrow},
        {R"({"x":1,"y":2,"timestampMicros":3.0})", false, false, CursorState::arrow},
        {R"({"x":1,"y":2})", false, false, CursorState::arrow},
        {R"({"x":1,"y":2,"timestampMicros":3,"isClicked":1})", false, false, CursorState::arrow},
        {R"({"x":1,"y":2,"timestampMicros":3,"state":4})", false, false, CursorState::arrow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The remaining fields of a rejected case are fillers and are not compared.
        if (!c.ok) {
            EXPECT_THROW(CursorPosition::fromJson(Json::parse(c.json)), FormatException);
            continue;
        }
        const auto p = CursorPosition::fromJson(Json::parse(c.json));
        EXPECT_EQ(p.isClicked(), c.clicked);
        EXPECT_EQ(p.state(), c.state);
        EXPECT_EQ(p.timestampMicros(), 3);
    }
}

// Insertion is by time, and a sample goes after those with an equal time. The two samples at 200
// have x 2 and 3, so the checks on indexes 2 and 3 show that arrival order survives the tie.
TEST(CursorRecording, AddPositionKeepsTimeOrderAndCountsVersions) {
    CursorRecording r;
    EXPECT_EQ(r.version(), 0u);
    r.addPosition({0, 0, 100});
    r.addPosition({1, 0, 300});
    r.addPosition({2, 0, 200});
    r.addPosition({3, 0, 200});  // after the equal time already there
    r.addPosition({4, 0, 50});
    EXPECT_EQ(timesOf(r), (std::vector<std::int64_t>{50, 100, 200, 200, 300}));
    EXPECT_EQ(r.positions()[2].x(), 2);
    EXPECT_EQ(r.positions()[3].x(), 3);
    // Each of the five additions counts once, wherever the sample landed. Building from a
    // non-empty list counts as a single change.
    EXPECT_EQ(r.version(), 5u);
    EXPECT_EQ(CursorRecording({CursorPosition(0, 0, 1)}).version(), 1u);
}

TEST(CursorRecording, SnapshotIsNotChangedByLaterSamples) {
    CursorRecording r;
    r.addPosition({0, 0, 10});
    const auto snapshot = r.positionsSnapshot();
    // Time 5 sorts before the sample at 10, so this insertion goes to the front of the live list
    // while the snapshot must keep its one sample.
    r.addPosition({0, 0, 5});
    EXPECT_EQ(snapshot->size(), 1u);
    EXPECT_EQ(r.positions().size(), 2u);
}

TEST(CursorRecording, GetPositionAtEdgesAndInterpolation) {
    // An empty recording has no position to give, so the result is empty instead of a default
    // position.
    EXPECT_FALSE(CursorRecording().getPositionAt(0));

    CursorRecording r;
    r.addPosition({0, 0, 1000, false, CursorState::arrow});
    r.addPosition({10, 20, 2000, true, CursorState::iBeam});
    r.addPosition({30, 40, 4000, false, CursorState::pointingHand});

    const auto beforeFirst = r.getPositionAt(0);
    EXPECT_EQ(beforeFirst->timestampMicros(), 1000);  // the first sample itself, own time
    // Past the last sample the result is that sample with its own time, 4000, not the queried
    // 9000.
    EXPECT_EQ(r.getPositionAt(9000)->x(), 30);
    EXPECT_EQ(r.getPositionAt(9000)->timestampMicros(), 4000);

    const auto exact = r.getPositionAt(2000);
    EXPECT_EQ(exact->x(), 10);
    EXPECT_TRUE(exact->isClicked());

    // Between samples the coordinates are blended and the time is the queried one: (1500 - 1000) /
    // 1000 = 0.5, so x = 5 and y = 10. Click and state cannot be blended and come from one
    // neighbour.
    const auto half = r.getPositionAt(1500);  // f = 0.5 takes the later state
    EXPECT_DOUBLE_EQ(half->x(), 5);
    EXPECT_DOUBLE_EQ(half->y(), 10);
    EXPECT_EQ(half->timestampMicros(), 1500);
    EXPECT_TRUE(half->isClicked());
    EXPECT_EQ(half->state(), CursorState::iBeam);

    // f = (2400 - 2000) / (4000 - 2000) = 0.2, so x = 10 + 0.2 * 20 = 14, with click and state
    // from the sample at 2000.
    const auto early = r.getPositionAt(2400);  // f = 0.2 keeps the earlier state
    EXPECT_DOUBLE_EQ(early->x(), 14);
    EXPECT_TRUE(early->isClicked());
    EXPECT_EQ(early->state(), CursorState::iBeam);

    // With true as second argument a stored sample is returned whole, without blending. 1500 lies
    // 500 from both neighbours, while 1501 is 501 from the first and 499 from the second.
    EXPECT_EQ(r.getPositionAt(1500, true)->timestampMicros(), 1000);  // tie: the earlier
    EXPECT_EQ(r.getPositionAt(1501, true)->timestampMicros(), 2000);
    EXPECT_EQ(r.getPositionAt(3000, true)->timestampMicros(), 2000);
}

// A press is a change from up to down, so only 200 counts: the sample at 0 has no earlier up
// sample, and 300 just continues the hold. Releases are the changes back to up, at 100 and 400.
TEST(CursorEventIndex, PressesReleasesAndCaching) {
    CursorRecording r;
    r.addPosition({0, 0, 0, true});  // already down: not a press
    r.addPosition({1, 1, 100, false});
    r.addPosition({2, 2, 200, true});
    r.addPosition({3, 3, 300, true});
    r.addPosition({4, 4, 400, false});
    const auto index = r.eventIndex();
    // An unchanged recording hands out the same index again instead of building a new one.
    EXPECT_EQ(index, r.eventIndex());
    EXPECT_EQ(index->clickTimes(), (std::vector<Duration>{micros(200)}));
    EXPECT_FALSE(index->lastClickAtOrBefore(199));
    const auto click = index->lastClickAtOrBefore(200);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->timestampMicros, 200);
    EXPECT_EQ(click->position, QPointF(2, 2));
    // The bound is inclusive: 399 still finds the release at 100, and 400 finds the one at 400.
    EXPECT_EQ(index->lastReleaseAtOrBefore(399), std::optional<std::int64_t>(100));
    EXPECT_EQ(index->lastReleaseAtOrBefore(400), std::optional<std::int64_t>(400));
    EXPECT_FALSE(index->lastReleaseAtOrBefore(99));

    r.addPosition({5, 5, 500, true});
    // Adding a sample makes the cached index stale, so the next call must return a different one
    // that includes the press at 500.
    EXPECT_NE(r.eventIndex(), index);
    EXPECT_EQ(r.eventIndex()->lastClickAtOrBefore(10'000)->timestampMicros, 500);
    EXPECT_FALSE(CursorEventIndex().lastClickAtOrBefore(0));
}

// The fixture has to be stored exactly as the writer formats it, so a change in key order, number
// format or spacing breaks the byte comparison.
TEST(CursorSidecar, FixtureRoundTripsByteForByte) {
    const QString fixture = QStringLiteral(QUORVANE_FIXTURES_DIR "/cursor_small.cursor.json");
    const auto loaded = runTask(CursorRecording::loadFromFile(fixture));
    ASSERT_EQ(loaded.positions().size(), 3u);
    EXPECT_EQ(loaded.positions()[1].state(), CursorState::pointingHand);
    // Loading three samples counts as one change, not three, and the empty file below leaves the
    // version at 0.
    EXPECT_EQ(loaded.version(), 1u);

    QTemporaryDir dir;
    // The suffix is appended to the full video name, so the .mp4 stays in the sidecar's name.
    const QString out = CursorRecording::sidecarPathFor(dir.filePath("demo.mp4"));
    EXPECT_TRUE(out.endsWith("demo.mp4.cursor.json"));
    runTask(loaded.saveToFile(out));
    EXPECT_EQ(readBytes(out), readBytes(fixture));
    EXPECT_FALSE(QFile::exists(out + ".tmp"));

    const QString empty = dir.filePath("empty.cursor.json");
    runTask(CursorRecording().saveToFile(empty));
    EXPECT_EQ(readBytes(empty), QByteArray("[]"));
    const auto reloaded = runTask(CursorRecording::loadFromFile(empty));
    EXPECT_TRUE(reloaded.positions().empty());
    EXPECT_EQ(reloaded.version(), 0u);
}

// Times are shifted to start at 0 only when the earliest is strictly above 60'000'000 µs. Sorting
// has to come first: subtracting the first written time, first + 1000, would give 0, -1000 and
// -500.
TEST(CursorSidecar, LoadSortsAndRebasesOnlyPastSixtySeconds) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.cursor.json");
    struct Case {
        std::int64_t first;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {60'000'000, {60'000'000, 60'000'500, 60'001'000}},
        {60'000'001, {0, 500, 1000}},
        {5, {5, 505, 1005}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Written out of order: the load sorts before it rebases.
        const std::vector<CursorPosition> samples = {{0, 0, c.first + 1000}, {0, 0, c.first}, {0, 0, c.first + 500}};
        QByteArray text = "[";
        for (std::size_t i = 0; i < samples.size(); ++i) {
            text += (i ? "," : "") + QByteArray::fromStdString(samples[i].toJson().dump());
        }
        writeBytes(path, text + "]");
        EXPECT_EQ(timesOf(runTask(CursorRecording::loadFromFile(path))), c.expected);
    }
}

// Failures carry an outer prefix for the operation, followed by the underlying reason.
TEST(CursorSidecar, LoadAndSaveFailuresCarryTheirMessages) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.cursor.json");
    EXPECT_EQ(failureMessageOf(CursorRecording::loadFromFile(missing)),
              "Failed to load cursor data: Cursor file not found: " + missing.toStdString());

    // The unknown key holds nested arrays and objects and stands before the time, so the parser
    // must step over all of it and still read timestampMicros.
    const auto nested = CursorRecording::parseSidecar(R"([{"x":1,"y":2,"extra":{"a":[1,{"b":2}]},"timestampMicros":3}])");
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].timestampMicros(), 3);

    // A load fails as a whole when the root is not an array, the text is not valid JSON, or no
    // element is a usable sample. The last entry holds a good sample but is cut off after the
    // comma, which still fails.
    const char* bad[] = {R"({"x":1})", R"("text")", "not json", R"([1])", R"([{"x":1,"y":2}])",
                         R"([{"x":1,"y":2,"timestampMicros":"3"}])", R"([{"x":{"a":1},"y":2,"timestampMicros":3}])",
                         R"([{"x":1,"y":2,"timestampMicros":3},)"};
    const QString path = dir.filePath("bad.cursor.json");
    for (const char* content : bad) {
        SCOPED_TRACE(content);
        writeBytes(path, content);
        EXPECT_TRUE(failureMessageOf(CursorRecording::loadFromFile(path)).starts_with("Failed to load cursor data: "));
    }

    CursorRecording r;
    r.addPosition({1, 2, 3});
    // Saving does not create missing parent folders; it fails with the save prefix.
    EXPECT_TRUE(failureMessageOf(r.saveToFile(dir.filePath("no/such/folder/x.cursor.json")))
                    .starts_with("Failed to save cursor data: "));
}

// One usable sample is enough for the load to succeed, with a warning for each bad one. Sample
// numbers are zero-based positions in the file, so the good elements 0 and 2 leave gaps in the
// numbering.
TEST(CursorSidecar, OneMalformedSampleIsSkippedWithAWarningNamingIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("v.mp4.cursor.json");
    writeBytes(path, R"([{"x":1.0,"y":2.0,"timestampMicros":0},)"
                     R"({"x":null,"y":2.0,"timestampMicros":5},)"
                     R"({"x":3.0,"y":4.0,"timestampMicros":109000.0,"isClicked":true},)"
                     R"(7,[1,{"x":2}],)"
                     R"({"x":5.0,"y":6.0,"timestampMicros":1.5},)"
                     R"({"x":5.0,"y":6.0,"timestampMicros":1e30},)"
                     R"({"x":7.0,"y":8.0,"timestampMicros":200000}])");
    std::vector<LogEvent> events;
    AppLogger::setListenerForTesting([&](const LogEvent& e) { events.push_back(e); });
    const CursorRecording r = runTask(CursorRecording::loadFromFile(path));
    // The listener refers to the local events vector, so it is removed before the vector goes out
    // of scope, and ahead of the ASSERT that could leave the test early.
    AppLogger::setListenerForTesting({});
    // An integral real is the integer it spells; everything else malformed is skipped.
    EXPECT_EQ(timesOf(r), (std::vector<std::int64_t>{0, 109000, 200000}));
    EXPECT_TRUE(r.positions()[1].isClicked());
    std::vector<std::string> warned;
    for (const LogEvent& e : events) {
        // Holds for every captured event, so a message of another level during the load also fails
        // the test.
        EXPECT_EQ(e.level, LogLevel::warning);
        warned.push_back(e.message.toStdString());
    }
    const std::vector<std::string> reasons{"sample 1: Cursor sample lacks \"x\"",
                                           "sample 3: Cursor sample is not an object",
                                           "sample 4: Cursor sample is not an object",
                                           "sample 5: Cursor sample \"timestampMicros\" is not an integer",
                                           "sample 6: Cursor sample \"timestampMicros\" is not an integer"};
    ASSERT_EQ(warned.size(), reasons.size());
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_EQ(warned[i], "CursorRecording: skipped malformed cursor " + reasons[i] + " in " + path.toStdString());
    }

    // Past the first twenty, one line counts the rest.
    QByteArray many = "[";
    // Each broken entry lacks y and the time. The good sample appended after them closes the array
    // validly and keeps the load from failing as a whole.
    for (int i = 0; i < 25; ++i) {
        many += "{\"x\":1},";
    }
    writeBytes(path, many + R"({"x":1.0,"y":2.0,"timestampMicros":0}])");
    // Drops the five warnings from the first load so that the count below covers only the second.
    events.clear();
    AppLogger::setListenerForTesting([&](const LogEvent& e) { events.push_back(e); });
    EXPECT_EQ(runTask(CursorRecording::loadFromFile(path)).positions().size(), 1u);
    AppLogger::setListenerForTesting({});
    // 25 bad samples give 20 single warnings plus one summary line for the remaining 5, so 21
    // events.
    ASSERT_EQ(events.size(), 21u);
    EXPECT_TRUE(events.back().message.startsWith("CursorRecording: skipped 5 more malformed cursor samples"));
}

}  // namespace
}  // namespace quorvane
