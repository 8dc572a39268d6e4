/*
 * Drives AnalyticsService against a loopback HTTP server and follows events from capture() or
 * identify() into the sink's pending queue, the queue file and a posted batch. Services made by
 * one rig share its server and store, so a test can set an enabled service beside a disabled one.
 * Breadcrumbs come from a single process-wide instance, which has to be emptied before their exact
 * number means anything. Events are inspected while they are still pending, before a flush sends
 * them.
 */
#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/tests/telemetry_test_support.h"

using quorvane::Json;
using quorvane::testing::runTask;

namespace vantlo::testing {
namespace {

struct AnalyticsRig : SinkRig {
    // Breadcrumbs left by an earlier test would otherwise add to the exact counts checked below,
    // such as 1 after a single capture.
    AnalyticsRig() { quorvane::Breadcrumbs::instance().clearForTesting(); }
    std::unique_ptr<AnalyticsService> make(bool enabled) {
        return std::make_unique<AnalyticsService>(loopbackSettings(server), store,
                                                  AnalyticsService::defaultSuperProperties(), enabled,
                                                  quorvane::Breadcrumbs::instance(), options(), [] { return at(0); });
    }
};

TEST(AnalyticsServiceTest, AnonymousIdsAreFreshAndWellFormed) {
    const QString a = AnalyticsService::newAnonymousId();
    // Five characters of prefix plus 32 more; mid(5) below skips the prefix to check that the rest
    // has no upper-case letters.
    EXPECT_EQ(a.size(), 37);
    EXPECT_TRUE(a.startsWith("anon_"));
    EXPECT_EQ(a.mid(5).toLower(), a.mid(5));
    EXPECT_NE(a, AnalyticsService::newAnonymousId());
}

TEST(AnalyticsServiceTest, CaptureMergesSuperPropertiesAndAlwaysLeavesABreadcrumb) {
    AnalyticsRig rig;
    auto off = rig.make(false);
    off->capture("zoom_added", Json{{"mode", "manual"}});
    // A disabled service still records the breadcrumb but queues no event.
    EXPECT_EQ(quorvane::Breadcrumbs::instance().snapshot().size(), 1);
    EXPECT_EQ(off->sink().pendingCount(), 0u);

    auto on = rig.make(true);
    on->capture("template_applied", Json{{"source", "editor"}, {"builtIn", true}});
    on->capture("export_opened");
    const auto events = on->sink().pendingEvents();
    ASSERT_EQ(events.size(), 2u);
    // The event's own "source" replaces the default "app" yet keeps that key's place at the front,
    // and "builtIn" is added last. The comparison is on dumped text, so key order matters too.
    EXPECT_EQ(events[0].properties().dump(), R"({"source":"editor","platform":"linux","builtIn":true})");
    EXPECT_EQ(events[1].properties().dump(), R"({"source":"app","platform":"linux"})");
    EXPECT_EQ(events[1].distinctId(), on->distinctId());
    // One breadcrumb from the disabled service plus two from the enabled one.
    EXPECT_EQ(quorvane::Breadcrumbs::instance().snapshot().size(), 3);

    rig.clock->advance(std::chrono::seconds(5));
    runTask(on->flush());
    ASSERT_EQ(rig.server.requests().size(), 1);
    QFile sample(quorvane::testing::outputDir() + "/analytics_batch_sample.json");
    if (sample.open(QIODevice::WriteOnly)) {
        sample.write(rig.server.requests().front().body);
    }
}

TEST(AnalyticsServiceTest, IdentifySendsOneIdentifyEventOnlyWhenLeavingAnonymity) {
    AnalyticsRig rig;
    auto service = rig.make(true);
    const QString anonymous = service->distinctId();
    // An empty id is ignored, the first "user-1" queues the event, its repeat does nothing, and
    // "user-2" changes the id without a second event because the service is no longer anonymous.
    service->identify("");
    service->identify("user-1");
    service->identify("user-1");
    service->identify("user-2");
    auto events = service->sink().pendingEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name(), "$identify");
    EXPECT_EQ(events[0].distinctId(), "user-1");
    EXPECT_EQ(events[0].properties().dump(), R"({"$anon_distinct_id":")" + anonymous.toStdString() + R"("})");
    EXPECT_EQ(service->distinctId(), "user-2");

    service->resetIdentity();
    EXPECT_FALSE(service->identified());
    EXPECT_TRUE(service->distinctId().startsWith("anon_"));
    EXPECT_EQ(service->sink().distinctId(), service->distinctId());

    auto disabled = rig.make(false);
    disabled->identify("user-3");
    runTask(disabled->setEnabled(true));
    // The id set while disabled reaches the sink, but enabling does not queue an identify event
    // for it afterwards.
    EXPECT_EQ(disabled->sink().pendingCount(), 0u);
    EXPECT_EQ(disabled->sink().distinctId(), "user-3");
}

TEST(AnalyticsServiceTest, SwitchingOffEmptiesTheQueueFile) {
    AnalyticsRig rig;
    // With the server answering unavailable, delivery cannot be what empties the queue.
    rig.server.setDefaultReply(quorvane::testing::LoopbackHttpServer::Reply::unavailable);
    auto service = rig.make(true);
    service->capture("app_opened");
    EXPECT_TRUE(runTask(service->sink().persist()));
    EXPECT_EQ(readJsonFile(rig.queuePath).size(), 1u);
    runTask(service->setEnabled(false));
    // The file stays behind holding an empty array, and switching on again must not bring the old
    // event back.
    EXPECT_EQ(readJsonFile(rig.queuePath), Json::array());
    runTask(service->setEnabled(true));
    EXPECT_EQ(service->sink().pendingCount(), 0u);
}

TEST(AnalyticsServiceTest, CaptureAnalyticsWithoutTheServiceIsHarmless) {
    quorvane::Breadcrumbs::instance().clearForTesting();
    // Nothing is overridden in this container, so captureAnalytics has to cope with having no
    // service.
    const toolkit::ProviderContainer empty;
    EXPECT_NO_THROW(captureAnalytics(empty, "screen_viewed", Json{{"screen", "editor"}}));

    AnalyticsRig rig;
    toolkit::ProviderContainer container;
    std::shared_ptr<AnalyticsService> service = rig.make(true);
    container.override(analyticsServiceProvider, service);
    captureAnalytics(container, "screen_viewed", Json{{"screen", "editor"}});
    EXPECT_EQ(service->sink().pendingCount(), 1u);
}

}  // namespace
}  // namespace vantlo::testing
