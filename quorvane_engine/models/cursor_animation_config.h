#pragma once

#include <cstddef>
#include <functional>

#include "quorvane_engine/models/motion_spring.h"
#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

enum class CursorAnimationStyle { smooth, medium, rapid, none };

inline constexpr EnumNames cursorAnimationStyleNames{std::array{
    std::pair{CursorAnimationStyle::smooth, std::string_view("smooth")},
    std::pair{CursorAnimationStyle::medium, std::string_view("medium")},
    std::pair{CursorAnimationStyle::rapid, std::string_view("rapid")},
    std::pair{CursorAnimationStyle::none, std::string_view("none")},
}};

// The drawn cursor's animation preset. Only the style is stored; every number the
// renderer needs follows from it.
class CursorAnimationConfig {
public:
    CursorAnimationConfig() = default;
    explicit CursorAnimationConfig(CursorAnimationStyle style) : style_(style) {}

    CursorAnimationStyle style() const { return style_; }

    // The per-axis position spring; style none has no spring (stiffness -1).
    MotionSpring motionSpring() const;
    // Scale of the velocity lead the spring aims ahead of the sampled position.
    double feedforwardStrength() const;
    // Width of the Gaussian smoothing of the path over time; zero: unsmoothed path.
    Duration pathSmoothingSigma() const;

    Json toJson() const;
    // "preset" absent or null, or an unknown name: smooth; "legacySnappy": medium.
    // Throws FormatException when "preset" is not text.
    static CursorAnimationConfig fromJson(const Json& json);

    bool operator==(const CursorAnimationConfig& other) const = default;

private:
    CursorAnimationStyle style_ = CursorAnimationStyle::smooth;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CursorAnimationConfig> {
    std::size_t operator()(const quorvane::CursorAnimationConfig& c) const noexcept {
        return std::hash<int>{}(static_cast<int>(c.style()));
    }
};
