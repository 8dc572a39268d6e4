/*
 * Decides from an update feed whether this build must be replaced, and which newer release can be
 * offered. fetchRequiredUpdate builds the feed address, downloads it within the size and time
 * limits and passes the raw bytes to parseRequiredUpdate; newestOfferedUpdate reads the same
 * format under its own rules. Both turn the document into a small tree, filter the channel's items
 * and keep the highest build number. Broken input and exceptions end as an empty result, so a
 * caller cannot tell a damaged feed from one with no matching release.
 */
#include "vantlo/update/required_update.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>
#include <stdexcept>
#include <vector>

#include "vantlo/services/service_settings.h"
#include "vantlo/update/bounded_http.h"

namespace vantlo {

namespace {

// Just enough of the document for the rules: names, attributes, text beneath, children.
struct Node {
    QString qualifiedName;
    QString name;
    QString namespaceUri;
    QXmlStreamAttributes attributes;
    QString text;
    std::vector<std::unique_ptr<Node>> children;

    // Compares the name as written, prefix included, among direct children only. The first match
    // wins, and the pointer is valid only while the tree lives.
    const Node* plain(QStringView wanted) const {
        for (const auto& child : children) {
            if (child->qualifiedName == wanted) return child.get();
        }
        return nullptr;
    }
    // Compares the local name and the namespace address, so the prefix a feed picks for the
    // namespace does not matter.
    const Node* framework(QStringView wanted) const {
        for (const auto& child : children) {
            if (child->name == wanted && child->namespaceUri == QLatin1String(kUpdateNamespace)) return child.get();
        }
        return nullptr;
    }
    // An element that is present but empty gives an empty string; only a missing one gives
    // nothing. Callers rely on the difference.
    std::optional<QString> plainText(QStringView wanted) const {
        const Node* n = plain(wanted);
        return n ? std::optional(n->text.trimmed()) : std::nullopt;
    }
    std::optional<QString> frameworkText(QStringView wanted) const {
        const Node* n = framework(wanted);
        return n ? std::optional(n->text.trimmed()) : std::nullopt;
    }
};

// The tree owns its nodes, while the stack borrows pointers to the elements still open. Those
// pointers stay valid when a children vector grows, because only the unique_ptrs move, not the
// nodes.
std::unique_ptr<Node> readDocument(const QByteArray& feed) {
    QXmlStreamReader reader(feed);
    std::unique_ptr<Node> root;
    std::vector<Node*> stack;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            auto node = std::make_unique<Node>();
            node->qualifiedName = reader.qualifiedName().toString();
            node->name = reader.name().toString();
            node->namespaceUri = reader.namespaceUri().toString();
            node->attributes = reader.attributes();
            Node* raw = node.get();
            if (stack.empty()) {
                root = std::move(node);
            } else {
                stack.back()->children.push_back(std::move(node));
            }
            stack.push_back(raw);
        } else if (reader.isEndElement()) {
            if (!stack.empty()) stack.pop_back();
        } else if (reader.isCharacters() && !stack.empty()) {
            // The text of an element is everything beneath it, CDATA included.
            const QStringView text = reader.text();
            // For <a>x<b>y</b></a>, b gets "y" and a gets "xy".
            for (Node* open : stack) open->text += text;
        }
    }
    // An error anywhere discards the whole tree, so a feed cut off halfway gives nothing even if
    // its first items were complete.
    if (reader.hasError() || !root) return nullptr;
    return root;
}

// Missing text, text that is not a number and a number beyond 64 bits all give nothing. A caller
// to whom absence means something else has to test for it first.
std::optional<qint64> integer(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Strict parsing refuses a malformed address instead of repairing it. QUrl lower-cases the scheme,
// so "HTTPS" passes too.
bool httpsUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// A missing attribute gives a null string, so callers testing isEmpty() treat missing and empty
// alike.
QString attribute(const QXmlStreamAttributes& attributes, QStringView qualified) {
    for (const auto& a : attributes) {
        if (a.qualifiedName() == qualified) return a.value().toString();
    }
    return {};
}

QString frameworkAttribute(const QXmlStreamAttributes& attributes, QStringView name) {
    for (const auto& a : attributes) {
        if (a.name() == name && a.namespaceUri() == QLatin1String(kUpdateNamespace)) return a.value().toString();
    }
    return {};
}

// The system bounds of an item; throws when a bound cannot be compared.
bool systemAllows(const Node& item, const std::optional<QString>& system) {
    const auto minimum = item.frameworkText(u"minimumSystemVersion");
    const auto maximum = item.frameworkText(u"maximumSystemVersion");
    if (!minimum && !maximum) return true;
    if (!system) return false;
    // Both bounds are inclusive: system "14.0" passes a maximum of "14", since the two compare as
    // equal.
    if (minimum && compareVersions(*system, *minimum) < 0) return false;
    if (maximum && compareVersions(*system, *maximum) > 0) return false;
    return true;
}

const Node* channelOf(const Node* root) { return root ? root->plain(u"channel") : nullptr; }

int monthNumber(const QString& name) {
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // indexOf gives -1 for an unknown name, so the result is then 0, which is not a valid month.
    return static_cast<int>(months.indexOf(name)) + 1;
}

}  // namespace

int compareVersions(const QString& a, const QString& b) {
    const auto parts = [](const QString& text) {
        std::vector<qint64> numbers;
        // Empty parts are kept by split and fail to convert, so "", "1." and "1..2" all throw.
        for (const QString& part : text.split(QLatin1Char('.'))) {
            bool ok = false;
            const qint64 n = part.toLongLong(&ok);
            if (!ok) throw std::invalid_argument("not a version");
            numbers.push_back(n);
        }
        return numbers;
    };
    const auto left = parts(a);
    const auto right = parts(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing part counts as 0, so "1.2" is below "1.2.1". Parts compare as numbers, which
        // puts "1.10" above "1.9".
        const qint64 l = i < left.size() ? left[i] : 0;
        const qint64 r = i < right.size() ? right[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

std::optional<quorvane::Timestamp> parseHttpDate(const QString& text) {
    // The day names sit in non-capturing groups, so they do not shift the capture numbers used
    // below. The name is not checked against the date.
    static const QString dayName = QStringLiteral("(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)");
    static const QString longDay = QStringLiteral("(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)");
    static const QString monthName = QStringLiteral("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)");
    static const QString clock = QStringLiteral("(\\d{2}):(\\d{2}):(\\d{2})");
    static const QRegularExpression rfc1123(QStringLiteral("^%1, (\\d{2}) %2 (\\d{4}) %3 GMT$").arg(dayName, monthName, clock));
    static const QRegularExpression rfc850(QStringLiteral("^%1, (\\d{2})-%2-(\\d{2}) %3 GMT$").arg(longDay, monthName, clock));
    static const QRegularExpression asctime(QStringLiteral("^%1 %2 ([ \\d]\\d) %3 (\\d{4})$").arg(dayName, monthName, clock));
    int d = 0, mo = 0, y = 0, h = 0, mi = 0, s = 0;
    if (const auto m = rfc1123.match(text); m.hasMatch()) {
        d = m.captured(1).toInt(); mo = monthNumber(m.captured(2)); y = m.captured(3).toInt();
        h = m.captured(4).toInt(); mi = m.captured(5).toInt(); s = m.captured(6).toInt();
    } else if (const auto m = rfc850.match(text); m.hasMatch()) {
        d = m.captured(1).toInt(); mo = monthNumber(m.captured(2)); y = m.captured(3).toInt();
        // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970.
        y += y < 70 ? 2000 : 1900;
        h = m.captured(4).toInt(); mi = m.captured(5).toInt(); s = m.captured(6).toInt();
    } else if (const auto m = asctime.match(text); m.hasMatch()) {
        // This form names the month before the day and may pad the day with a space, so " 6" is
        // trimmed before conversion.
        mo = monthNumber(m.captured(1)); d = m.captured(2).trimmed().toInt();
        h = m.captured(3).toInt(); mi = m.captured(4).toInt(); s = m.captured(5).toInt(); y = m.captured(6).toInt();
    } else {
        return std::nullopt;
    }
    namespace c = std::chrono;
    const c::year_month_day date{c::year{y}, c::month{static_cast<unsigned>(mo)}, c::day{static_cast<unsigned>(d)}};
    // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds, and the
    // sum below carries it into the next minute.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return quorvane::Timestamp(c::sys_days(date).time_since_epoch() + c::hours(h) + c::minutes(mi) + c::seconds(s));
}

std::optional<RequiredUpdate> parseRequiredUpdate(const QByteArray& feed, qint64 currentBuild,
                                                  const std::optional<QString>& system) {
    try {
        const auto root = readDocument(feed);
        const Node* channel = channelOf(root.get());
        if (!channel) return std::nullopt;
        const auto minimum = integer(channel->plainText(u"quorvaneMinimumSupportedBuild"));
        // With a minimum of 30, build 25 goes on to look for a release, while build 30 needs none.
        // A minimum of zero or less counts as unset.
        if (!minimum || *minimum <= 0 || currentBuild >= *minimum) return std::nullopt;

        // Feeds commonly write GMT as "+0000", which parseHttpDate does not accept. Any other
        // offset stays as it is and fails there.
        static const QRegularExpression plusZero(QStringLiteral(" \\+0000$"));
        std::optional<RequiredUpdate> chosen;
        for (const auto& child : channel->children) {
            const Node& item = *child;
            if (item.qualifiedName != QLatin1String("item")) continue;
            const auto version = integer(item.frameworkText(u"version"));
            // The release must itself satisfy the minimum: for build 25 and minimum 30, item 28 is
            // newer but would still leave the program below the limit.
            if (!version || *version < *minimum || *version <= currentBuild) continue;
            const auto shortVersion = item.frameworkText(u"shortVersionString");
            if (!shortVersion || shortVersion->isEmpty()) continue;
            const Node* enclosure = item.plain(u"enclosure");
            if (!enclosure || !httpsUrl(attribute(enclosure->attributes, u"url"))) continue;
            // A bound that cannot be compared throws out of the loop, and the whole feed then
            // gives nothing.
            if (!systemAllows(item, system)) continue;
            const auto minimumUpdate = item.frameworkText(u"minimumUpdateVersion");
            // Without the element the lowest build is 0, which excludes no ordinary build. An
            // element that is present but unreadable skips the item.
            const auto lowest = minimumUpdate ? integer(minimumUpdate) : std::optional<qint64>(0);
            if (!lowest || currentBuild < *lowest) continue;
            if (frameworkAttribute(enclosure->attributes, u"edSignature").isEmpty()) continue;

            const auto pubDateText = item.plainText(u"pubDate");
            // Only an item that passed every check above gets here. If its date is missing or
            // unreadable the whole answer is dropped, including a release chosen earlier.
            if (!pubDateText) return std::nullopt;
            QString dateText = *pubDateText;
            dateText.replace(plusZero, QStringLiteral(" GMT"));
            const auto pubDate = parseHttpDate(dateText);
            if (!pubDate) return std::nullopt;
            // Strictly greater, so of two items with the same build number the first in the feed
            // stays.
            if (!chosen || *version > chosen->version) {
                chosen = RequiredUpdate{*version, *shortVersion, *pubDate};
            }
        }
        return chosen;
    } catch (...) {
        return std::nullopt;
    }
}

// Needs neither a minimum build in the channel nor a publication date.
std::optional<OfferedUpdate> newestOfferedUpdate(const QByteArray& feed, qint64 currentBuild,
                                                 const std::optional<QString>& system) {
    try {
        const auto root = readDocument(feed);
        const Node* channel = channelOf(root.get());
        if (!channel) return std::nullopt;
        std::optional<OfferedUpdate> chosen;
        for (const auto& child : channel->children) {
            const Node& item = *child;
            if (item.qualifiedName != QLatin1String("item")) continue;
            const auto version = integer(item.frameworkText(u"version"));
            if (!version || *version <= currentBuild) continue;
            const auto shortVersion = item.frameworkText(u"shortVersionString");
            const Node* enclosure = item.plain(u"enclosure");
            if (!shortVersion || shortVersion->isEmpty() || !enclosure) continue;
            const QString download = attribute(enclosure->attributes, u"url");
            if (!httpsUrl(download) || frameworkAttribute(enclosure->attributes, u"edSignature").isEmpty()) continue;
            // Caught inside the loop, so an unreadable system bound costs only this item and later
            // ones are still considered.
            try {
                if (!systemAllows(item, system)) continue;
            } catch (const std::invalid_argument&) {
                continue;
            }
            const auto link = item.plainText(u"link");
            if (!chosen || *version > chosen->version) {
                // A link that is missing or not https falls back to the download address, which
                // has already passed the same test.
                chosen = OfferedUpdate{*version, *shortVersion, link && httpsUrl(*link) ? *link : download};
            }
        }
        return chosen;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> systemVersion(const QStringList& osReleaseFiles) {
    for (const QString& path : osReleaseFiles) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("VERSION_ID="))) continue;
            // 11 is the length of "VERSION_ID=". A matching pair of quotes is removed, so
            // VERSION_ID="22.04" gives 22.04.
            QString value = line.mid(11);
            if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                value.back() == value.front()) {
                value = value.mid(1, value.size() - 2);
            }
            // The first such line decides; an empty value counts as no version.
            return value.isEmpty() ? std::nullopt : std::optional(value);
        }
        return std::nullopt;  // the first file that exists decides
    }
    return std::nullopt;
}

std::optional<qint64> buildNumberOf(const QString& versionText) {
    // The last plus sign counts. "1.4.0" has none, and "1.4.0+" has no digits after it, so both
    // give nothing.
    const qsizetype plus = versionText.lastIndexOf(QLatin1Char('+'));
    if (plus < 0) return std::nullopt;
    bool ok = false;
    const qint64 build = versionText.mid(plus + 1).toLongLong(&ok);
    return ok ? std::optional(build) : std::nullopt;
}

QString feedUrlFor(const QString& siteUrl) {
    // Trailing slashes are removed first so that the join below adds exactly one. A site made only
    // of slashes ends up empty.
    QString site = siteUrl.trimmed();
    while (site.endsWith(QLatin1Char('/'))) site.chop(1);
    if (site.isEmpty() || !ServiceSettings::isUsableHost(site)) return {};
    return site + QStringLiteral("/appcast.xml");
}

QString siteUrlFromSettings() { return QSettings().value(QLatin1String(kSiteUrlKey)).toString().trimmed(); }

// The texts are taken by value because the coroutine outlives the call that starts it. The network
// manager is a reference and must stay alive until the task ends.
QCoro::Task<std::optional<RequiredUpdate>> fetchRequiredUpdate(QNetworkAccessManager& network, QString siteUrl,
                                                               QString versionText, std::optional<QString> system,
                                                               std::chrono::milliseconds timeout) {
    try {
        const QString feed = feedUrlFor(siteUrl);
        if (feed.isEmpty()) co_return std::nullopt;
        // Moved from locals: g++ 12 destroys the temporaries of a co_await expression twice.
        QNetworkRequest request{QUrl(feed)};
        std::optional<QByteArray> noBody;
        const BoundedAnswer answer =
            co_await sendBounded(network, std::move(request), std::move(noBody), kMaxFeedBytes, timeout);
        // ok() only says that the transfer completed; a 404 page is ok too, so the status is
        // tested separately.
        if (!answer.ok() || answer.status != 200) co_return std::nullopt;
        const auto build = buildNumberOf(versionText);
        // Without a readable build number there is nothing to compare with the feed, so no update
        // is required.
        if (!build) co_return std::nullopt;
        co_return parseRequiredUpdate(answer.body, *build, system);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace vantlo
