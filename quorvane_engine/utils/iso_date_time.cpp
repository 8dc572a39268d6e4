#include "quorvane_engine/utils/iso_date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace quorvane {

namespace {

using namespace std::chrono;

// Civil date of a day count since 1970-01-01 and back (proleptic Gregorian), valid far
// beyond what QDate would need.
year_month_day civil(sys_days d) { return year_month_day(d); }

}  // namespace

Timestamp nowTimestamp() { return time_point_cast<microseconds>(system_clock::now()); }

std::string formatIsoUtc(Timestamp t) {
    const sys_days day = floor<days>(t);
    const year_month_day ymd = civil(day);
    const microseconds inDay = t - day;
    const hh_mm_ss<microseconds> hms(inDay);
    const long long us = hms.subseconds().count();
    const int y = static_cast<int>(ymd.year());

    char yearText[16];
    if (y >= 0 && y <= 9999) {
        std::snprintf(yearText, sizeof yearText, "%04d", y);
    } else {
        std::snprintf(yearText, sizeof yearText, "%c%06d", y < 0 ? '-' : '+', std::abs(y));
    }
    char fraction[8];
    if (us % 1000 == 0) {
        std::snprintf(fraction, sizeof fraction, "%03lld", us / 1000);
    } else {
        std::snprintf(fraction, sizeof fraction, "%06lld", us);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s-%02u-%02uT%02d:%02d:%02d.%sZ", yearText,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), fraction);
    return text;
}

std::optional<Timestamp> parseIso8601(std::string_view text) {
    static const std::regex pattern(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, pattern)) {
        return std::nullopt;
    }
    const auto number = [&](int group, int fallback) {
        return m[group].matched ? std::stoi(m[group].str()) : fallback;
    };
    const int y = number(1, 0);
    const int mo = number(2, 1);
    const int d = number(3, 1);
    const int h = number(4, 0);
    const int mi = number(5, 0);
    const int s = number(6, 0);
    long long us = 0;
    if (m[7].matched) {
        std::string digits = m[7].str().substr(0, 6);
        digits.append(6 - digits.size(), '0');
        us = std::stoll(digits);
    }
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    const microseconds timeOfDay = hours(h) + minutes(mi) + seconds(s) + microseconds(us);
    const Timestamp asUtc = sys_days(ymd) + timeOfDay;

    if (!m[8].matched) {
        // No zone: the wall-clock time of this machine's zone.
        const QDateTime local(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::systemTimeZone());
        if (!local.isValid()) {
            return std::nullopt;
        }
        return Timestamp(milliseconds(local.toMSecsSinceEpoch())) + microseconds(us);
    }
    if (!m[9].matched) {
        return asUtc;  // Z
    }
    const int offsetHours = number(10, 0);
    const int offsetMinutes = number(11, 0);
    if (offsetMinutes > 59) {
        return std::nullopt;
    }
    const minutes offset = hours(offsetHours) + minutes(offsetMinutes);
    return m[9].str() == "-" ? asUtc + offset : asUtc - offset;
}

}  // namespace quorvane
