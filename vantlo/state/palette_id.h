#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "quorvane_engine/utils/enum_names.h"

namespace vantlo {

// The colour palettes the interface can wear; stored by name.
enum class PaletteId { midnight, carbon, obsidian };

inline constexpr quorvane::EnumNames paletteIdNames{std::array{
    std::pair{PaletteId::midnight, std::string_view("midnight")},
    std::pair{PaletteId::carbon, std::string_view("carbon")},
    std::pair{PaletteId::obsidian, std::string_view("obsidian")},
}};

}  // namespace vantlo
