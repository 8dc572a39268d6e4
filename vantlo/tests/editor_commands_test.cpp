/*
 * Checks the editor's command palette against a real editor screen opened in a test rig. A cursor
 * recording and its metadata are written beside the movie first; opening the screen then turns the
 * clicks into zoom ranges, and editorCommandGroups reads the screen to decide which entries are
 * enabled. One test compares the enabled flags, the other runs the remove and restore actions and
 * follows their effect on the timeline, the selection hook and the alerts.
 */
#include "vantlo/ui/screens/editor_flows/editor_commands.h"

#include <gtest/gtest.h>

#include "quorvane_engine/models/recording_metadata.h"
#include "vantlo/tests/editor_flow_rig.h"

namespace vantlo {
namespace {

using quorvane::testing::runTask;
using testing::EditorFlowRig;

void saveCursorWithClicks(const QString& movie) {
    std::vector<quorvane::CursorPosition> samples;
    // 41 samples with x going from 100 to 140 at y 60. The last argument is true for samples 20
    // and 21, stamped 2'000'000 and 2'100'000, so the two form one short press inside the
    // 10-second movie.
    for (int i = 0; i <= 40; ++i) samples.emplace_back(100 + i, 60, i * 100'000, i == 20 || i == 21);
    runTask(quorvane::CursorRecording(samples).saveToFile(movie + QStringLiteral(".cursor.json")));
}

// Flattens the groups into "title/label" keys, so equal labels in different groups stay apart and
// one map comparison covers missing and surplus entries as well as wrong flags.
std::map<QString, bool> enabledByLabel(const std::vector<CommandPaletteGroup>& groups) {
    std::map<QString, bool> out;
    for (const auto& g : groups) {
        for (const auto& e : g.entries) out[g.title + QStringLiteral("/") + e.label] = e.enabled;
    }
    return out;
}

TEST(EditorCommands, EnablingFollowsTheProjectAndTheRecording) {
    struct Case {
        bool clicks;
        bool exporting;
        bool removeAll, restore, exportEntry;
    };
    // Without a recording and with no export running, only Export is enabled. With clicks and a
    // running export this flips: remove and restore come on, Export goes off.
    for (const Case c : {Case{false, false, false, false, true}, Case{true, true, true, true, false}}) {
        EditorFlowRig editor;
        editor.duration = std::chrono::seconds(10);
        if (c.clicks) {
            // Both files must be on disk before open(), because the zoom ranges are already
            // expected once it returns.
            saveCursorWithClicks(editor.movie);
            runTask(quorvane::RecordingMetadata(false, quorvane::Timestamp{}, 320, 180, 30, std::nullopt, false)
                        .saveForVideo(editor.movie));
        }
        editor.open();
        const auto groups = editorCommandGroups(*editor.screen, {.exporting = c.exporting});
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(enabledByLabel(groups), (std::map<QString, bool>{{"Zoom/Disable all zoom ranges", false},
                                                                  {"Zoom/Remove all zoom ranges", c.removeAll},
                                                                  {"Zoom/Restore default zoom ranges", c.restore},
                                                                  {"Zoom/Remove all layouts", false},
                                                                  {"Export/Export\u2026", c.exportEntry}}))
            << c.clicks;
    }
}

TEST(EditorCommands, RemoveAndRestoreZooms) {
    EditorFlowRig editor;
    editor.duration = std::chrono::seconds(10);
    saveCursorWithClicks(editor.movie);
    runTask(quorvane::RecordingMetadata(false, quorvane::Timestamp{}, 320, 180, 30, std::nullopt, false)
                .saveForVideo(editor.movie));
    editor.open();
    const std::size_t detected = editor.screen->project().timeline().activeZoomRegions().size();
    ASSERT_GT(detected, 0u);
    std::vector<QString> alerts;
    int cleared = 0;
    // Success and info share one list, so the checks below cover the text and order of the alerts
    // but not their kind.
    EditorCommandHooks hooks{.clearZoomSelection = [&] { ++cleared; },
                             .success = [&](const QString& t) { alerts.push_back(t); },
                             .info = [&](const QString& t) { alerts.push_back(t); }};
    auto groups = editorCommandGroups(*editor.screen, hooks);
    // Entries are picked by position: 1 is remove and 2 is restore. Reordering the Zoom group
    // means changing these indexes too.
    groups[0].entries[1].action();
    EXPECT_TRUE(editor.screen->project().timeline().activeZoomRegions().empty());
    groups[0].entries[2].action();
    EXPECT_EQ(editor.screen->project().timeline().activeZoomRegions().size(), detected);
    // Removing and restoring each clear the zoom selection once, since either may leave it
    // pointing at a range that is gone.
    EXPECT_EQ(cleared, 2);
    EXPECT_EQ(alerts.front(), QStringLiteral("All zoom ranges removed"));
    EXPECT_EQ(alerts.back(), restoredZoomsMessage(static_cast<int>(detected)));
    EXPECT_EQ(restoredZoomsMessage(1), QStringLiteral("Restored 1 zoom range from cursor activity"));
    EXPECT_EQ(restoredZoomsMessage(3), QStringLiteral("Restored 3 zoom ranges from cursor activity"));
}

}  // namespace
}  // namespace vantlo
