/*
 * Turns an X11 keysym and the held modifiers into the text shown for a key press. keyLabel first
 * drops modifier keys and the recording hotkeys, then takes the key's own sign from keyName, puts
 * the held modifiers' signs before it and has keystrokeKindOf judge the result. Callers must tell
 * no value from an empty string, since the two mean different things. Nothing is remembered
 * between calls.
 */
#include "host/capture/key_labels.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cctype>

#include "quorvane_engine/models/keystroke_event.h"

namespace host {

ModifierKey modifierKeyOf(unsigned long keysym) {
    switch (keysym) {
        case XK_Control_L:
        case XK_Control_R:
            return ModifierKey::control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return ModifierKey::alt;
        case XK_Shift_L:
        case XK_Shift_R:
            return ModifierKey::shift;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R:
            return ModifierKey::super;
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch:
        case XK_ISO_Level5_Shift:
            return ModifierKey::altGr;
        default:
            return ModifierKey::none;
    }
}

namespace {

std::optional<std::string> keyName(unsigned long keysym) {
    switch (keysym) {
        case XK_Return: return "\u21A9";
        case XK_KP_Enter: return "\u2324";
        case XK_Escape: return "\u238B";
        case XK_BackSpace: return "\u232B";
        case XK_Delete: return "\u2326";
        case XK_Tab:
        case XK_ISO_Left_Tab: return "\u21E5";
        case XK_space: return "Space";
        case XK_Left: return "\u2190";
        case XK_Right: return "\u2192";
        case XK_Down: return "\u2193";
        case XK_Up: return "\u2191";
        case XK_Prior: return "\u21DE";
        case XK_Next: return "\u21DF";
        case XK_Home: return "\u2196";
        case XK_End: return "\u2198";
        default: break;
    }
    // The function keysyms are consecutive, so XK_F5 - XK_F1 + 1 = 5 gives "F5".
    if (keysym >= XK_F1 && keysym <= XK_F12) {
        return "F" + std::to_string(keysym - XK_F1 + 1);
    }
    // Latin-1 keysyms are their own code points.
    if ((keysym >= 0x21 && keysym <= 0x7e) || (keysym >= 0xa1 && keysym <= 0xff)) {
        char32_t c = static_cast<char32_t>(keysym);
        if (c < 0x80) {
            return std::string(1, static_cast<char>(std::toupper(static_cast<int>(c))));
        }
        // 0xe9 (é) becomes 0xc9 (É). 0xf7 is the division sign, not a letter, and 0xff (ÿ) has its
        // capital outside Latin-1, so both stay as they are.
        if (c >= 0xe0 && c <= 0xfe && c != 0xf7) {
            c -= 0x20;  // Latin-1 lower case to upper case
        }
        // Code points from 0x80 to 0xff take two bytes in UTF-8: 0xc9 gives 0xC3 0x89.
        std::string out;
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
        return out;
    }
    // Xlib owns the returned name, so it is copied and never freed; a keysym without a name gives
    // null, and the press then gets no label.
    const char* name = XKeysymToString(keysym);
    if (name == nullptr) {
        return std::nullopt;
    }
    return std::string(name);
}

}  // namespace

std::optional<std::string> keyLabel(unsigned long keysym, HeldModifiers held) {
    if (modifierKeyOf(keysym) != ModifierKey::none) {
        return std::nullopt;
    }
    // Ctrl+Shift+1 / 2 / P drive the recording itself.
    if (held.control && held.shift && !held.alt && !held.super &&
        (keysym == XK_1 || keysym == XK_2 || keysym == XK_p || keysym == XK_P)) {
        // With Alt or Super held as well, the press is no hotkey and goes on to get a label.
        return std::nullopt;
    }
    const std::optional<std::string> key = keyName(keysym);
    if (!key) {
        return std::nullopt;
    }
    // The signs go in this fixed order, whichever modifier went down first: Ctrl+Shift+T gives
    // ⌃⇧T.
    std::string label;
    if (held.control) {
        label += "\u2303";
    }
    if (held.alt) {
        label += "\u2325";
    }
    if (held.shift) {
        label += "\u21E7";
    }
    if (held.super) {
        label += "\u2318";
    }
    label += *key;
    // Judged with its modifiers in front, so Ctrl+C is looked up as ⌃C, not as a plain C.
    if (quorvane::keystrokeKindOf(label) == quorvane::KeystrokeKind::typing) {
        return std::string();
    }
    return label;
}

}  // namespace host
