/*
 * Reads the text of a crash report into a NativeCrashReport. Text that starts with a brace is
 * tried as JSON with a header line and a body; if that gives no result, or there is no brace, the
 * text is read line by line in a plain form. Both readers need a type and a process name, scrub
 * the names they keep and stop at 15 frames. A list or number of the wrong kind throws, and
 * parseCrashReport turns that into an empty result, so callers see no exception from it.
 */
#include "vantlo/diagnostics/native_crash_parser.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace vantlo {

namespace {

// The body of a 4 MiB report is parsed with the plain (unordered) JSON type: key order does
// not matter here and it is the faster one.
using PlainJson = nlohmann::json;

constexpr int kMaxFrames = 15;

// Carries the failing key and ends the whole attempt: unlike an empty optional, it does not lead
// on to the plain-text reader.
struct MalformedReport : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A string comes back without quotes, another kind as its JSON text, so a number 11 gives "11"
// rather than failing.
QString asText(const PlainJson& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    return QString::fromStdString(value.dump());
}

// The result points into object and is valid only as long as that is. Null covers both a missing
// key and a parent that is no object, which lets callers look up fields in a header that could not
// be read.
const PlainJson* member(const PlainJson& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Missing gives an empty array; a value of another kind makes the whole report unusable.
const PlainJson& arrayMember(const PlainJson& object, const char* key) {
    static const PlainJson empty = PlainJson::array();
    const PlainJson* value = member(object, key);
    if (value == nullptr) return empty;
    if (!value->is_array()) throw MalformedReport(key);
    return *value;
}

long long integerMember(const PlainJson& object, const char* key, long long missing) {
    const PlainJson* value = member(object, key);
    if (value == nullptr) return missing;
    if (value->is_number_integer()) return value->get<long long>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Casting a double outside the range of long long is undefined, so the limit sits just
        // below 2^63. Fractions are dropped: 12.9 gives 12.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) throw MalformedReport(key);
        return static_cast<long long>(d);
    }
    throw MalformedReport(key);
}

bool insideFolder(const QString& path, const QString& folder) {
    if (folder.isEmpty() || path.isEmpty()) return false;
    // The slash stops a sibling from matching: with folder /opt/app, /opt/app/bin/x is inside and
    // /opt/app2/x is not.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

std::optional<NativeCrashReport> parseIps(std::string_view text, const PiiScrubber& scrubber, const QString& appFolder) {
    if (text.empty()) return std::nullopt;
    const size_t lineEnd = text.find_first_of("\r\n");
    // Without a line break this takes the whole text and rest stays empty, so the single line
    // serves as both header and body.
    const std::string_view first = text.substr(0, lineEnd);
    std::string_view rest;
    if (lineEnd != std::string_view::npos) {
        rest = text.substr(lineEnd + (text.compare(lineEnd, 2, "\r\n") == 0 ? 2 : 1));
    }
    // Line breaks between the remaining lines are white space to the JSON reader, so the rest
    // needs no splitting and joining.
    const bool oneLine = rest.empty();

    PlainJson header;
    {
        PlainJson parsed = PlainJson::parse(first, nullptr, false);
        // A header that can't be parsed stays null and costs only the fields read from it; the
        // body decides whether there is a report.
        if (!parsed.is_discarded() && parsed.is_object()) header = std::move(parsed);
    }
    PlainJson body = PlainJson::parse(oneLine ? first : rest, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;

    std::optional<QString> type;
    if (const PlainJson* exception = member(body, "exception"); exception && exception->is_object()) {
        // The signal is the more exact name and is preferred: a body from this program's own
        // handler has both and gives SIGSEGV, not EXC_CRASH.
        if (const PlainJson* signal = member(*exception, "signal")) {
            type = asText(*signal);
        } else if (const PlainJson* kind = member(*exception, "type")) {
            type = asText(*kind);
        }
    }
    const PlainJson* process = member(body, "procName");
    if (!type || process == nullptr) return std::nullopt;

    NativeCrashReport report;
    report.type = scrubber.scrub(*type);
    report.process = scrubber.scrub(asText(*process));
    if (const PlainJson* path = member(body, "procPath")) {
        report.inAppBundle = insideFolder(asText(*path), appFolder);
    }

    const PlainJson& images = arrayMember(body, "usedImages");
    const PlainJson& threads = arrayMember(body, "threads");
    const PlainJson* crashed = nullptr;
    for (const PlainJson& thread : threads) {
        if (thread.is_object()) {
            const PlainJson* triggered = member(thread, "triggered");
            // Only a real boolean true counts, and the first such thread wins. Without one the
            // report is still returned, with no frames.
            if (triggered && triggered->is_boolean() && triggered->get<bool>()) {
                crashed = &thread;
                break;
            }
        }
    }
    if (crashed != nullptr) {
        const PlainJson& frames = arrayMember(*crashed, "frames");
        int seen = 0;
        for (const PlainJson& frame : frames) {
            // Counts entries before checking them, so ones that are not objects use up the limit
            // too.
            if (seen++ >= kMaxFrames) break;
            if (!frame.is_object()) continue;
            const long long index = integerMember(frame, "imageIndex", -1);
            const long long offset = integerMember(frame, "imageOffset", 0);
            QString name = QStringLiteral("unknown");
            // Index -1, which the handler writes for an address in no module, and an index past
            // the list both keep "unknown".
            if (index >= 0 && static_cast<size_t>(index) < images.size()) {
                const PlainJson& image = images[static_cast<size_t>(index)];
                if (const PlainJson* imageName = member(image, "name")) name = asText(*imageName);
            }
            // The offset becomes hexadecimal, so 4660 gives 0x1234, the same form the plain-text
            // reader captures.
            report.frames.push_back(NativeFrame{
                scrubber.scrub(name), QStringLiteral("0x") + QString::number(static_cast<qulonglong>(offset), 16)});
        }
    }

    if (const PlainJson* os = member(header, "os_version")) {
        report.nativeOs = scrubber.scrub(asText(*os));
    } else if (const PlainJson* osVersion = member(body, "osVersion"); osVersion && osVersion->is_object()) {
        if (const PlainJson* train = member(*osVersion, "train")) report.nativeOs = scrubber.scrub(asText(*train));
    }
    if (const PlainJson* version = member(header, "app_version")) {
        report.crashedAppVersion = scrubber.scrub(asText(*version));
    }
    if (const PlainJson* timestamp = member(header, "timestamp")) {
        report.time = parseReportTimestamp(asText(*timestamp));
    }
    return report;
}

// "Process:  app [123]" gives app, "Exception Type:  EXC_BAD_ACCESS (SIGSEGV)" gives SIGSEGV, and
// "0  libfoo  0x1f2e main + 12" gives a frame in libfoo at 0x1f2e. This reader sets no report
// time, so the event takes its caller's time or the present.
std::optional<NativeCrashReport> parseLegacy(const QString& text, const PiiScrubber& scrubber, const QString& appFolder) {
    static const QRegularExpression procLine(QStringLiteral("^Process:\\s+(\\S+)"));
    static const QRegularExpression pathLine(QStringLiteral("^Path:\\s+(.+)$"));
    static const QRegularExpression excLine(QStringLiteral("^Exception Type:\\s+\\S+\\s*\\((SIG\\w+)\\)"));
    static const QRegularExpression osLine(QStringLiteral("^OS Version:\\s+(.+)$"));
    static const QRegularExpression frameLine(QStringLiteral("^\\s*\\d+\\s+(\\S+)\\s+(0x[0-9a-fA-F]+)\\s"));
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));

    std::optional<QString> process, path, type, os;
    std::vector<NativeFrame> frames;
    for (const QString& line : text.split(lineBreak)) {
        const auto capture = [&line](const QRegularExpression& pattern, std::optional<QString>& into) {
            // The first match in the text wins; later lines of the same form can't overwrite it.
            if (into) return;
            const auto match = pattern.match(line);
            if (match.hasMatch()) into = match.captured(1);
        };
        capture(procLine, process);
        capture(pathLine, path);
        capture(excLine, type);
        capture(osLine, os);
        if (frames.size() < kMaxFrames) {
            const auto match = frameLine.match(line);
            if (match.hasMatch()) frames.push_back(NativeFrame{scrubber.scrub(match.captured(1)), match.captured(2)});
        }
    }
    if (!process || !type) return std::nullopt;
    NativeCrashReport report;
    report.type = scrubber.scrub(*type);
    report.process = scrubber.scrub(*process);
    report.frames = std::move(frames);
    if (os) report.nativeOs = scrubber.scrub(*os);
    report.inAppBundle = path && insideFolder(*path, appFolder);
    return report;
}

bool startsWithBrace(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

std::optional<quorvane::Timestamp> parseReportTimestamp(const QString& text) {
    static const QRegularExpression zone(QStringLiteral("\\s?([+-]\\d{2}):?(\\d{2})$"));
    QString iso = text.trimmed();
    // The first space parts date and time and becomes T, then the zone loses its space and gains a
    // colon: "10:15:00.00 +0000" after the date becomes "10:15:00.00+00:00".
    const qsizetype space = iso.indexOf(QLatin1Char(' '));
    if (space >= 0) iso[space] = QLatin1Char('T');
    iso.replace(zone, QStringLiteral("\\1:\\2"));
    return quorvane::parseIso8601(iso.toStdString());
}

std::optional<NativeCrashReport> parseCrashReport(std::string_view utf8Text, const PiiScrubber& scrubber,
                                                  const QString& appFolder) {
    try {
        if (startsWithBrace(utf8Text)) {
            // An empty result falls through, since a leading brace alone doesn't prove the JSON
            // form.
            if (auto report = parseIps(utf8Text, scrubber, appFolder)) return report;
        }
        return parseLegacy(QString::fromUtf8(utf8Text.data(), static_cast<qsizetype>(utf8Text.size())), scrubber,
                           appFolder);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<NativeCrashReport> parseCrashReport(const QString& text, const PiiScrubber& scrubber,
                                                  const QString& appFolder) {
    // Held in a local so the bytes outlive the view passed on below.
    const QByteArray utf8 = text.toUtf8();
    return parseCrashReport(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), scrubber, appFolder);
}

}  // namespace vantlo
