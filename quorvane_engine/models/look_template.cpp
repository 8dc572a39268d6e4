#include "quorvane_engine/models/look_template.h"

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/json_util.h"

namespace quorvane {

EditorLook EditorLook::fromProject(const EditorProjectState& p) { return EditorLook(p.look()); }

EditorLook EditorLook::fromJson(const Json& json) {
    // The project reader's rules for the look's keys, read straight over the default look:
    // the same result as merging into the default project's document and reading that,
    // without building and reading a whole project per look.
    if (json.is_object() && json.contains("schemaVersion")) {
        // A look that names a schema goes through the project reader whole: it migrates an
        // older one and refuses a newer one.
        Json merged = EditorProjectState::defaults().toJson();
        for (const auto& [key, value] : json.items()) merged[key] = value;
        return fromProject(EditorProjectState::fromJson(merged, seconds(1)));
    }
    static const Fields base = EditorProjectState::defaults().look();
    Fields f = base;
    if (json.is_object()) {
        if (json::nestedDeeperThan(json, json::maxNestingDepth)) {
            throw FormatException("EditorProjectState: values nested deeper than " +
                                  std::to_string(json::maxNestingDepth) + " levels");
        }
        readLookFields(json, f);
    }
    return EditorLook(std::move(f));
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
