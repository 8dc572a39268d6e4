#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QPointF>

#include "quorvane_engine/models/zoom_movement_sample.h"
#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

enum class ZoomMovementKind { none, pushIn, sweep, drift };
enum class ZoomMovementIntensity { subtle, dramatic };

inline constexpr EnumNames zoomMovementKindNames{std::array{
    std::pair{ZoomMovementKind::none, std::string_view("none")},
    std::pair{ZoomMovementKind::pushIn, std::string_view("pushIn")},
    std::pair{ZoomMovementKind::sweep, std::string_view("sweep")},
    std::pair{ZoomMovementKind::drift, std::string_view("drift")},
}};

inline constexpr EnumNames zoomMovementIntensityNames{std::array{
    std::pair{ZoomMovementIntensity::subtle, std::string_view("subtle")},
    std::pair{ZoomMovementIntensity::dramatic, std::string_view("dramatic")},
}};

// An extra camera movement during a zoom's hold.
class ZoomMovement {
public:
    struct Changes {
        std::optional<ZoomMovementKind> kind;
        std::optional<ZoomMovementIntensity> intensity;
    };

    ZoomMovement() = default;
    explicit ZoomMovement(ZoomMovementKind kind, ZoomMovementIntensity intensity = ZoomMovementIntensity::subtle)
        : kind_(kind), intensity_(intensity) {}

    ZoomMovementKind kind() const { return kind_; }
    ZoomMovementIntensity intensity() const { return intensity_; }

    ZoomMovement copyWith(const Changes& changes) const;

    // The movement at a point of the hold. focalOffset is the focal point's normalised
    // offset from the output's centre; holdProgress runs 0..1 through the hold; strength
    // is how far the zoom has ramped in. A sweep takes orientationRampGate, when given, as
    // its strength; a hold shorter than 2.5 s moves proportionally less.
    ZoomMovementSample resolveAt(bool followsCursor, QPointF focalOffset, double holdProgress, double strength,
                                 std::optional<double> orientationRampGate = std::nullopt,
                                 std::optional<Duration> holdDuration = std::nullopt) const;

    Json toJson() const;
    // Unknown or missing names: none, subtle. Throws FormatException on non-text names.
    static ZoomMovement fromJson(const Json& json);

    bool operator==(const ZoomMovement& other) const = default;

private:
    ZoomMovementKind kind_ = ZoomMovementKind::none;
    ZoomMovementIntensity intensity_ = ZoomMovementIntensity::subtle;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::ZoomMovement> {
    std::size_t operator()(const quorvane::ZoomMovement& m) const noexcept;
};
