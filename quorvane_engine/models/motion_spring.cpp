/*
 * Turns a spring's stiffness and damping ratio into the physical description an integrator needs,
 * and into JSON and a hash.
 */
#include "quorvane_engine/models/motion_spring.h"

#include "quorvane_engine/utils/json_util.h"

#include <cmath>

#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

SpringDescription MotionSpring::toDescription() const {
    // For smooth, 0.85 × 2 × √180 is about 22.8; the none preset's stiffness of -1 would make the
    // root NaN.
    return SpringDescription{
        .mass = 1.0,
        .stiffness = stiffness_,
        .damping = damping_ * 2.0 * std::sqrt(stiffness_),
    };
}

Json MotionSpring::toJson() const {
    Json j = Json::object();
    j["stiffness"] = json::realValue(stiffness_);
    j["damping"] = json::realValue(damping_);
    j["mass"] = json::realValue(mass_);
    return j;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::MotionSpring>::operator()(const quorvane::MotionSpring& s) const noexcept {
    return quorvane::hashValues(s.stiffness(), s.damping(), s.mass());
}
