#pragma once

#include <string>

#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

// How the drawn cursor looks; the inspector lists the styles in this order.
enum class CursorStyle { classic, modernDark, dot, bold, outlined };

inline constexpr EnumNames cursorStyleNames{std::array{
    std::pair{CursorStyle::classic, std::string_view("classic")},
    std::pair{CursorStyle::modernDark, std::string_view("modernDark")},
    std::pair{CursorStyle::dot, std::string_view("dot")},
    std::pair{CursorStyle::bold, std::string_view("bold")},
    std::pair{CursorStyle::outlined, std::string_view("outlined")},
}};

inline std::string toString(CursorStyle style) { return "CursorStyle." + cursorStyleNames.nameString(style); }

}  // namespace quorvane
