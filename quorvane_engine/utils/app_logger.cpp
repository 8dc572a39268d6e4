/*
 * Sends log messages through one logger per zone. Each message becomes an event that goes first to
 * the listener, if one is set, and then, in development builds, is formatted and written to
 * stderr. The loggers, the listener and the initialised flag are function-local statics, created
 * on first use.
 */
#include "quorvane_engine/utils/app_logger.h"

#include <QDateTime>

#include <cstdio>

namespace quorvane {

namespace {

bool& initializedFlag() {
    static bool initialized = false;
    return initialized;
}

AppLogger::Listener& listener() {
    static AppLogger::Listener l;
    return l;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return "INFO";
        case LogLevel::warning: return "WARN";
        case LogLevel::error: return "ERROR";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

}  // namespace

// The arguments go in with a single arg() call, so a marker such as %1 inside the message is not
// replaced.
QString ZoneLogPrinter::format(const LogEvent& event) const {
    QString line = QStringLiteral("%1 %2 [%3] %4")
                       .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                            QString::fromLatin1(levelName(event.level)),
                            QString::fromUtf8(logZoneNames.name(event.zone)), event.message);
    if (!event.error.isEmpty()) {
        line += QStringLiteral(" (") + event.error + QStringLiteral(")");
    }
    return line;
}

void ZoneLogOutput::write(const QString& line) const {
    // The named array keeps the bytes alive while fprintf reads them.
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
}

void ZoneLogger::log(LogLevel level, const QString& message, const std::optional<QString>& error) const {
    try {
        const LogEvent event{zone_, level, message, error.value_or(QString())};
        // Comes before the build check, so the listener sees events in every build. If it throws,
        // the catch below swallows the exception and nothing is printed.
        AppLogger::notifyListener(event);
        if (!AppLogger::developmentBuild()) {
            return;
        }
        output_.write(printer_.format(event));
    } catch (...) {
        // Logging must never fail its caller.
    }
}

std::array<std::unique_ptr<ZoneLogger>, 8>& AppLogger::loggers() {
    static std::array<std::unique_ptr<ZoneLogger>, 8> all;
    return all;
}

void AppLogger::initialize() {
    if (initializedFlag()) {
        return;
    }
    for (const auto& [zone, name] : logZoneNames.entries()) {
        // The enum value is the array index, so each zone's value must be below 8.
        loggers()[static_cast<std::size_t>(zone)] = std::make_unique<ZoneLogger>(zone);
    }
    // Set last, so a failed allocation leaves the flag false and the next call tries again.
    initializedFlag() = true;
}

bool AppLogger::isInitialized() { return initializedFlag(); }

// Creates the loggers on demand, so callers need not call initialize() first.
const ZoneLogger& AppLogger::zone(LogZone zone) {
    if (!initializedFlag()) {
        initialize();
    }
    return *loggers()[static_cast<std::size_t>(zone)];
}

bool AppLogger::developmentBuild() {
#ifdef QUORVANE_DEVELOPMENT_BUILD
    return true;
#else
    return false;
#endif
}

// Replaces the previous listener; an empty one turns notification off.
void AppLogger::setListenerForTesting(Listener l) { listener() = std::move(l); }

void AppLogger::notifyListener(const LogEvent& event) {
    if (listener()) {
        listener()(event);
    }
}

}  // namespace quorvane
