/*
 * Builds "$exception" events from application errors and native crash reports. A stack trace is
 * scrubbed line by line and parsed into frame objects, and the first of these also gives the
 * fingerprint, so event and throttling agree on where the error happened. Both paths wrap type,
 * message and frames in the same exception object, then add the shared super properties,
 * breadcrumbs and context. Building an event changes no member, so one builder can serve many
 * events in any order.
 */
#include "vantlo/diagnostics/exception_event_builder.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace vantlo {

using quorvane::Json;

namespace {

// Frames of these libraries belong to the toolkit or the language runtime, not to us.
bool outsideApp(const QString& text, bool prefixOnly) {
    static const QStringList libraries{QStringLiteral("libQt6"), QStringLiteral("libstdc++"),
                                       QStringLiteral("libc.so"), QStringLiteral("libc-")};
    for (const QString& lib : libraries) {
        if (prefixOnly ? text.startsWith(lib) : text.contains(lib)) {
            return true;
        }
    }
    return false;
}

Json toJsonList(const QStringList& texts) {
    Json out = Json::array();
    for (const QString& t : texts) {
        out.push_back(t.toStdString());
    }
    return out;
}

Json exceptionObject(const QString& type, const QString& value, bool handled, Json frames) {
    Json object = Json::object();
    object["type"] = type.toStdString();
    object["value"] = value.toStdString();
    object["mechanism"] = Json{{"handled", handled}, {"synthetic", false}};
    object["stacktrace"] = Json{{"type", "raw"}, {"frames", std::move(frames)}};
    return object;
}

}  // namespace

ExceptionEventBuilder::ExceptionEventBuilder(PiiScrubber scrubber, Json superProperties)
    : scrubber_(std::move(scrubber)), superProperties_(std::move(superProperties)) {}

Json ExceptionEventBuilder::makeSuperProperties(const QString& appVersion, const QString& sessionId) {
    return Json{{"source", "app"},
                {"platform", "linux"},
                {"app_version", appVersion.toStdString()},
                {"session_id", sessionId.toStdString()}};
}

QString ExceptionEventBuilder::newSessionId() {
    QByteArray bytes(16, Qt::Uninitialized);
    // Four 32-bit words fill exactly the 16 uninitialized bytes. Buffer size and count must change
    // together, or the id would hold garbage or the write would overrun.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return QString::fromLatin1(bytes.toHex());
}

// For example "#0 main (src/main.cpp:42:7)" gives function main, filename src/main.cpp, lineno 42
// and colno 7. A line of another shape becomes the function as a whole and gets no filename, so
// every frame has a function.
Json ExceptionEventBuilder::parseFrame(const QString& line) {
    static const QRegularExpression vmFrame(QStringLiteral(R"(^#\d+\s+(.+?)\s+\((.+)\)\z)"));
    static const QRegularExpression locTail(QStringLiteral(R"(:(\d+)(?::(\d+))?\z)"));
    Json frame = Json::object();
    frame["platform"] = "custom";
    frame["lang"] = "cpp";
    frame["resolved"] = true;
    const QRegularExpressionMatch m = vmFrame.match(line);
    if (m.hasMatch()) {
        frame["function"] = m.captured(1).toStdString();
        QString location = m.captured(2);
        const QRegularExpressionMatch tail = locTail.match(location);
        // The pattern is tied to the end and the search takes the leftmost match, so ":42:7" is
        // read as line and column and ":42" as a line alone. A location without a number keeps its
        // full text as the filename.
        if (tail.hasMatch()) {
            frame["lineno"] = tail.captured(1).toLongLong();
            if (tail.hasCaptured(2)) {
                frame["colno"] = tail.captured(2).toLongLong();
            }
            location.truncate(tail.capturedStart(0));
        }
        frame["filename"] = location.toStdString();
        frame["in_app"] = !outsideApp(location, true);
    } else {
        frame["function"] = line.toStdString();
        frame["in_app"] = !outsideApp(line, false);
    }
    return frame;
}

Json ExceptionEventBuilder::frames(const std::optional<QString>& stackTrace) const {
    Json out = Json::array();
    // No trace and a blank trace both end as an empty list, which fingerprintFor turns into
    // "no-frame".
    if (!stackTrace) {
        return out;
    }
    const QStringList lines = stackTrace->trimmed().split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        // The limit counts frames already kept, so blank lines between them don't use it up.
        if (out.size() >= maxFrames) {
            break;
        }
        if (raw.trimmed().isEmpty()) {
            continue;
        }
        // Scrubbing comes before parsing, so the function, the filename and the fingerprint part
        // taken from them hold scrubbed text.
        out.push_back(parseFrame(scrubber_.scrub(raw.trimmed())));
    }
    return out;
}

// Joins the type and the function of the top frame, as in "NetworkError|main". For a parsed frame
// the line number stays out, so the same failure keeps its fingerprint when code above it moves; a
// line that didn't parse counts with its whole text.
QString ExceptionEventBuilder::fingerprintFor(const AppError& error, const std::optional<QString>& stackTrace) const {
    const Json all = frames(stackTrace);
    QString tail = QStringLiteral("no-frame");
    if (!all.empty()) {
        const Json& first = all.front();
        const Json* name = first.contains("function") ? &first["function"] : &first["filename"];
        tail = QString::fromStdString(name->get<std::string>());
    }
    return error.typeName + QLatin1Char('|') + tail;
}

bool ExceptionEventBuilder::isBundledBinary(const QString& image) {
    return image == QLatin1String("ffmpeg") || image == QLatin1String("ffprobe") ||
           image == QLatin1String("whisper-cli") || image == QLatin1String("Quorvane") ||
           image == QLatin1String("quorvane");
}

// Prefers the first frame in a bundled program, because the top of a crash stack is often in a
// system library. With frames libc.so.6 at 0x1f and ffmpeg at 0x2a0, a SIGSEGV in ffmpeg gives
// "SIGSEGV|ffmpeg|0x2a0"; without a bundled frame the first address, 0x1f, is used.
QString ExceptionEventBuilder::fingerprintForNative(const NativeCrashReport& report) {
    QString address = QStringLiteral("no-frame");
    if (!report.frames.empty()) {
        address = report.frames.front().address;
        for (const NativeFrame& f : report.frames) {
            if (isBundledBinary(f.image)) {
                address = f.address;
                break;
            }
        }
    }
    return report.type + QLatin1Char('|') + report.process + QLatin1Char('|') + address;
}

AnalyticsEvent ExceptionEventBuilder::fromAppError(const AppError& error, const std::optional<QString>& stackTrace,
                                                   const QStringList& breadcrumbs, const Json& context, bool handled,
                                                   const std::optional<QString>& messageOverride,
                                                   quorvane::Timestamp timestamp) const {
    Json properties = Json::object();
    properties["$exception_list"] =
        Json::array({exceptionObject(error.typeName, scrubber_.scrub(messageOverride.value_or(error.message)), handled,
                                     frames(stackTrace))});
    properties["$exception_fingerprint"] = fingerprintFor(error, stackTrace).toStdString();
    // The order decides clashes of names: a super property would replace an exception field set
    // above but lose to the breadcrumbs set below.
    for (const auto& [key, value] : superProperties_.items()) {
        properties[key] = value;
    }
    properties["breadcrumbs"] = toJsonList(breadcrumbs);
    if (context.is_object() && !context.empty()) {
        properties["context"] = scrubber_.scrubValue(context);
    }
    return AnalyticsEvent(std::nullopt, QStringLiteral("$exception"), timestamp, std::move(properties));
}

AnalyticsEvent ExceptionEventBuilder::fromNative(const NativeCrashReport& report, const Json& context,
                                                 const QStringList& breadcrumbs,
                                                 std::optional<quorvane::Timestamp> timestamp,
                                                 const std::optional<QString>& sessionId) const {
    Json frameList = Json::array();
    for (const NativeFrame& f : report.frames) {
        Json frame = Json::object();
        frame["platform"] = "custom";
        frame["lang"] = "native";
        frame["resolved"] = false;
        frame["function"] = f.image.toStdString();
        frame["instruction_addr"] = (f.image + QLatin1Char('+') + f.address).toStdString();
        frame["in_app"] = isBundledBinary(f.image);
        frameList.push_back(std::move(frame));
    }
    Json properties = Json::object();
    properties["$exception_list"] = Json::array(
        {exceptionObject(report.type, scrubber_.scrub(report.type + QStringLiteral(" in ") + report.process), false,
                         std::move(frameList))});
    properties["$exception_fingerprint"] = fingerprintForNative(report).toStdString();
    properties["exception_platform"] = "native";
    if (report.nativeOs) {
        properties["native_os"] = report.nativeOs->toStdString();
    }
    if (report.crashedAppVersion) {
        properties["crashed_app_version"] = report.crashedAppVersion->toStdString();
    }
    for (const auto& [key, value] : superProperties_.items()) {
        // The builder's own session_id may not be the session that crashed, so it is left out; an
        // id is added below only when the caller knows it.
        if (key != "session_id") {
            properties[key] = value;
        }
    }
    if (sessionId) {
        properties["session_id"] = sessionId->toStdString();
    }
    properties["breadcrumbs"] = toJsonList(breadcrumbs);
    if (context.is_object() && !context.empty()) {
        properties["context"] = scrubber_.scrubValue(context);
    }
    // The caller's time wins, then the time in the report, and the present moment counts only if
    // both are missing.
    return AnalyticsEvent(std::nullopt, QStringLiteral("$exception"),
                          timestamp.value_or(report.time.value_or(quorvane::nowTimestamp())), std::move(properties));
}

}  // namespace vantlo
