#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/preferences_handle.h"

namespace vantlo::testing {

// Preferences kept in an INI file of the test's own.
inline PrefsFactory iniPrefs(const QString& path) {
    return [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
}

// Preferences that can be read but never written: the file's folder is a regular file.
inline PrefsFactory unwritablePrefs(const QTemporaryDir& dir) {
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("x");
    }
    return iniPrefs(blocker + QStringLiteral("/prefs.ini"));
}

inline void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
}

inline QByteArray readText(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Files in dir whose names start with prefix.
inline QStringList filesStartingWith(const QString& dir, const QString& prefix) {
    return QDir(dir).entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Name);
}

// Collects the warnings logged while it lives.
class LogCapture {
public:
    LogCapture() {
        quorvane::AppLogger::setListenerForTesting([this](const quorvane::LogEvent& e) { events.push_back(e); });
    }
    ~LogCapture() { quorvane::AppLogger::setListenerForTesting({}); }

    std::vector<quorvane::LogEvent> warnings(quorvane::LogZone zone) const {
        std::vector<quorvane::LogEvent> found;
        for (const auto& e : events) {
            if (e.zone == zone && e.level == quorvane::LogLevel::warning) {
                found.push_back(e);
            }
        }
        return found;
    }

    std::vector<quorvane::LogEvent> events;
};

}  // namespace vantlo::testing
