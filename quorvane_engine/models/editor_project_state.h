#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/models/editor_project_migration.h"
#include "quorvane_engine/models/look_fields.h"
#include "quorvane_engine/models/timeline.h"
#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The whole edit of one recording: its timeline and every look setting the renderer and
// the export read. Immutable; every edit makes a new one.
class EditorProjectState {
public:
    static constexpr int currentSchemaVersion = currentEditorProjectSchemaVersion;

    // The look settings, then what belongs to this recording only.
    struct Fields : LookFields {
        Timeline timeline = Timeline::defaults();
        double timelineScale = 1.0;
        std::optional<Duration> pendingScaleAnchor;
    };

    struct Changes {
        std::optional<Timeline> timeline;
        std::optional<ScreenAnimationConfig> screenAnimationConfig;
        std::optional<CursorAnimationConfig> cursorAnimationConfig;
        std::optional<double> cursorSize;
        std::optional<CursorStyle> cursorStyle;
        std::optional<CursorClickEffect> cursorClickEffect;
        std::optional<bool> hideCursorOverlay;
        std::optional<double> motionBlur;
        std::optional<double> cursorMovementBlur;
        std::optional<double> screenMovementBlur;
        std::optional<double> screenZoomBlur;
        std::optional<double> cursorShadow;
        std::optional<ClickSpring> clickSpring;
        std::optional<Duration> cursorDelay;
        std::optional<WindowFrame> windowFrame;
        std::optional<CursorPostProcess> cursorPostProcess;
        std::optional<OutputAspect> outputAspect;
        std::optional<double> timelineScale;
        std::optional<Duration> pendingScaleAnchor;
        bool clearPendingScaleAnchor = false;
        std::optional<KeystrokeOverlaySettings> keystrokeOverlay;
        std::optional<CameraSettings> cameraSettings;
        std::optional<CaptionStyle> captionStyle;
        std::optional<ZoomLook> defaultZoomLook;
        // Rewrite the first track of a kind; ignored when `timeline` is given.
        std::optional<std::vector<ZoomRegion>> zoomRegions;
        std::optional<std::vector<CameraRegion>> cameraRegions;
        std::optional<std::vector<CaptionSegment>> captionSegments;
        std::optional<CaptionAudioSource> captionSource;
    };

    // (Two overloads: a defaulted Fields argument cannot be used inside its own class.)
    EditorProjectState();
    explicit EditorProjectState(Fields fields);

    static EditorProjectState defaults() { return EditorProjectState(); }

    EditorProjectState copyWith(const Changes& changes) const;

    // Throws FormatException for a schema newer than this build or a document nested
    // deeper than json::maxNestingDepth, and MigrationTypeError for a legacy document the
    // migration cannot convert; every other defect costs only the key it is in.
    static EditorProjectState fromJson(const Json& json, Duration recordingDuration);
    Json toJson() const;

    const Timeline& timeline() const { return f_.timeline; }
    const ScreenAnimationConfig& screenAnimationConfig() const { return f_.screenAnimationConfig; }
    const CursorAnimationConfig& cursorAnimationConfig() const { return f_.cursorAnimationConfig; }
    double cursorSize() const { return f_.cursorSize; }
    CursorStyle cursorStyle() const { return f_.cursorStyle; }
    CursorClickEffect cursorClickEffect() const { return f_.cursorClickEffect; }
    bool hideCursorOverlay() const { return f_.hideCursorOverlay; }
    double motionBlur() const { return f_.motionBlur; }
    double cursorMovementBlur() const { return f_.cursorMovementBlur; }
    double screenMovementBlur() const { return f_.screenMovementBlur; }
    double screenZoomBlur() const { return f_.screenZoomBlur; }
    double cursorShadow() const { return f_.cursorShadow; }
    const ClickSpring& clickSpring() const { return f_.clickSpring; }
    Duration cursorDelay() const { return f_.cursorDelay; }
    const WindowFrame& windowFrame() const { return f_.windowFrame; }
    const CursorPostProcess& cursorPostProcess() const { return f_.cursorPostProcess; }
    OutputAspect outputAspect() const { return f_.outputAspect; }
    double timelineScale() const { return f_.timelineScale; }
    const std::optional<Duration>& pendingScaleAnchor() const { return f_.pendingScaleAnchor; }
    const KeystrokeOverlaySettings& keystrokeOverlay() const { return f_.keystrokeOverlay; }
    const CameraSettings& cameraSettings() const { return f_.cameraSettings; }
    const CaptionStyle& captionStyle() const { return f_.captionStyle; }
    const ZoomLook& defaultZoomLook() const { return f_.defaultZoomLook; }
    const LookFields& look() const { return f_; }

    // The same project with these look settings; timeline, timeline scale and pending scale
    // anchor are kept.
    EditorProjectState withLookFields(const LookFields& look) const;

    // The first (active) track of each kind.
    std::vector<ZoomRegion> zoomRegions() const;
    std::vector<CameraRegion> cameraRegions() const;
    std::vector<CaptionSegment> captions() const;
    std::optional<CaptionAudioSource> captionSource() const;

    // Value equality over every field but the transient scale anchor.
    bool operator==(const EditorProjectState& other) const;

private:
    Fields f_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::EditorProjectState> {
    std::size_t operator()(const quorvane::EditorProjectState& s) const noexcept;
};
