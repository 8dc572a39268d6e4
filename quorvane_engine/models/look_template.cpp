#include "quorvane_engine/models/look_template.h"

#include "quorvane_engine/utils/json_util.h"

namespace quorvane {

EditorLook EditorLook::fromProject(const EditorProjectState& p) { return EditorLook(p.look()); }

EditorLook EditorLook::fromJson(const Json& json) {
    Json merged = EditorProjectState::defaults().toJson();
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) merged[key] = value;
    }
    // The nominal duration only matters to migrations, which do not run at the current schema.
    return fromProject(EditorProjectState::fromJson(merged, seconds(1)));
}

EditorProjectState withLook(const EditorProjectState& project, const EditorLook& look) {
    return project.withLookFields(look.fields());
}

EditorLook EditorLook::copyWith(const Changes& changes) const {
    Fields f = f_;
    if (changes.windowFrame) f.windowFrame = *changes.windowFrame;
    if (changes.defaultZoomLook) f.defaultZoomLook = *changes.defaultZoomLook;
    return EditorLook(std::move(f));
}

EditorLook EditorLook::withoutDeviceFrame() const {
    return copyWith({.windowFrame = f_.windowFrame.copyWith({.clearDeviceFrame = true})});
}

Json EditorLook::toJson() const { return lookFieldsToJson(f_); }

}  // namespace quorvane

std::size_t std::hash<quorvane::EditorLook>::operator()(const quorvane::EditorLook& look) const noexcept {
    return quorvane::hashLookFields(look.fields());
}
