/*
 * Sorts key labels into three kinds and carries one press to and from JSON. The constructor runs
 * the classifier and discards the text of a typing label before storing it, so a press built
 * directly and one read through fromJson pass the same filter. kind() classifies the stored label
 * afresh instead of keeping the result.
 */
#include "quorvane_engine/models/keystroke_event.h"

#include "quorvane_engine/utils/json_util.h"

#include <array>
#include <charconv>

#include "quorvane_engine/models/clip_slice.h"

namespace quorvane {

namespace {

constexpr std::string_view command = "\u2318";
constexpr std::string_view control = "\u2303";
constexpr std::string_view option = "\u2325";
constexpr std::string_view shift = "\u21E7";

constexpr std::array<std::string_view, 15> specialKeys = {
    "\u21A9", "\u2324", "\u238B", "\u232B", "\u2326", "\u21E5", "Space", "\u2190",
    "\u2192", "\u2193", "\u2191", "\u21DE", "\u21DF", "\u2196", "\u2198",
};

// The number after the F must use up all the remaining characters and lie in 1 to 12: "F5" and
// "F12" pass, while "F", "F0", "F13" and "F5x" do not.
bool isFunctionKey(std::string_view key) {
    if (key.size() < 2 || key.front() != 'F') {
        return false;
    }
    const std::string_view digits = key.substr(1);
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 12;
}

}  // namespace

KeystrokeKind keystrokeKindOf(std::string_view label) {
    if (label.empty()) {
        return KeystrokeKind::typing;
    }
    // One of these three modifiers anywhere in the label settles the kind before the key is looked
    // at. Shift is not among them: "⇧A" goes on to the tests below and ends as typing, "⇧F5" as a
    // single key.
    if (label.find(command) != std::string_view::npos || label.find(control) != std::string_view::npos ||
        label.find(option) != std::string_view::npos) {
        return KeystrokeKind::shortcut;
    }
    std::string_view key = label;
    if (key.starts_with(shift)) {
        key.remove_prefix(shift.size());
    }
    for (const auto special : specialKeys) {
        if (key == special) {
            return KeystrokeKind::singleKey;
        }
    }
    return isFunctionKey(key) ? KeystrokeKind::singleKey : KeystrokeKind::typing;
}

KeystrokeEvent::KeystrokeEvent(std::int64_t timestampMicros, std::string label)
    : timestampMicros_(timestampMicros),
      label_(keystrokeKindOf(label) == KeystrokeKind::typing ? std::string() : std::move(label)) {}

Json KeystrokeEvent::toJson() const {
    Json j = Json::object();
    j["timestampMicros"] = timestampMicros_;
    j["label"] = label_;
    return j;
}

KeystrokeEvent KeystrokeEvent::fromJson(const Json& j) {
    if (!j.is_object()) {
        throw FormatException("Keystroke event is not an object");
    }
    const auto t = json::strictInt(j, "timestampMicros");
    if (!t) {
        throw FormatException("Keystroke event lacks an integer \"timestampMicros\"");
    }
    std::string label;
    // An absent or null label leaves the string empty, so the press loads as typing.
    if (const Json* l = json::field(j, "label"); l != nullptr && !l->is_null()) {
        if (!l->is_string()) {
            throw FormatException("Keystroke event \"label\" is not a string");
        }
        label = l->get<std::string>();
    }
    return KeystrokeEvent(*t, std::move(label));
}

std::string KeystrokeEvent::toString() const {
    return "KeystrokeEvent(t=" + std::to_string(timestampMicros_) + " \u00B5s, label=\"" + label_ + "\")";
}

}  // namespace quorvane
