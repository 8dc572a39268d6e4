#include "vantlo/services/service_settings.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrl>

namespace vantlo {

ServiceSettings ServiceSettings::fromSettings() {
    const QSettings settings;
    return fromSettings(settings);
}

ServiceSettings ServiceSettings::fromSettings(const QSettings& settings) {
    ServiceSettings s;
    s.telemetryHost = settings.value(QStringLiteral("telemetry/host")).toString().trimmed();
    while (s.telemetryHost.endsWith(QLatin1Char('/'))) {
        s.telemetryHost.chop(1);
    }
    s.telemetryApiKey = settings.value(QStringLiteral("telemetry/apiKey")).toString().trimmed();
    s.website = settings.value(QStringLiteral("services/website")).toString().trimmed();
    s.supportEmail = settings.value(QStringLiteral("services/supportEmail")).toString().trimmed();
    return s;
}

bool ServiceSettings::isUsableHost(const QString& host) {
    const QUrl url(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    // Unencrypted only where nothing leaves the computer.
    const QHostAddress address(url.host());
    return url.scheme() == QLatin1String("http") &&
           (address == QHostAddress(QHostAddress::LocalHost) || address == QHostAddress(QHostAddress::LocalHostIPv6));
}

bool ServiceSettings::telemetryConfigured() const {
    return telemetryApiKey.startsWith(QLatin1String(telemetryKeyPrefix)) && isUsableHost(telemetryHost);
}

}  // namespace vantlo
