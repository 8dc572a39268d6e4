/*
 * Gives the overlay's frame shapes their names in text and turns a shape into a width/height
 * ratio. CameraSettings stores a shape through the same name table, so renaming an entry changes
 * what existing JSON reads as.
 */
#pragma once

#include <cmath>
#include <string>

#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

// The frame shape of the camera overlay.
enum class CameraShape { square, horizontal, vertical, original, circle };

inline constexpr EnumNames cameraShapeNames{std::array{
    std::pair{CameraShape::square, std::string_view("square")},
    std::pair{CameraShape::horizontal, std::string_view("horizontal")},
    std::pair{CameraShape::vertical, std::string_view("vertical")},
    std::pair{CameraShape::original, std::string_view("original")},
    std::pair{CameraShape::circle, std::string_view("circle")},
}};

// Puts the type in front, as in "CameraShape.circle"; the JSON form is the bare name.
inline std::string toString(CameraShape shape) { return "CameraShape." + cameraShapeNames.nameString(shape); }

// The overlay frame's width/height ratio, given the camera's own ratio.
inline double pixelAspect(CameraShape shape, double cameraAspect) {
    // Without a default label, the compiler can warn when a new enumerator is not handled here.
    switch (shape) {
        case CameraShape::horizontal:
            return 16.0 / 9.0;
        case CameraShape::vertical:
            return 9.0 / 16.0;
        case CameraShape::original:
            // A 1280×720 camera gives about 1.78, while zero, negative, NaN or infinite ratios
            // fall back to a square frame. The isfinite test is needed for infinity, which would
            // pass the comparison with 0.
            return std::isfinite(cameraAspect) && cameraAspect > 0.0 ? cameraAspect : 1.0;
        case CameraShape::square:
        case CameraShape::circle:
            break;
    }
    return 1.0;
}

}  // namespace quorvane
