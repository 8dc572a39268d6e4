#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>

#include "quorvane_engine/models/camera_settings.h"
#include "quorvane_engine/models/caption_style.h"
#include "quorvane_engine/models/click_spring.h"
#include "quorvane_engine/models/cursor_animation_config.h"
#include "quorvane_engine/models/cursor_click_effect.h"
#include "quorvane_engine/models/cursor_post_process.h"
#include "quorvane_engine/models/cursor_style.h"
#include "quorvane_engine/models/keystroke_overlay_settings.h"
#include "quorvane_engine/models/output_aspect.h"
#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/models/window_frame.h"
#include "quorvane_engine/models/zoom_look.h"
#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The look settings of a project, the part a look template carries from one recording to
// another. Held by both the project and the look, so equality, hashing, the file form and
// carrying a look over all go through forEachLookField below. Defaults are a new project's.
struct LookFields {
    WindowFrame windowFrame = WindowFrame::defaults();
    double cursorSize = 2.5;
    CursorStyle cursorStyle = CursorStyle::classic;
    CursorClickEffect cursorClickEffect = CursorClickEffect::ripple;
    double cursorShadow = 0.4;
    ClickSpring clickSpring{};
    CursorPostProcess cursorPostProcess{};
    bool hideCursorOverlay = false;
    Duration cursorDelay = millis(50);
    ScreenAnimationConfig screenAnimationConfig{};
    CursorAnimationConfig cursorAnimationConfig{};
    double motionBlur = 0.0;
    double cursorMovementBlur = 1.0;
    double screenMovementBlur = 1.0;
    double screenZoomBlur = 1.0;
    OutputAspect outputAspect = OutputAspect::auto_;
    KeystrokeOverlaySettings keystrokeOverlay{};
    CameraSettings cameraSettings{};
    CaptionStyle captionStyle{};
    ZoomLook defaultZoomLook{Tilt3D(ZoomTiltStyle::subtle), ZoomMovement()};

    bool operator==(const LookFields& other) const = default;
};

// Calls fn(key, field) for every look field in declaration order, key being the field's name
// in the files. The binding below stops compiling when a field is added without its key here.
template <typename L, typename Fn>
    requires std::same_as<std::remove_const_t<L>, LookFields>
void forEachLookField(L& look, Fn&& fn) {
    auto& [windowFrame, cursorSize, cursorStyle, cursorClickEffect, cursorShadow, clickSpring, cursorPostProcess,
           hideCursorOverlay, cursorDelay, screenAnimationConfig, cursorAnimationConfig, motionBlur,
           cursorMovementBlur, screenMovementBlur, screenZoomBlur, outputAspect, keystrokeOverlay, cameraSettings,
           captionStyle, defaultZoomLook] = look;
    fn("windowFrame", windowFrame);
    fn("cursorSize", cursorSize);
    fn("cursorStyle", cursorStyle);
    fn("cursorClickEffect", cursorClickEffect);
    fn("cursorShadow", cursorShadow);
    fn("clickSpring", clickSpring);
    fn("cursorPostProcess", cursorPostProcess);
    fn("hideCursorOverlay", hideCursorOverlay);
    fn("cursorDelayMicros", cursorDelay);
    fn("screenAnimationConfig", screenAnimationConfig);
    fn("cursorAnimationConfig", cursorAnimationConfig);
    fn("motionBlur", motionBlur);
    fn("cursorMovementBlur", cursorMovementBlur);
    fn("screenMovementBlur", screenMovementBlur);
    fn("screenZoomBlur", screenZoomBlur);
    fn("outputAspect", outputAspect);
    fn("keystrokeOverlay", keystrokeOverlay);
    fn("cameraSettings", cameraSettings);
    fn("captionStyle", captionStyle);
    fn("defaultZoomLook", defaultZoomLook);
}

// The look fields as file keys, in field order; no schema version.
Json lookFieldsToJson(const LookFields& look);

// Reads every look key the document holds into look, with the project file's rules: a missing
// or mistyped value keeps what look held, an unreadable section keeps it too (logged), and the
// blur amounts are clamped to their ranges.
void readLookFields(const Json& document, LookFields& look);

std::size_t hashLookFields(const LookFields& look);

}  // namespace quorvane
