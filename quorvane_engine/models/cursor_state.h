#pragma once

#include <optional>
#include <string_view>

#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

// The shape of the cursor, as the capture plug-in reports it.
enum class CursorState {
    arrow,
    iBeam,
    pointingHand,
    crosshair,
    resizeNS,
    resizeEW,
    resizeNESW,
    resizeNWSE,
    notAllowed,
    openHand,
    closedHand,
};

inline constexpr EnumNames cursorStateNames{std::array<std::pair<CursorState, std::string_view>, 11>{{
    {CursorState::arrow, "arrow"},
    {CursorState::iBeam, "iBeam"},
    {CursorState::pointingHand, "pointingHand"},
    {CursorState::crosshair, "crosshair"},
    {CursorState::resizeNS, "resizeNS"},
    {CursorState::resizeEW, "resizeEW"},
    {CursorState::resizeNESW, "resizeNESW"},
    {CursorState::resizeNWSE, "resizeNWSE"},
    {CursorState::notAllowed, "notAllowed"},
    {CursorState::openHand, "openHand"},
    {CursorState::closedHand, "closedHand"},
}}};

// Wire names of the cursor shapes: the event stream, the sidecar and the stock cursor
// images all key shapes by these exact (case-sensitive) names.
struct CursorStateWire {
    static constexpr std::string_view wireName(CursorState state) { return cursorStateNames.name(state); }

    // A missing or unrecognised name is the arrow.
    static constexpr CursorState fromWireName(std::optional<std::string_view> name) {
        return name ? cursorStateNames.fromName(*name, CursorState::arrow) : CursorState::arrow;
    }
};

}  // namespace quorvane
