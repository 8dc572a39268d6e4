#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/iso_date_time.h"

class QNetworkAccessManager;

namespace vantlo {

// A release that must be installed before the program may be used further.
struct RequiredUpdate {
    qint64 version = 0;    // build number
    QString shortVersion;  // "2.1.0"
    quorvane::Timestamp pubDate;

    bool operator==(const RequiredUpdate&) const = default;
};

// The feed's own elements ("version", "shortVersionString", "edSignature", ...) live here.
inline constexpr const char* kUpdateNamespace = "urn:quorvane:update";
inline constexpr qint64 kMaxFeedBytes = 2'097'152;
inline constexpr std::chrono::milliseconds kFeedTimeout{8000};

// The newest release this build must install, when the feed's channel names a minimum
// build above ours. Bytes go to the XML reader undecoded (it reads the declared encoding).
// With no system version, releases bounded by one are passed over. Never fails.
std::optional<RequiredUpdate> parseRequiredUpdate(const QByteArray& feed, qint64 currentBuild,
                                                  const std::optional<QString>& systemVersion);

// Negative, zero or positive as dotted version a is below, equal to or above b ("14" equals
// "14.0.0"); throws std::invalid_argument for a part that is not a number.
int compareVersions(const QString& a, const QString& b);

// The three HTTP date forms (RFC 1123, RFC 850, asctime), GMT; nothing when unreadable.
std::optional<quorvane::Timestamp> parseHttpDate(const QString& text);

// A release newer than this build that the update stand-in may offer: an https download
// with a signature. link is the item's "link" (its download page), else the download.
struct OfferedUpdate {
    qint64 version = 0;
    QString shortVersion;
    QString link;
};
std::optional<OfferedUpdate> newestOfferedUpdate(const QByteArray& feed, qint64 currentBuild,
                                                 const std::optional<QString>& systemVersion);

// VERSION_ID of /etc/os-release (or /usr/lib/os-release); nothing without one.
std::optional<QString> systemVersion(const QStringList& osReleaseFiles = {QStringLiteral("/etc/os-release"),
                                                                          QStringLiteral("/usr/lib/os-release")});

// The build number of this program ("1.4.0+25" gives 25), nothing when unreadable.
std::optional<qint64> buildNumberOf(const QString& versionText);

// The feed's address for a site ("https://example.com" gives ".../appcast.xml"); empty when
// the site is unset or not a usable address.
QString feedUrlFor(const QString& siteUrl);
inline constexpr const char* kSiteUrlKey = "updates/siteUrl";
QString siteUrlFromSettings();

// Reads the feed and decides. No site, a failure, an answer other than 200 or one over the
// limit: nothing. Never fails.
QCoro::Task<std::optional<RequiredUpdate>> fetchRequiredUpdate(QNetworkAccessManager& network, QString siteUrl,
                                                               QString versionText,
                                                               std::optional<QString> system,
                                                               std::chrono::milliseconds timeout = kFeedTimeout);

}  // namespace vantlo
