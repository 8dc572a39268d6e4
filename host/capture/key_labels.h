#pragma once

#include <optional>
#include <string>

namespace host {

// The modifier keys held when a key goes down, followed in event order.
struct HeldModifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
};

// Which modifier a keysym is, if any; AltGr counts as none of them.
enum class ModifierKey { none, control, alt, shift, super, altGr };
ModifierKey modifierKeyOf(unsigned long keysym);

// The overlay label of a key press from its first-level keysym: held modifiers as
// ⌃ ⌥ ⇧ ⌘ (Ctrl, Alt, Shift, Super) followed by the key. Plain typing gives an empty
// label, so typed text is never kept; none means nothing is sent at all (a modifier on
// its own, AltGr, or one of our recording hotkeys).
std::optional<std::string> keyLabel(unsigned long keysym, HeldModifiers held);

}  // namespace host
