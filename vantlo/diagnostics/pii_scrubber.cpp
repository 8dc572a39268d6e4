/*
 * Replaces file paths in text with "<path>", and what remains of the home folder with "~".
 * Everything goes through scrub(): scrubAll() applies it to the last entries of a list,
 * scrubValue() to the strings inside nested JSON. Its steps depend on their order, as each pattern
 * expects what the earlier ones have left.
 */
#include "vantlo/diagnostics/pii_scrubber.h"

namespace vantlo {

namespace {

// The white space of ECMAScript's \s, Unicode spaces included; PCRE's \s without Unicode
// properties knows only the ASCII ones (and turning those on would widen \w as well).
#define QV_SPACE "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

QRegularExpression compiled(const char* pattern) {
    QRegularExpression re(QString::fromLatin1(pattern));
    re.optimize();
    return re;
}

QString cut(QString text) {
    if (text.size() > PiiScrubber::maxLength) {
        text.truncate(PiiScrubber::maxLength);
    }
    return text;
}

}  // namespace

// The closing quote must equal the opening one, and spaces are allowed between: '/a b/c' becomes
// '<path>'.
const QRegularExpression& PiiScrubber::quotedPath() {
    static const QRegularExpression re = compiled(R"((['"])((?:~/|/)[^'"\n]*)\1)");
    return re;
}

// Spaces may occur before the extension, so "open /tmp/my file.txt failed" becomes "open <path>
// failed". The lookbehind keeps a match from starting inside a word, as at the slash in "and/or".
const QRegularExpression& PiiScrubber::extensionPath() {
    static const QRegularExpression re = compiled(
        R"((?<![A-Za-z0-9_~'"/])(?:~/|/)[^"'\n]{0,1024}?\.[A-Za-z0-9]{1,20}(?=[)" QV_SPACE R"("')\]},;:<>|?!=#]|\z))");
    return re;
}

// Needs no extension but ends at white space or a quote; a lone "/" stays.
const QRegularExpression& PiiScrubber::structuralPath() {
    static const QRegularExpression re = compiled(
        R"((?<![A-Za-z0-9_~'"/])(?:~/|/)[^)" QV_SPACE R"(/"']+(?:/[^)" QV_SPACE R"(/"']+)*)");
    return re;
}

PiiScrubber::PiiScrubber(QString home) : home_(std::move(home)) {
    QString prefix = home_;
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    // An empty or root home would turn every path into "~..." that no pattern matches.
    if (!prefix.isEmpty()) {
        // The lookahead demands a boundary, so home "/home/abc" does not match within
        // "/home/abcd".
        homePattern_ = QRegularExpression(QRegularExpression::escape(prefix) +
                                          QStringLiteral("(?=[/" QV_SPACE "'\"]|\\z)"));
        homePattern_.optimize();
    }
}

PiiScrubber PiiScrubber::forCurrentUser() { return PiiScrubber(qEnvironmentVariable("HOME")); }

QString PiiScrubber::scrub(const QString& text) const {
    QString out = text;
    // An empty pattern would match at every position and scatter "~" through the text.
    if (!homePattern_.pattern().isEmpty()) {
        out.replace(homePattern_, QStringLiteral("~"));
    }
    // Cutting after the home replacement keeps the limit from splitting the home path.
    out = cut(std::move(out));
    out.replace(quotedPath(), QStringLiteral("\\1<path>\\1"));
    // Must precede structuralPath(), which would stop at the space in "/tmp/my file.txt" and leave
    // "file.txt" behind.
    out.replace(extensionPath(), QStringLiteral("<path>"));
    out.replace(structuralPath(), QStringLiteral("<path>"));
    // Cut again because replacing can lengthen: "/a" has 2 characters, "<path>" has 6.
    return cut(std::move(out));
}

QStringList PiiScrubber::scrubAll(const QStringList& texts) const {
    QStringList out;
    const qsizetype start = std::max<qsizetype>(0, texts.size() - maxBreadcrumbs);
    for (qsizetype i = start; i < texts.size(); ++i) {
        out.append(scrub(texts[i]));
    }
    return out;
}

// Recurses through objects and arrays; keys, numbers, booleans and null are carried over
// unchanged.
quorvane::Json PiiScrubber::scrubValue(const quorvane::Json& value) const {
    if (value.is_string()) {
        return scrub(QString::fromStdString(value.get<std::string>())).toStdString();
    }
    if (value.is_object()) {
        quorvane::Json out = quorvane::Json::object();
        for (const auto& [key, v] : value.items()) {
            out[key] = scrubValue(v);
        }
        return out;
    }
    if (value.is_array()) {
        quorvane::Json out = quorvane::Json::array();
        for (const auto& v : value) {
            out.push_back(scrubValue(v));
        }
        return out;
    }
    return value;
}

}  // namespace vantlo
