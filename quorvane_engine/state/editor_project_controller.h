#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QSizeF>

#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/look_template.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"

namespace quorvane {

// Holds the editor's one current project and is the only code that changes it: every
// operation builds a new state from the current one and commits it, notifying the
// listeners (history, autosave, views) synchronously. An operation that would change
// nothing commits nothing. Slices are addressed by their index in the clip list; an
// index outside the list does nothing.
class EditorProjectController : public toolkit::StateNotifier<EditorProjectState> {
public:
    EditorProjectController();
    explicit EditorProjectController(EditorProjectState initial);

    // Commits the given state as it is (opening a project, undo, redo).
    void replace(EditorProjectState state);
    void replace(StatePtr state);

    // Clamped to 1..8 (not a number: 1); the anchor replaces the held one when given.
    // Always commits.
    void setTimelineScale(double scale, std::optional<Duration> anchor = std::nullopt);
    void clearPendingScaleAnchor();

    void setSliceTrimStart(int index, Duration trimStart);
    void setSliceTrimEnd(int index, Duration trimEnd, bool duringDrag = false);
    // The end-trim drag of the last slice: zoom regions that a shorter end dropped come
    // back when the end moves past them again within the same drag.
    void beginFinalEndTrim();
    void finishFinalEndTrim();

    bool splitSlice(int index, Duration t);
    bool splitAtPlayhead(Duration editedTime, const SourceOrderedClipList& clips);
    void mergeSeam(int index);
    void clearSeamTrims(int index);
    void removeSlice(int index);

    void setSliceSpeed(int index, double speed);
    void setSliceFadeIn(int index, Duration fade);
    void setSliceFadeOut(int index, Duration fade);
    void setSliceMicGain(int index, int percent);
    void setSliceSystemGain(int index, int percent);
    void setSliceMicMuted(int index, bool muted);
    void setSliceSystemMuted(int index, bool muted);
    void setSliceHideCursor(int index, bool hide);
    void setSliceDisableSmoothMouse(int index, bool disable);

    void setAllMicMuted(bool muted);
    void setAllSystemMuted(bool muted);
    void setAllMicGain(int percent);
    void setAllSystemGain(int percent);

    // Zoom, camera and caption edits act on the first track of their kind; indices are
    // positions in that track's list. Regions are never sorted or de-overlapped. The video
    // size is the recording's pixel size; a zoom edit that leaves a tilted region may
    // commit a second time to raise the frame padding (see enforce3DPaddingFloor).
    void addZoom(const ZoomRegion& region, QSizeF videoSize);
    void updateZoomAt(int index, const ZoomRegion& region, QSizeF videoSize);
    void removeZoomAt(int index);
    void replaceZoomRegions(std::vector<ZoomRegion> regions, QSizeF videoSize = QSizeF(0, 0));
    // Every region takes the look's tilt and movement and the look becomes the default
    // for new zooms, in one commit.
    void applyLookToAllZooms(const ZoomLook& look, QSizeF videoSize);
    // Replaces the twenty look fields (keeping the project's device frame), then applies
    // the look's default zoom look to every zoom: two or three commits.
    void applyLook(const EditorLook& look, QSizeF videoSize);

    void addCameraRegion(const CameraRegion& region);
    void updateCameraRegionAt(int index, const CameraRegion& region);
    void removeCameraRegionAt(int index);

    // Always commits; a created caption track takes the mixed source.
    StatePtr replaceCaptionSegments(std::vector<CaptionSegment> segments);
    void setCaptionSource(CaptionAudioSource source);
    void updateCaptionTextAt(int index, std::string text);
    void removeCaptionAt(int index);
    void mergeCaptionWithNext(int index);
    // Splits segment index at a time strictly inside it; the new right half is empty.
    void splitCaptionAt(int index, std::int64_t tMicros);

    void setMusic(std::optional<MusicTrack> music);

    // One setter per look field; each commits only when the value differs and clamps
    // nothing (a NaN amount always commits).
    void setWindowFrame(const WindowFrame& frame);
    void setCaptionStyle(const CaptionStyle& style);
    void setKeystrokeOverlay(const KeystrokeOverlaySettings& settings);
    void setCameraSettings(const CameraSettings& settings);
    void setCursorPostProcess(const CursorPostProcess& postProcess);
    void setClickSpring(const ClickSpring& spring);
    void setScreenAnimationConfig(const ScreenAnimationConfig& config);
    void setCursorAnimationConfig(const CursorAnimationConfig& config);
    void setCursorStyle(CursorStyle style);
    void setCursorClickEffect(CursorClickEffect effect);
    void setHideCursorOverlay(bool hide);
    void setOutputAspect(OutputAspect aspect);
    void setCursorSize(double size);
    void setCursorShadow(double shadow);
    void setMotionBlur(double amount);
    void setCursorMovementBlur(double amount);
    void setScreenMovementBlur(double amount);
    void setScreenZoomBlur(double amount);

    // Every zoom track keeps only the regions that end at or before end; the same
    // timeline when none is dropped.
    static Timeline removeZoomsPastEnd(const Timeline& timeline, Duration end);

private:
    void commit(EditorProjectState next);
    std::optional<ClipSlice> slice(int index) const;
    void replaceSlice(int index, const ClipSlice& slice);
    template <typename Value, typename Field>
    void setSliceField(int index, Value next, Value (ClipSlice::*get)() const,
                       std::optional<Field> ClipSlice::Changes::*field);
    void commitClips(std::vector<ClipSlice> clips);
    // Applies the transform to every slice; commits once when any slice changed.
    void mapAllSlices(const std::function<ClipSlice(const ClipSlice&)>& transform);

    // While a region of the first zoom track is tilted, a frame whose left padding is
    // below the floor for the video size gets that floor on all four sides and is
    // renamed "Custom": a second commit.
    void enforce3DPaddingFloor(QSizeF videoSize);
    void commitZoomRegions(std::vector<ZoomRegion> regions, QSizeF videoSize);
    template <typename Value>
    void setLookField(const Value& next, const Value& current,
                      std::optional<Value> EditorProjectState::Changes::*field);

    std::optional<std::vector<ZoomTrack>> finalEndTrimSnapshot_;
};

// The process-wide controller, made on first use with the default project.
extern const toolkit::Provider<EditorProjectController> editorProjectControllerProvider;

}  // namespace quorvane
