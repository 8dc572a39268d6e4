/*
 * Exercises the JSON files that hold the global preferences and the chosen palette, together with
 * the controllers that change them. A store loads and saves one file; a controller holds the
 * current value, publishes a change at once and then has the store write it. The tests fix how
 * damaged files differ from merely incomplete ones, that writes land in the order of the changes,
 * and that a failed write does not take back the value in memory. Store operations run one behind
 * another, which the palette tests use to wait for writes they have no task for.
 */
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/state/app_palette_controller.h"
#include "vantlo/state/app_palette_store.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/global_preferences_store.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::LogZone;
using quorvane::testing::runTask;

namespace {

// Each test gets its own temporary folder, so files moved aside by one test are not counted by
// another.
class GlobalPreferencesStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The initializer calls dir, so dir has to stay declared before path.
    QString path = dir.filePath(QStringLiteral("support/global_preferences.json"));
};

// Covers the two mild cases: no file at all, and a readable object whose values are unusable one
// at a time. Neither is treated as damage.
TEST_F(GlobalPreferencesStoreTest, MissingFileGivesDefaultsAndWrongTypedKeysFallBackOneByOne) {
    GlobalPreferencesStore store(path);
    EXPECT_EQ(runTask(store.load()), GlobalPreferences());

    // The empty folder name loads as no folder, and the string "no" is not a boolean, so
    // shareAnalytics takes its default of true instead of being read as a refusal.
    writeText(path, R"({"defaultSaveLocation":"","shareAnalytics":"no"})");
    LogCapture log;
    const GlobalPreferences loaded = runTask(store.load());
    EXPECT_FALSE(loaded.defaultSaveLocation());
    EXPECT_TRUE(loaded.shareAnalytics());
    EXPECT_TRUE(loaded.shareDiagnostics());
    EXPECT_TRUE(log.warnings(LogZone::platform).empty());
    EXPECT_TRUE(QFileInfo::exists(path));  // a usable file stays as it is
}

TEST_F(GlobalPreferencesStoreTest, UnreadableFileIsMovedAsideAndSharingTurnedOff) {
    // Three kinds of damage: valid JSON that is an array and not an object, an object cut off in
    // the middle of a key, and a file of nothing but white space.
    for (const QByteArray& text : {QByteArray(R"(["shareAnalytics",true])"), QByteArray("{\"shareAnal"),
                                   QByteArray("  \n")}) {
        SCOPED_TRACE(text.toStdString());
        // The folder is emptied on each pass, otherwise the files set aside by earlier passes
        // would break the count of one.
        QDir(dir.filePath("support")).removeRecursively();
        writeText(path, text);
        GlobalPreferencesStore store(path);
        LogCapture log;
        const GlobalPreferences loaded = runTask(store.load());
        // A missing file leaves sharing on, but a file that cannot be read turns both kinds off,
        // because a refusal may have been stored in it.
        EXPECT_EQ(loaded, GlobalPreferences(std::nullopt, false, false));
        EXPECT_EQ(log.warnings(LogZone::platform).size(), 1u);
        const QStringList aside = filesStartingWith(dir.filePath("support"), "global_preferences.json.corrupt-");
        ASSERT_EQ(aside.size(), 1);
        // The bytes set aside equal the original, so nothing of the user's file is lost by the
        // replacement.
        EXPECT_EQ(readText(dir.filePath("support/" + aside.front())), text);
        // The replacement keeps the withdrawal for the next launch too.
        EXPECT_EQ(readText(path), R"({"shareAnalytics":false,"shareDiagnostics":false})");
        // A new store reads the replacement as an ordinary file and gets the same refusal, with no
        // memory of the damage.
        EXPECT_EQ(runTask(GlobalPreferencesStore(path).load()), GlobalPreferences(std::nullopt, false, false));
    }
}

TEST_F(GlobalPreferencesStoreTest, ControllerPublishesThenWritesInOrder) {
    auto store = std::make_shared<GlobalPreferencesStore>(path);
    GlobalPreferencesController controller(store, GlobalPreferences());
    // The listener records every published value, which lets the test tell a change that was
    // published from one that was dropped. Registering it publishes nothing, as the later count of
    // three shows.
    std::vector<GlobalPreferences> seen;
    controller.addListener([&](const auto& p) { seen.push_back(*p); });

    // Three writes started together reach the disk in the order of the changes.
    auto a = controller.setDefaultSaveLocation("/videos/a");
    auto b = controller.setShareDiagnostics(false);
    auto c = controller.setDefaultSaveLocation("/videos/b");
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    // The last change wins for the folder, and the diagnostics change made between the two folder
    // changes is still there.
    EXPECT_EQ(readText(path), R"({"defaultSaveLocation":"/videos/b","shareAnalytics":true,"shareDiagnostics":false})");
    ASSERT_EQ(seen.size(), 3u);

    // Same consent: nothing published, nothing written.
    QFile::remove(path);
    runTask(controller.setShareAnalytics(true));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(seen.size(), 3u);

    // Same folder: written again. Empty folder: cleared, and the key leaves the file.
    runTask(controller.setDefaultSaveLocation("/videos/b"));
    // Unlike the consents, a folder equal to the current one is both published and written, which
    // brings the removed file back.
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(seen.size(), 4u);
    runTask(controller.setDefaultSaveLocation(std::string()));
    EXPECT_EQ(readText(path), R"({"shareAnalytics":true,"shareDiagnostics":false})");
    EXPECT_FALSE(controller.state().defaultSaveLocation());
}

TEST_F(GlobalPreferencesStoreTest, FailedWriteReachesTheCallerAndKeepsTheValue) {
    // An ordinary file stands where the store needs a folder, so the write fails whatever rights
    // the test runs with.
    writeText(dir.filePath("blocker"), "x");
    auto store = std::make_shared<GlobalPreferencesStore>(dir.filePath("blocker/global_preferences.json"));
    GlobalPreferencesController controller(store, GlobalPreferences());
    EXPECT_ANY_THROW(runTask(controller.setDefaultSaveLocation("/videos")));
    // The value was published before the write was tried and is not rolled back, so memory and
    // disk differ after the exception.
    EXPECT_EQ(controller.state().defaultSaveLocation(), std::optional<std::string>("/videos"));
    EXPECT_ANY_THROW(runTask(controller.setShareAnalytics(false)));
    EXPECT_FALSE(controller.state().shareAnalytics());
}

// A readable object without a usable palette name just gives no palette and stays in place; only
// content that is not an object is moved aside.
TEST(AppPaletteStore, NamesMatchExactlyAndUnreadableFilesGoAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath("app_palette.json");
    AppPaletteStore store(path);
    EXPECT_FALSE(runTask(store.load()));

    struct Case {
        const char* text;
        std::optional<PaletteId> expected;
    };
    // The name must match in case too: "carbon" is found, while "Carbon", the number 3 and a
    // missing key all give nothing.
    for (const Case& c : {Case{R"({"paletteId":"carbon"})", PaletteId::carbon},
                          Case{R"({"paletteId":"Carbon"})", std::nullopt}, Case{R"({"paletteId":3})", std::nullopt},
                          Case{R"({"other":"obsidian"})", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        writeText(path, c.text);
        EXPECT_EQ(runTask(store.load()), c.expected);
    }
    EXPECT_TRUE(filesStartingWith(dir.path(), "app_palette.json.corrupt-").isEmpty());

    writeText(path, "[1,2]");
    LogCapture log;
    EXPECT_FALSE(runTask(store.load()));
    EXPECT_EQ(log.warnings(LogZone::platform).size(), 1u);
    EXPECT_EQ(filesStartingWith(dir.path(), "app_palette.json.corrupt-").size(), 1);
    // No replacement is written here, unlike for the preferences, so the next load finds no file
    // and again gives no palette.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(AppPaletteController, SelectPublishesAtOnceAndWritesEvenTheSamePalette) {
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so the first write also has to create it.
    const QString path = dir.filePath("sub/app_palette.json");
    auto store = std::make_shared<AppPaletteStore>(path);
    AppPaletteController controller(store, PaletteId::midnight);
    controller.select(PaletteId::obsidian);
    EXPECT_EQ(controller.state(), PaletteId::obsidian);
    controller.select(PaletteId::carbon);
    runTask(store->save(PaletteId::carbon));  // queued behind both selections
    EXPECT_EQ(readText(path), R"({"paletteId":"carbon"})");
    QFile::remove(path);
    controller.select(PaletteId::carbon);
    // select returns no task to wait for. A load queued behind its write serves instead: once it
    // finishes, the file must be back.
    runTask(store->load());
    EXPECT_EQ(readText(path), R"({"paletteId":"carbon"})");
}

TEST(AppPaletteController, AFailedWriteGoesToTheErrorSink) {
    QTemporaryDir dir;
    writeText(dir.filePath("blocker"), "x");
    auto store = std::make_shared<AppPaletteStore>(dir.filePath("blocker/app_palette.json"));
    int failures = 0;
    // A failed write cannot be thrown to the caller of select, so it arrives in this callback: one
    // selection, one failure.
    AppPaletteController controller(store, PaletteId::midnight, [&](std::exception_ptr) { ++failures; });
    controller.select(PaletteId::carbon);
    runTask(store->load());  // behind the write
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(controller.state(), PaletteId::carbon);
}

}  // namespace
