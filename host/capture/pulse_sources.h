#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace host {

// A PulseAudio source as pactl lists it.
struct PulseSource {
    QString name;
    QString description;
    bool monitor = false;  // the monitor of a sink, not a microphone
};

// PulseAudio through pactl. Every question has an answer within a few seconds; no
// server means no sources.
class PulseSources {
public:
    explicit PulseSources(QString pactl = QStringLiteral("pactl")) : pactl_(std::move(pactl)) {}

    // None when no server answers.
    QCoro::Task<std::optional<std::vector<PulseSource>>> list() const;
    // The default sink's monitor: what every application plays. None without a server.
    QCoro::Task<std::optional<QString>> defaultSinkMonitor() const;

    static std::vector<PulseSource> parse(const QByteArray& json);

private:
    QString pactl_;
};

}  // namespace host
