/*
 * Treats a tilt and a movement as one value that can be taken from a zoom region, put on another,
 * matched to a named preset and stored as JSON. Copying a look between regions is of() on the
 * source followed by applyTo() on the target.
 */
#include "quorvane_engine/models/zoom_look.h"

#include "quorvane_engine/utils/json_util.h"

#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// Paired with presets() by position, so both lists must change together.
constexpr std::array<const char*, 4> presetNames{"Flat", "Classic", "Cinematic", "Showcase"};

}  // namespace

const std::array<ZoomLook, 4>& ZoomLook::presets() {
    static const std::array<ZoomLook, 4> looks{
        ZoomLook(Tilt3D(ZoomTiltStyle::flat), ZoomMovement(ZoomMovementKind::none)),
        ZoomLook(Tilt3D(ZoomTiltStyle::subtle), ZoomMovement(ZoomMovementKind::none)),
        ZoomLook(Tilt3D(ZoomTiltStyle::subtle), ZoomMovement(ZoomMovementKind::pushIn)),
        ZoomLook(Tilt3D(ZoomTiltStyle::dramatic), ZoomMovement(ZoomMovementKind::sweep)),
    };
    return looks;
}

// Both parts must equal a preset exactly; any other combination has no name.
std::optional<std::string> ZoomLook::presetName() const {
    const auto& looks = presets();
    for (std::size_t i = 0; i < looks.size(); ++i) {
        if (looks[i] == *this) {
            return std::string(presetNames[i]);
        }
    }
    return std::nullopt;
}

ZoomLook ZoomLook::of(const ZoomRegion& region) { return ZoomLook(region.tilt(), region.movement()); }

// Only tilt and movement are set in the changes, and the result is a new region.
ZoomRegion ZoomLook::applyTo(const ZoomRegion& region) const {
    ZoomRegion::Changes changes;
    changes.tilt = tilt_;
    changes.movement = movement_;
    return region.copyWith(changes);
}

Json ZoomLook::toJson() const {
    Json j = Json::object();
    j["tilt"] = tilt_.toJson();
    j["movement"] = movement_.toJson();
    return j;
}

// Each part falls back to its default on its own, so an unusable tilt does not discard the
// movement.
ZoomLook ZoomLook::fromJson(const Json& j) {
    const Json* tilt = json::field(j, "tilt");
    const Json* movement = json::field(j, "movement");
    return ZoomLook(tilt != nullptr && tilt->is_object() ? Tilt3D::fromJson(*tilt) : Tilt3D(),
                    movement != nullptr && movement->is_object() ? ZoomMovement::fromJson(*movement) : ZoomMovement());
}

}  // namespace quorvane

std::size_t std::hash<quorvane::ZoomLook>::operator()(const quorvane::ZoomLook& l) const noexcept {
    return quorvane::hashValues(l.tilt(), l.movement());
}
