#include "quorvane_engine/utils/iso_date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

namespace {

// The fields of a date-and-time text; see parseFields.
struct IsoFields {
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    long long micros = 0;
    bool hasZone = false;
    bool utc = false;
    int offsetSign = 1;
    int offsetHours = 0;
    int offsetMinutes = 0;
};

// A left-to-right scanner over the text: every step looks at the next characters only,
// so the time spent is linear in the text whatever it holds.
class Scanner {
public:
    explicit Scanner(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    std::size_t pos() const { return pos_; }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool accept(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }

    // Exactly count digits as a number, or none (nothing consumed).
    std::optional<int> digits(int count) {
        if (pos_ + static_cast<std::size_t>(count) > text_.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (!isDigit(c)) {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        return value;
    }

    // An optional separator followed by two digits; none (nothing consumed) when absent.
    std::optional<int> twoDigitsAfter(char separator) {
        Scanner trial = *this;
        trial.accept(separator);
        const auto value = trial.digits(2);
        if (value) {
            *this = trial;
        }
        return value;
    }

    // One or more digits; the first six as microseconds, the rest only skipped.
    std::optional<long long> fraction() {
        long long micros = 0;
        int used = 0;
        const std::size_t start = pos_;
        while (!atEnd() && isDigit(peek())) {
            if (used < 6) {
                micros = micros * 10 + (peek() - '0');
                ++used;
            }
            ++pos_;
        }
        if (pos_ == start) {
            return std::nullopt;
        }
        for (; used < 6; ++used) {
            micros *= 10;
        }
        return micros;
    }

private:
    std::string_view text_;
    std::size_t pos_;
};

// Everything after the year: [-]MM[-]DD, then optionally "T" or " ", hh[[:]mm[[:]ss[.fff]]]
// and a zone (" "? then Z, or ±hh[[:]mm]), then the end of the text.
bool parseAfterYear(Scanner& in, IsoFields& f) {
    in.accept('-');
    const auto month = in.digits(2);
    if (!month) {
        return false;
    }
    in.accept('-');
    const auto day = in.digits(2);
    if (!day) {
        return false;
    }
    f.month = *month;
    f.day = *day;
    if (in.atEnd()) {
        return true;
    }
    if (!in.accept('T') && !in.accept(' ')) {
        return false;
    }
    const auto hour = in.digits(2);
    if (!hour) {
        return false;
    }
    f.hour = *hour;
    if (const auto minute = in.twoDigitsAfter(':')) {
        f.minute = *minute;
        if (const auto second = in.twoDigitsAfter(':')) {
            f.second = *second;
            if (in.peek() == '.' || in.peek() == ',') {
                in.accept(in.peek());
                const auto micros = in.fraction();
                if (!micros) {
                    return false;
                }
                f.micros = *micros;
            }
        }
    }
    if (in.atEnd()) {
        return true;
    }
    in.accept(' ');
    if (in.accept('Z') || in.accept('z')) {
        f.hasZone = true;
        f.utc = true;
        return in.atEnd();
    }
    if (in.peek() != '+' && in.peek() != '-') {
        return false;
    }
    f.offsetSign = in.peek() == '-' ? -1 : 1;
    in.accept(in.peek());
    const auto offsetHours = in.digits(2);
    if (!offsetHours) {
        return false;
    }
    f.hasZone = true;
    f.offsetHours = *offsetHours;
    if (const auto offsetMinutes = in.twoDigitsAfter(':')) {
        f.offsetMinutes = *offsetMinutes;
    }
    return in.atEnd();
}

std::optional<IsoFields> parseFields(std::string_view text) {
    Scanner in(text);
    int sign = 1;
    if (in.peek() == '+' || in.peek() == '-') {
        sign = in.peek() == '-' ? -1 : 1;
        in.accept(in.peek());
    }
    std::size_t run = 0;
    while (in.pos() + run < text.size() && Scanner::isDigit(text[in.pos() + run])) {
        ++run;
    }
    // The year takes 4 to 6 digits, as many as still leave a valid rest: the longest is
    // tried first. At most three tries over a bounded prefix, so no backtracking blow-up.
    for (std::size_t length = std::min<std::size_t>(run, 6); length >= 4; --length) {
        Scanner rest(text, in.pos() + length);
        IsoFields f;
        if (!parseAfterYear(rest, f)) {
            continue;
        }
        int year = 0;
        for (std::size_t i = 0; i < length; ++i) {
            year = year * 10 + (text[in.pos() + i] - '0');
        }
        f.year = sign * year;
        return f;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Timestamp> parseIso8601(std::string_view text) {
    const auto parsed = parseFields(text);
    if (!parsed) {
        return std::nullopt;
    }
    const IsoFields& f = *parsed;
    const year_month_day ymd{year(f.year), month(static_cast<unsigned>(f.month)), day(static_cast<unsigned>(f.day))};
    if (f.year < static_cast<int>(year::min()) || f.year > static_cast<int>(year::max()) || !ymd.ok() ||
        f.hour > 23 || f.minute > 59 || f.second > 59) {
        return std::nullopt;
    }
    const microseconds timeOfDay = hours(f.hour) + minutes(f.minute) + seconds(f.second) + microseconds(f.micros);
    const Timestamp asUtc = sys_days(ymd) + timeOfDay;

    if (!f.hasZone) {
        // No zone: the wall-clock time of this machine's zone.
        const QDateTime local(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second),
                              QTimeZone::systemTimeZone());
        if (!local.isValid()) {
            return std::nullopt;
        }
        return Timestamp(milliseconds(local.toMSecsSinceEpoch())) + microseconds(f.micros);
    }
    if (f.utc) {
        return asUtc;
    }
    if (f.offsetMinutes > 59) {
        return std::nullopt;
    }
    const minutes offset = hours(f.offsetHours) + minutes(f.offsetMinutes);
    return f.offsetSign < 0 ? asUtc + offset : asUtc - offset;
}

}  // namespace quorvane
