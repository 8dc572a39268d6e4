/*
 * Keeps key presses sorted by time and moves them to and from a text file with one JSON object per
 * line. The event list sits behind a shared pointer: snapshots and running saves hold the same
 * list, and addEvent copies it first when it is shared. Loading reads and parses in a worker,
 * trying a narrow scanner on each line before the general reader, and wraps the result in a
 * recording after the await. Range lookup and insertion both depend on the time order.
 */
#include "quorvane_engine/models/keystroke_recording.h"

#include "quorvane_engine/models/malformed_entries.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/json_scan.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

namespace {

// Compares times alone, so events at the same time count as equivalent and the stable sorts below
// leave them in their given order.
bool earlier(const KeystrokeEvent& a, const KeystrokeEvent& b) { return a.timestampMicros() < b.timestampMicros(); }

// Trims the whitespace JSON allows around a value.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Reads a line in the form the recorder writes: an object of an integer "timestampMicros"
// and a text or null "label", in either order. None for anything else, which the general
// reader then judges.
std::optional<KeystrokeEvent> scanEvent(std::string_view line) {
    // An overlong line is not judged here; it goes to the general reader, which is given the same
    // limits.
    if (line.size() > json::keystrokeLineLimits.maxBytes) {
        return std::nullopt;
    }
    json_scan::Scanner s(line.data(), line.data() + line.size());
    if (!s.consume('{')) {
        return std::nullopt;
    }
    std::int64_t time = 0;
    bool hasTime = false;
    std::string label;
    s.skipSpace();
    // Each round reads one key and its value, then needs a closing brace or a comma. An empty
    // object fails at the first key and so goes to the general reader, as does an object with a
    // key other than the two known ones.
    while (true) {
        std::string_view key;
        if (!s.plainString(key)) {
            return std::nullopt;
        }
        s.skipSpace();
        if (!s.consume(':')) {
            return std::nullopt;
        }
        s.skipSpace();
        if (key == "timestampMicros") {
            json_scan::Number n;
            if (!s.number(n) || !n.integral) {
                return std::nullopt;
            }
            time = n.integer;
            hasTime = true;
        } else if (key == "label") {
            if (s.peek() == '"') {
                if (!s.string(label)) {
                    return std::nullopt;
                }
            } else if (s.literal() == json_scan::Scanner::Literal::null) {
                label.clear();
            } else {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
        s.skipSpace();
        if (s.consume('}')) {
            break;
        }
        if (!s.consume(',')) {
            return std::nullopt;
        }
        s.skipSpace();
    }
    // Text after the closing brace or a missing time also hands the line over, so that the general
    // reader decides whether it is an error.
    if (!hasTime || !s.atEnd()) {
        return std::nullopt;
    }
    return KeystrokeEvent(time, std::move(label));
}

}  // namespace

KeystrokeRecording::KeystrokeRecording() : events_(std::make_shared<std::vector<KeystrokeEvent>>()) {}

KeystrokeRecording::KeystrokeRecording(std::vector<KeystrokeEvent> events)
    : events_(std::make_shared<std::vector<KeystrokeEvent>>(std::move(events))) {
    // The check spares input already in order, such as the result of parseSidecar, a sort.
    if (!std::is_sorted(events_->begin(), events_->end(), earlier)) {
        std::stable_sort(events_->begin(), events_->end(), earlier);
    }
}

QString KeystrokeRecording::sidecarPathFor(const QString& videoPath) {
    return videoPath + QStringLiteral(".keystrokes.json");
}

void KeystrokeRecording::addEvent(const KeystrokeEvent& event) {
    // Another holder, be it a snapshot, a copy of this recording or a running save, must not see
    // the change. It keeps the old list while this recording goes on with its own copy.
    if (events_.use_count() > 1) {
        events_ = std::make_shared<std::vector<KeystrokeEvent>>(*events_);
    }
    auto& list = *events_;
    if (list.empty() || event.timestampMicros() >= list.back().timestampMicros()) {
        list.push_back(event);
    } else {
        // upper_bound gives the place after equal times: adding 20 to 10, 20, 20, 30 puts it just
        // before 30.
        list.insert(std::upper_bound(list.begin(), list.end(), event, earlier), event);
    }
}

std::vector<KeystrokeEvent> KeystrokeRecording::eventsInRange(std::int64_t startMicros, std::int64_t endMicros) const {
    const auto& list = *events_;
    // Finds the first event at or after startMicros by bisection, which needs the list sorted. If
    // startMicros is greater than endMicros, the loop below stops at once and the result is empty.
    auto it = std::partition_point(list.begin(), list.end(),
                                   [&](const KeystrokeEvent& e) { return e.timestampMicros() < startMicros; });
    std::vector<KeystrokeEvent> out;
    for (; it != list.end() && it->timestampMicros() <= endMicros; ++it) {
        out.push_back(*it);
    }
    return out;
}

QByteArray KeystrokeRecording::encodeSidecar(const std::vector<KeystrokeEvent>& events) {
    std::string text;
    for (const auto& e : events) {
        // Typing reaches the file with an empty label: every KeystrokeEvent blanks it.
        text += json::dumpText(e.toJson());
        // A line feed can safely end each record because JSON escapes any line feed inside a
        // string.
        text += '\n';
    }
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::vector<KeystrokeEvent> KeystrokeRecording::parseSidecar(const QByteArray& bytes, ParseRoute route) {
    std::vector<KeystrokeEvent> events;
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    MalformedEntries malformed;
    std::size_t lineNumber = 0;  // counted from 1, blank lines included
    std::size_t entries = 0;     // lines that are not blank
    std::size_t pos = 0;
    // The bound is inclusive so that a last line without a line ending is still read. After it pos
    // becomes size + 1, which ends the loop; text ending in a line feed merely gives one more
    // blank line.
    while (pos <= text.size()) {
        ++lineNumber;
        // Lines end at "\n", "\r\n" or "\r".
        const std::size_t end = text.find_first_of("\r\n", pos);
        const std::string_view line = trimmed(text.substr(pos, end == std::string_view::npos ? text.npos : end - pos));
        if (end == std::string_view::npos) {
            pos = text.size() + 1;
        } else {
            // "\r\n" is stepped over as one ending, otherwise line numbers in messages would run
            // ahead: in "a\r\nb" end is 1 and the next line starts at 3.
            pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        }
        if (line.empty()) {
            continue;
        }
        ++entries;
        if (route == ParseRoute::scanFirst) {
            if (auto event = scanEvent(line)) {
                events.push_back(std::move(*event));
                continue;
            }
        }
        try {
            events.push_back(
                KeystrokeEvent::fromJson(json::parseLimited(line, json::keystrokeLineLimits, "KeystrokeRecording")));
        } catch (const std::exception& e) {
            // A line that is no event is skipped: the rest of the file is still good, unless
            // there are so many such lines that it is no key press list at all.
            if (malformed.note(entries, "line " + std::to_string(lineNumber) + ": " + e.what())) {
                throw FormatException("KeystrokeRecording: " + malformed.refusal("events", entries));
            }
        }
    }
    // Lines may stand in the file in any order, so the result is put in time order here for
    // callers that use the parse directly.
    if (!std::is_sorted(events.begin(), events.end(), earlier)) {
        std::stable_sort(events.begin(), events.end(), earlier);
    }
    return events;
}

QCoro::Task<void> KeystrokeRecording::saveToFile(const QString& path) const {
    // The worker gets its own hold on the list and a copy of the path, so it needs neither this
    // recording nor the caller's string. An addEvent during the save finds the list shared and
    // copies it, which leaves the saved events as they were at the call.
    auto write = [events = events_, path] {
        sidecar_file::writeAll(path, encodeSidecar(*events));
        return true;
    };
    auto future = sidecar_file::startInWorker(std::move(write));
    auto outcome = co_await future;
    outcome.take();
}

QCoro::Task<KeystrokeRecording> KeystrokeRecording::loadFromFile(const QString& path) {
    auto parse = [path] {
        removeStaleTemporary(path);
        return parseSidecar(sidecar_io::readFile(path, json::keystrokeSidecarLimits.maxBytes));
    };
    auto future = sidecar_file::startInWorker(std::move(parse));
    auto outcome = co_await future;
    co_return KeystrokeRecording(outcome.take());
}

}  // namespace quorvane
