/*
 * Lists PulseAudio sources and finds the default sink's monitor by running pactl. Both queries go
 * through runPactl(), which reports a program that does not start, hangs or exits with an error as
 * not ok, and they turn that into nullopt. parse() reads the JSON listing on its own, without a
 * process.
 */
#include "host/capture/pulse_sources.h"

#include <QProcess>

#include <nlohmann/json.hpp>
#include <qcoro/qcoroprocess.h>

namespace host {

namespace {

struct Outcome {
    bool ok = false;
    QByteArray out;
};

QCoro::Task<Outcome> runPactl(QString program, QStringList arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto p = qCoro(process);
    const bool started = co_await p.start(program, arguments);
    if (!started) {
        co_return Outcome{};
    }
    const bool done = co_await p.waitForFinished(std::chrono::seconds(5));
    // After 5 seconds the process is killed, then given up to a second to end before the QProcess
    // is destroyed.
    if (!done) {
        process.kill();
        process.waitForFinished(1000);
        co_return Outcome{};
    }
    co_return Outcome{process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                      process.readAllStandardOutput()};
}

}  // namespace

std::vector<PulseSource> PulseSources::parse(const QByteArray& json) {
    std::vector<PulseSource> sources;
    // The last argument turns exceptions off: broken JSON gives a discarded value, which is no
    // array, so the result is an empty list.
    const auto doc = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (!doc.is_array()) {
        return sources;
    }
    for (const auto& s : doc) {
        // An entry without a text name is skipped and the rest are kept; a missing description
        // just stays empty.
        if (!s.is_object() || !s.contains("name") || !s["name"].is_string()) {
            continue;
        }
        PulseSource source;
        source.name = QString::fromStdString(s["name"].get<std::string>());
        if (s.contains("description") && s["description"].is_string()) {
            source.description = QString::fromStdString(s["description"].get<std::string>());
        }
        // pactl names the monitored sink under "monitor_source"; empty for real sources.
        const auto monitored = s.find("monitor_source");
        source.monitor = monitored != s.end() && monitored->is_string() && !monitored->get<std::string>().empty();
        // A second sign of a monitor: it can set the flag but never clears it.
        const auto props = s.find("properties");
        if (props != s.end() && props->is_object()) {
            const auto cls = props->find("device.class");
            if (cls != props->end() && cls->is_string() && cls->get<std::string>() == "monitor") {
                source.monitor = true;
            }
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

QCoro::Task<std::optional<std::vector<PulseSource>>> PulseSources::list() const {
    QStringList arguments{QStringLiteral("--format=json"), QStringLiteral("list"), QStringLiteral("sources")};
    const Outcome o = co_await runPactl(pactl_, std::move(arguments));
    if (!o.ok) {
        co_return std::nullopt;
    }
    co_return parse(o.out);
}

QCoro::Task<std::optional<QString>> PulseSources::defaultSinkMonitor() const {
    QStringList arguments{QStringLiteral("get-default-sink")};
    const Outcome o = co_await runPactl(pactl_, std::move(arguments));
    // pactl ends its line with a newline, which must go before the suffix is added: "speakers\n"
    // becomes "speakers.monitor".
    const QString sink = QString::fromUtf8(o.out).trimmed();
    if (!o.ok || sink.isEmpty()) {
        co_return std::nullopt;
    }
    co_return sink + QStringLiteral(".monitor");
}

}  // namespace host
