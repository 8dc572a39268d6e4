#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "vantlo/analytics/analytics_event.h"
#include "vantlo/diagnostics/app_error.h"
#include "vantlo/diagnostics/native_crash_report.h"
#include "vantlo/diagnostics/pii_scrubber.h"

namespace vantlo {

// Turns an application error or a native crash report into one "$exception" event with a
// fingerprint that diagnostics uses to throttle repeats.
class ExceptionEventBuilder {
public:
    static constexpr int maxFrames = 30;

    ExceptionEventBuilder(PiiScrubber scrubber, quorvane::Json superProperties);

    // {"source": "app", "platform": "linux", "app_version": version, "session_id": sessionId}.
    static quorvane::Json makeSuperProperties(const QString& appVersion, const QString& sessionId);
    // 16 secure random bytes as 32 lower-case hexadecimal digits.
    static QString newSessionId();

    const PiiScrubber& scrubber() const { return scrubber_; }
    const quorvane::Json& superProperties() const { return superProperties_; }

    // Frame objects of a stack trace (first 30 non-blank lines, scrubbed, then parsed).
    quorvane::Json frames(const std::optional<QString>& stackTrace) const;
    static quorvane::Json parseFrame(const QString& line);

    QString fingerprintFor(const AppError& error, const std::optional<QString>& stackTrace) const;
    static QString fingerprintForNative(const NativeCrashReport& report);

    AnalyticsEvent fromAppError(const AppError& error, const std::optional<QString>& stackTrace,
                                const QStringList& breadcrumbs, const quorvane::Json& context, bool handled,
                                const std::optional<QString>& messageOverride, quorvane::Timestamp timestamp) const;
    AnalyticsEvent fromNative(const NativeCrashReport& report, const quorvane::Json& context,
                              const QStringList& breadcrumbs, std::optional<quorvane::Timestamp> timestamp,
                              const std::optional<QString>& sessionId) const;

    // The program's own executables and its helper programs.
    static bool isBundledBinary(const QString& image);

private:
    PiiScrubber scrubber_;
    quorvane::Json superProperties_;
};

}  // namespace vantlo
