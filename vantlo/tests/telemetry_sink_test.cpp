/*
 * Drives the telemetry sink against a loopback HTTP server, with a fake clock standing in for real
 * waiting. A sink test builds a SinkRig, hands events to enqueue() or submit(), advances the clock
 * until the timer fires, and then runs flush() to wait for the delivery the timer started. It then
 * compares the requests the server received with the pending count and the queue file on disk.
 * Tests that need an existing queue write the file before calling load(). The remaining tests
 * cover the JSON forms of an event and the reading of the service settings.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "quorvane_engine/utils/app_logger.h"
#include "test_support/test_support.h"
#include "vantlo/tests/telemetry_test_support.h"

using namespace std::chrono_literals;
using quorvane::Json;
using quorvane::testing::LoopbackHttpServer;
using quorvane::testing::runTask;

namespace vantlo::testing {
namespace {

// Records what is logged while it lives, at any level and in any zone. The listener holds this
// object's address, so the object must stay where it was built, and the destructor removes the
// listener before events goes away. There is one listener for the whole logger, so two captures
// must not overlap.
struct LogCapture {
    LogCapture() {
        quorvane::AppLogger::setListenerForTesting([this](const quorvane::LogEvent& e) { events.push_back(e); });
    }
    ~LogCapture() { quorvane::AppLogger::setListenerForTesting({}); }
    std::vector<quorvane::LogEvent> events;
};

// The time is 1,250,007 µs after 08:00:00, so all six decimals must survive as 01.250007. Property
// b is put in before a, which an object that sorts its keys would turn round.
TEST(AnalyticsEventTest, JsonFormsKeepKeyOrderAndMicroseconds) {
    const AnalyticsEvent e(std::nullopt, "app_opened", at(0) + std::chrono::microseconds(1'250'007),
                           Json{{"b", 1}, {"a", "x"}});
    EXPECT_EQ(e.toJson().dump(), R"({"name":"app_opened","timestamp":"2027-01-15T08:00:01.250007Z","properties":{"b":1,"a":"x"}})");
    // An identity carried by the event wins over the fallback id. The next check shows the
    // fallback used when the event has none.
    EXPECT_EQ(e.withIdentity("u").toBatchItem("fallback").dump(),
              R"({"event":"app_opened","distinct_id":"u","properties":{"b":1,"a":"x"},"timestamp":"2027-01-15T08:00:01.250007Z"})");
    EXPECT_EQ(e.toBatchItem("fallback")["distinct_id"], "fallback");
    // Invalid UTF-8 in a property must not stop the size measure or a save.
    const AnalyticsEvent bad(std::nullopt, "x", at(0), Json{{"t", std::string("a\xff" "b")}});
    // The literal is split after \xff because the hex escape would otherwise take the b as another
    // digit.
    EXPECT_GT(bad.encodedSize(), 0);
}

// The events arrive at 0, 200, 400, 600 and 800 ms, and the loop ends at 1000 ms. Adding 3999 ms
// gives 4999 ms, one short of the deadline, which shows that later events do not restart the wait
// begun by the first.
TEST(PostHogSinkTest, FiveEventsWithinASecondGoOutInOneRequestFiveSecondsAfterTheFirst) {
    SinkRig rig;
    auto sink = rig.makeSink("id-1");
    for (int i = 0; i < 5; ++i) {
        // The id changes before each event, so an id looked up only at sending time would put id-4
        // on all five.
        sink->setDistinctId(QStringLiteral("id-%1").arg(i));
        sink->enqueue(event(QStringLiteral("e%1").arg(i), Json{{"i", i}}, i));
        rig.clock->advance(200ms);
    }
    rig.clock->advance(3999ms);
    EXPECT_EQ(rig.clock->activeTimers(), 1u);  // 4.999 s after the first: still waiting
    rig.clock->advance(1ms);
    EXPECT_EQ(rig.clock->activeTimers(), 0u);  // fired: the flush is under way
    // Waits for the flush the timer began. It must not start a second delivery, as the single
    // request below confirms.
    runTask(sink->flush());

    ASSERT_EQ(rig.server.requests().size(), 1);
    const auto& request = rig.server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/batch/");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const Json body = requestJson(rig.server, 0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"api_key", "historical_migration", "batch"}));
    EXPECT_EQ(body["api_key"], testApiKey.toStdString());
    EXPECT_EQ(body["historical_migration"], false);
    ASSERT_EQ(body["batch"].size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(body["batch"][i]["event"], "e" + std::to_string(i));
        EXPECT_EQ(body["batch"][i]["distinct_id"], "id-" + std::to_string(i));  // id at the time it was added
    }
    EXPECT_EQ(sink->pendingCount(), 0u);
    // Delivered events also leave the file; otherwise the next load would send them again.
    EXPECT_EQ(readJsonFile(rig.queuePath), Json::array());

    // Keeps the body that was sent as a sample in the output folder. Failing to open the sample
    // does not fail the test.
    QFile sample(quorvane::testing::outputDir() + "/telemetry_batch_sample.json");
    if (sample.open(QIODevice::WriteOnly)) {
        sample.write(request.body);
    }
}

// A request carries at most 100 events, oldest first. The 50 left over are not sent by the same
// flush but wait for a timer of their own.
TEST(PostHogSinkTest, OneHundredFiftyEventsGoOutAsOneHundredThenFifty) {
    SinkRig rig;
    auto sink = rig.makeSink();
    for (int i = 0; i < 150; ++i) {
        sink->enqueue(event(QStringLiteral("e%1").arg(i)));
    }
    rig.clock->advance(5s);
    runTask(sink->flush());
    ASSERT_EQ(rig.server.requests().size(), 1);
    EXPECT_EQ(requestJson(rig.server, 0)["batch"].size(), 100u);
    EXPECT_EQ(requestJson(rig.server, 0)["batch"][0]["event"], "e0");

    // The remaining events, e100 to e149, need another full 5 s.
    rig.clock->advance(5s);
    runTask(sink->flush());
    ASSERT_EQ(rig.server.requests().size(), 2);
    EXPECT_EQ(requestJson(rig.server, 1)["batch"].size(), 50u);
    EXPECT_EQ(requestJson(rig.server, 1)["batch"][0]["event"], "e100");
}

// The first 5 s is the normal gathering delay. After that the wait is 5 s doubled for each further
// failure and held at 300 s: six failures give 160 s, and the seventh would give 320 s but gives
// 300 s.
TEST(PostHogSinkTest, BacksOffAfterFailuresAndLogsTheStatus) {
    SinkRig rig;
    rig.server.setDefaultReply(LoopbackHttpServer::Reply::unavailable);
    auto sink = rig.makeSink();
    LogCapture log;
    sink->enqueue(event("e"));
    const std::vector<std::chrono::milliseconds> waits{5s, 5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        // Stopping 1 ms early proves the timer is still waiting, and the last millisecond proves
        // it fires exactly on time. A wait that was too short or too long would fail one of the
        // two checks.
        rig.clock->advance(waits[i] - 1ms);
        ASSERT_EQ(rig.clock->activeTimers(), 1u) << "try " << i;
        rig.clock->advance(1ms);
        ASSERT_EQ(rig.clock->activeTimers(), 0u) << "try " << i;
        // The failure has to be recorded before the next round, because the next timer is started
        // with the delay that follows from it.
        runTask(sink->flush());
        EXPECT_EQ(sink->failures(), int(i) + 1);
    }
    EXPECT_EQ(rig.server.requests().size(), qsizetype(waits.size()));
    EXPECT_EQ(sink->pendingCount(), 1u);
    // An assertion rather than an expectation, since front() on an empty vector is undefined.
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.front().message, "posthog sink: HTTP 503; will retry");
    EXPECT_EQ(log.events.front().zone, quorvane::LogZone::platform);

    // The ninth failure left a wait of 300 s. One success then clears the failure count and brings
    // the delay straight back to 5 s.
    rig.server.setDefaultReply(LoopbackHttpServer::Reply::ok);
    rig.clock->advance(300s);
    runTask(sink->flush());
    EXPECT_EQ(sink->failures(), 0);
    EXPECT_EQ(sink->retryDelay(), 5s);
    EXPECT_EQ(sink->pendingCount(), 0u);
}

// A timeout counts as a failure and keeps the event for a retry, but unlike the 503 reply it logs
// nothing. The 50 ms limit keeps the test from waiting out the default of 10 s.
TEST(PostHogSinkTest, AHangingServiceTimesOutSilentlyAndKeepsTheBatch) {
    SinkRig rig;
    rig.server.setDefaultReply(LoopbackHttpServer::Reply::hang);
    auto sink = rig.makeSink("id", std::nullopt, 50ms);
    LogCapture log;
    sink->enqueue(event("e"));
    rig.clock->advance(5s);
    runTask(sink->flush());
    EXPECT_EQ(sink->failures(), 1);
    EXPECT_EQ(sink->pendingCount(), 1u);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(rig.clock->activeTimers(), 1u);  // retried later
}

// An event with a 70,000 byte property is refused on its own, by enqueue() and submit() alike,
// while the 60,000 byte ones further down are accepted. The limits on the whole queue work
// differently: they drop old events to make room for new ones.
TEST(PostHogSinkTest, OversizedEventsAreRefusedAndTheQueueKeepsTheNewest500) {
    SinkRig rig;
    rig.server.setDefaultReply(LoopbackHttpServer::Reply::hang);
    auto sink = rig.makeSink();
    const Json big{{"blob", std::string(70'000, 'x')}};
    sink->enqueue(event("big", big));
    EXPECT_EQ(sink->pendingCount(), 0u);
    EXPECT_EQ(runTask(sink->submit(event("big", big))), DeliveryStatus::unavailable);

    // Events e0 to e500 are one more than the queue holds, so e0 is dropped and the saved file
    // runs from e1 to e500.
    for (int i = 0; i < 501; ++i) {
        sink->enqueue(event(QStringLiteral("e%1").arg(i)));
    }
    EXPECT_EQ(sink->pendingCount(), 500u);
    EXPECT_TRUE(runTask(sink->persist()));
    const Json file = readJsonFile(rig.queuePath);
    ASSERT_EQ(file.size(), 500u);
    EXPECT_EQ(file.front()["name"], "e1");
    EXPECT_EQ(file.back()["name"], "e500");
    EXPECT_EQ(file.dump().find("big"), std::string::npos);

    // The byte cap pushes out the oldest as well.
    for (int i = 0; i < 20; ++i) {
        // Together these bring in more than 1.2 million bytes. The event just added must survive
        // the trimming, so the last one is still at the back.
        sink->enqueue(event(QStringLiteral("fat%1").arg(i), Json{{"blob", std::string(60'000, 'y')}}));
    }
    EXPECT_LE(sink->pendingBytes(), PostHogSink::maxPendingBytes);
    EXPECT_EQ(sink->pendingEvents().back().name(), "fat19");
}

// The answer is sent when the server accepts the event, queued when delivery fails but the event
// is saved to disk, and unavailable when neither works.
TEST(PostHogSinkTest, SubmitAnswersSentQueuedOrUnavailable) {
    {
        SinkRig rig;
        auto sink = rig.makeSink();
        EXPECT_EQ(runTask(sink->submit(event("f"))), DeliveryStatus::sent);
        EXPECT_EQ(rig.server.requests().size(), 1);
    }
    {
        SinkRig rig;
        rig.server.setDefaultReply(LoopbackHttpServer::Reply::unavailable);
        auto sink = rig.makeSink();
        EXPECT_EQ(runTask(sink->submit(event("f"))), DeliveryStatus::queued);
        const Json file = readJsonFile(rig.queuePath);
        ASSERT_EQ(file.size(), 1u);
        EXPECT_EQ(file[0]["name"], "f");
        // The id is saved with the event, so a later run under another id can still send it as
        // id-1.
        EXPECT_EQ(file[0]["distinct_id"], "id-1");
    }
    // A queue file that cannot be written matters only when delivery fails too: with an ok reply
    // the event still counts as sent.
    for (const auto reply : {LoopbackHttpServer::Reply::unavailable, LoopbackHttpServer::Reply::ok}) {
        // The queue file cannot be written: its folder is a plain file.
        SinkRig rig;
        QFile blocker(rig.dir.filePath("support"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        rig.server.setDefaultReply(reply);
        auto sink = rig.makeSink();
        EXPECT_EQ(runTask(sink->submit(event("f"))),
                  reply == LoopbackHttpServer::Reply::ok ? DeliveryStatus::sent : DeliveryStatus::unavailable);
    }
}

// The file already holds one well-formed event, so a load that went ahead would show up as a
// pending count of 1.
TEST(PostHogSinkTest, WithoutAUsableKeyOrHostNothingIsQueuedLoadedOrSent) {
    SinkRig rig;
    {
        QDir().mkpath(QFileInfo(rig.queuePath).absolutePath());
        // The inner block closes the file before a sink looks at it, so the text is on disk and
        // not in the buffer.
        QFile f(rig.queuePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"([{"name":"old","distinct_id":"d","timestamp":"2026-01-01T00:00:00.000Z","properties":{}}])");
    }
    // Each entry fails for one reason. The abc_ key is as long as the usable one, so only its
    // prefix can rule it out.
    const std::vector<ServiceSettings> unusable{
        {rig.server.url(), QString()},
        {rig.server.url(), QStringLiteral("abc_") + QString(44, QLatin1Char('k'))},
        {QString(), testApiKey},
        {QStringLiteral("http://example.com"), testApiKey},  // clear text off this computer
        {QStringLiteral("ftp://127.0.0.1"), testApiKey},
    };
    for (const ServiceSettings& settings : unusable) {
        auto sink = rig.makeSink("id", settings);
        EXPECT_FALSE(sink->isConfigured());
        runTask(sink->load());
        sink->enqueue(event("e"));
        EXPECT_EQ(sink->pendingCount(), 0u);
        EXPECT_EQ(runTask(sink->submit(event("e"))), DeliveryStatus::unavailable);
        runTask(sink->flush());
    }
    EXPECT_TRUE(rig.server.requests().isEmpty());
    EXPECT_EQ(readJsonFile(rig.queuePath).size(), 1u);  // untouched
    // Plain http is accepted for a loopback address, and the host is compared as a whole: a name
    // that merely begins with localhost does not pass.
    EXPECT_TRUE(ServiceSettings::isUsableHost("https://eu.example.com"));
    EXPECT_TRUE(ServiceSettings::isUsableHost("http://[::1]:8000"));
    EXPECT_FALSE(ServiceSettings::isUsableHost("http://localhost.example.com"));
}

TEST(ServiceSettingsTest, ReadsTheTelemetryKeysAndIsEmptyByDefault) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    EXPECT_FALSE(ServiceSettings::fromSettings(settings).telemetryConfigured());
    settings.setValue("telemetry/host", "https://ingest.example.com/");
    settings.setValue("telemetry/apiKey", testApiKey);
    // Reading removes the slash at the end of the host.
    const ServiceSettings read = ServiceSettings::fromSettings(settings);
    EXPECT_EQ(read.telemetryHost, "https://ingest.example.com");
    EXPECT_TRUE(read.telemetryConfigured());
}

// Of the four entries only the first is complete. The ones without a time or an id and the bare
// number are dropped one by one, without costing the good one its place.
TEST(PostHogSinkTest, LoadKeepsGoodEntriesAndSendsThemUnderTheirOwnIds) {
    SinkRig rig;
    QDir().mkpath(QFileInfo(rig.queuePath).absolutePath());
    QFile f(rig.queuePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"([{"name":"good","distinct_id":"earlier","timestamp":"2026-01-01T00:00:00.000Z","properties":{"k":1}},)"
            R"({"name":"no-time","distinct_id":"d","properties":{}},)"
            R"({"name":"no-id","timestamp":"2026-01-01T00:00:00.000Z"},)"
            R"(7])");
    f.close();
    // The current id is now, so the check for earlier below shows that a loaded event keeps the id
    // it was saved with.
    auto sink = rig.makeSink("now");
    runTask(sink->load());
    ASSERT_EQ(sink->pendingCount(), 1u);
    rig.clock->advance(5s);
    runTask(sink->flush());
    ASSERT_EQ(rig.server.requests().size(), 1);
    const Json item = requestJson(rig.server, 0)["batch"][0];
    EXPECT_EQ(item["event"], "good");
    EXPECT_EQ(item["distinct_id"], "earlier");
    EXPECT_EQ(item["timestamp"], "2026-01-01T00:00:00.000Z");
}

// The three contents are broken JSON, valid JSON that is not an array, and an empty file. Each
// loads as an empty queue with a single warning, and its bytes are kept under another name.
TEST(PostHogSinkTest, UnreadableQueueFilesLoadEmptyAndAreKeptAsideOnce) {
    for (const QByteArray& content : {QByteArray("{not json"), QByteArray(R"({"name":"object"})"), QByteArray()}) {
        SinkRig rig;
        QDir().mkpath(QFileInfo(rig.queuePath).absolutePath());
        QFile f(rig.queuePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        rig.server.setDefaultReply(LoopbackHttpServer::Reply::hang);
        auto sink = rig.makeSink();
        LogCapture log;
        runTask(sink->load());
        EXPECT_EQ(sink->pendingCount(), 0u);
        ASSERT_EQ(log.events.size(), 1u) << content.constData();
        EXPECT_EQ(log.events[0].level, quorvane::LogLevel::warning);
        // Saving after the failed load must produce a fresh file with just this event and must not
        // set a second file aside.
        sink->enqueue(event("e"));
        EXPECT_TRUE(runTask(sink->persist()));
        const QStringList aside = QDir(QFileInfo(rig.queuePath).absolutePath())
                                      .entryList({QStringLiteral("analytics_queue.json.corrupt-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << content.constData();
        QFile kept(QFileInfo(rig.queuePath).absolutePath() + "/" + aside[0]);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content);
        EXPECT_EQ(readJsonFile(rig.queuePath).size(), 1u);
    }
}

// enqueue() started a timer, so no active timer afterwards means clear() cancelled it. Emptying
// the file matters as well, or a later load would bring the event back.
TEST(PostHogSinkTest, ClearDropsPendingEventsAndEmptiesTheFile) {
    SinkRig rig;
    rig.server.setDefaultReply(LoopbackHttpServer::Reply::unavailable);
    auto sink = rig.makeSink();
    sink->enqueue(event("a"));
    runTask(sink->clear());
    EXPECT_EQ(sink->pendingCount(), 0u);
    EXPECT_EQ(rig.clock->activeTimers(), 0u);
    EXPECT_EQ(readJsonFile(rig.queuePath), Json::array());
}

}  // namespace
}  // namespace vantlo::testing
