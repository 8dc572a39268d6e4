#include "quorvane_engine/models/look_template.h"

#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

EditorLook EditorLook::fromProject(const EditorProjectState& p) {
    return EditorLook(Fields{
        .windowFrame = p.windowFrame(),
        .cursorSize = p.cursorSize(),
        .cursorStyle = p.cursorStyle(),
        .cursorClickEffect = p.cursorClickEffect(),
        .cursorShadow = p.cursorShadow(),
        .clickSpring = p.clickSpring(),
        .cursorPostProcess = p.cursorPostProcess(),
        .hideCursorOverlay = p.hideCursorOverlay(),
        .cursorDelay = p.cursorDelay(),
        .screenAnimationConfig = p.screenAnimationConfig(),
        .cursorAnimationConfig = p.cursorAnimationConfig(),
        .motionBlur = p.motionBlur(),
        .cursorMovementBlur = p.cursorMovementBlur(),
        .screenMovementBlur = p.screenMovementBlur(),
        .screenZoomBlur = p.screenZoomBlur(),
        .outputAspect = p.outputAspect(),
        .keystrokeOverlay = p.keystrokeOverlay(),
        .cameraSettings = p.cameraSettings(),
        .captionStyle = p.captionStyle(),
        .defaultZoomLook = p.defaultZoomLook(),
    });
}

EditorLook EditorLook::fromJson(const Json& json) {
    Json merged = EditorProjectState::defaults().toJson();
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) merged[key] = value;
    }
    // The nominal duration only matters to migrations, which do not run at the current schema.
    return fromProject(EditorProjectState::fromJson(merged, seconds(1)));
}

EditorProjectState withLook(const EditorProjectState& project, const EditorLook& look) {
    return project.copyWith({
        .screenAnimationConfig = look.screenAnimationConfig(),
        .cursorAnimationConfig = look.cursorAnimationConfig(),
        .cursorSize = look.cursorSize(),
        .cursorStyle = look.cursorStyle(),
        .cursorClickEffect = look.cursorClickEffect(),
        .hideCursorOverlay = look.hideCursorOverlay(),
        .motionBlur = look.motionBlur(),
        .cursorMovementBlur = look.cursorMovementBlur(),
        .screenMovementBlur = look.screenMovementBlur(),
        .screenZoomBlur = look.screenZoomBlur(),
        .cursorShadow = look.cursorShadow(),
        .clickSpring = look.clickSpring(),
        .cursorDelay = look.cursorDelay(),
        .windowFrame = look.windowFrame(),
        .cursorPostProcess = look.cursorPostProcess(),
        .outputAspect = look.outputAspect(),
        .keystrokeOverlay = look.keystrokeOverlay(),
        .cameraSettings = look.cameraSettings(),
        .captionStyle = look.captionStyle(),
        .defaultZoomLook = look.defaultZoomLook(),
    });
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

Json EditorLook::toJson() const {
    Json j = Json::object();
    j["windowFrame"] = f_.windowFrame.toJson();
    j["cursorSize"] = f_.cursorSize;
    j["cursorStyle"] = cursorStyleNames.nameString(f_.cursorStyle);
    j["cursorClickEffect"] = cursorClickEffectNames.nameString(f_.cursorClickEffect);
    j["cursorShadow"] = f_.cursorShadow;
    j["clickSpring"] = f_.clickSpring.toJson();
    j["cursorPostProcess"] = f_.cursorPostProcess.toJson();
    j["hideCursorOverlay"] = f_.hideCursorOverlay;
    j["cursorDelayMicros"] = static_cast<std::int64_t>(f_.cursorDelay.count());
    j["screenAnimationConfig"] = f_.screenAnimationConfig.toJson();
    j["cursorAnimationConfig"] = f_.cursorAnimationConfig.toJson();
    j["motionBlur"] = f_.motionBlur;
    j["cursorMovementBlur"] = f_.cursorMovementBlur;
    j["screenMovementBlur"] = f_.screenMovementBlur;
    j["screenZoomBlur"] = f_.screenZoomBlur;
    j["outputAspect"] = outputAspectNames.nameString(f_.outputAspect);
    j["keystrokeOverlay"] = f_.keystrokeOverlay.toJson();
    j["cameraSettings"] = f_.cameraSettings.toJson();
    j["captionStyle"] = f_.captionStyle.toJson();
    j["defaultZoomLook"] = f_.defaultZoomLook.toJson();
    return j;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::EditorLook>::operator()(const quorvane::EditorLook& look) const noexcept {
    const auto& f = look.fields();
    std::size_t seed = quorvane::hashValues(f.windowFrame, f.cursorSize, f.cursorStyle, f.cursorClickEffect,
                                            f.cursorShadow, f.clickSpring, f.cursorPostProcess, f.hideCursorOverlay,
                                            f.cursorDelay.count(), f.screenAnimationConfig, f.cursorAnimationConfig);
    quorvane::hashCombine(seed, quorvane::hashValues(f.motionBlur, f.cursorMovementBlur, f.screenMovementBlur,
                                                     f.screenZoomBlur, f.outputAspect, f.keystrokeOverlay,
                                                     f.cameraSettings, f.captionStyle, f.defaultZoomLook));
    return seed;
}
