#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// A point in time with microsecond precision (QDateTime keeps only milliseconds).
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp nowTimestamp();

// ISO-8601 extended form in UTC with the zone letter Z: "2026-03-01T14:05:09.250Z"; the
// fraction has three digits, or six when the microseconds within the millisecond are not
// zero. Years outside 0..9999 get a sign and six digits.
std::string formatIsoUtc(Timestamp t);

// Parses an ISO-8601 date, optionally with a time ("T" or a space) and a zone ("Z" or
// ±hh[:mm]); a text without a zone is local time. Digits of the fraction beyond the
// microsecond are dropped. None when the text is not such a date and time.
std::optional<Timestamp> parseIso8601(std::string_view text);

}  // namespace quorvane
