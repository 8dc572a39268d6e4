/*
 * Copies, serialises and hashes look templates and builds the three built-in ones. toJson leaves
 * builtIn out and fromJson sets it to false, so whatever is read back is a user template. The
 * built-ins start from one default look and differ from each other only in id, name, window frame
 * and default zoom look.
 */
#include "vantlo/state/look_template.h"

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/hashing.h"

namespace vantlo {

using quorvane::EditorLook;
using quorvane::Json;
using quorvane::Timestamp;
using quorvane::WindowFrame;

LookTemplate::LookTemplate(std::string id, std::string name, bool builtIn, EditorLook look, Timestamp updatedAt)
    : id_(std::move(id)), name_(std::move(name)), builtIn_(builtIn), look_(std::move(look)), updatedAt_(updatedAt) {}

// Only an absent field keeps the old value: a name that is present but empty replaces the current
// one.
LookTemplate LookTemplate::copyWith(const Changes& changes) const {
    return LookTemplate(id_, changes.name.value_or(name_), builtIn_, changes.look.value_or(look_),
                        changes.updatedAt.value_or(updatedAt_));
}

Json LookTemplate::toJson() const {
    Json j = Json::object();
    j["id"] = id_;
    j["name"] = name_;
    j["updatedAt"] = quorvane::formatIsoUtc(updatedAt_);
    j["look"] = look_.toJson();
    return j;
}

// A template is accepted or rejected whole: the checks on id, name, look and updatedAt come before
// anything is built. The look is parsed last, and an exception from that parsing passes on to the
// caller.
LookTemplate LookTemplate::fromJson(const Json& json, Timestamp loadedAt) {
    namespace js = quorvane::json;
    const Json* id = js::field(json, "id");
    const Json* name = js::field(json, "name");
    const Json* look = js::field(json, "look");
    if (id == nullptr || !id->is_string()) {
        throw quorvane::FormatException("look template: id is not a string");
    }
    if (name == nullptr || !name->is_string()) {
        throw quorvane::FormatException("look template: name is not a string");
    }
    if (look == nullptr || !look->is_object()) {
        throw quorvane::FormatException("look template: look is not an object");
    }
    Timestamp updatedAt = loadedAt;
    if (const Json* at = js::field(json, "updatedAt")) {
        if (!at->is_string()) {
            throw quorvane::FormatException("look template: updatedAt is not a string");
        }
        // Text that is no date is tolerated, a wrong type is not: "yesterday" keeps loadedAt,
        // while the number 5 has already thrown above.
        if (const auto parsed = quorvane::parseIso8601(at->get_ref<const std::string&>())) {
            updatedAt = *parsed;
        }
    }
    return LookTemplate(id->get<std::string>(), name->get<std::string>(), false, EditorLook::fromJson(*look),
                        updatedAt);
}

// Zero and unset fields are spelled out too, so the frame does not lean on the defaults of Fields
// for them.
WindowFrame modernWindowFrame() {
    return WindowFrame(WindowFrame::Fields{
        .name = "Modern",
        .padding = quorvane::EdgeInsets::all(24),
        .cornerRadius = 8,
        .shadowBlur = 20,
        .shadowOffset = {0, 4},
        .shadowColor = 0x26000000,
        .backgroundColor = 0xFFFFFFFF,
        .borderWidth = 1.5,
        .borderColor = 0xFFE0E0E0,
        .solidColor = std::nullopt,
        .wallpaperCategory = std::nullopt,
        .wallpaperIndex = 0,
        .backgroundBlur = 0,
        .inset = 0,
        .deviceFrameId = std::nullopt,
        .deviceFrameColor = std::nullopt,
        .deviceFrameAdjustSize = true,
    });
}

// Unlike the Modern frame it has square corners and no shadow, border or background colour, and
// its padding is 16 instead of 24.
WindowFrame minimalWindowFrame() {
    return WindowFrame(WindowFrame::Fields{
        .name = "Minimal",
        .padding = quorvane::EdgeInsets::all(16),
        .cornerRadius = 0,
        .shadowBlur = 0,
        .shadowOffset = {0, 0},
        .shadowColor = 0x00000000,
        .backgroundColor = std::nullopt,
        .borderWidth = 0,
        .borderColor = std::nullopt,
        .solidColor = std::nullopt,
        .wallpaperCategory = std::nullopt,
        .wallpaperIndex = 0,
        .backgroundBlur = 0,
        .inset = 0,
        .deviceFrameId = std::nullopt,
        .deviceFrameColor = std::nullopt,
        .deviceFrameAdjustSize = true,
    });
}

std::vector<LookTemplate> builtinLookTemplates() {
    // Built once: the default look costs a whole default project. Copies are handed out,
    // so every caller still gets a list of its own.
    static const std::vector<LookTemplate> builtins = [] {
        using namespace quorvane;
        // A fixed time, because updatedAt takes part in equality and hashing: with the current
        // time, the built-ins of two runs would never compare equal.
        const Timestamp at = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
        const EditorLook base = EditorLook::defaults();
        const ZoomLook subtle{Tilt3D{ZoomTiltStyle::subtle}, ZoomMovement{ZoomMovementKind::none}};
        const ZoomLook dramatic{Tilt3D{ZoomTiltStyle::dramatic}, ZoomMovement{ZoomMovementKind::sweep}};
        const ZoomLook flat{Tilt3D{ZoomTiltStyle::flat}, ZoomMovement{ZoomMovementKind::none}};
        // Clean must stay first: LookTemplatesState::selected takes the front element as its last
        // fallback.
        return std::vector<LookTemplate>{
            LookTemplate(builtinCleanId, "Clean", true,
                         base.copyWith({.windowFrame = WindowFrame::defaults(), .defaultZoomLook = subtle}), at),
            LookTemplate(builtinShowcaseId, "Showcase", true,
                         base.copyWith({.windowFrame = modernWindowFrame(), .defaultZoomLook = dramatic}), at),
            LookTemplate(builtinMinimalId, "Minimal", true,
                         base.copyWith({.windowFrame = minimalWindowFrame(), .defaultZoomLook = flat}), at),
        };
    }();
    return builtins;
}

}  // namespace vantlo

std::size_t std::hash<vantlo::LookTemplate>::operator()(const vantlo::LookTemplate& t) const noexcept {
    // Takes in the same five fields that equality compares, the time as its raw tick count.
    return quorvane::hashValues(t.id(), t.name(), t.builtIn(), t.look(), t.updatedAt().time_since_epoch().count());
}
