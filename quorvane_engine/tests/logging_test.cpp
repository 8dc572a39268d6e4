/*
 * Checks the two diagnostic channels: the zone loggers, whose events are caught through a test
 * listener, and the breadcrumb trail, a bounded list of short event texts. Both are process-wide
 * state, so a test has to undo what it sets: the listener is removed after use and the breadcrumbs
 * are cleared around each test that uses them.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/breadcrumbs.h"

using namespace quorvane;

TEST(AppLogger, ZoneInitialisesEveryZoneOnce) {
    // Asking for one zone is enough to set up all of them, with no call to initialize before it.
    // The reference is kept so that its address can be compared after the second initialisation.
    const ZoneLogger& first = AppLogger::zone(LogZone::isolate);
    EXPECT_TRUE(AppLogger::isInitialized());
    for (const auto& [zone, name] : logZoneNames.entries()) {
        EXPECT_EQ(AppLogger::zone(zone).zone(), zone) << name;
    }
    AppLogger::initialize();
    EXPECT_EQ(&AppLogger::zone(LogZone::isolate), &first) << "initialize twice makes no new loggers";
    EXPECT_EQ(&AppLogger::recording(), &AppLogger::zone(LogZone::recording));
}

TEST(AppLogger, EventsReachTheTestListener) {
    std::vector<LogEvent> seen;
    AppLogger::setListenerForTesting([&](const LogEvent& e) { seen.push_back(e); });
    AppLogger::ffmpeg().warning("Store: failed", QStringLiteral("boom"));
    // The listener holds a reference to the local vector, so it must go before the test returns,
    // or a later log event would write to a dead object.
    AppLogger::setListenerForTesting({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].zone, LogZone::ffmpeg);
    EXPECT_EQ(seen[0].level, LogLevel::warning);
    EXPECT_EQ(seen[0].error, "boom");
}

class BreadcrumbsTest : public ::testing::Test {
protected:
    void SetUp() override { Breadcrumbs::instance().clearForTesting(); }
    void TearDown() override { Breadcrumbs::instance().clearForTesting(); }
};

TEST_F(BreadcrumbsTest, FormatsEventsWithPropertiesInOrder) {
    auto& crumbs = Breadcrumbs::instance();
    crumbs.dropEvent("export_started", Json{{"format", "mp4"}, {"fps", 60}, {"gif", false}, {"none", nullptr}});
    crumbs.dropEvent("app_opened");
    // An empty property object prints like no properties at all, without a trailing space.
    crumbs.dropEvent("empty_props", Json::object());
    EXPECT_EQ(crumbs.snapshot(), QStringList({"event:export_started format=mp4 fps=60 gif=false none=null",
                                              "event:app_opened", "event:empty_props"}));
}

TEST_F(BreadcrumbsTest, KeepsTheLastFortyOldestFirst) {
    auto& crumbs = Breadcrumbs::instance();
    // One more than the limit: the 41st entry pushes out e1, so the trail runs from e2 to e41.
    for (int i = 1; i <= 41; ++i) {
        crumbs.dropEvent(QStringLiteral("e%1").arg(i));
    }
    const QStringList snap = crumbs.snapshot();
    ASSERT_EQ(snap.size(), 40);
    EXPECT_EQ(snap.front(), "event:e2");
    EXPECT_EQ(snap.back(), "event:e41");
}

TEST_F(BreadcrumbsTest, CutsLongEntriesWithoutSplittingCharacters) {
    auto& crumbs = Breadcrumbs::instance();
    crumbs.dropEvent("long", Json{{"text", std::string(300, 'x')}});
    // "event:emoji t=" is 14 units; 185 more make 199, then an emoji (two UTF-16 units)
    // straddles the 200 boundary and must go whole.
    crumbs.dropEvent("emoji", Json{{"t", std::string(185, 'y') + "\xF0\x9F\x98\x80" + "zz"}});
    const QStringList snap = crumbs.snapshot();
    // The 200 units include the prefix: "event:long text=" takes 16, so 184 of the 300 letters
    // remain.
    EXPECT_EQ(snap[0].size(), 200);
    EXPECT_TRUE(snap[0].startsWith("event:long text=xxx"));
    EXPECT_EQ(snap[1].size(), 199);
    EXPECT_FALSE(snap[1].back().isHighSurrogate());
}
