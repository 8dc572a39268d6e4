// Two launches over one support folder and one preferences file: what the first launch
// changes, the second must show exactly.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/state/app_palette_controller.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/state/shell_stores.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/state/wallpaper_favorites_controller.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::EditorLook;
using quorvane::Json;
using quorvane::testing::runTask;

namespace {

// What start-up creates, loads and injects before the first frame, in its order.
struct Launch {
    // Declared first and so destroyed last, after the shared pointers below have given up their
    // references to what was read from it.
    toolkit::ProviderContainer container;
    OnboardingLaunch onboardingProgress;
    std::shared_ptr<GlobalPreferencesController> preferences;
    std::shared_ptr<AppPaletteController> palette;
    std::shared_ptr<SnapPreferenceController> snap;
    std::shared_ptr<WallpaperFavoritesController> favorites;
    std::shared_ptr<LookTemplateStore> templateStore;
    std::shared_ptr<LookTemplateController> templates;
    std::shared_ptr<OnboardingStore> onboarding;
    std::shared_ptr<TipsController> tips;

    // The three loads fill the container from disk before the reads below take anything from it.
    // With the reads first, the members could be taken before the saved values are in place.
    Launch(const QString& support, const PrefsFactory& prefs) {
        runTask(loadPreferenceStores(container, support, prefs, loggingErrorSink()));
        runTask(loadLookTemplates(container, support, loggingErrorSink()));
        // The returned progress is kept apart from the onboarding store, so a test can check what
        // start-up itself concluded from the saved data.
        onboardingProgress = runTask(loadOnboardingAndTips(container, prefs));
        preferences = container.read(globalPreferencesControllerProvider);
        palette = container.read(appPaletteControllerProvider);
        snap = container.read(snapPreferenceProvider);
        favorites = container.read(wallpaperFavoritesProvider);
        templateStore = container.read(lookTemplateStoreProvider);
        templates = container.read(lookTemplateControllerProvider);
        onboarding = container.read(onboardingStoreProvider);
        tips = container.read(tipsControllerProvider);
    }

    // Writes nobody awaits are done once a later operation of the same store has run.
    void settle() {
        // The loaded values are dropped; each load is here for its place behind the writes already
        // started on that store.
        runTask(container.read(globalPreferencesStoreProvider)->load());
        runTask(templateStore->load());
        runTask(palette->store()->load());
    }
};

// Keeps the order of the state, because the test compares the order of the list as well as its
// content.
std::vector<std::string> names(const LookTemplatesState& state) {
    std::vector<std::string> out;
    for (const auto& t : state.templates) {
        out.push_back(t.name());
    }
    return out;
}

TEST(ShellStores, TwoLaunchesOverOneSupportFolder) {
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    const QString prefsPath = dir.filePath("preferences.ini");
    const PrefsFactory prefs = iniPrefs(prefsPath);

    // Both outlive the first launch, so the second can be compared with values that did not come
    // from the files.
    std::string keptId;
    std::vector<std::string> listed;
    {
        // The inner scope destroys this launch before the files are read and the second one
        // starts, so nothing can pass between the two in memory.
        Launch first(support, prefs);
        // Folder and preferences file are new here, so these are the values used when nothing has
        // been saved.
        EXPECT_EQ(first.palette->state(), PaletteId::midnight);
        EXPECT_TRUE(first.snap->state());
        EXPECT_FALSE(first.onboardingProgress.complete);

        // Not awaited, unlike the preference changes after it. The write is known to be finished
        // once settle() has loaded the palette store.
        first.palette->select(PaletteId::carbon);
        runTask(first.preferences->setShareAnalytics(false));
        runTask(first.preferences->setShareDiagnostics(false));
        runTask(first.preferences->setDefaultSaveLocation("/home/someone/Videos"));
        // Going back to no value must remove the entry: the JSON text expected further down has no
        // save location at all, neither the path nor a null.
        runTask(first.preferences->setDefaultSaveLocation(std::nullopt));

        const LookTemplate demo = runTask(first.templates->saveNew("Demo", EditorLook::defaults()));
        // This look differs from the defaults in its window frame, which gives the copy something
        // recognisable to carry over.
        const LookTemplate bright = runTask(first.templates->saveNew(
            "bright", EditorLook::defaults().copyWith({.windowFrame = modernWindowFrame()})));
        runTask(first.templates->rename(demo.id(), "Demo look"));
        // The source is removed right after being copied, so the copy has to reach the second
        // launch with its own name and look.
        const auto copy = runTask(first.templates->duplicate(bright.id()));
        ASSERT_TRUE(copy);
        runTask(first.templates->remove(bright.id()));
        // The id taken before the rename still selects the template, so a rename changes the name
        // and leaves the id alone.
        first.templates->select(demo.id());
        keptId = demo.id();
        listed = names(first.templates->state());

        // The solid colour is toggled twice and drops out again. The two photos stay with the
        // later one in front: macOS 2, then Abstract 4, is saved as Abstract 4, macOS 2.
        first.favorites->toggle(WallpaperRef::photo("macOS", 2));
        first.favorites->toggle(WallpaperRef::solid(0xFF00FF7F));
        first.favorites->toggle(WallpaperRef::photo("Abstract", 4));
        first.favorites->toggle(WallpaperRef::solid(0xFF00FF7F));

        // Two advances move the saved progress on to the permissions step without completing
        // onboarding, so the second launch has to resume in the middle.
        runTask(advanceOnboarding(*first.onboarding, 0));
        runTask(advanceOnboarding(*first.onboarding, 1));
        runTask(first.tips->markSeen(TipId::editorExport));
        runTask(first.tips->markSeen(TipId::barModePicker));
        // Has to run before the scope ends, while the stores that still have writes under way can
        // be reached.
        first.settle();
    }

    const QString out = quorvane::testing::outputDir() + "/shell-stores";
    // QFile::copy fails when the target exists, so results of an earlier run must go first.
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    for (const QString& file : {QStringLiteral("global_preferences.json"), QStringLiteral("app_palette.json"),
                                QStringLiteral("quorvane/look_templates.json")}) {
        EXPECT_TRUE(QFile::copy(support + "/" + file, out + "/" + QFileInfo(file).fileName())) << file.toStdString();
    }
    EXPECT_TRUE(QFile::copy(prefsPath, out + "/preferences.ini"));

    // The whole text is compared, so an extra key, another key order or added white space fails
    // the test too.
    EXPECT_EQ(readText(support + "/global_preferences.json"), R"({"shareAnalytics":false,"shareDiagnostics":false})");
    EXPECT_EQ(readText(support + "/app_palette.json"), R"({"paletteId":"carbon"})");

    Launch second(support, prefs);
    EXPECT_EQ(second.palette->state(), PaletteId::carbon);
    EXPECT_EQ(second.preferences->state(), GlobalPreferences(std::nullopt, false, false));
    EXPECT_EQ(names(second.templates->state()), listed);
    // Three templates this test never saved come first, then the two saved ones that are left.
    // "bright" is gone, and its copy is at index 3, where the window frame is checked below.
    EXPECT_EQ(names(second.templates->state()),
              (std::vector<std::string>{"Clean", "Showcase", "Minimal", "bright copy", "Demo look"}));
    EXPECT_EQ(second.templates->state().selectedTemplateId, keptId);
    EXPECT_EQ(second.templates->state().templates[3].look().windowFrame().name(), "Modern");
    EXPECT_EQ(second.favorites->state(),
              (std::vector{WallpaperRef::photo("Abstract", 4), WallpaperRef::photo("macOS", 2)}));
    EXPECT_FALSE(second.onboardingProgress.complete);
    EXPECT_EQ(second.onboardingProgress.step, OnboardingStep::permissions);
    EXPECT_FALSE(second.tips->shouldShow(TipId::editorExport));
    EXPECT_FALSE(second.tips->shouldShow(TipId::barModePicker));
    // This tip was never marked, which shows that the two seen tips did not switch off the rest.
    EXPECT_TRUE(second.tips->shouldShow(TipId::editorInspector));
    EXPECT_EQ(second.tips->state().seen, (std::vector<std::string>{"editorExport", "barModePicker"}));
    EXPECT_TRUE(second.snap->state());
}

}  // namespace
