#pragma once

#include <optional>
#include <string>

#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

// The aspect of the output canvas. `auto_` (stored as "auto") keeps the padded video's
// own proportions; the others name a width-to-height ratio.
enum class OutputAspect { auto_, wide16x9, square1x1, classic4x3, vertical9x16, tall3x4, portrait4x5 };

inline constexpr EnumNames outputAspectNames{std::array{
    std::pair{OutputAspect::auto_, std::string_view("auto")},
    std::pair{OutputAspect::wide16x9, std::string_view("wide16x9")},
    std::pair{OutputAspect::square1x1, std::string_view("square1x1")},
    std::pair{OutputAspect::classic4x3, std::string_view("classic4x3")},
    std::pair{OutputAspect::vertical9x16, std::string_view("vertical9x16")},
    std::pair{OutputAspect::tall3x4, std::string_view("tall3x4")},
    std::pair{OutputAspect::portrait4x5, std::string_view("portrait4x5")},
}};

inline std::string toString(OutputAspect aspect) { return "OutputAspect." + outputAspectNames.nameString(aspect); }

// Width divided by height; none for auto.
inline std::optional<double> widthToHeight(OutputAspect aspect) {
    switch (aspect) {
        case OutputAspect::auto_:
            return std::nullopt;
        case OutputAspect::wide16x9:
            return 16.0 / 9.0;
        case OutputAspect::square1x1:
            return 1.0;
        case OutputAspect::classic4x3:
            return 4.0 / 3.0;
        case OutputAspect::vertical9x16:
            return 9.0 / 16.0;
        case OutputAspect::tall3x4:
            return 3.0 / 4.0;
        case OutputAspect::portrait4x5:
            return 4.0 / 5.0;
    }
    return std::nullopt;
}

}  // namespace quorvane
