/*
 * Supplies the telemetry tests with events at fixed times, JSON readers, and a rig that joins a
 * loopback server, a fake clock and a queue file to a sink. The rig owns the server, clock and
 * folder, so it must outlive the sinks it makes.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "test_support/loopback_http_server.h"
#include "vantlo/analytics/post_hog_sink.h"
#include "vantlo/tests/fake_ui_clock.h"

namespace vantlo::testing {

inline const QString testApiKey = QStringLiteral("phc_") + QString(44, QLatin1Char('k'));

inline ServiceSettings loopbackSettings(const quorvane::testing::LoopbackHttpServer& server) {
    return ServiceSettings{server.url(), testApiKey};
}

// Second 0 is 2027-01-15T08:00:00Z.
inline quorvane::Timestamp at(std::int64_t seconds) {
    return quorvane::Timestamp(std::chrono::seconds(1'800'000'000 + seconds));
}

inline AnalyticsEvent event(const QString& name, quorvane::Json properties = quorvane::Json::object(),
                            std::int64_t second = 0) {
    return AnalyticsEvent(std::nullopt, name, at(second), std::move(properties));
}

// Gives null when the file cannot be opened and a discarded value when its text is not JSON. It
// does not throw on bad text, unlike requestJson().
inline quorvane::Json readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return quorvane::Json();
    }
    const QByteArray bytes = file.readAll();
    return quorvane::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

inline quorvane::Json requestJson(const quorvane::testing::LoopbackHttpServer& server, qsizetype i) {
    const QByteArray& body = server.requests().at(i).body;
    return quorvane::Json::parse(body.constBegin(), body.constEnd());
}

// A sink against the test's server, timed by a fake clock, with its queue in a temp folder.
struct SinkRig {
    // Members are initialised in this order: queuePath needs dir, and store needs queuePath. The
    // support folder is not created here.
    QTemporaryDir dir;
    quorvane::testing::LoopbackHttpServer server;
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    QString queuePath = dir.filePath(QStringLiteral("support/analytics_queue.json"));
    std::shared_ptr<AnalyticsQueueStore> store = std::make_shared<AnalyticsQueueStore>(queuePath);

    PostHogSinkOptions options(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return PostHogSinkOptions{.timeout = timeout, .clock = clock};
    }
    std::unique_ptr<PostHogSink> makeSink(const QString& id = QStringLiteral("id-1"),
                                          std::optional<ServiceSettings> settings = std::nullopt,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        // Without settings of the test's own, the sink talks to this rig's server.
        return std::make_unique<PostHogSink>(id, settings.value_or(loopbackSettings(server)), store, options(timeout));
    }
};

}  // namespace vantlo::testing
