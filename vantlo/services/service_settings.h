#pragma once

#include <QString>

class QSettings;

namespace vantlo {

// Addresses and keys of the maker's network services. All empty by default: then nothing
// is queued or sent.
struct ServiceSettings {
    // The analytics project keys begin with this token.
    static constexpr const char* telemetryKeyPrefix = "phc_";

    QString telemetryHost;    // "telemetry/host": scheme and host, no trailing slash
    QString telemetryApiKey;  // "telemetry/apiKey"
    // Shown on the settings and feedback pages; while empty, what would name them is left out.
    QString website;       // "services/website"
    QString supportEmail;  // "services/supportEmail"

    // Reads the program's preferences (QSettings of the application).
    static ServiceSettings fromSettings();
    static ServiceSettings fromSettings(const QSettings& settings);

    // https anywhere, or plain http only to the loopback addresses.
    static bool isUsableHost(const QString& host);
    bool telemetryConfigured() const;
};

}  // namespace vantlo
