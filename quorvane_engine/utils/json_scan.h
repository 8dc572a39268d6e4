#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane::json_scan {

// A number as the JSON library reads it: an integer token (no fraction, no exponent) is an
// integer, anything else a real.
struct Number {
    bool integral = false;
    std::int64_t integer = 0;
    double real = 0.0;

    // The value a reader that wants a real gets.
    double asReal() const { return integral ? static_cast<double>(integer) : real; }
};

// A forward-only reader for the plain shapes of our sample lists (flat objects of numbers,
// short texts and literals). It is no JSON parser: each read accepts only a subset of what
// JSON allows, one whose meaning is certain, and returns false on anything else (escapes it
// does not decode, integers past 18 digits, reals out of range, malformed text...). Callers
// then hand the whole entry to the general parser, which also words any error, so a scan
// never changes what a file means.
class Scanner {
public:
    Scanner(const char* begin, const char* end) : p_(begin), end_(end) {}

    const char* position() const { return p_; }
    const char* end() const { return end_; }
    void setPosition(const char* p) { p_ = p; }
    bool atEnd() const { return p_ == end_; }
    // The next byte, or 0 at the end.
    char peek() const { return p_ != end_ ? *p_ : '\0'; }

    // The whitespace JSON allows between tokens.
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool consume(char c) {
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // One of true, false, null.
    enum class Literal { none, trueValue, falseValue, null };
    Literal literal() {
        const auto take = [this](std::string_view word) {
            if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
                return false;
            }
            p_ += word.size();
            return true;
        };
        switch (peek()) {
        case 't': return take("true") ? Literal::trueValue : Literal::none;
        case 'f': return take("false") ? Literal::falseValue : Literal::none;
        case 'n': return take("null") ? Literal::null : Literal::none;
        default: return Literal::none;
        }
    }

    // A string of printable ASCII without escapes; out views its content.
    bool plainString(std::string_view& out) {
        if (!consume('"')) {
            return false;
        }
        const char* start = p_;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c < 0x20 || c > 0x7E || c == '\\') {
                return false;
            }
            ++p_;
        }
        return false;
    }

    // A string with the common escapes and well-formed UTF-8, decoded into out.
    bool string(std::string& out) {
        out.clear();
        if (!consume('"')) {
            return false;
        }
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) {
                    return false;
                }
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                out += static_cast<char>(c);
                ++p_;
            } else {
                const std::size_t n = utf8Length();
                if (n == 0) {
                    return false;
                }
                out.append(p_, n);
                p_ += n;
            }
        }
        return false;
    }

    // A number in the JSON grammar. Integers of more than 18 digits and reals the machine
    // cannot hold are refused: the library turns the former into reals and the latter into
    // errors, which the general parser words.
    bool number(Number& out) {
        const char* start = p_;
        const bool negative = consume('-');
        const char* digits = p_;
        if (p_ == end_ || !isDigit(*p_)) {
            return false;
        }
        std::uint64_t value = 0;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_)) {
                value = value * 10 + static_cast<std::uint64_t>(*p_ - '0');
                ++p_;
                if (p_ - digits > 18) {
                    return false;
                }
            }
        }
        const char* intEnd = p_;
        // The digits before and after the point as one integer while it stays exact, and the
        // power of ten it is to be scaled by.
        std::uint64_t mantissa = value;
        int significant = value == 0 ? 0 : static_cast<int>(intEnd - digits);
        int scale = 0;
        bool integral = true;
        if (consume('.')) {
            integral = false;
            const char* fraction = p_;
            if (!digitRun()) {
                return false;
            }
            for (const char* d = fraction; d != p_; ++d) {
                if (significant > 0 || *d != '0') {
                    ++significant;
                }
                if (significant <= 19) {
                    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*d - '0');
                    --scale;
                }
            }
        }
        bool exponentOk = true;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            bool minus = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                minus = *p_ == '-';
                ++p_;
            }
            const char* expDigits = p_;
            int exponent = 0;
            while (p_ != end_ && isDigit(*p_)) {
                if (p_ - expDigits < 4) {
                    exponent = exponent * 10 + (*p_ - '0');
                } else {
                    exponentOk = false;
                }
                ++p_;
            }
            if (p_ == expDigits) {
                return false;
            }
            scale += minus ? -exponent : exponent;
        }
        out.integral = integral;
        if (integral) {
            // "-0" is the integer 0, as the library reads it.
            out.integer = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
            return true;
        }
        // An exact integer of at most 53 bits scaled by an exact power of ten is one correctly
        // rounded operation; the rest goes through the general conversion. Both round as the
        // C library's strtod the JSON library uses.
        static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        if (exponentOk && significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
            const double m = static_cast<double>(mantissa);
            const double r = scale < 0 ? m / powers[-scale] : m * powers[scale];
            out.real = negative ? -r : r;
            return true;
        }
        const auto [end, ec] = std::from_chars(start, p_, out.real);
        return ec == std::errc() && end == p_ && std::isfinite(out.real);
    }

    // Steps over a number of the JSON grammar, of any length.
    bool skipNumber() {
        consume('-');
        if (consume('0')) {
        } else if (!digitRun()) {
            return false;
        }
        if (consume('.') && !digitRun()) {
            return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            return digitRun();
        }
        return true;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool digitRun() {
        const char* start = p_;
        while (p_ != end_ && isDigit(*p_)) {
            ++p_;
        }
        return p_ != start;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when they are not.
    int hex4(const char* at) const {
        if (end_ - at < 4) {
            return -1;
        }
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(at[i]);
            if (h < 0) {
                return -1;
            }
            v = v * 16 + h;
        }
        return v;
    }

    static void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // p_ at a backslash.
    bool escape(std::string& out) {
        if (end_ - p_ < 2) {
            return false;
        }
        const char e = p_[1];
        char plain = 0;
        switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            const int unit = hex4(p_ + 2);
            if (unit < 0) {
                return false;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return false;  // a low surrogate on its own
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // Only a high surrogate directly followed by a low one.
                if (end_ - p_ < 12 || p_[6] != '\\' || p_[7] != 'u') {
                    return false;
                }
                const int low = hex4(p_ + 8);
                if (low < 0xDC00 || low > 0xDFFF) {
                    return false;
                }
                appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                    (static_cast<std::uint32_t>(low) - 0xDC00));
                p_ += 12;
                return true;
            }
            appendUtf8(out, static_cast<std::uint32_t>(unit));
            p_ += 6;
            return true;
        }
        default: return false;
        }
        out += plain;
        p_ += 2;
        return true;
    }

    // The length of the well-formed UTF-8 sequence of two to four bytes at p_, or 0.
    std::size_t utf8Length() const {
        const auto at = [this](std::size_t i) {
            return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u;
        };
        const auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
        const unsigned c = at(0);
        if (in(c, 0xC2, 0xDF)) {
            return in(at(1), 0x80, 0xBF) ? 2 : 0;
        }
        if (in(c, 0xE0, 0xEF)) {
            const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned hi = c == 0xED ? 0x9F : 0xBF;
            return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
        }
        if (in(c, 0xF0, 0xF4)) {
            const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
            return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    const char* p_;
    const char* end_;
};

}  // namespace quorvane::json_scan
