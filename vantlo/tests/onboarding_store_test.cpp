/*
 * Checks how onboarding progress is kept in a preferences file and turned into the first page of
 * the next start. The fixture writes keys directly, or lets advanceOnboarding() and
 * finishOnboarding() write them, and then reads them back through a fresh store as a restart
 * would. Failed writes are covered too: they yield an alert text while the flow still moves on.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/state/onboarding_store.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;

namespace {

class OnboardingStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Must follow dir, whose path it uses when the fixture is built.
    QString prefsPath = dir.filePath("prefs.ini");

    void store(const char* key, const QVariant& value) {
        // A short-lived QSettings: its destructor writes the value out, so the file is ready
        // before a store opens it.
        QSettings prefs(prefsPath, QSettings::IniFormat);
        prefs.setValue(key, value);
    }
    OnboardingLaunch launch() {
        // A new store for each launch, so nothing remembered by an earlier one can influence the
        // result.
        OnboardingStore s(iniPrefs(prefsPath));
        return runTask(loadOnboardingLaunch(s));
    }
};

TEST_F(OnboardingStoreTest, StoredProgressChoosesTheFirstPage) {
    struct Case {
        std::optional<bool> complete;
        std::optional<QString> step;
        bool expectComplete;
        OnboardingStep expectStep;
    };
    // A step counts only when it matches a known name exactly: "Permissions" with a capital and
    // the unknown "done" both fall back to welcome.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, OnboardingStep::welcome},
        {false, "ready", false, OnboardingStep::ready},
        {std::nullopt, "Permissions", false, OnboardingStep::welcome},
        {std::nullopt, "done", false, OnboardingStep::welcome},
        {true, "features", true, OnboardingStep::features},  // the step is read but not used
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step.value_or("<none>").toStdString());
        // Removes the keys of the case before; otherwise a case without a step would find the old
        // one.
        QFile::remove(prefsPath);
        if (c.complete) {
            store(OnboardingStore::completeKey, *c.complete);
        }
        if (c.step) {
            store(OnboardingStore::stepKey, *c.step);
        }
        const OnboardingLaunch l = launch();
        EXPECT_EQ(l.complete, c.expectComplete);
        EXPECT_EQ(l.step, c.expectStep);
    }
    // The printed form carries the type's name, unlike the bare "permissions" that is stored.
    EXPECT_EQ(toString(OnboardingStep::permissions), "OnboardingStep.permissions");
}

TEST_F(OnboardingStoreTest, AdvancingSavesThePageMovedToAndFinishingCompletes) {
    OnboardingStore s(iniPrefs(prefsPath));
    const char* expected[] = {"features", "permissions", "ready"};
    for (int page = 0; page < 3; ++page) {
        const OnboardingMove move = runTask(advanceOnboarding(s, page));
        EXPECT_EQ(move.page, page + 1);
        EXPECT_FALSE(move.alert);
        // Read around the store, so this checks the key and text in the preferences. Leaving page
        // 0 stores "features", the name of page 1.
        EXPECT_EQ(QSettings(prefsPath, QSettings::IniFormat).value(OnboardingStore::stepKey).toString(),
                  expected[page]);
    }
    EXPECT_FALSE(runTask(advanceOnboarding(s, 3)).page);  // the last page has no next

    // An empty result means there is no alert to show.
    EXPECT_FALSE(runTask(finishOnboarding(s)));
    QSettings prefs(prefsPath, QSettings::IniFormat);
    EXPECT_TRUE(prefs.value(OnboardingStore::completeKey).toBool());
    // Finishing also drops the step, since a completed flow has no page to resume.
    EXPECT_FALSE(prefs.contains(OnboardingStore::stepKey));
    EXPECT_TRUE(launch().complete);
}

TEST_F(OnboardingStoreTest, FailedWritesAlertButNeverBlock) {
    store(OnboardingStore::stepKey, "permissions");
    OnboardingStore s(unwritablePrefs(dir));
    const OnboardingMove move = runTask(advanceOnboarding(s, 1));
    // The page still advances from 1 to 2; the alert comes along with the move and does not
    // replace it.
    EXPECT_EQ(move.page, 2);
    EXPECT_EQ(move.alert, onboardingProgressAlert);
    EXPECT_EQ(runTask(finishOnboarding(s)), onboardingStateAlert);
    // The store itself throws; finishOnboarding() is what turns that failure into an alert text.
    EXPECT_THROW(runTask(s.markComplete()), PreferencesWriteException);
    EXPECT_EQ(onboardingProgressAlert,
              QStringLiteral("Couldn't save onboarding progress — you may return to this screen after relaunch."));

    // Completion was never stored: the next start shows onboarding again at the stored step.
    const OnboardingLaunch next = launch();
    EXPECT_FALSE(next.complete);
    // Still the step written at the top of the test, as the attempted move to ready was not saved.
    EXPECT_EQ(next.step, OnboardingStep::permissions);
}

}  // namespace
