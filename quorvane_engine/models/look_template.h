#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/look_fields.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The look part of a project: the twenty settings a look template carries from one
// recording to another. No timeline and no timeline scale. Immutable, compared by value.
class EditorLook {
public:
    using Fields = LookFields;

    struct Changes {
        std::optional<WindowFrame> windowFrame;
        std::optional<ZoomLook> defaultZoomLook;
    };

    explicit EditorLook(Fields fields) : f_(std::move(fields)) {}

    // The twenty look fields of a project.
    static EditorLook fromProject(const EditorProjectState& project);
    static EditorLook defaults() { return fromProject(EditorProjectState::defaults()); }
    // Read through the project reader over the default project, so a look and a project
    // file obey the same rules: a missing key keeps the default, an unusable one falls
    // back as in the project file. Throws only where the project reader throws.
    static EditorLook fromJson(const Json& json);

    const Fields& fields() const { return f_; }
    const WindowFrame& windowFrame() const { return f_.windowFrame; }
    double cursorSize() const { return f_.cursorSize; }
    CursorStyle cursorStyle() const { return f_.cursorStyle; }
    CursorClickEffect cursorClickEffect() const { return f_.cursorClickEffect; }
    double cursorShadow() const { return f_.cursorShadow; }
    const ClickSpring& clickSpring() const { return f_.clickSpring; }
    const CursorPostProcess& cursorPostProcess() const { return f_.cursorPostProcess; }
    bool hideCursorOverlay() const { return f_.hideCursorOverlay; }
    Duration cursorDelay() const { return f_.cursorDelay; }
    const ScreenAnimationConfig& screenAnimationConfig() const { return f_.screenAnimationConfig; }
    const CursorAnimationConfig& cursorAnimationConfig() const { return f_.cursorAnimationConfig; }
    double motionBlur() const { return f_.motionBlur; }
    double cursorMovementBlur() const { return f_.cursorMovementBlur; }
    double screenMovementBlur() const { return f_.screenMovementBlur; }
    double screenZoomBlur() const { return f_.screenZoomBlur; }
    OutputAspect outputAspect() const { return f_.outputAspect; }
    const KeystrokeOverlaySettings& keystrokeOverlay() const { return f_.keystrokeOverlay; }
    const CameraSettings& cameraSettings() const { return f_.cameraSettings; }
    const CaptionStyle& captionStyle() const { return f_.captionStyle; }
    const ZoomLook& defaultZoomLook() const { return f_.defaultZoomLook; }

    EditorLook copyWith(const Changes& changes) const;

    // The same look without a device frame (no id, no device colour); the rest of the
    // frame is kept. New projects are seeded this way.
    EditorLook withoutDeviceFrame() const;

    // Twenty keys in field order, each in the project file's form ("cursorDelayMicros" in
    // integer microseconds); no schema version.
    Json toJson() const;

    bool operator==(const EditorLook& other) const { return f_ == other.f_; }

private:
    Fields f_;
};

// The project with the look's twenty fields; timeline, timeline scale and pending scale
// anchor are kept.
EditorProjectState withLook(const EditorProjectState& project, const EditorLook& look);

}  // namespace quorvane

template <>
struct std::hash<quorvane::EditorLook> {
    std::size_t operator()(const quorvane::EditorLook& look) const noexcept;
};
