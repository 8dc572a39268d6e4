#pragma once

#include <string>

#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

// What a click shows on the drawn cursor; the project's default is ripple.
enum class CursorClickEffect { none, ripple };

inline constexpr EnumNames cursorClickEffectNames{std::array{
    std::pair{CursorClickEffect::none, std::string_view("none")},
    std::pair{CursorClickEffect::ripple, std::string_view("ripple")},
}};

inline std::string toString(CursorClickEffect effect) {
    return "CursorClickEffect." + cursorClickEffectNames.nameString(effect);
}

}  // namespace quorvane
