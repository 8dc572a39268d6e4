#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// How the overlay treats a key label: shortcuts always show, single special keys on
// request, plain typing never.
enum class KeystrokeKind { typing, singleKey, shortcut };

inline constexpr EnumNames keystrokeKindNames{std::array<std::pair<KeystrokeKind, std::string_view>, 3>{{
    {KeystrokeKind::typing, "typing"},
    {KeystrokeKind::singleKey, "singleKey"},
    {KeystrokeKind::shortcut, "shortcut"},
}}};

// The kind of a key label such as "⌘⇧4", "↩" or "a".
KeystrokeKind keystrokeKindOf(std::string_view label);

// One recorded key press. A press that is plain typing keeps an empty label: the
// recording sees every key, passwords included, and typed text is never shown, so it is
// never kept either (an empty label is still typing).
class KeystrokeEvent {
public:
    KeystrokeEvent(std::int64_t timestampMicros, std::string label);

    std::int64_t timestampMicros() const { return timestampMicros_; }
    const std::string& label() const { return label_; }
    KeystrokeKind kind() const { return keystrokeKindOf(label_); }

    // "timestampMicros", "label", in this order.
    Json toJson() const;
    // Throws FormatException unless timestampMicros is an integer and label a string, null
    // or absent.
    static KeystrokeEvent fromJson(const Json& json);

    // Diagnostic text form. Never log it: labels are what the user pressed.
    std::string toString() const;

private:
    std::int64_t timestampMicros_;
    std::string label_;
};

}  // namespace quorvane
