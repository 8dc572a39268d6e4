/*
 * Tests the look template library from its JSON file up to the controller's state. A store loads
 * the file from a temporary folder, a controller is built from the loaded data, and each operation
 * on the controller changes the state in memory and then has the store write the file, which the
 * tests read back. The store has to be loaded before the controller is made, and the returned
 * tasks are run to completion before the file is checked. The cases cover missing, odd, damaged
 * and newer files, the built-in templates, failed writes and writes that overlap.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <regex>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/look_template_store.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::EditorLook;
using quorvane::Json;
using quorvane::LogZone;
using quorvane::Timestamp;
using quorvane::testing::runTask;

namespace {

// Keeps the order of the state, so comparing the result also checks the sorting.
std::vector<std::string> names(const LookTemplatesState& state) {
    std::vector<std::string> out;
    for (const auto& t : state.templates) {
        out.push_back(t.name());
    }
    return out;
}

// Times counted from a fixed base, which lets a test hand the controller a clock whose values it
// knows: at(2) is one second after at(1).
Timestamp at(int seconds) { return Timestamp(std::chrono::seconds(1'800'000'000 + seconds)); }

// Only the cursor size is given; the other fields take their defaults.
EditorLook lookWithCursor(double size) {
    return EditorLook::fromJson(Json{{"cursorSize", size}});
}

// Each test gets a new fixture and with it an empty folder of its own, removed at the end.
class LookTemplatesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it has to be declared after it.
    QString path = dir.filePath("quorvane/look_templates.json");

    // Loads the way a fresh launch would, with a new store and controller that know nothing but
    // the file. The state is returned by value and so outlives both.
    LookTemplatesState loadState() {
        auto store = std::make_shared<LookTemplateStore>(dir.path());
        return LookTemplateController(store, runTask(store->load())).state();
    }
    Json fileJson() { return Json::parse(readText(path).toStdString()); }
};

TEST_F(LookTemplatesTest, EmptyLibrariesShowTheBuiltInsWithCleanSelected) {
    const std::vector<std::string> builtins{"Clean", "Showcase", "Minimal"};
    {
        SCOPED_TRACE("no file");
        const LookTemplatesState state = loadState();
        EXPECT_EQ(names(state), builtins);
        EXPECT_EQ(state.selected().id(), builtinCleanId);
        // Loading creates the folder even when there is no file to read.
        EXPECT_TRUE(QDir(dir.filePath("quorvane")).exists());
    }
    // Three files that hold no templates but are not damaged: blank text, an empty list with a
    // selected id that matches nothing, and an object where the list belongs, without a schema
    // version. None of them may cause a warning or be moved aside.
    for (const char* text : {" \n\t \n", R"({"schemaVersion":1,"selectedTemplateId":"0123456789abcdef","templates":[]})",
                             R"({"selectedTemplateId":"builtin.minimal","templates":{}})"}) {
        SCOPED_TRACE(text);
        writeText(path, text);
        LogCapture log;
        const LookTemplatesState state = loadState();
        EXPECT_EQ(names(state), builtins);
        // A stored selection counts if it names an existing template, so builtin.minimal is kept,
        // while the unknown id and the blank file fall back to Clean.
        EXPECT_EQ(state.selected().id(), std::string(text).find("minimal") != std::string::npos ? builtinMinimalId
                                                                                                 : builtinCleanId);
        EXPECT_TRUE(log.warnings(LogZone::ui).empty());
    }
    EXPECT_TRUE(filesStartingWith(dir.filePath("quorvane"), "look_templates.json.corrupt-").isEmpty());
}

TEST_F(LookTemplatesTest, BuiltInsCarryTheirFramesAndZoomLooks) {
    const std::vector<LookTemplate> builtins = builtinLookTemplates();
    // The templates are picked by index below, so a wrong count has to stop the test.
    ASSERT_EQ(builtins.size(), 3u);
    const EditorLook base = EditorLook::defaults();
    // Clean is the default look with a subtly tilted default zoom.
    EXPECT_EQ(builtins[0].look(),
              base.copyWith({.defaultZoomLook = quorvane::ZoomLook(quorvane::Tilt3D(quorvane::ZoomTiltStyle::subtle),
                                                                   quorvane::ZoomMovement())}));
    const auto& showcase = builtins[1].look();
    EXPECT_EQ(showcase.windowFrame().name(), "Modern");
    EXPECT_EQ(showcase.windowFrame().padding(), quorvane::EdgeInsets::all(24));
    EXPECT_EQ(showcase.windowFrame().backgroundColor(), 0xFFFFFFFFu);
    EXPECT_EQ(showcase.windowFrame().borderColor(), 0xFFE0E0E0u);
    EXPECT_EQ(showcase.windowFrame().borderWidth(), 1.5);
    EXPECT_FALSE(showcase.windowFrame().wallpaperCategory());
    EXPECT_EQ(showcase.defaultZoomLook().tilt().style(), quorvane::ZoomTiltStyle::dramatic);
    EXPECT_EQ(showcase.defaultZoomLook().movement().kind(), quorvane::ZoomMovementKind::sweep);
    const auto& minimal = builtins[2].look();
    EXPECT_EQ(minimal.windowFrame().name(), "Minimal");
    EXPECT_EQ(minimal.windowFrame().shadowColor(), 0x00000000u);
    EXPECT_EQ(minimal.windowFrame().cornerRadius(), 0);
    EXPECT_EQ(minimal.defaultZoomLook().tilt().style(), quorvane::ZoomTiltStyle::flat);
    // Everything but frame and zoom look is the default project's.
    EXPECT_EQ(minimal.copyWith({.windowFrame = base.windowFrame(), .defaultZoomLook = base.defaultZoomLook()}), base);
    for (const auto& t : builtins) {
        EXPECT_TRUE(t.builtIn());
        // Built-ins carry a fixed date, so they compare equal from one run to the next.
        EXPECT_EQ(quorvane::formatIsoUtc(t.updatedAt()), "2026-01-01T00:00:00.000Z");
    }
}

TEST_F(LookTemplatesTest, FileFormAndLenientEntries) {
    // Taken before and after the load to bracket the time given to an entry that has no date of
    // its own.
    const Timestamp before = quorvane::nowTimestamp();
    // The version is the string "1" and is accepted. Of the five entries two are kept; the number
    // as a name, the number as a date and the bare string are each skipped with one warning,
    // without costing the others.
    writeText(path, R"({"schemaVersion":"1","selectedTemplateId":"aaaaaaaaaaaaaaaa","templates":[)"
                    R"({"id":"aaaaaaaaaaaaaaaa","name":"Cursor only","look":{"cursorSize":2.5}},)"
                    R"({"id":"bbbbbbbbbbbbbbbb","name":"Dated","updatedAt":"2026-03-01T15:05:09.250+01:00","look":{}},)"
                    R"({"id":"cccccccccccccccc","name":7,"look":{}},)"
                    R"({"id":"dddddddddddddddd","name":"Odd date","updatedAt":5,"look":{}},)"
                    R"("not an object"]})");
    auto store = std::make_shared<LookTemplateStore>(dir.path());
    LogCapture log;
    const LookTemplateData data = runTask(store->load());
    const Timestamp after = quorvane::nowTimestamp();
    ASSERT_EQ(data.templates.size(), 2u);
    EXPECT_EQ(log.warnings(LogZone::ui).size(), 3u);
    for (const auto& w : log.warnings(LogZone::ui)) {
        EXPECT_TRUE(w.message.startsWith("Skipping unparseable look template entry: ")) << w.message.toStdString();
    }
    const LookTemplate& cursorOnly = data.templates[0];
    // A partial look is filled up from the defaults, so the expected value is the default look
    // with one field changed.
    EditorLook::Fields expectedLook = EditorLook::defaults().fields();
    expectedLook.cursorSize = 2.5;
    EXPECT_EQ(cursorOnly.look(), EditorLook(expectedLook));
    EXPECT_GE(cursorOnly.updatedAt(), before);
    EXPECT_LE(cursorOnly.updatedAt(), after);
    // The time was written with an offset of +01:00, so 15:05:09.250 becomes 14:05:09.250 in UTC.
    EXPECT_EQ(quorvane::formatIsoUtc(data.templates[1].updatedAt()), "2026-03-01T14:05:09.250Z");

    // Written back compactly, keys in order, the loading time kept for the undated entry.
    LookTemplateController controller(store, data);
    EXPECT_EQ(controller.state().selected().name(), "Cursor only");
    // Renaming the other entry forces a write of the whole library, which shows how the untouched
    // first entry is stored.
    runTask(controller.rename("bbbbbbbbbbbbbbbb", "Dated again"));
    const QByteArray text = readText(path);
    EXPECT_TRUE(text.startsWith(R"({"schemaVersion":1,"selectedTemplateId":"aaaaaaaaaaaaaaaa","templates":[)"
                                R"({"id":"aaaaaaaaaaaaaaaa","name":"Cursor only","updatedAt":")"))
        << text.toStdString();
    EXPECT_FALSE(text.contains('\n'));
    const Json written = fileJson();
    EXPECT_EQ(written["templates"].size(), 2u);
    // The undated entry now has its loading time in the file, so later launches no longer give it
    // a new one.
    EXPECT_EQ(written["templates"][0]["updatedAt"], quorvane::formatIsoUtc(cursorOnly.updatedAt()));
    EXPECT_EQ(written["templates"][1]["updatedAt"], "2026-03-01T14:05:09.250Z");
    // The order of the keys is part of the file form. It is not alphabetical, since "look" comes
    // last, so the comparison would notice sorted keys.
    std::vector<std::string> keys;
    for (const auto& [k, v] : written["templates"][0].items()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "updatedAt", "look"}));
    // The entry came in with a cursor size only and goes out with the complete look.
    EXPECT_EQ(written["templates"][0]["look"], cursorOnly.look().toJson());
}

TEST_F(LookTemplatesTest, UnreadableFileIsMovedAsideAndTheNextChangeWritesAFreshOne) {
    // Cut off in the middle of a key, so it cannot be parsed as JSON.
    writeText(path, "{\"schemaVersion\":1,\"templ");
    auto store = std::make_shared<LookTemplateStore>(dir.path());
    LogCapture log;
    LookTemplateController controller(store, runTask(store->load()));
    EXPECT_EQ(log.warnings(LogZone::ui).size(), 1u);
    // The damaged text is kept under another name, and the library starts again from the three
    // built-ins.
    EXPECT_EQ(filesStartingWith(dir.filePath("quorvane"), "look_templates.json.corrupt-").size(), 1);
    EXPECT_EQ(controller.state().templates.size(), 3u);
    runTask(controller.saveNew("Fresh", EditorLook::defaults()));
    // The state now holds four templates but the file only one, because built-ins are not written.
    EXPECT_EQ(fileJson()["templates"].size(), 1u);
}

TEST_F(LookTemplatesTest, NewerSchemaIsReadOnlyForTheRun) {
    const QByteArray newer = R"({"schemaVersion":2,"selectedTemplateId":"x","templates":[]})";
    writeText(path, newer);
    auto store = std::make_shared<LookTemplateStore>(dir.path());
    LogCapture log;
    LookTemplateController controller(store, runTask(store->load()));
    // Has to hold before front() is used on the next line.
    ASSERT_FALSE(log.warnings(LogZone::ui).empty());
    EXPECT_EQ(log.warnings(LogZone::ui).front().message, "look_templates.json schema 2 > 1; refusing");
    EXPECT_TRUE(store->readOnly());
    // Saving still succeeds and selects the new template, but only in memory; the file must stay
    // the same byte for byte, or data of the newer schema would be lost.
    const LookTemplate made = runTask(controller.saveNew("Mine", EditorLook::defaults()));
    EXPECT_EQ(controller.state().selected(), made);
    EXPECT_EQ(readText(path), newer);
}

TEST_F(LookTemplatesTest, OperationsOnTheLibrary) {
    int tick = 0;
    auto store = std::make_shared<LookTemplateStore>(dir.path());
    // The clock moves on by one second each time the controller asks for it, so at(tick) is always
    // the time it was given last.
    LookTemplateController controller(store, runTask(store->load()), loggingErrorSink(), [&] { return at(++tick); });

    const LookTemplate beta = runTask(controller.saveNew("beta", lookWithCursor(1.5)));
    const LookTemplate alpha = runTask(controller.saveNew("Alpha", lookWithCursor(2)));
    const LookTemplate alpha2 = runTask(controller.saveNew("alpha 2", lookWithCursor(3)));
    // Built-ins come first, then the user's templates by name without regard to case. They were
    // created as beta, Alpha, alpha 2.
    EXPECT_EQ(names(controller.state()),
              (std::vector<std::string>{"Clean", "Showcase", "Minimal", "Alpha", "alpha 2", "beta"}));
    // A newly saved template becomes the selected one.
    EXPECT_EQ(controller.state().selected(), alpha2);
    EXPECT_TRUE(std::regex_match(beta.id(), std::regex("[0-9a-f]{16}")));
    EXPECT_NE(beta.id(), alpha.id());
    // The file keeps the order of creation.
    EXPECT_EQ(fileJson()["templates"][0]["name"], "beta");

    // Renaming keeps updatedAt and sorts again; updating sets it now.
    runTask(controller.rename(beta.id(), "Aardvark"));
    // Index 3 is the first place after the three built-ins.
    EXPECT_EQ(names(controller.state())[3], "Aardvark");
    EXPECT_EQ(controller.userTemplates()[0].updatedAt(), beta.updatedAt());
    runTask(controller.update(beta.id(), lookWithCursor(4)));
    // Holds because the update was the last operation to ask for the time.
    EXPECT_EQ(controller.userTemplates()[0].updatedAt(), at(tick));
    EXPECT_EQ(controller.userTemplates()[0].look().cursorSize(), 4);
    EXPECT_EQ(controller.state().selected(), alpha2);

    // Built-ins and unknown ids change nothing.
    const auto before = controller.statePtr();
    runTask(controller.update(builtinShowcaseId, lookWithCursor(9)));
    runTask(controller.rename("nope", "x"));
    runTask(controller.remove(builtinCleanId));
    // An unknown id gives an empty result instead of an error.
    EXPECT_FALSE(runTask(controller.duplicate("nope")));
    EXPECT_EQ(controller.statePtr(), before);

    // Duplicating a built-in makes a selected user copy of its look.
    const std::optional<LookTemplate> copy = runTask(controller.duplicate(builtinShowcaseId));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "Showcase copy");
    EXPECT_FALSE(copy->builtIn());
    EXPECT_TRUE(std::regex_match(copy->id(), std::regex("[0-9a-f]{16}")));
    EXPECT_EQ(copy->look(), builtinLookTemplates()[1].look());
    EXPECT_EQ(controller.state().selectedTemplateId, copy->id());

    // Deleting another keeps the selection; deleting the selected one selects Clean.
    runTask(controller.remove(alpha.id()));
    EXPECT_EQ(controller.state().selectedTemplateId, copy->id());
    runTask(controller.remove(copy->id()));
    EXPECT_EQ(controller.state().selectedTemplateId, builtinCleanId);

    // Selection is unchecked in memory and written without a waiter.
    controller.select(alpha2.id());
    // select() returns nothing to wait for. This load is here for its place in the store's queue:
    // once it has finished, the write started by the selection is in the file.
    runTask(store->load());
    EXPECT_EQ(fileJson()["selectedTemplateId"], alpha2.id());

    // A second launch sees exactly this library.
    const LookTemplatesState reloaded = loadState();
    EXPECT_EQ(reloaded.templates, controller.state().templates);
    EXPECT_EQ(reloaded.selectedTemplateId, alpha2.id());
}

TEST_F(LookTemplatesTest, AFailedWriteKeepsTheChangeAndTheNextWriteSucceeds) {
    // A plain file takes the folder's name, so the folder cannot be created and the write must
    // fail. Loading under the same condition does not throw.
    writeText(dir.filePath("quorvane"), "a file where the folder should be");
    auto store = std::make_shared<LookTemplateStore>(dir.path());
    LookTemplateController controller(store, runTask(store->load()));
    // The error reaches the caller only after the template has been added and selected, and the
    // change is not rolled back.
    EXPECT_ANY_THROW(runTask(controller.saveNew("Kept", EditorLook::defaults())));
    ASSERT_EQ(controller.userTemplates().size(), 1u);
    EXPECT_EQ(controller.state().selected().name(), "Kept");

    QFile::remove(dir.filePath("quorvane"));
    // The folder can be created now, and since a write carries the whole library, this one also
    // saves the template whose own write failed.
    runTask(controller.rename(controller.userTemplates()[0].id(), "Kept and renamed"));
    EXPECT_EQ(fileJson()["templates"][0]["name"], "Kept and renamed");
}

TEST_F(LookTemplatesTest, QueuedWritesCarryTheLatestLibrary) {
    auto store = std::make_shared<LookTemplateStore>(dir.path());
    LookTemplateController controller(store, runTask(store->load()));
    // Neither task is awaited yet, so both saves are under way when the selection changes.
    auto first = controller.saveNew("one", EditorLook::defaults());
    auto second = controller.saveNew("two", EditorLook::defaults());
    controller.select(builtinMinimalId);
    runTask(std::move(first));
    runTask(std::move(second));
    // The second write waited behind the first and carries the selection made after it
    // was queued.
    EXPECT_EQ(fileJson()["templates"].size(), 2u);
    // Saving "two" had selected that template. Finding Minimal in the file shows that a write
    // takes the library as it is when it runs, not as it was when queued.
    EXPECT_EQ(fileJson()["selectedTemplateId"], builtinMinimalId);
}

}  // namespace
