#include "vantlo/services/service_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

#include "quorvane_engine/utils/private_files.h"

namespace vantlo {

namespace {

// A settings file holding an API key is a secret: only its owner may read it, and its
// folder (the program's own, never the shared configuration root) is closed to others.
// QSettings keeps a file's permissions when it rewrites it.
void keepPrivate(const QString& file) {
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isFile()) {
        return;
    }
    const QByteArray name = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        ::chmod(name.constData(), 0600);
    }
    const QString folder = info.absolutePath();
    const QString root = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).absolutePath();
    if (QDir(folder).absolutePath() != root && QDir(folder).absolutePath() != QDir::homePath()) {
        try {
            quorvane::makePrivateFolder(folder);
        } catch (const std::exception&) {
            // The file itself is private already.
        }
    }
}

}  // namespace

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
    if (!s.telemetryApiKey.isEmpty()) {
        keepPrivate(settings.fileName());
    }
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
