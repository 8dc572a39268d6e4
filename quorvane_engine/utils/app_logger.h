#pragma once

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

enum class LogZone { platform, videoEncoder, audioEncoder, recording, ui, isolate, ffmpeg, permissions };

inline constexpr EnumNames logZoneNames{std::array<std::pair<LogZone, std::string_view>, 8>{{
    {LogZone::platform, "platform"},
    {LogZone::videoEncoder, "videoEncoder"},
    {LogZone::audioEncoder, "audioEncoder"},
    {LogZone::recording, "recording"},
    {LogZone::ui, "ui"},
    {LogZone::isolate, "isolate"},
    {LogZone::ffmpeg, "ffmpeg"},
    {LogZone::permissions, "permissions"},
}}};

enum class LogLevel { debug, info, warning, error };

struct LogEvent {
    LogZone zone;
    LogLevel level;
    QString message;
    QString error;  // the error object's text, when one was given
};

// Formats one event as a line: time, level, zone and message.
class ZoneLogPrinter {
public:
    QString format(const LogEvent& event) const;
};

// Where a zone's formatted lines go: standard error.
class ZoneLogOutput {
public:
    void write(const QString& line) const;
};

// The logger of one zone. Events pass only in development builds; release builds write
// nothing. Logging never throws.
class ZoneLogger {
public:
    explicit ZoneLogger(LogZone zone) : zone_(zone) {}

    LogZone zone() const { return zone_; }

    void debug(const QString& message) const { log(LogLevel::debug, message); }
    void info(const QString& message) const { log(LogLevel::info, message); }
    void warning(const QString& message, const std::optional<QString>& error = std::nullopt) const {
        log(LogLevel::warning, message, error);
    }
    void error(const QString& message, const std::optional<QString>& error = std::nullopt) const {
        log(LogLevel::error, message, error);
    }

    void log(LogLevel level, const QString& message, const std::optional<QString>& error = std::nullopt) const;

private:
    LogZone zone_;
    ZoneLogPrinter printer_;
    ZoneLogOutput output_;
};

// One logger per zone, created once per process.
class AppLogger {
public:
    static void initialize();
    static const ZoneLogger& zone(LogZone zone);
    static bool isInitialized();

    static const ZoneLogger& platform() { return zone(LogZone::platform); }
    static const ZoneLogger& videoEncoder() { return zone(LogZone::videoEncoder); }
    static const ZoneLogger& recording() { return zone(LogZone::recording); }
    static const ZoneLogger& ui() { return zone(LogZone::ui); }
    static const ZoneLogger& ffmpeg() { return zone(LogZone::ffmpeg); }
    static const ZoneLogger& permissions() { return zone(LogZone::permissions); }

    // Whether events pass the filter: true in development (debug) builds.
    static bool developmentBuild();

    // Tests observe every event through a listener, whatever the build; pass an empty
    // function to remove it.
    using Listener = std::function<void(const LogEvent&)>;
    static void setListenerForTesting(Listener listener);
    static void notifyListener(const LogEvent& event);

private:
    static std::array<std::unique_ptr<ZoneLogger>, 8>& loggers();
};

}  // namespace quorvane
