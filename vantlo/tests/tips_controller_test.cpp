/*
 * Checks the rules by which tips are claimed, released and remembered. A controller is loaded from
 * preferences, grants one claim at a time and writes a seen tip back; a second controller on the
 * same kind of preferences shows what outlasts the first. Listeners are counted to show that calls
 * without effect stay silent.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/state/tips_controller.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;

namespace {

class TipsControllerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString prefsPath = dir.filePath("prefs.ini");

    // Hands the controller out only after load has finished, so shouldShow already reflects the
    // stored names.
    std::shared_ptr<TipsController> loaded(PrefsFactory prefs) {
        auto controller = std::make_shared<TipsController>(std::make_shared<TipsStore>(std::move(prefs)));
        runTask(controller->load());
        return controller;
    }
};

TEST_F(TipsControllerTest, OneTipAtATimeAndOnlyItsOwnerReleasesIt) {
    auto tips = loaded(iniPrefs(prefsPath));
    int notifications = 0;
    tips->addListener([&](const auto&) { ++notifications; });

    EXPECT_TRUE(tips->tryClaim(TipId::editorExport));
    EXPECT_FALSE(tips->tryClaim(TipId::editorExport));
    EXPECT_FALSE(tips->tryClaim(TipId::editorInspector));
    tips->release(TipId::editorInspector);  // not the one shown
    EXPECT_EQ(tips->active(), TipId::editorExport);
    tips->release(TipId::editorExport);
    EXPECT_FALSE(tips->active());
    // One for the claim that was granted and one for the release by its owner; the two refused
    // claims and the release of another tip notify nobody.
    EXPECT_EQ(notifications, 2);
    EXPECT_TRUE(tips->tryClaim(TipId::editorInspector));
    EXPECT_EQ(tips->state().active, TipId::editorInspector);
}

TEST_F(TipsControllerTest, SeenTipsAreStoredOnceAndUnknownNamesSurvive) {
    {
        // The inner scope destroys this QSettings, which writes it out before the controller
        // reads.
        QSettings prefs(prefsPath, QSettings::IniFormat);
        prefs.setValue(TipsStore::prefsKey, QStringList{"editorExport", "fromANewerVersion", "editorExport"});
    }
    auto tips = loaded(iniPrefs(prefsPath));
    EXPECT_FALSE(tips->shouldShow(TipId::editorExport));
    EXPECT_TRUE(tips->shouldShow(TipId::editorInspector));

    int notifications = 0;
    tips->addListener([&](const auto&) { ++notifications; });
    runTask(tips->markSeen(TipId::editorInspector));
    runTask(tips->markSeen(TipId::editorInspector));
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(tips->shouldShow(TipId::editorInspector));
    // The repeat is gone, the unknown name keeps its place and the new one is appended once.
    EXPECT_EQ(QSettings(prefsPath, QSettings::IniFormat).value(TipsStore::prefsKey).toStringList(),
              (QStringList{"editorExport", "fromANewerVersion", "editorInspector"}));
}

TEST_F(TipsControllerTest, AFailedWriteKeepsTheTipSeenForTheRunOnly) {
    auto tips = loaded(unwritablePrefs(dir));
    EXPECT_THROW(runTask(tips->markSeen(TipId::barModePicker)), PreferencesWriteException);
    EXPECT_FALSE(tips->shouldShow(TipId::barModePicker));
    // The mark lives in the first controller's memory, so a fresh one knows nothing of it.
    EXPECT_TRUE(loaded(unwritablePrefs(dir))->shouldShow(TipId::barModePicker));
}

TEST(TipsCopy, Texts) {
    EXPECT_EQ(TipsController::copyFor(TipId::editorExport), "Ctrl+E to export with smart presets.");
    EXPECT_EQ(TipsController::copyFor(TipId::barModePicker),
              "Pick a capture mode: Screen, Window, Area, or a connected Device.");
    // This form carries a prefix; the preferences hold the bare name.
    EXPECT_EQ(toString(TipId::editorZoomKeyframe), "TipId.editorZoomKeyframe");
}

}  // namespace
