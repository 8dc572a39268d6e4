/*
 * Feeds project JSON of older schema versions to the migration and compares the result with JSON
 * written out by hand. The migration starts at the stored version and runs one step after another
 * up to 13, so an expectation also contains what the later steps do. The length of time passed
 * along becomes the end of a clip that the migration has to create. Values of the wrong type and a
 * missing step fail with different exception types.
 */
#include "quorvane_engine/models/editor_project_migration.h"

#include "quorvane_engine/utils/json_util.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// The loose regions move into a single track, and the speed into a clip that ends at 12 s, or
// 12000000 microseconds. Follow durations grow by the factor 2.371932, so 1000000 becomes 2371932.
// A region without one gets 2016142, which is what 850000 would give.
TEST(EditorProjectMigrationTest, DocumentWithoutVersionRunsEveryStepFromSchemaOne) {
    const Json out = migrateEditorProjectJson(
        parse(R"({"zoomRegions": [{"id": "z1", "followDurationMicros": 1000000}, {"id": "z2"}],
                  "playbackSpeed": 1.5})"),
        seconds(12));
    const Json expected = parse(R"({
        "schemaVersion": 13,
        "timeline": {
            "zoomTracks": [{"regions": [{"id": "z1", "followDurationMicros": 2371932},
                                        {"id": "z2", "followDurationMicros": 2016142}]}],
            "clips": [{"cutStartMicros": 0, "cutEndMicros": 12000000, "playbackSpeed": 1.5,
                       "fadeInMicros": 0, "fadeOutMicros": 0, "micGainPercent": 100, "micMuted": false,
                       "systemGainPercent": 100, "systemMuted": false, "hideCursor": false,
                       "disableSmoothMouse": false}]}})");
    EXPECT_EQ(out, expected) << out.dump();
}

// Speed, fades and audio mix of the project become fields of one clip over the whole 10 s.
// Fractions are cut off, not rounded: 500000.7 gives 500000 and 40.9 gives 40. Absent settings
// take defaults, such as a gain of 100.
TEST(EditorProjectMigrationTest, SchemaSixMovesProjectSettingsIntoOneClip) {
    const Json out = migrateEditorProjectJson(
        parse(R"({"schemaVersion": 6, "playbackSpeed": 2, "fadeInMicros": 500000.7,
                  "audioMix": {"micMuted": true, "systemGainPercent": 40.9},
                  "timeline": {"zoomTracks": []}, "cursorSize": 3.0})"),
        seconds(10));
    const Json& clips = out["timeline"]["clips"];
    ASSERT_EQ(clips.size(), 1u);
    const Json expectedClip = parse(R"({"cutStartMicros": 0, "cutEndMicros": 10000000, "playbackSpeed": 2.0,
        "fadeInMicros": 500000, "fadeOutMicros": 0, "micGainPercent": 100, "micMuted": true,
        "systemGainPercent": 40, "systemMuted": false, "hideCursor": false, "disableSmoothMouse": false})");
    EXPECT_EQ(clips[0], expectedClip);
    // As numbers 2 and 2.0 compare equal, so only the printed text shows that the integer input
    // was stored as a real.
    EXPECT_EQ(clips[0]["playbackSpeed"].dump(), "2.0");
    EXPECT_EQ(out["timeline"]["zoomTracks"], Json::array());
    EXPECT_EQ(out["cursorSize"], 3.0);
    // The moved settings must leave the top level, or they would be stored twice. cursorSize is
    // not one of them and stays.
    for (const char* gone : {"playbackSpeed", "fadeInMicros", "fadeOutMicros", "audioMix"}) {
        EXPECT_FALSE(out.contains(gone)) << gone;
    }
    EXPECT_EQ(out["schemaVersion"], 13);
}

// The 5 is no object and is dropped, so five entries give four clips. A usable start and end are
// written to both cut and trim, with 1000000.9 cut to 1000000. If one of the two is missing or no
// number, both are removed without an error, which leaves an empty object. A clip that already has
// cut fields passes through.
TEST(EditorProjectMigrationTest, SchemaSevenSpansBecomeCutAndTrim) {
    const Json out = migrateEditorProjectJson(
        parse(R"({"schemaVersion": 7, "timeline": {"clips": [
            5,
            {"startMicros": 1000000.9, "endMicros": 3000000, "playbackSpeed": 2.0},
            {"startMicros": 1000000},
            {"startMicros": "a", "endMicros": 2},
            {"cutStartMicros": 0, "cutEndMicros": 10}]}})"),
        seconds(1));
    const Json expected = parse(R"([
        {"playbackSpeed": 2.0, "cutStartMicros": 1000000, "trimStartMicros": 1000000,
         "cutEndMicros": 3000000, "trimEndMicros": 3000000},
        {}, {}, {"cutStartMicros": 0, "cutEndMicros": 10}])");
    EXPECT_EQ(out["timeline"]["clips"], expected) << out.dump();
}

// A region that is a number and a timeline of 5 are not what a step expects, so output equal to
// the input shows that none ran. A stored 14.0 reads as 14 although it is newer than 13, while -3,
// 2.5, a string, null and a missing field give nullopt.
TEST(EditorProjectMigrationTest, CurrentAndIntegralRealVersionsRunNoStep) {
    // 13.0 is the same version as 13; counting it as "none" would rebuild the timeline.
    for (const char* text : {R"({"schemaVersion": 13, "zoomRegions": [1], "timeline": 5})",
                             R"({"schemaVersion": 13.0, "zoomRegions": [1], "timeline": 5})"}) {
        const Json in = parse(text);
        EXPECT_EQ(migrateEditorProjectJson(in, seconds(1)), in) << text;
    }
    EXPECT_EQ(storedEditorProjectSchemaVersion(parse(R"({"schemaVersion": 14.0})")), 14);
    for (const char* text : {R"({})", R"({"schemaVersion": -3})", R"({"schemaVersion": 2.5})",
                             R"({"schemaVersion": "13"})", R"({"schemaVersion": null})"}) {
        EXPECT_EQ(storedEditorProjectSchemaVersion(parse(text)), std::nullopt) << text;
    }
}

// An existing timeline object wins over the old zoomRegions: the region in that list is discarded,
// not merged in, and the camera tracks stay.
TEST(EditorProjectMigrationTest, ZoomRegionsStepKeepsAnExistingTimeline) {
    const Json out = migrateEditorProjectJson(
        parse(R"({"schemaVersion": 2, "zoomRegions": [{"id": "old"}],
                  "timeline": {"zoomTracks": [{"regions": []}], "cameraTracks": [{"regions": []}]}})"),
        seconds(4));
    EXPECT_FALSE(out.contains("zoomRegions"));
    EXPECT_EQ(out["timeline"]["zoomTracks"], parse(R"([{"regions": []}])"));
    EXPECT_EQ(out["timeline"]["cameraTracks"], parse(R"([{"regions": []}])"));

    // A timeline that is no object is rebuilt from the regions (a non-list giving none).
    const Json rebuilt = migrateEditorProjectJson(parse(R"({"schemaVersion": 2, "zoomRegions": 7, "timeline": 3})"),
                                                  seconds(4));
    EXPECT_EQ(rebuilt["timeline"]["zoomTracks"], parse(R"([{"regions": []}])"));
}

// Starting at 10 leaves the earlier steps out. The factor is the one from the schema 1 test, so
// 500000 becomes 1185966, and b has no duration and gets the same default as there.
TEST(EditorProjectMigrationTest, FollowDurationsOfEveryZoomTrackMoveToTheNewTimeBase) {
    const Json out = migrateEditorProjectJson(
        parse(R"({"schemaVersion": 10, "timeline": {"zoomTracks": [
            {"regions": [{"id": "a", "followDurationMicros": 1000000}]},
            {"regions": [{"id": "b"}, {"id": "c", "followDurationMicros": 500000}]}]}})"),
        seconds(4));
    EXPECT_EQ(out["timeline"]["zoomTracks"], parse(R"([
        {"regions": [{"id": "a", "followDurationMicros": 2371932}]},
        {"regions": [{"id": "b", "followDurationMicros": 2016142}, {"id": "c", "followDurationMicros": 1185966}]}])"))
        << out.dump();
}

// Types are not converted: true is no number and 1 is no boolean. A null timeline is an error at
// schema 7 but accepted at schema 6, as the last check shows.
TEST(EditorProjectMigrationTest, LegacyValuesOfTheWrongTypeAreTypeErrors) {
    for (const char* text : {
             R"({"schemaVersion": 6, "playbackSpeed": "fast"})",
             R"({"schemaVersion": 6, "fadeOutMicros": true})",
             R"({"schemaVersion": 6, "audioMix": 5})",
             R"({"schemaVersion": 6, "audioMix": {"micGainPercent": "loud"}})",
             R"({"schemaVersion": 6, "audioMix": {"systemMuted": 1}})",
             R"({"schemaVersion": 6, "timeline": []})",
             R"({"schemaVersion": 7, "timeline": "clips"})",
             R"({"schemaVersion": 7, "timeline": null})",
             R"([1, 2])",
         }) {
        EXPECT_THROW(migrateEditorProjectJson(parse(text), seconds(1)), MigrationTypeError) << text;
    }
    // Nulls count as absent.
    EXPECT_NO_THROW(migrateEditorProjectJson(
        parse(R"({"schemaVersion": 6, "playbackSpeed": null, "audioMix": null, "timeline": null})"), seconds(1)));
}

TEST(EditorProjectMigrationTest, MissingStepIsAStateError) {
    // auto makes a copy, so shortening it leaves the list used by the other tests alone.
    auto steps = editorProjectSchemaMigrations();
    // Nine entries are the indices 0 to 8. From version 8 the entry at index 8 still leads to 9,
    // where the next entry is gone, so the failure names v9 and not v8.
    steps.resize(9);
    // The message is checked too, so EXPECT_THROW would not be enough. An exception of another
    // type is not caught here and fails the test.
    try {
        migrateEditorProjectJson(parse(R"({"schemaVersion": 8})"), seconds(1), steps);
        FAIL() << "expected a failure";
    } catch (const MigrationStateError& e) {
        EXPECT_STREQ(e.what(),
                     "No migration step from EditorProjectState v9 — _schemaMigrations is missing an entry. "
                     "Add a v9→v10 step or update currentSchemaVersion.");
    }
}

}  // namespace
}  // namespace quorvane
