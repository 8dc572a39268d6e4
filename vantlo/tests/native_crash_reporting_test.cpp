/*
 * Plays the start that follows a crash, against a local HTTP server. A session file and two crash
 * reports are laid out as the dead run would have left them, then a full set of telemetry services
 * scans, sends and flushes. The server's requests show that both reports arrive with the old
 * session's id and breadcrumbs, and the watermark file left by the first run keeps a second one
 * from sending them again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

#include "test_support/test_support.h"
#include "vantlo/diagnostics/native_crash_handler.h"
#include "vantlo/diagnostics/native_crash_scanner.h"
#include "vantlo/diagnostics/telemetry_services.h"
#include "vantlo/tests/telemetry_test_support.h"
#include "vantlo/update/late_services.h"
#include "quorvane_test_paths.h"

namespace vantlo::testing {
namespace {

using quorvane::Json;
using quorvane::testing::runTask;

// The ticking timer is needed because processEvents here sleeps until an event comes; without it a
// quiet loop could block past the 10 s limit. The condition is checked once more at the end, so
// the result is current even after the time has run out.
bool waitUntil(const std::function<bool()>& condition) {
    QTimer tick;
    tick.start(10);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return condition();
}

// A failed assertion leaves only this function, not the calling test. The copy also fails if the
// target already exists.
void copyFixture(const QString& name, const QString& folder) {
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVANE_FIXTURES_DIR "/crash_reports/") + name, QDir(folder).filePath(name)));
}

// Unpacks the batches and returns the properties of each exception event, over all requests since
// the server started.
std::vector<Json> sentExceptions(const quorvane::testing::LoopbackHttpServer& server) {
    std::vector<Json> events;
    for (qsizetype i = 0; i < server.requests().size(); ++i) {
        const Json body = requestJson(server, i);
        for (const Json& event : body["batch"]) {
            if (event["event"] == "$exception") events.push_back(event["properties"]);
        }
    }
    return events;
}

// What start-up does after the first frame of the run that follows a crash.
TEST(NativeCrashReportingTest, TheDeadRunsCrashesAreSentOnceWithItsBreadcrumbs) {
    QTemporaryDir dir;
    quorvane::testing::LoopbackHttpServer server;
    const QString support = dir.filePath("support");
    const QString reports = crashReportFolder(support);
    QDir().mkpath(support + "/diagnostics");
    QFile session(support + "/diagnostics/session.json");
    // Written before any services exist, because loading the diagnostics is what picks up the
    // previous session.
    ASSERT_TRUE(session.open(QIODevice::WriteOnly));
    session.write(R"({"session_id":"0123456789abcdef0123456789abcdef","launched_at":"2026-01-01T00:00:00.000Z",)"
                  R"("breadcrumbs":["event:recording_started","nav:editor"],"activity":{"op":"export"}})");
    session.close();
    copyFixture("own.ips", reports);
    ASSERT_FALSE(writeChildCrashReport(reports, "/usr/bin/ffmpeg", SIGSEGV, "0.1.0+812", "Debian 12").isEmpty());

    // One complete start: new services and a new container, with only the files on disk carried
    // over from the call before.
    const auto run = [&] {
        TelemetryServices services = makeTelemetryServices(support, true, true, "0.2.0+900", loopbackSettings(server));
        runTask(services.diagnostics->load());
        auto container = std::make_shared<toolkit::ProviderContainer>();
        overrideTelemetryProviders(*container, services);
        const QString watermark = support + "/diagnostics/native_crash_watermark.json";
        nativeCrashScan(container, support, "/opt/quorvane")(watermark, std::nullopt);
        // The scan finishes in the background, so this waits until the watermark names both
        // reports. While the file does not exist yet, open() fails and the wait goes on.
        EXPECT_TRUE(waitUntil([&] {
            QFile file(watermark);
            return file.open(QIODevice::ReadOnly) && file.readAll().count(".ips") >= 2;
        }));
        // Sends what is still queued, so that the server has seen it before the requests are
        // counted.
        runTask(services.diagnostics->flush());
        QFile file(watermark);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };
    const QByteArray watermarkText = run();
    const std::vector<Json> sent = sentExceptions(server);
    ASSERT_EQ(sent.size(), 2u) << watermarkText.toStdString() << " requests " << server.requests().size() << " " << (server.requests().isEmpty() ? std::string() : server.requests().first().body.left(600).toStdString());
    // Frames are compared only where a report has them; the flag makes sure that at least one did,
    // so the check cannot be passed over in silence.
    bool sawOwnFrames = false;
    for (const Json& properties : sent) {
        EXPECT_EQ(properties["exception_platform"], "native");
        EXPECT_EQ(properties["session_id"], "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(properties["breadcrumbs"], (Json{"event:recording_started", "nav:editor"}));
        const Json& frames = properties["$exception_list"][0]["stacktrace"]["frames"];
        if (frames.is_array() && !frames.empty()) {
            sawOwnFrames = true;
            EXPECT_NE(frames.dump().find("Quorvane+0x12d687"), std::string::npos) << frames.dump();
        }
    }
    EXPECT_TRUE(sawOwnFrames);

    // The next start sends nothing again.
    const qsizetype before = server.requests().size();
    run();
    EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace vantlo::testing
