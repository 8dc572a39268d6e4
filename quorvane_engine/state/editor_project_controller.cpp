/*
 * Implements the clip-slice edits of the editor project and the commit step that the other edits
 * share. An edit reads the current state, copies the clip list, changes the copy and commits a new
 * state; index and equality checks return early. Setters for one slice field go through
 * setSliceField and replaceSlice, those for all slices through mapAllSlices. One piece of state
 * lives outside the project: the zoom tracks saved by beginFinalEndTrim, which let an end-trim
 * drag bring dropped zooms back until the drag finishes or another operation clears them.
 */
#include "quorvane_engine/state/editor_project_controller.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

const toolkit::Provider<EditorProjectController> editorProjectControllerProvider{
    "editorProjectControllerProvider",
    [](const toolkit::ProviderContainer&) { return std::make_shared<EditorProjectController>(); }};

namespace {

// Keeps a gain within 0 to 200 percent: 250 becomes 200 and -5 becomes 0.
int clampGain(int percent) { return std::clamp(percent, 0, 200); }

}  // namespace

EditorProjectController::EditorProjectController() : EditorProjectController(EditorProjectState::defaults()) {}

EditorProjectController::EditorProjectController(EditorProjectState initial) : StateNotifier(std::move(initial)) {}

// Unlike replace, this keeps the end-trim snapshot, because the commits of a running drag still
// need it.
void EditorProjectController::commit(EditorProjectState next) { setState(std::move(next)); }

void EditorProjectController::replace(EditorProjectState state) {
    // The snapshot belongs to the project being replaced. If it were kept, a later end trim could
    // put the old project's zoom tracks into the new one.
    finalEndTrimSnapshot_.reset();
    commit(std::move(state));
}

// EditorHistoryController::apply picks this overload, so undo and redo hand over the recorded
// pointer and not a copy of the state.
void EditorProjectController::replace(StatePtr state) {
    finalEndTrimSnapshot_.reset();
    setState(std::move(state));
}

void EditorProjectController::setTimelineScale(double scale, std::optional<Duration> anchor) {
    // A NaN compares false with both bounds and would come out of std::clamp unchanged, so it is
    // caught first.
    const double clamped = std::isnan(scale) ? 1.0 : std::clamp(scale, 1.0, 8.0);
    commit(state().copyWith({.timelineScale = clamped, .pendingScaleAnchor = anchor}));
}

void EditorProjectController::clearPendingScaleAnchor() {
    if (state().pendingScaleAnchor()) {
        // An empty anchor in the changes leaves the held one in place, so clearing needs a flag of
        // its own.
        commit(state().copyWith({.clearPendingScaleAnchor = true}));
    }
}

// Returns a copy, so a caller can go on using the slice after a commit has replaced the state it
// came from.
std::optional<ClipSlice> EditorProjectController::slice(int index) const {
    const SourceOrderedClipList& clips = state().timeline().clips();
    if (index < 0 || static_cast<std::size_t>(index) >= clips.size()) {
        return std::nullopt;
    }
    return clips[static_cast<std::size_t>(index)];
}

// Swaps the clip list and carries the zoom tracks over as they are. Edits that may also drop
// zooms, setSliceTrimEnd and removeSlice, build the timeline themselves and commit both changes at
// once.
void EditorProjectController::commitClips(std::vector<ClipSlice> clips) {
    const EditorProjectState& current = state();
    commit(current.copyWith({.timeline = current.timeline().copyWith({.clips = std::move(clips)})}));
}

void EditorProjectController::replaceSlice(int index, const ClipSlice& slice) {
    const SourceOrderedClipList& clips = state().timeline().clips();
    if (index < 0 || static_cast<std::size_t>(index) >= clips.size()) {
        return;
    }
    std::vector<ClipSlice> next = clips.toVector();
    next[static_cast<std::size_t>(index)] = slice;
    commitClips(std::move(next));
}

void EditorProjectController::mapAllSlices(const std::function<ClipSlice(const ClipSlice&)>& transform) {
    const SourceOrderedClipList& clips = state().timeline().clips();
    if (clips.empty()) {
        return;
    }
    std::vector<ClipSlice> next;
    next.reserve(clips.size());
    bool changed = false;
    for (const ClipSlice& s : clips) {
        next.push_back(transform(s));
        // The transforms return a slice that already has the value as it is, so this comparison
        // tells whether a commit is needed at all.
        changed = changed || !(next.back() == s);
    }
    if (changed) {
        commitClips(std::move(next));
    }
}

// A region is kept or dropped whole, never shortened: with the end at 10 s, a region from 7 s
// lasting 3 s stays and one from 8 s lasting 3 s goes. A track that loses all its regions stays in
// the list as an empty one, so the positions of the other tracks do not shift.
Timeline EditorProjectController::removeZoomsPastEnd(const Timeline& timeline, Duration end) {
    const std::vector<ZoomTrack>& tracks = timeline.zoomTracks();
    std::vector<ZoomTrack> kept;
    kept.reserve(tracks.size());
    bool dropped = false;
    for (const ZoomTrack& track : tracks) {
        std::vector<ZoomRegion> regions;
        for (const ZoomRegion& region : track.regions()) {
            if (region.startTime() + region.duration() <= end) {
                regions.push_back(region);
            }
        }
        // Regions are only left out, never altered, so equal counts mean that the track is
        // unchanged.
        if (regions.size() == track.regions().size()) {
            kept.push_back(track);
        } else {
            dropped = true;
            kept.emplace_back(std::move(regions));
        }
    }
    if (!dropped) {
        return timeline;
    }
    return timeline.copyWith({.zoomTracks = std::move(kept)});
}

void EditorProjectController::setSliceTrimStart(int index, Duration trimStart) {
    const auto s = slice(index);
    if (!s) {
        return;
    }
    const Duration lo = s->cutStart();
    const Duration hi = s->trimEnd() - ClipSlice::minTrimSpan;
    // The bounds cross when less than minTrimSpan lies between the cut start and the trim end.
    // std::clamp is undefined for crossed bounds, so the start then goes to the cut start.
    const Duration next = lo > hi ? lo : std::clamp(trimStart, lo, hi);
    if (next == s->trimStart()) {
        return;
    }
    replaceSlice(index, s->copyWith({.trimStart = next}));
}

void EditorProjectController::setSliceTrimEnd(int index, Duration trimEnd, bool duringDrag) {
    // A trim outside a drag discards a snapshot left from an earlier drag, which would otherwise
    // replace the current zoom tracks below.
    if (!duringDrag) {
        finalEndTrimSnapshot_.reset();
    }
    const auto s = slice(index);
    if (!s) {
        return;
    }
    const Duration lo = s->trimStart() + ClipSlice::minTrimSpan;
    const Duration hi = s->cutEnd();
    // With less than minTrimSpan between the trim start and the cut end, the bounds cross and the
    // end goes to the cut end.
    const Duration next = lo > hi ? hi : std::clamp(trimEnd, lo, hi);
    if (next == s->trimEnd()) {
        return;
    }
    const EditorProjectState& current = state();
    std::vector<ClipSlice> clips = current.timeline().clips().toVector();
    clips[static_cast<std::size_t>(index)] = s->copyWith({.trimEnd = next});
    const bool isLast = static_cast<std::size_t>(index) + 1 == clips.size();
    Timeline timeline = current.timeline().copyWith({.clips = std::move(clips)});
    if (isLast) {
        // During a drag the filter runs on the snapshot, not on the tracks already filtered by the
        // previous step. With a zoom ending at 9 s, dragging the end to 8 s removes it and
        // dragging on to 9.5 s restores it. Without a snapshot only a shorter end filters the
        // zooms; a longer one leaves them alone.
        if (finalEndTrimSnapshot_) {
            timeline = removeZoomsPastEnd(timeline.copyWith({.zoomTracks = *finalEndTrimSnapshot_}), next);
        } else if (next < s->trimEnd()) {
            timeline = removeZoomsPastEnd(timeline, next);
        }
    }
    commit(current.copyWith({.timeline = std::move(timeline)}));
}

// Call this before the first setSliceTrimEnd of the drag, because it copies the zoom tracks as
// they are now. The drag must then pass duringDrag as true, or its first step clears the copy.
void EditorProjectController::beginFinalEndTrim() { finalEndTrimSnapshot_ = state().timeline().zoomTracks(); }

void EditorProjectController::finishFinalEndTrim() { finalEndTrimSnapshot_.reset(); }

bool EditorProjectController::splitSlice(int index, Duration t) {
    const auto s = slice(index);
    // Both halves must come out at least minTrimSpan long. A time outside the trimmed range makes
    // one difference negative and is refused too.
    if (!s || t - s->trimStart() < ClipSlice::minTrimSpan || s->trimEnd() - t < ClipSlice::minTrimSpan) {
        return false;
    }
    std::vector<ClipSlice> clips = state().timeline().clips().toVector();
    // A slice of 0 to 10 s split at 4 s becomes 0 to 4 s and 4 to 10 s, and both halves keep the
    // other settings of the original. The left half is written before the insert, which may
    // invalidate the iterator.
    const auto at = clips.begin() + index;
    *at = s->copyWith({.cutEnd = t, .trimEnd = t});
    clips.insert(at + 1, s->copyWith({.cutStart = t, .trimStart = t}));
    commitClips(std::move(clips));
    return true;
}

bool EditorProjectController::splitAtPlayhead(Duration editedTime, const SourceOrderedClipList& clips) {
    if (clips.empty()) {
        return false;
    }
    // The playhead is in edited time while trims are in source time, so it is converted before the
    // search.
    const Duration source = editedToSource(clips, editedTime);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        // Both bounds are strict: a playhead exactly on a slice's edge splits nothing.
        if (clips[i].trimStart() < source && source < clips[i].trimEnd()) {
            // The index was found in the list passed in, but splitSlice applies it to the
            // controller's own list, so the two must match.
            return splitSlice(static_cast<int>(i), source);
        }
    }
    return false;
}

void EditorProjectController::mergeSeam(int index) {
    const SourceOrderedClipList& current = state().timeline().clips();
    // The index names the slice to the left of the seam, so the last slice has no seam of its own.
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= current.size()) {
        return;
    }
    const ClipSlice& a = current[static_cast<std::size_t>(index)];
    const ClipSlice& b = current[static_cast<std::size_t>(index) + 1];
    // The outer edges come from their own sides: starts and fade-in from a, ends and fade-out from
    // b. Speed, gains, mutes and cursor settings come from a alone, and those of b are lost. Trims
    // at the seam disappear: if a was trimmed to end at 4 s and b to start at 6 s, the stretch
    // from 4 to 6 s plays again.
    const ClipSlice merged(a.cutStart(), b.cutEnd(),
                           ClipSlice::Options{
                               .trimStart = a.trimStart(),
                               .trimEnd = b.trimEnd(),
                               .playbackSpeed = a.playbackSpeed(),
                               .fadeIn = a.fadeIn(),
                               .fadeOut = b.fadeOut(),
                               .micGainPercent = a.micGainPercent(),
                               .micMuted = a.micMuted(),
                               .systemGainPercent = a.systemGainPercent(),
                               .systemMuted = a.systemMuted(),
                               .hideCursor = a.hideCursor(),
                               .disableSmoothMouse = a.disableSmoothMouse(),
                           });
    std::vector<ClipSlice> clips = current.toVector();
    clips[static_cast<std::size_t>(index)] = merged;
    clips.erase(clips.begin() + index + 1);
    commitClips(std::move(clips));
}

void EditorProjectController::clearSeamTrims(int index) {
    const SourceOrderedClipList& current = state().timeline().clips();
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= current.size()) {
        return;
    }
    const ClipSlice& a = current[static_cast<std::size_t>(index)];
    const ClipSlice& b = current[static_cast<std::size_t>(index) + 1];
    // Unlike mergeSeam, this keeps both slices and opens only the trims that face the seam, out to
    // the cut.
    if (!a.isRightTrimmed() && !b.isLeftTrimmed()) {
        return;
    }
    std::vector<ClipSlice> clips = current.toVector();
    if (a.isRightTrimmed()) {
        clips[static_cast<std::size_t>(index)] = a.copyWith({.trimEnd = a.cutEnd()});
    }
    if (b.isLeftTrimmed()) {
        clips[static_cast<std::size_t>(index) + 1] = b.copyWith({.trimStart = b.cutStart()});
    }
    commitClips(std::move(clips));
}

void EditorProjectController::removeSlice(int index) {
    const EditorProjectState& current = state();
    const SourceOrderedClipList& list = current.timeline().clips();
    // The only remaining slice is never removed, so clips.back() below has an element to read.
    if (list.size() <= 1 || index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return;
    }
    // The snapshot was taken with this slice in place; a later trim must not restore zooms from
    // it.
    finalEndTrimSnapshot_.reset();
    const bool wasLast = static_cast<std::size_t>(index) + 1 == list.size();
    std::vector<ClipSlice> clips = list.toVector();
    clips.erase(clips.begin() + index);
    // Read here because the next statement moves the list away.
    const Duration newEnd = clips.back().trimEnd();
    Timeline timeline = current.timeline().copyWith({.clips = std::move(clips)});
    // If the slices end at 4 s and 10 s, removing the second moves the end to 4 s and drops a zoom
    // that ends at 6 s.
    if (wasLast) {
        timeline = removeZoomsPastEnd(timeline, newEnd);
    }
    commit(current.copyWith({.timeline = std::move(timeline)}));
}

void EditorProjectController::setSliceSpeed(int index, double speed) {
    const auto s = slice(index);
    // Infinities are ignored as well, not clamped to the nearest speed limit.
    if (!s || !std::isfinite(speed)) {
        return;
    }
    const double clamped = std::clamp(speed, ClipSlice::minSpeed, ClipSlice::maxSpeed);
    if (clamped == s->playbackSpeed()) {
        return;
    }
    replaceSlice(index, s->copyWith({.playbackSpeed = clamped}));
}

// Gives slice index a new value of one field unless it already has it.
template <typename Value, typename Field>
void EditorProjectController::setSliceField(int index, Value next, Value (ClipSlice::*get)() const,
                                            std::optional<Field> ClipSlice::Changes::*field) {
    const auto s = slice(index);
    if (!s || ((*s).*get)() == next) {
        return;
    }
    // Only the chosen field is filled in; the empty ones leave their values alone. The getter and
    // the field must name the same property, or the check above compares the wrong value.
    ClipSlice::Changes changes;
    changes.*field = static_cast<Field>(next);
    replaceSlice(index, s->copyWith(changes));
}

void EditorProjectController::setSliceFadeIn(int index, Duration fade) {
    setSliceField(index, std::max(fade, Duration(0)), &ClipSlice::fadeIn, &ClipSlice::Changes::fadeIn);
}

void EditorProjectController::setSliceFadeOut(int index, Duration fade) {
    setSliceField(index, std::max(fade, Duration(0)), &ClipSlice::fadeOut, &ClipSlice::Changes::fadeOut);
}

void EditorProjectController::setSliceMicGain(int index, int percent) {
    // Clamping comes before the comparison, so asking for 300 when the gain is already 200 commits
    // nothing.
    setSliceField(index, clampGain(percent), &ClipSlice::micGainPercent, &ClipSlice::Changes::micGainPercent);
}

void EditorProjectController::setSliceSystemGain(int index, int percent) {
    setSliceField(index, clampGain(percent), &ClipSlice::systemGainPercent, &ClipSlice::Changes::systemGainPercent);
}

void EditorProjectController::setSliceMicMuted(int index, bool muted) {
    setSliceField(index, muted, &ClipSlice::micMuted, &ClipSlice::Changes::micMuted);
}

void EditorProjectController::setSliceSystemMuted(int index, bool muted) {
    setSliceField(index, muted, &ClipSlice::systemMuted, &ClipSlice::Changes::systemMuted);
}

void EditorProjectController::setSliceHideCursor(int index, bool hide) {
    setSliceField(index, hide, &ClipSlice::hideCursor, &ClipSlice::Changes::hideCursor);
}

void EditorProjectController::setSliceDisableSmoothMouse(int index, bool disable) {
    setSliceField(index, disable, &ClipSlice::disableSmoothMouse, &ClipSlice::Changes::disableSmoothMouse);
}

void EditorProjectController::setAllMicMuted(bool muted) {
    // All slices change in one commit, so listeners are notified once and not per slice.
    mapAllSlices([muted](const ClipSlice& s) { return s.micMuted() == muted ? s : s.copyWith({.micMuted = muted}); });
}

void EditorProjectController::setAllSystemMuted(bool muted) {
    mapAllSlices(
        [muted](const ClipSlice& s) { return s.systemMuted() == muted ? s : s.copyWith({.systemMuted = muted}); });
}

void EditorProjectController::setAllMicGain(int percent) {
    const int gain = clampGain(percent);
    mapAllSlices(
        [gain](const ClipSlice& s) { return s.micGainPercent() == gain ? s : s.copyWith({.micGainPercent = gain}); });
}

void EditorProjectController::setAllSystemGain(int percent) {
    const int gain = clampGain(percent);
    mapAllSlices([gain](const ClipSlice& s) {
        return s.systemGainPercent() == gain ? s : s.copyWith({.systemGainPercent = gain});
    });
}

}  // namespace quorvane
