/*
 * Copies and stores the click spring and converts its damping ratio into the coefficient that a
 * SpringDescription carries.
 */
#include "quorvane_engine/models/click_spring.h"

#include "quorvane_engine/utils/json_util.h"

#include <cmath>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

ClickSpring ClickSpring::copyWith(const Changes& c) const {
    // The mass is passed on explicitly; leaving it out would reset it to the constructor's default
    // of 1.0.
    return ClickSpring(c.stiffness.value_or(stiffness_), c.damping.value_or(damping_), mass_);
}

SpringDescription ClickSpring::toDescription() const {
    return SpringDescription{
        .mass = mass_,
        .stiffness = stiffness_,
        .damping = damping_ * 2.0 * std::sqrt(mass_ * stiffness_),
    };
}

Json ClickSpring::toJson() const {
    Json j = Json::object();
    j["stiffness"] = json::realValue(stiffness_);
    // Stores the ratio, not the coefficient, so fromJson can take it back unchanged.
    j["damping"] = json::realValue(damping_);
    j["mass"] = json::realValue(mass_);
    return j;
}

ClickSpring ClickSpring::fromJson(const Json& j) {
    constexpr const char* reader = "ClickSpring.fromJson";
    const double stiffness = json::requireReal(j, "stiffness", reader);
    const double damping = json::requireReal(j, "damping", reader);
    const double mass = json::optionalReal(j, "mass", reader).value_or(1.0);
    return ClickSpring(stiffness, damping, mass);
}

}  // namespace quorvane

std::size_t std::hash<quorvane::ClickSpring>::operator()(const quorvane::ClickSpring& s) const noexcept {
    return quorvane::hashValues(s.stiffness(), s.damping(), s.mass());
}
