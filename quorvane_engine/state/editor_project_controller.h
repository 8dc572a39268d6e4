#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/models/editor_project_state.h"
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

    std::optional<std::vector<ZoomTrack>> finalEndTrimSnapshot_;
};

// The process-wide controller, made on first use with the default project.
extern const toolkit::Provider<EditorProjectController> editorProjectControllerProvider;

}  // namespace quorvane
