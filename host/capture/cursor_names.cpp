/*
 * Turns the name of an X cursor into the cursor-shape name used on the wire, through one constant
 * table that lists both naming schemes side by side. Several names share a shape, so the lookup
 * goes one way only and the original name cannot be recovered from the result.
 */
#include "host/capture/cursor_names.h"

#include <array>
#include <utility>

namespace host {

namespace {

// One table for both naming schemes: X core cursor names and CSS/freedesktop names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 62> names = {{
    {"left_ptr", "arrow"},          {"default", "arrow"},          {"arrow", "arrow"},
    {"top_left_arrow", "arrow"},    {"xterm", "iBeam"},            {"text", "iBeam"},
    {"ibeam", "iBeam"},             {"vertical-text", "iBeam"},    {"hand1", "pointingHand"},
    {"hand2", "pointingHand"},      {"pointer", "pointingHand"},   {"pointing_hand", "pointingHand"},
    {"crosshair", "crosshair"},     {"cross", "crosshair"},        {"tcross", "crosshair"},
    {"cell", "crosshair"},          {"sb_v_double_arrow", "resizeNS"}, {"v_double_arrow", "resizeNS"},
    {"ns-resize", "resizeNS"},      {"row-resize", "resizeNS"},    {"n-resize", "resizeNS"},
    {"s-resize", "resizeNS"},       {"top_side", "resizeNS"},      {"bottom_side", "resizeNS"},
    {"size_ver", "resizeNS"},       {"sb_h_double_arrow", "resizeEW"}, {"h_double_arrow", "resizeEW"},
    {"ew-resize", "resizeEW"},      {"col-resize", "resizeEW"},    {"e-resize", "resizeEW"},
    {"w-resize", "resizeEW"},       {"left_side", "resizeEW"},     {"right_side", "resizeEW"},
    {"size_hor", "resizeEW"},       {"nesw-resize", "resizeNESW"}, {"fd_double_arrow", "resizeNESW"},
    {"ne-resize", "resizeNESW"},    {"sw-resize", "resizeNESW"},   {"top_right_corner", "resizeNESW"},
    {"bottom_left_corner", "resizeNESW"}, {"size_bdiag", "resizeNESW"}, {"nwse-resize", "resizeNWSE"},
    {"bd_double_arrow", "resizeNWSE"}, {"nw-resize", "resizeNWSE"}, {"se-resize", "resizeNWSE"},
    {"top_left_corner", "resizeNWSE"}, {"bottom_right_corner", "resizeNWSE"}, {"size_fdiag", "resizeNWSE"},
    {"not-allowed", "notAllowed"},  {"crossed_circle", "notAllowed"}, {"forbidden", "notAllowed"},
    {"no-drop", "notAllowed"},      {"circle", "notAllowed"},      {"grab", "openHand"},
    {"openhand", "openHand"},       {"hand", "openHand"},          {"grabbing", "closedHand"},
    {"closedhand", "closedHand"},   {"dnd-move", "closedHand"},    {"move", "closedHand"},
    {"fleur", "closedHand"},        {"all-scroll", "closedHand"},
}};

}  // namespace

// Takes the first row whose name equals the argument exactly, case included: "size_ver" gives
// "resizeNS", while "Size_Ver" matches no row and falls through to the arrow.
std::string cursorStateForXName(std::string_view name) {
    // The array's size must equal its number of rows. With a row removed and the size left at 62,
    // the last pair would be empty, and an unnamed cursor would match it and return an empty state
    // instead of the arrow.
    for (const auto& [x, state] : names) {
        if (x == name) {
            return std::string(state);
        }
    }
    return "arrow";
}

}  // namespace host
