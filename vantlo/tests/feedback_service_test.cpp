/*
 * Checks what a feedback report looks like on the wire and what happens to it when the server
 * cannot take it. A rig joins the feedback service to a sink, a queue file and a loopback server,
 * so a submit can be followed from its arguments to the request body or to the stored JSON. The
 * last test builds the full set of telemetry services instead, to show that feedback does not
 * depend on the sharing consents.
 */
#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantlo/diagnostics/exception_event_builder.h"
#include "vantlo/diagnostics/telemetry_services.h"
#include "vantlo/feedback/feedback_service.h"
#include "vantlo/tests/telemetry_test_support.h"

using namespace std::chrono_literals;
using quorvane::Json;
using quorvane::testing::LoopbackHttpServer;
using quorvane::testing::runTask;

namespace vantlo::testing {
namespace {

// Adds to the sink rig a queue file, one known breadcrumb and a factory for the service under
// test.
struct FeedbackRig : SinkRig {
    FeedbackRig() {
        queuePath = dir.filePath("support/feedback_queue.json");
        store = std::make_shared<AnalyticsQueueStore>(queuePath);
        // Breadcrumbs are shared by the whole process, so crumbs from earlier tests are dropped
        // first; the exact comparison of the breadcrumb array relies on there being just this one.
        quorvane::Breadcrumbs::instance().clearForTesting();
        quorvane::Breadcrumbs::instance().dropEvent("export_failed", Json{{"error_type", "X"}});
    }
    FeedbackService make() {
        // The home folder, version, session and time are all fixed here, which lets a test compare
        // the sent properties as one literal string.
        return FeedbackService(makeSink("anon_f"), PiiScrubber("/Users/me"),
                               ExceptionEventBuilder::makeSuperProperties("1.0+1", "s"),
                               quorvane::Breadcrumbs::instance(), [] { return at(0); });
    }
};

// The first report gives neither email nor breadcrumbs, the second gives both, so each optional
// key is seen absent and present.
TEST(FeedbackServiceTest, SendsAScrubbedReportWithOnlyWhatWasGiven) {
    FeedbackRig rig;
    FeedbackService service = rig.make();
    EXPECT_EQ(runTask(service.submit({FeedbackType::problem, "crash in /Users/me/Movies/x.mov", std::nullopt, false})),
              DeliveryStatus::sent);
    EXPECT_EQ(runTask(service.submit({FeedbackType::idea, "more zoom", QStringLiteral("a@b.c"), true})),
              DeliveryStatus::sent);
    ASSERT_EQ(rig.server.requests().size(), 2);
    const Json first = requestJson(rig.server, 0)["batch"][0];
    EXPECT_EQ(first["event"], "feedback_submitted");
    EXPECT_EQ(first["distinct_id"], "anon_f");
    // Comparing the whole dump also proves what is missing: an extra email or breadcrumbs key
    // would change the string. The path under the home folder has become a placeholder, with the
    // words before it intact.
    EXPECT_EQ(first["properties"].dump(),
              R"({"source":"app","platform":"linux","app_version":"1.0+1","session_id":"s","type":"problem",)"
              R"("message":"crash in <path>"})");
    const Json second = requestJson(rig.server, 1)["batch"][0]["properties"];
    EXPECT_EQ(second["email"], "a@b.c");
    // The crumb is flattened to one line of text: its kind, its name, then its fields as
    // key=value.
    EXPECT_EQ(second["breadcrumbs"], Json::array({"event:export_failed error_type=X"}));
}

TEST(FeedbackServiceTest, OfflineFeedbackIsQueuedAndSentLater) {
    FeedbackRig rig;
    // The first request is answered as unavailable; the later one gets the server's normal reply.
    rig.server.script({LoopbackHttpServer::Reply::unavailable});
    FeedbackService service = rig.make();
    EXPECT_EQ(runTask(service.submit({FeedbackType::idea, "hello", QString(), false})), DeliveryStatus::queued);
    const Json file = readJsonFile(rig.queuePath);
    ASSERT_EQ(file.size(), 1u);
    // An empty email string counts as no email, so the key is left out instead of being stored
    // empty.
    EXPECT_FALSE(file[0]["properties"].contains("email"));
    // Time moves on the rig's clock, so the test does not really wait five seconds before the
    // second attempt.
    rig.clock->advance(5s);
    runTask(service.flush());
    // Two requests: the refused one from submit and the accepted one from flush, after which the
    // queue is an empty array.
    EXPECT_EQ(rig.server.requests().size(), 2);
    EXPECT_EQ(readJsonFile(rig.queuePath), Json::array());
}

}  // namespace
}  // namespace vantlo::testing


namespace vantlo::testing {
namespace {

// The two false arguments switch off analytics and diagnostics. An event and an exception are
// offered to them first, yet the single request holds a single entry, the feedback the user chose
// to send.
TEST(FeedbackServiceTest, IsSentWithBothConsentsOff) {
    QTemporaryDir dir;
    LoopbackHttpServer server;
    TelemetryServices s = makeTelemetryServices(dir.path(), false, false, "1.0.0+1", loopbackSettings(server));
    s.analytics->capture("app_opened");
    s.diagnostics->captureException(AppError{"E", "x"}, std::nullopt);
    EXPECT_EQ(runTask(s.feedback->submit({FeedbackType::idea, "hi", std::nullopt, false})), DeliveryStatus::sent);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(requestJson(server, 0)["batch"].size(), 1u);
    EXPECT_EQ(requestJson(server, 0)["batch"][0]["event"], "feedback_submitted");
}

}  // namespace
}  // namespace vantlo::testing
