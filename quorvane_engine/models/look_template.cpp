#include "quorvane_engine/models/look_template.h"

#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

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
