#include "quorvane_engine/models/cursor_recording.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cursor_offscreen_filter.h"
#include "quorvane_engine/models/malformed_entries.h"
#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/json_scan.h"

namespace quorvane {

namespace {

bool earlier(const CursorPosition& a, const CursorPosition& b) { return a.timestampMicros() < b.timestampMicros(); }

}  // namespace

CursorRecording::CursorRecording() : positions_(std::make_shared<std::vector<CursorPosition>>()) {}

CursorRecording::CursorRecording(std::vector<CursorPosition> samples)
    : positions_(std::make_shared<std::vector<CursorPosition>>(std::move(samples))) {
    if (!std::is_sorted(positions_->begin(), positions_->end(), earlier)) {
        std::stable_sort(positions_->begin(), positions_->end(), earlier);
    }
    version_ = positions_->empty() ? 0 : 1;
}

QString CursorRecording::sidecarPathFor(const QString& videoPath) { return videoPath + QStringLiteral(".cursor.json"); }

void CursorRecording::addPosition(const CursorPosition& sample) {
    if (positions_.use_count() > 1) {
        // A snapshot is held elsewhere: it keeps the old list.
        positions_ = std::make_shared<std::vector<CursorPosition>>(*positions_);
    }
    auto& list = *positions_;
    if (list.empty() || sample.timestampMicros() >= list.back().timestampMicros()) {
        list.push_back(sample);
    } else {
        list.insert(std::upper_bound(list.begin(), list.end(), sample, earlier), sample);
    }
    ++version_;
}

std::shared_ptr<const CursorEventIndex> CursorRecording::eventIndex() const {
    if (!eventIndex_ || eventIndexVersion_ != version_) {
        eventIndex_ = std::make_shared<const CursorEventIndex>(*positions_);
        eventIndexVersion_ = version_;
    }
    return eventIndex_;
}

std::optional<CursorPosition> CursorRecording::getPositionAt(std::int64_t t, bool nearestSample) const {
    const auto& list = *positions_;
    if (list.empty()) {
        return std::nullopt;
    }
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(list.size()) - 1;
    while (lo <= hi) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        const auto midTime = list[static_cast<std::size_t>(mid)].timestampMicros();
        if (midTime == t) {
            return list[static_cast<std::size_t>(mid)];
        }
        if (midTime < t) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (hi < 0) {
        return list.front();
    }
    if (lo >= static_cast<std::ptrdiff_t>(list.size())) {
        return list.back();
    }
    const auto& before = list[static_cast<std::size_t>(hi)];
    const auto& after = list[static_cast<std::size_t>(lo)];
    const std::int64_t t0 = before.timestampMicros();
    const std::int64_t t1 = after.timestampMicros();
    if (nearestSample) {
        return (t1 - t) < (t - t0) ? after : before;
    }
    if (t0 == t1) {
        return before;
    }
    const double f = static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    return CursorPosition(before.x() + (after.x() - before.x()) * f, before.y() + (after.y() - before.y()) * f, t,
                          before.isClicked() || after.isClicked(), f >= 0.5 ? after.state() : before.state());
}

QByteArray CursorRecording::encodeSidecar(const std::vector<CursorPosition>& samples,
                                          std::vector<std::size_t>* droppedIndices) {
    // Element by element: one small document at a time instead of a second copy of the
    // whole track as a JSON tree. Compact dumps of the elements joined by commas are the
    // compact dump of the array.
    std::string text;
    text.reserve(samples.size() * 96 + 2);
    text += '[';
    bool first = true;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const CursorPosition& s = samples[i];
        if (!std::isfinite(s.x()) || !std::isfinite(s.y())) {
            // JSON has no NaN: it would be written as null, and the file would not load.
            if (droppedIndices != nullptr) {
                droppedIndices->push_back(i);
            }
            continue;
        }
        if (!first) {
            text += ',';
        }
        first = false;
        text += s.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    text += ']';
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

// Streams the sidecar's array without building a tree of the whole document. The five keys
// of a sample are read straight into fields when their values have the expected type, so
// an hour of samples loads in a fraction of a second; a sample that has anything else under
// one of them, or lacks a required one, is rebuilt as a JSON object from what was read and
// judged by CursorPosition::fromJson, so the rules and messages of a sample stay in one
// place. Other keys are ignored, as fromJson ignores them. An element that is no readable
// sample is skipped and noted.
class SidecarReader {
public:
    explicit SidecarReader(CursorRecording::ParsedSidecar& out) : out_(out) {}

    bool null() {
        if (depth_ == 2 && !skipping_ && field_ != other) {
            // A null "isClicked" or "state" counts as absent; a null coordinate or time is an error.
            if (field_ == clicked || field_ == state) {
                slots_[field_] = absent;
            } else {
                setOdd(Json(nullptr));
            }
            return true;
        }
        return scalar();
    }
    bool boolean(bool v) {
        if (depth_ == 2 && !skipping_ && field_ != other) {
            if (field_ == clicked) {
                clicked_ = v;
                slots_[clicked] = read;
            } else {
                setOdd(Json(v));
            }
            return true;
        }
        return scalar();
    }
    bool number_integer(Json::number_integer_t v) {
        if (depth_ == 2 && !skipping_ && field_ != other) {
            return integer(v);
        }
        return scalar();
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        if (depth_ == 2 && !skipping_ && field_ != other) {
            if (v <= static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
                return integer(static_cast<std::int64_t>(v));
            }
            if (field_ == x || field_ == y) {
                return coordinate(static_cast<double>(v));
            }
            setOdd(Json(v));
            return true;
        }
        return scalar();
    }
    bool number_float(Json::number_float_t v, const Json::string_t&) {
        if (depth_ == 2 && !skipping_ && field_ != other) {
            if (field_ == x || field_ == y) {
                return coordinate(v);
            }
            // Some writers emit 109000.0 for a time: an integral real in range is that integer.
            if (field_ == time && std::isfinite(v) && v == std::trunc(v) && v >= -9.2233720368547758e18 &&
                v < 9.2233720368547758e18) {
                return integer(static_cast<std::int64_t>(v));
            }
            setOdd(Json(v));
            return true;
        }
        return scalar();
    }
    bool string(Json::string_t& v) {
        if (depth_ == 2 && !skipping_ && field_ != other) {
            if (field_ == state) {
                state_ = v;
                slots_[state] = read;
            } else {
                setOdd(Json(std::move(v)));
            }
            return true;
        }
        return scalar();
    }
    bool binary(Json::binary_t&) { return fail("Unexpected binary value"); }

    bool start_array(std::size_t) { return open(false); }
    bool start_object(std::size_t) { return open(true); }
    bool end_array() { return close(); }
    bool end_object() { return close(); }

    bool key(Json::string_t& k) {
        if (depth_ == 2) {
            field_ = fieldOf(k);
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        syntaxError_ = true;
        errorPosition_ = position;
        return fail(std::string("Invalid JSON: ") + e.what());
    }

    // For a parse that reads the array's elements one at a time: as if its "[" was read.
    void enterArray() { depth_ = 1; }
    // A sample read by the scanner, in its place in the file.
    void addScanned(const CursorPosition& sample) {
        out_.samples.push_back(sample);
        ++index_;
    }
    // Whether the parse stopped at text that is not JSON (rather than at a refusal).
    bool syntaxError() const { return syntaxError_; }
    // Characters the parse had read at that error, counted from where it started.
    std::size_t errorPosition() const { return errorPosition_; }

    const std::optional<std::string>& error() const { return error_; }
    std::size_t elementCount() const { return index_; }
    const std::string& firstSkipReason() const { return firstSkipReason_; }

private:
    enum Field { x, y, time, clicked, state, other };
    enum Slot { absent, read, odd };
    static constexpr const char* keyNames[] = {"x", "y", "timestampMicros", "isClicked", "state"};

    static Field fieldOf(const std::string& k) {
        for (int f = x; f < other; ++f) {
            if (k == keyNames[f]) {
                return static_cast<Field>(f);
            }
        }
        return other;
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    void setOdd(Json value) {
        slots_[field_] = odd;
        odd_[field_] = std::move(value);
    }

    bool coordinate(double v) {
        (field_ == x ? x_ : y_) = v;
        slots_[field_] = read;
        return true;
    }

    bool integer(std::int64_t v) {
        if (field_ == x || field_ == y) {
            return coordinate(static_cast<double>(v));
        }
        if (field_ == time) {
            time_ = v;
            slots_[time] = read;
        } else {
            setOdd(Json(v));
        }
        return true;
    }

    // False once the sidecar holds too many unreadable samples to be kept.
    bool skip(const std::string& reason) {
        if (out_.skippedCount == 0) {
            firstSkipReason_ = reason;
        }
        ++out_.skippedCount;
        std::string named = "sample " + std::to_string(index_) + ": " + reason;
        if (malformed_.note(index_ + 1, named)) {
            return fail("Cursor data: " + malformed_.refusal("samples", index_ + 1));
        }
        if (out_.skipped.size() < CursorRecording::skippedDetailLimit) {
            out_.skipped.push_back(std::move(named));
        }
        return true;
    }

    // A scalar that is not under a key of a sample being read.
    bool scalar() {
        switch (depth_) {
        case 0:
            return fail("Cursor data is not a JSON array");
        case 1: {
            const bool go = skip("Cursor sample is not an object");
            ++index_;
            return go;
        }
        default:
            return true;  // another key of a sample, or inside a nested value: only its type matters
        }
    }

    bool open(bool object) {
        if (depth_ >= json::cursorSidecarLimits.maxDepth) {
            return fail("values nested deeper than " + std::to_string(json::cursorSidecarLimits.maxDepth) + " levels");
        }
        if (depth_ == 0 && object) {
            return fail("Cursor data is not a JSON array");
        }
        if (depth_ == 1) {
            skipping_ = !object;
            std::fill(std::begin(slots_), std::end(slots_), absent);
            field_ = other;
        } else if (depth_ == 2 && !skipping_ && field_ != other) {
            setOdd(object ? Json::object() : Json::array());
        }
        ++depth_;
        return true;
    }

    // The sample as fromJson sees it: the keys it reads, with what was read under them.
    Json rebuilt() const {
        Json j = Json::object();
        for (int f = x; f < other; ++f) {
            if (slots_[f] == odd) {
                j[keyNames[f]] = odd_[f];
            } else if (slots_[f] == read) {
                switch (f) {
                case x: j["x"] = x_; break;
                case y: j["y"] = y_; break;
                case time: j["timestampMicros"] = time_; break;
                case clicked: j["isClicked"] = clicked_; break;
                default: j["state"] = state_; break;
                }
            }
        }
        return j;
    }

    bool close() {
        --depth_;
        bool go = true;
        if (depth_ == 1) {
            if (skipping_) {
                go = skip("Cursor sample is not an object");
            } else if (slots_[x] == read && slots_[y] == read && slots_[time] == read &&
                       slots_[clicked] != odd && slots_[state] != odd) {
                out_.samples.emplace_back(x_, y_, time_, slots_[clicked] == read && clicked_,
                                          slots_[state] == read ? CursorStateWire::fromWireName(state_)
                                                                : CursorState::arrow);
            } else {
                try {
                    out_.samples.push_back(CursorPosition::fromJson(rebuilt()));
                } catch (const std::exception& e) {
                    go = skip(e.what());
                }
            }
            skipping_ = false;
            ++index_;
        }
        return go;
    }

    CursorRecording::ParsedSidecar& out_;
    Field field_ = other;
    Slot slots_[other] = {};
    Json odd_[other];
    double x_ = 0;
    double y_ = 0;
    std::int64_t time_ = 0;
    bool clicked_ = false;
    std::string state_;
    int depth_ = 0;
    bool skipping_ = false;
    std::size_t index_ = 0;
    std::string firstSkipReason_;
    MalformedEntries malformed_;
    std::optional<std::string> error_;
    bool syntaxError_ = false;
    std::size_t errorPosition_ = 0;
};

// The message of a syntax error that a parse starting at `start` found, as a parse of the
// whole text from `text` words it: the library counts lines and columns from where its parse
// began. None when that cannot be told for certain: the message then comes from the whole
// text's parse. `read` is what the parse had read, as the library counts it.
std::optional<std::string> asInWholeText(const std::string& message, const char* text, const char* start,
                                         const char* end, std::size_t read) {
    static constexpr std::string_view lineTag = " at line ";
    static constexpr std::string_view columnTag = ", column ";
    const auto lineAt = message.find(lineTag);
    if (lineAt == std::string::npos) {
        // A number too large for a real is named without a place.
        return message.find("parse_error") == std::string::npos ? std::optional(message) : std::nullopt;
    }
    const auto columnAt = message.find(columnTag, lineAt);
    const auto colonAt = columnAt == std::string::npos ? columnAt : message.find(": ", columnAt);
    if (colonAt == std::string::npos) {
        return std::nullopt;
    }
    const auto number = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        std::size_t v = 0;
        const auto [p, ec] = std::from_chars(message.data() + from, message.data() + to, v);
        return ec == std::errc() && p == message.data() + to ? std::optional(v) : std::nullopt;
    };
    const auto line = number(lineAt + lineTag.size(), columnAt);
    const auto column = number(columnAt + columnTag.size(), colonAt);
    // Column 0 on the first line is a count the library set back after a line feed, which
    // would not read the same in the whole text.
    if (!line || !column || *line == 0 || *column == 0) {
        return std::nullopt;
    }
    // The library quotes the text it read since the start of the last string or number; only
    // when such a token began after `start` is the quote the same.
    const std::string_view seen(start, std::min(read, static_cast<std::size_t>(end - start)));
    if (seen.find_first_of("\"-0123456789") == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view before(text, static_cast<std::size_t>(start - text));
    const auto linesBefore = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto lastFeed = before.rfind('\n');
    const std::size_t columnsBefore = lastFeed == std::string_view::npos ? before.size() : before.size() - lastFeed - 1;
    const std::size_t wholeColumn = *line == 1 ? columnsBefore + *column : *column;
    return message.substr(0, lineAt) + std::string(lineTag) + std::to_string(linesBefore + *line) +
           std::string(columnTag) + std::to_string(wholeColumn) + message.substr(colonAt);
}

// Takes nothing, keeps only the first syntax error: for reading again the stretch of text
// around a fault between two elements.
struct SyntaxErrorOnly {
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(number_integer_t) { return true; }
    bool number_unsigned(number_unsigned_t) { return true; }
    bool number_float(number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) {
        message = std::string("Invalid JSON: ") + e.what();
        position = at;
        return false;
    }
    std::string message;
    std::size_t position = 0;
};

// The message the whole text's parse gives for a fault found between the elements of the
// array or after it (a missing comma, text after "]"), read from a copy of the text around it
// instead of the whole file again: "[" in place of the byte before the last element read, that
// element, and what follows up to a little past the fault. None when the copy could read
// differently from the whole text (the byte it replaces is a line feed, or the fault's token
// runs to the copy's end): the whole text is read then.
std::optional<std::string> faultAfterElement(const QByteArray& bytes, const char* element, const char* fault) {
    constexpr std::ptrdiff_t kPast = 4096;
    const char* const text = bytes.constBegin();
    const char* const end = bytes.constEnd();
    if (element <= text || element[-1] == '\n') {
        return std::nullopt;
    }
    const char* const stop = end - fault > kPast ? fault + kPast : end;
    std::string window = "[";
    window.append(element, stop);
    SyntaxErrorOnly errors;
    if (Json::sax_parse(window, &errors) || errors.message.empty()) {
        return std::nullopt;
    }
    if (stop != end && errors.position + 64 >= window.size()) {
        return std::nullopt;
    }
    return asInWholeText(errors.message, text, element - 1, end, errors.position);
}

// Reads one sample in the form the recorder writes (an object of numbers, literals and short
// plain texts under known or other keys, in any order) at the scanner's "{". False, with the
// scanner anywhere in the element, for anything else: the general parser then reads it.
bool scanSample(json_scan::Scanner& s, CursorPosition& out) {
    if (!s.consume('{')) {
        return false;
    }
    double x = 0;
    double y = 0;
    std::int64_t time = 0;
    bool clicked = false;
    CursorState state = CursorState::arrow;
    bool hasX = false;
    bool hasY = false;
    bool hasTime = false;
    s.skipSpace();
    while (true) {
        std::string_view key;
        if (!s.plainString(key)) {
            return false;  // also "{}", which is no sample
        }
        s.skipSpace();
        if (!s.consume(':')) {
            return false;
        }
        s.skipSpace();
        json_scan::Number n;
        using Literal = json_scan::Scanner::Literal;
        if (key == "x" || key == "y") {
            if (!s.number(n)) {
                return false;
            }
            (key == "x" ? x : y) = n.asReal();
            (key == "x" ? hasX : hasY) = true;
        } else if (key == "timestampMicros") {
            if (!s.number(n)) {
                return false;
            }
            if (n.integral) {
                time = n.integer;
            } else if (n.real == std::trunc(n.real) && n.real >= -9.2233720368547758e18 &&
                       n.real < 9.2233720368547758e18) {
                time = static_cast<std::int64_t>(n.real);  // an integral real, as the general reader takes it
            } else {
                return false;
            }
            hasTime = true;
        } else if (key == "isClicked") {
            const Literal l = s.literal();
            if (l == Literal::none) {
                return false;
            }
            clicked = l == Literal::trueValue;  // null counts as absent
        } else if (key == "state") {
            std::string_view name;
            if (s.peek() == '"') {
                if (!s.plainString(name)) {
                    return false;
                }
                state = CursorStateWire::fromWireName(name);
            } else if (s.literal() == Literal::null) {
                state = CursorState::arrow;
            } else {
                return false;
            }
        } else {
            // Another key: a scalar is stepped over; anything nested goes to the general parser.
            std::string_view text;
            const char c = s.peek();
            const bool ok = c == '"' ? s.plainString(text)
                            : (c == '-' || (c >= '0' && c <= '9')) ? s.number(n)
                                                                     : s.literal() != Literal::none;
            if (!ok) {
                return false;
            }
        }
        s.skipSpace();
        if (s.consume('}')) {
            break;
        }
        if (!s.consume(',')) {
            return false;
        }
        s.skipSpace();
    }
    if (!hasX || !hasY || !hasTime) {
        return false;
    }
    out = CursorPosition(x, y, time, clicked, state);
    return true;
}

// Steps over one JSON value that the library has just read as valid.
bool skipValue(json_scan::Scanner& s) {
    const char c = s.peek();
    if (c == '"' || c == '{' || c == '[') {
        const char* p = s.position();
        const char* const end = s.end();
        int depth = 0;
        while (p != end) {
            const char d = *p++;
            if (d == '"') {
                // A valid string: its first unescaped quote ends it.
                while (p < end && *p != '"') {
                    p += *p == '\\' ? 2 : 1;
                }
                if (p >= end) {
                    return false;
                }
                ++p;
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                --depth;
            }
            if (depth == 0) {
                s.setPosition(p);
                return true;
            }
        }
        return false;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        return s.skipNumber();
    }
    return s.literal() != json_scan::Scanner::Literal::none;
}

// The sidecar read element by element: the scanner takes the samples it knows, the general
// reader each other element on its own, sharing one count of samples and unreadable ones, so
// the outcome is the general reader's. False when the text is not JSON somewhere (or not in
// a shape the scan follows): the caller then reads the whole text with the general reader,
// whose error message names the place in the whole file (a syntax error inside an element is
// worded so without it where that is certain).
bool scanSidecar(const QByteArray& bytes, SidecarReader& reader) {
    const char* const end = bytes.constEnd();
    json_scan::Scanner s(bytes.constBegin(), end);
    s.skipSpace();
    if (!s.consume('[')) {
        return false;
    }
    reader.enterArray();
    s.skipSpace();
    if (!s.consume(']')) {
        while (true) {
            const char* element = s.position();
            CursorPosition sample(0, 0, 0);
            if (s.peek() == '{' && scanSample(s, sample)) {
                reader.addScanned(sample);
            } else {
                // At the start of a text the library would take these bytes as a byte order mark.
                s.setPosition(element);
                if (s.atEnd() || static_cast<unsigned char>(*element) == 0xEF) {
                    return false;
                }
                if (!Json::sax_parse(element, end, &reader, Json::input_format_t::json, false)) {
                    if (reader.syntaxError()) {
                        auto message = asInWholeText(reader.error().value_or(""), bytes.constBegin(), element, end,
                                                     reader.errorPosition());
                        if (!message) {
                            return false;
                        }
                        throw FormatException(*message);
                    }
                    throw FormatException(reader.error().value_or("Invalid JSON"));
                }
                if (!skipValue(s)) {
                    return false;
                }
            }
            s.skipSpace();
            if (s.consume(']')) {
                break;
            }
            if (!s.consume(',')) {
                if (auto message = faultAfterElement(bytes, element, s.position())) {
                    throw FormatException(*message);
                }
                return false;
            }
            s.skipSpace();
        }
    }
    s.skipSpace();
    return s.atEnd();
}

}  // namespace

// Beyond one unreadable sample: a sidecar with more of them than MalformedEntries tolerates
// is refused as a whole (FormatException naming the first), and the parse stops there.
CursorRecording::ParsedSidecar CursorRecording::parseSidecarReport(const QByteArray& bytes, ParseRoute route) {
    const auto& limits = json::cursorSidecarLimits;
    if (static_cast<std::size_t>(bytes.size()) > limits.maxBytes) {
        throw FormatException("Cursor data is larger than " + std::to_string(limits.maxBytes) + " bytes");
    }
    ParsedSidecar parsed;
    auto& samples = parsed.samples;
    // About 85 bytes a sample; reserving avoids most regrowth of a long track.
    const auto expected = static_cast<std::size_t>(bytes.size() / 80);
    samples.reserve(expected);
    std::optional<SidecarReader> reader(std::in_place, parsed);
    if (route == ParseRoute::generalOnly || !scanSidecar(bytes, *reader)) {
        // The general reader, over the whole text from the start.
        parsed = ParsedSidecar();
        samples.reserve(expected);
        reader.emplace(parsed);
        if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &*reader)) {
            throw FormatException(reader->error().value_or("Invalid JSON"));
        }
    }
    if (samples.empty() && reader->elementCount() > 0) {
        // Not one sample could be read: this is no cursor track at all.
        throw FormatException(reader->firstSkipReason());
    }
    if (!std::is_sorted(samples.begin(), samples.end(), earlier)) {
        std::stable_sort(samples.begin(), samples.end(), earlier);
    }
    if (!samples.empty()) {
        const std::int64_t base = samples.front().timestampMicros();
        if (base > rebaseThresholdMicros) {
            for (auto& s : samples) {
                s = s.withTimestamp(s.timestampMicros() - base);
            }
        }
    }
    // The estimate above is close for files of the recorder's form; a copy into a tight block
    // (as large again, while the file's text is still held) pays only when much is unused.
    if (samples.capacity() - samples.size() > samples.size() / 4) {
        samples.shrink_to_fit();
    }
    return parsed;
}

QCoro::Task<void> CursorRecording::saveToFile(const QString& path) const {
    // Copied now: samples added while the worker runs do not reach the file.
    auto write = [samples = positions_, path] {
        std::vector<std::size_t> dropped;
        sidecar_file::writeAll(path, encodeSidecar(*samples, &dropped));
        return dropped;
    };
    auto future = sidecar_file::startInWorker(std::move(write));
    auto outcome = co_await future;
    std::vector<std::size_t> dropped;
    try {
        dropped = outcome.take();
    } catch (const std::exception& e) {
        throw CursorDataException(std::string("Failed to save cursor data: ") + e.what());
    }
    if (!dropped.empty()) {
        AppLogger::zone(LogZone::ui)
            .warning(QStringLiteral("CursorRecording: left out %1 cursor sample(s) with a coordinate that is not "
                                    "finite, the first at index %2, writing %3")
                         .arg(dropped.size())
                         .arg(dropped.front())
                         .arg(path));
    }
}

QCoro::Task<CursorRecording> CursorRecording::loadFromFile(const QString& path) {
    auto parse = [path] {
        removeStaleTemporary(path);
        if (!QFile::exists(path)) {
            throw SidecarFileException("Cursor file not found: " + path.toStdString());
        }
        auto parsed = parseSidecarReport(sidecar_io::readFile(path, json::cursorSidecarLimits.maxBytes));
        const std::size_t offscreen = dropOffscreenCursorSamples(parsed.samples);
        return std::make_pair(std::move(parsed), offscreen);
    };
    auto future = sidecar_file::startInWorker(std::move(parse));
    auto outcome = co_await future;
    ParsedSidecar parsed;
    std::size_t offscreen = 0;
    try {
        std::tie(parsed, offscreen) = outcome.take();
    } catch (const std::exception& e) {
        throw CursorDataException(std::string("Failed to load cursor data: ") + e.what());
    }
    if (offscreen > 0) {
        AppLogger::zone(LogZone::ui)
            .warning(QStringLiteral("CursorRecording: dropped %1 cursor sample(s) at positions off any screen in %2")
                         .arg(offscreen)
                         .arg(path));
    }
    if (parsed.skippedCount > 0) {
        const ZoneLogger& log = AppLogger::zone(LogZone::ui);
        for (const std::string& reason : parsed.skipped) {
            log.warning(QStringLiteral("CursorRecording: skipped malformed cursor %1 in %2")
                            .arg(QString::fromStdString(reason), path));
        }
        if (parsed.skippedCount > parsed.skipped.size()) {
            log.warning(QStringLiteral("CursorRecording: skipped %1 more malformed cursor samples in %2")
                            .arg(parsed.skippedCount - parsed.skipped.size())
                            .arg(path));
        }
    }
    co_return CursorRecording(std::move(parsed.samples));
}

}  // namespace quorvane
