/*
 * Runs the alert controller on a hand-driven clock and checks which alerts remain, how long they
 * stay and what pausing or dismissing does to their timers. Time moves only through advance(), so
 * each deadline is tested one millisecond before it and exactly on it. The last test checks the
 * pure geometry functions that lay the alerts out as a pile.
 */
#include "vantlo/ui/app_alerts.h"

#include <gtest/gtest.h>

#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/alert_stack_overlay.h"

namespace vantlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct AlertsFixture {
    // Declared before the controller, whose initialiser uses it.
    std::shared_ptr<testing::FakeUiClock> clock = std::make_shared<testing::FakeUiClock>();
    AppAlertsController alerts{clock};
    int published = 0;
    AlertsFixture() {
        // The listener holds this fixture's address, so the fixture must stay where it was built.
        alerts.entries().addListener([this](const auto&) { ++published; });
    }
    std::vector<QString> messages() const {
        std::vector<QString> out;
        for (const AlertEntry& e : alerts.list()) out.push_back(e.message());
        return out;
    }
};

TEST(AppAlerts, AFourthAlertPushesOutTheOldestAndCancelsItsTimer) {
    AlertsFixture f;
    for (const char* m : {"one", "two", "three", "four"}) {
        f.alerts.pushEntry({AlertType::info, QString::fromLatin1(m)});
    }
    EXPECT_EQ(f.messages(), (std::vector<QString>{"two", "three", "four"}));
    // Three timers for three alerts: the one belonging to "one" went with it.
    EXPECT_EQ(f.clock->activeTimers(), 3u);
}

TEST(AppAlerts, ErrorsAndWarningsStaySixSecondsTheOthersFour) {
    AlertsFixture f;
    f.alerts.pushEntry({AlertType::error, "error"});
    f.alerts.pushEntry({AlertType::info, "info"});
    f.alerts.pushEntry({AlertType::success, "saved"});
    // Checks at 3999, 4000, 5999 and 6000 ms in total: info and success leave at 4000, the error
    // at 6000.
    f.clock->advance(milliseconds(3999));
    EXPECT_EQ(f.alerts.list().size(), 3u);
    f.clock->advance(milliseconds(1));
    EXPECT_EQ(f.messages(), (std::vector<QString>{"error"}));
    f.clock->advance(milliseconds(1999));
    EXPECT_EQ(f.alerts.list().size(), 1u);
    f.clock->advance(milliseconds(1));
    EXPECT_TRUE(f.alerts.list().empty());
    EXPECT_EQ(alertDuration(AlertType::warning), milliseconds(6000));
}

TEST(AppAlerts, PausedTimersKeepTheTimeTheyHadLeft) {
    AlertsFixture f;
    f.alerts.pushEntry({AlertType::info, "info"});
    const AlertEntry entry = f.alerts.list().front();
    f.clock->advance(milliseconds(1500));
    f.alerts.pauseTimer(entry);
    f.clock->advance(seconds(10));  // hovering the pile
    EXPECT_EQ(f.alerts.list().size(), 1u);
    // 4000 ms less the 1500 already used; the ten seconds spent paused do not count.
    EXPECT_EQ(f.alerts.remaining(entry.key()), milliseconds(2500));
    f.alerts.resumeTimer(entry);
    f.alerts.resumeTimer(entry);  // a second resume changes nothing
    // If the second resume restarted the countdown or added a timer, the alert would not close
    // exactly 2500 ms after the first.
    f.clock->advance(milliseconds(2499));
    EXPECT_EQ(f.alerts.list().size(), 1u);
    f.clock->advance(milliseconds(1));
    EXPECT_TRUE(f.alerts.list().empty());
}

TEST(AppAlerts, AnAlertPausedAtTheVeryEndClosesOneMillisecondAfterResuming) {
    AlertsFixture f;
    f.alerts.pushEntry({AlertType::success, "done"});
    const AlertEntry entry = f.alerts.list().front();
    // The clock has reached the end but the timer has not fired yet.
    f.clock->advance(milliseconds(3999));
    f.alerts.pauseTimer(entry);
    f.clock->advance(milliseconds(5));
    f.alerts.pauseTimer(entry);  // no timer runs: nothing changes
    // 4000 - 3999 leaves 1 ms, and the second pause five milliseconds later must not reduce it.
    EXPECT_EQ(f.alerts.remaining(entry.key()), milliseconds(1));
    f.alerts.resumeTimer(entry);
    f.clock->advance(milliseconds(1));
    EXPECT_TRUE(f.alerts.list().empty());
}

TEST(AppAlerts, DismissingTwicePublishesOnceAndEqualMessagesStaySeparate) {
    AlertsFixture f;
    f.alerts.pushEntry({AlertType::info, "same"});
    f.alerts.pushEntry({AlertType::info, "same"});
    ASSERT_EQ(f.alerts.list().size(), 2u);
    EXPECT_NE(f.alerts.list()[0].key(), f.alerts.list()[1].key());
    // A copy, because the entry is used again after it has left the list.
    const AlertEntry first = f.alerts.list().front();
    const int before = f.published;
    f.alerts.dismiss(first);
    f.alerts.dismiss(first);
    // The second dismiss finds nothing to remove and so must not notify listeners.
    EXPECT_EQ(f.published, before + 1);
    EXPECT_EQ(f.alerts.list().size(), 1u);
    EXPECT_FALSE(f.alerts.timerRunning(first.key()));
    // A dismissed alert has no time left to resume.
    f.alerts.resumeTimer(first);
    EXPECT_FALSE(f.alerts.timerRunning(first.key()));
}

TEST(AlertPile, PlacementAndHeightOfCollapsedAndExpandedPiles) {
    EXPECT_DOUBLE_EQ(pilePlacement(0, false).scale, 1.0);
    // Collapsed, the third card sits 2 x 8 down, scaled 1 - 2 x 0.05 and faded 1 - 2 x 0.15.
    EXPECT_DOUBLE_EQ(pilePlacement(2, false).top, 16.0);
    EXPECT_DOUBLE_EQ(pilePlacement(2, false).scale, 0.9);
    EXPECT_DOUBLE_EQ(pilePlacement(2, false).opacity, 0.7);
    // Deep cards stop shrinking and fading: five steps of 0.05 would give a scale of 0.75, but it
    // holds at 0.85, and opacity holds at 0.6.
    EXPECT_DOUBLE_EQ(pilePlacement(5, false).scale, 0.85);
    EXPECT_DOUBLE_EQ(pilePlacement(5, false).opacity, 0.6);
    EXPECT_DOUBLE_EQ(pilePlacement(2, true).top, 120.0);
    EXPECT_DOUBLE_EQ(pileHeight(3, false), 68.0);
    // Expanded cards are 60 apart, so three take 2 x 60 + 52; collapsed they take 2 x 8 + 52.
    EXPECT_DOUBLE_EQ(pileHeight(3, true), 172.0);
    EXPECT_DOUBLE_EQ(pileHeight(0, true), 0.0);
}

}  // namespace
}  // namespace vantlo
