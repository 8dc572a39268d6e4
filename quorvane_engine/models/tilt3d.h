#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include <QPointF>

#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The automatic tilt reaches at most 0, 4 and 8 degrees.
enum class ZoomTiltStyle { flat, subtle, dramatic };

inline constexpr EnumNames zoomTiltStyleNames{std::array{
    std::pair{ZoomTiltStyle::flat, std::string_view("flat")},
    std::pair{ZoomTiltStyle::subtle, std::string_view("subtle")},
    std::pair{ZoomTiltStyle::dramatic, std::string_view("dramatic")},
}};

// The 3D tilt of a zoomed picture towards the point it frames. A manual angle replaces
// the automatic rotation about its axis; neither has an effect while the style is flat.
class Tilt3D {
public:
    struct Changes {
        std::optional<ZoomTiltStyle> style;
        std::optional<double> manualAngleX;
        std::optional<double> manualAngleY;
    };

    Tilt3D() = default;
    explicit Tilt3D(ZoomTiltStyle style, std::optional<double> manualAngleX = std::nullopt,
                    std::optional<double> manualAngleY = std::nullopt)
        : style_(style), manualAngleX_(manualAngleX), manualAngleY_(manualAngleY) {}

    ZoomTiltStyle style() const { return style_; }
    // Degrees about the horizontal axis.
    std::optional<double> manualAngleX() const { return manualAngleX_; }
    // Degrees about the vertical axis.
    std::optional<double> manualAngleY() const { return manualAngleY_; }

    // A manual angle cannot be removed this way: build a new Tilt3D instead.
    Tilt3D copyWith(const Changes& changes) const;

    // (angleX, angleY) in radians. focalOffset is the focal point's offset from the
    // output's centre, each axis about -1..1; strength the transform's tilt gate 0..1.
    std::pair<double, double> resolveAngles(QPointF focalOffset, double strength) const;

    Json toJson() const;
    // Unknown or missing style: flat. Throws FormatException on a wrongly typed value.
    static Tilt3D fromJson(const Json& json);

    bool operator==(const Tilt3D& other) const = default;

private:
    ZoomTiltStyle style_ = ZoomTiltStyle::flat;
    std::optional<double> manualAngleX_;
    std::optional<double> manualAngleY_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::Tilt3D> {
    std::size_t operator()(const quorvane::Tilt3D& t) const noexcept;
};
