/*
 * These tests send errors to a diagnostics service and inspect the events waiting in its sink.
 * They cover throttling, the cap for a run, switching off, scrubbing of paths and the global error
 * handlers. A rig supplies the time, so a test moves it by assignment. Breadcrumbs are shared by
 * the whole process, so the rig resets them each time it makes a service.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "test_support/test_support.h"
#include "vantlo/diagnostics/diagnostics_service.h"
#include "vantlo/tests/telemetry_test_support.h"

using namespace std::chrono_literals;
using quorvane::Json;
using quorvane::testing::runTask;

namespace vantlo::testing {
namespace {

// The service reads now through a captured this. The rig must therefore outlive it, and each test
// declares the rig first.
struct DiagnosticsRig : SinkRig {
    quorvane::Timestamp now = at(0);
    std::unique_ptr<DiagnosticsService> make(bool enabled) {
        quorvane::Breadcrumbs::instance().clearForTesting();
        // Leaves one crumb with a path under the home folder, so a test can see that crumbs are
        // scrubbed as well.
        quorvane::Breadcrumbs::instance().dropEvent("export_started", Json{{"path", "/home/me/x.mov"}});
        return std::make_unique<DiagnosticsService>(
            makeSink("anon_x"),
            ExceptionEventBuilder(PiiScrubber("/home/me"), ExceptionEventBuilder::makeSuperProperties("1.0+1", "s")),
            enabled, quorvane::Breadcrumbs::instance(), [this] { return now; });
    }
};

// The co_return is never reached, but it makes this function a coroutine. The exception is then
// kept in the task instead of leaving the call itself.
QCoro::Task<void> failingTask() {
    throw std::invalid_argument("bad input");
    co_return;
}

const QString trace = QStringLiteral("#0 f (libvantlo.so+0x10)\n#1 g (libvantlo.so+0x20)");

TEST(DiagnosticsServiceTest, ThrottlesRepeatsAndCapsTheRun) {
    DiagnosticsRig rig;
    auto service = rig.make(true);
    const AppError error{"std::runtime_error", "boom"};
    service->captureException(error, trace);
    rig.now = at(10);
    // The same error at 10 is swallowed, while the repeat at 31 below is let through.
    service->captureException(error, trace);
    EXPECT_EQ(service->sink().pendingCount(), 1u);
    service->captureException(AppError{"std::logic_error", "other"}, trace);  // another fingerprint
    EXPECT_EQ(service->sink().pendingCount(), 2u);
    rig.now = at(31);
    service->captureException(error, trace);
    EXPECT_EQ(service->sink().pendingCount(), 3u);

    // Each type differs, so throttling plays no part and just the cap of 50 stops them. Three
    // events are already queued, so 47 more fit, E0 to E46, which makes E46 the last.
    for (int i = 0; i < 60; ++i) {
        service->captureException(AppError{QStringLiteral("E%1").arg(i), "x"}, std::nullopt);
    }
    EXPECT_EQ(service->eventCount(), 50);
    EXPECT_EQ(service->sink().pendingCount(), 50u);
    EXPECT_EQ(service->sink().pendingEvents().back().properties()["$exception_fingerprint"], "E46|no-frame");
}

TEST(DiagnosticsServiceTest, OffCountsAndQueuesNothing) {
    DiagnosticsRig rig;
    auto service = rig.make(false);
    service->captureException(AppError{"E", "x"}, trace);
    // A call while off must not use up the run's allowance either.
    EXPECT_EQ(service->eventCount(), 0);
    EXPECT_EQ(service->sink().pendingCount(), 0u);
    runTask(service->setEnabled(true));
    service->captureException(AppError{"E", "x"}, trace);
    EXPECT_EQ(service->eventCount(), 1);
    runTask(service->setEnabled(false));
    // Switching off also empties the queue on disk, including the event captured a moment before.
    EXPECT_EQ(readJsonFile(rig.queuePath), Json::array());
}

TEST(DiagnosticsServiceTest, ExportFailureCarriesItsContextAndNoMessage) {
    DiagnosticsRig rig;
    auto service = rig.make(true);
    // The last argument replaces the message, which would otherwise carry a path from the user's
    // home folder.
    service->captureException(AppError{"ExportFailedException", "ffmpeg wrote /home/me/out.mp4 badly"}, trace,
                              Json{{"phase", "export"}, {"format", "mp4"}}, true,
                              QStringLiteral("ExportFailedException"));
    const Json props = service->sink().pendingEvents().at(0).properties();
    const Json& exception = props["$exception_list"][0];
    EXPECT_EQ(exception["value"], "ExportFailedException");
    EXPECT_EQ(exception["mechanism"]["handled"], true);
    EXPECT_EQ(props["context"], (Json{{"phase", "export"}, {"format", "mp4"}}));
    EXPECT_EQ(props["breadcrumbs"], Json::array({"event:export_started path=<path>"}));
    // Searches the whole event as text, so a leak in any field would show.
    EXPECT_EQ(props.dump().find("/home/me"), std::string::npos);
}

TEST(DiagnosticsServiceTest, UncaughtErrorsAndCriticalMessagesAreReportedUnhandled) {
    DiagnosticsRig rig;
    auto service = rig.make(true);
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture. It is cleared since it outlives a single run of the test.
    static std::vector<QString> earlier;
    earlier.clear();
    const QtMessageHandler original =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { earlier.push_back(m); });
    // Installed after the recording handler, which is thereby the previous one that messages are
    // passed on to.
    installGlobalErrorHandlers([&](const AppError& e, const std::optional<QString>& stack, bool handled) {
        service->captureException(e, stack, Json(), handled);
    });

    // A task nobody awaits fails; the program goes on.
    startUnawaited(failingTask(), reportingErrorSink());
    qCritical("render failed in /home/me/project");
    qWarning("just a warning");

    // Undone in reverse order, and before the service goes out of scope, since the callback holds
    // it by reference.
    uninstallGlobalErrorHandlers();
    qInstallMessageHandler(original);

    const auto events = service->sink().pendingEvents();
    // The failed task and the critical message count; the warning is passed on but not reported.
    ASSERT_EQ(events.size(), 2u);
    const Json& first = events[0].properties()["$exception_list"][0];
    EXPECT_EQ(first["type"], "std::invalid_argument");
    EXPECT_EQ(first["value"], "bad input");
    EXPECT_EQ(first["mechanism"]["handled"], false);
    EXPECT_FALSE(first["stacktrace"]["frames"].empty());
    const Json& second = events[1].properties()["$exception_list"][0];
    EXPECT_EQ(second["type"], "QtCriticalMsg");
    EXPECT_EQ(second["value"], "render failed in <path>");
    EXPECT_EQ(second["mechanism"]["handled"], false);
    // The handler before ours still saw every message.
    ASSERT_GE(earlier.size(), 2u);
    EXPECT_TRUE(std::ranges::count(earlier, QStringLiteral("just a warning")) == 1);
}

}  // namespace
}  // namespace vantlo::testing
