#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "quorvane_engine/models/spring_description.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The spring of a click's press pulse; the project holds one and the inspector edits
// its stiffness and damping.
class ClickSpring {
public:
    struct Changes {
        std::optional<double> stiffness;
        std::optional<double> damping;
    };

    ClickSpring() = default;
    ClickSpring(double stiffness, double damping, double mass = 1.0)
        : stiffness_(stiffness), damping_(damping), mass_(mass) {}

    double stiffness() const { return stiffness_; }
    // A damping ratio: 1.0 is critical damping.
    double damping() const { return damping_; }
    double mass() const { return mass_; }

    // The mass is always kept.
    ClickSpring copyWith(const Changes& changes) const;

    // Mass, stiffness and the coefficient damping × 2 × √(mass × stiffness).
    SpringDescription toDescription() const;

    Json toJson() const;
    // "stiffness" and "damping" are required numbers, "mass" an optional one (1.0);
    // throws FormatException otherwise.
    static ClickSpring fromJson(const Json& json);

    bool operator==(const ClickSpring& other) const = default;

private:
    double stiffness_ = 350.0;
    double damping_ = 1.0;
    double mass_ = 1.0;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::ClickSpring> {
    std::size_t operator()(const quorvane::ClickSpring& s) const noexcept;
};
