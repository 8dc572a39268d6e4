/*
 * Computes the rotation of a zoomed picture from its style, its optional manual angles and the
 * focal point, and stores those settings as JSON. Angles stay in degrees until resolveAngles
 * converts them to radians.
 */
#include "quorvane_engine/models/tilt3d.h"

#include "quorvane_engine/utils/json_util.h"

#include <numbers>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

Tilt3D Tilt3D::copyWith(const Changes& c) const {
    // Presence is tested, not the number, so a change to 0.0 does replace the old angle.
    return Tilt3D(c.style.value_or(style_), c.manualAngleX ? c.manualAngleX : manualAngleX_,
                  c.manualAngleY ? c.manualAngleY : manualAngleY_);
}

std::pair<double, double> Tilt3D::resolveAngles(QPointF focalOffset, double strength) const {
    if (style_ == ZoomTiltStyle::flat) {
        return {0.0, 0.0};
    }
    const double maxDegrees = style_ == ZoomTiltStyle::subtle ? 4.0 : 8.0;
    // The vertical offset turns the picture about the horizontal axis and the horizontal offset
    // about the vertical one. Subtle with an offset of (0.5, -0.25) gives x = 1 and y = 2 degrees,
    // about 0.017 and 0.035 radians at strength 1.
    const double x = manualAngleX_.value_or(-focalOffset.y() * maxDegrees);
    const double y = manualAngleY_.value_or(focalOffset.x() * maxDegrees);
    constexpr double radiansPerDegree = std::numbers::pi / 180.0;
    // Strength scales manual angles as well, so at 0 they vanish too.
    return {x * radiansPerDegree * strength, y * radiansPerDegree * strength};
}

Json Tilt3D::toJson() const {
    Json j = Json::object();
    j["style"] = zoomTiltStyleNames.nameString(style_);
    // An unset angle is left out, which fromJson reads back as unset.
    if (manualAngleX_) {
        j["manualAngleX"] = json::realValue(*manualAngleX_);
    }
    if (manualAngleY_) {
        j["manualAngleY"] = json::realValue(*manualAngleY_);
    }
    return j;
}

Tilt3D Tilt3D::fromJson(const Json& j) {
    constexpr const char* reader = "Tilt3D.fromJson";
    const auto style = json::optionalString(j, "style", reader);
    return Tilt3D(style ? zoomTiltStyleNames.fromName(*style, ZoomTiltStyle::flat) : ZoomTiltStyle::flat,
                  json::optionalReal(j, "manualAngleX", reader), json::optionalReal(j, "manualAngleY", reader));
}

}  // namespace quorvane

std::size_t std::hash<quorvane::Tilt3D>::operator()(const quorvane::Tilt3D& t) const noexcept {
    return quorvane::hashValues(static_cast<int>(t.style()), t.manualAngleX(), t.manualAngleY());
}
