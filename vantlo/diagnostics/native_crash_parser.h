#pragma once

#include <QString>

#include <optional>
#include <string_view>

#include "vantlo/diagnostics/native_crash_report.h"
#include "vantlo/diagnostics/pii_scrubber.h"

namespace vantlo {

// Reads a crash report: the two-line JSON form (".ips": a header line, then the body) or
// the older text form (".crash"). Nothing when it is neither; never throws. A report lies
// "in the app bundle" when its procPath lies inside appFolder (the program's own folder).
std::optional<NativeCrashReport> parseCrashReport(std::string_view utf8Text, const PiiScrubber& scrubber,
                                                  const QString& appFolder = {});
std::optional<NativeCrashReport> parseCrashReport(const QString& text, const PiiScrubber& scrubber,
                                                  const QString& appFolder = {});

// "2024-05-01 10:15:00.00 +0200" and ISO-8601 forms; nothing when unreadable.
std::optional<quorvane::Timestamp> parseReportTimestamp(const QString& text);

}  // namespace vantlo
