// The controller's edits of zoom, camera and caption regions, of the music bed and of the
// look settings. The clip-slice edits and the commit rules are in
// editor_project_controller.cpp.
#include <algorithm>
#include <string>
#include <utility>

#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/state/min_padding_3d.h"

namespace quorvane {

namespace {

// The sign is tested before the cast, which would turn a negative index into a huge unsigned
// value.
bool insideList(int index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

}  // namespace

// --- Zoom regions -------------------------------------------------------------------

void EditorProjectController::commitZoomRegions(std::vector<ZoomRegion> regions, QSizeF videoSize) {
    // The regions are committed first because the padding check reads them back from the current
    // state.
    commit(state().copyWith({.zoomRegions = std::move(regions)}));
    enforce3DPaddingFloor(videoSize);
}

void EditorProjectController::enforce3DPaddingFloor(QSizeF videoSize) {
    // The negated tests also catch a NaN size. The default size of replaceZoomRegions, 0 by 0,
    // ends here, so such a call never changes the padding.
    if (!(videoSize.width() > 0) || !(videoSize.height() > 0)) {
        return;
    }
    const std::vector<ZoomRegion>& regions = state().timeline().activeZoomRegions();
    // One tilted region is enough to require the floor, whatever the rest of the list holds.
    const bool anyTilted = std::any_of(regions.begin(), regions.end(),
                                       [](const ZoomRegion& r) { return r.tilt().style() != ZoomTiltStyle::flat; });
    if (!anyTilted) {
        return;
    }
    const int floor = minPadding3DFor(videoSize);
    const WindowFrame& frame = state().windowFrame();
    // Only the left side is consulted: the inspector edits the padding as one value, so
    // the left side stands for all four.
    if (frame.padding().left >= floor) {
        return;
    }
    // With a floor of 40, a frame padded 20 on the left and 60 on top gets 40 on every side, so a
    // larger side can shrink. Nothing lowers the padding again when the tilt is later removed. The
    // reference to the old frame is read while the new state is built, before the commit replaces
    // it.
    commit(state().copyWith({.windowFrame = frame.copyWith(
                                 {.name = std::string(WindowFrame::customName), .padding = EdgeInsets::all(floor)})}));
}

void EditorProjectController::addZoom(const ZoomRegion& region, QSizeF videoSize) {
    std::vector<ZoomRegion> regions = state().timeline().activeZoomRegions();
    // The new region takes the last index whatever its start time, so list order need not be time
    // order.
    regions.push_back(region);
    commitZoomRegions(std::move(regions), videoSize);
}

void EditorProjectController::updateZoomAt(int index, const ZoomRegion& region, QSizeF videoSize) {
    std::vector<ZoomRegion> regions = state().timeline().activeZoomRegions();
    if (!insideList(index, regions.size())) {
        return;
    }
    regions[static_cast<std::size_t>(index)] = region;
    commitZoomRegions(std::move(regions), videoSize);
}

// Needs no video size: taking a region away cannot introduce a tilt, so the padding check is left
// out.
void EditorProjectController::removeZoomAt(int index) {
    std::vector<ZoomRegion> regions = state().timeline().activeZoomRegions();
    if (!insideList(index, regions.size())) {
        return;
    }
    regions.erase(regions.begin() + index);
    commit(state().copyWith({.zoomRegions = std::move(regions)}));
}

void EditorProjectController::replaceZoomRegions(std::vector<ZoomRegion> regions, QSizeF videoSize) {
    commitZoomRegions(std::move(regions), videoSize);
}

void EditorProjectController::applyLookToAllZooms(const ZoomLook& look, QSizeF videoSize) {
    std::vector<ZoomRegion> regions;
    for (const ZoomRegion& region : state().timeline().activeZoomRegions()) {
        regions.push_back(look.applyTo(region));
    }
    // The default look and the regions travel in one copyWith, so no listener sees the new default
    // beside regions with the old look. Without any zooms the list is empty and the default is
    // still stored.
    commit(state().copyWith({.defaultZoomLook = look, .zoomRegions = std::move(regions)}));
    enforce3DPaddingFloor(videoSize);
}

void EditorProjectController::applyLook(const EditorLook& look, QSizeF videoSize) {
    // A look never adds, removes or changes a device frame: the project's own is kept.
    const WindowFrame& current = state().windowFrame();
    // The look's own device frame is stripped here, and the project's is put back below only if it
    // has one. A project without a device frame therefore stays without one even when the look
    // carries one. The size adjustment is always the project's.
    WindowFrame frame = look.windowFrame().copyWith(
        {.deviceFrameAdjustSize = current.deviceFrameAdjustSize(), .clearDeviceFrame = true});
    if (current.deviceFrameId()) {
        frame =
            frame.copyWith({.deviceFrameId = current.deviceFrameId(), .deviceFrameColor = current.deviceFrameColor()});
    }
    const EditorLook applied = look.copyWith({.windowFrame = std::move(frame)});
    // This commit has to come first: applyLookToAllZooms checks the padding of the frame in the
    // current state, which must already be the look's frame. The reference to the old frame is no
    // longer used from here on.
    commit(withLook(state(), applied));
    applyLookToAllZooms(applied.defaultZoomLook(), videoSize);
}

// --- Camera regions -----------------------------------------------------------------

void EditorProjectController::addCameraRegion(const CameraRegion& region) {
    // Camera edits work on a copy of the list and commit it directly; the padding floor concerns
    // zoom tilt only.
    std::vector<CameraRegion> regions = state().timeline().activeCameraRegions();
    regions.push_back(region);
    commit(state().copyWith({.cameraRegions = std::move(regions)}));
}

void EditorProjectController::updateCameraRegionAt(int index, const CameraRegion& region) {
    std::vector<CameraRegion> regions = state().timeline().activeCameraRegions();
    if (!insideList(index, regions.size())) {
        return;
    }
    // The region is replaced as a whole, so the caller passes the complete new region and not just
    // the changed parts.
    regions[static_cast<std::size_t>(index)] = region;
    commit(state().copyWith({.cameraRegions = std::move(regions)}));
}

void EditorProjectController::removeCameraRegionAt(int index) {
    std::vector<CameraRegion> regions = state().timeline().activeCameraRegions();
    if (!insideList(index, regions.size())) {
        return;
    }
    regions.erase(regions.begin() + index);
    commit(state().copyWith({.cameraRegions = std::move(regions)}));
}

// --- Captions -----------------------------------------------------------------------

EditorProjectController::StatePtr EditorProjectController::replaceCaptionSegments(
    std::vector<CaptionSegment> segments) {
    commit(state().copyWith({.captionSegments = std::move(segments)}));
    // Read after the commit, so the caller gets a state that already holds the new segments.
    return statePtr();
}

void EditorProjectController::setCaptionSource(CaptionAudioSource source) {
    const CaptionTrack* track = state().timeline().activeCaptionTrack();
    // Without a caption track there is no source to compare with, so the change is committed.
    if (track && track->source() == source) {
        return;
    }
    commit(state().copyWith({.captionSource = source}));
}

void EditorProjectController::updateCaptionTextAt(int index, std::string text) {
    std::vector<CaptionSegment> segments = state().timeline().activeCaptions();
    if (!insideList(index, segments.size())) {
        return;
    }
    auto& segment = segments[static_cast<std::size_t>(index)];
    // Only the text changes; the segment's other values carry over from the old one.
    segment = segment.copyWith({.text = std::move(text)});
    commit(state().copyWith({.captionSegments = std::move(segments)}));
}

void EditorProjectController::removeCaptionAt(int index) {
    std::vector<CaptionSegment> segments = state().timeline().activeCaptions();
    if (!insideList(index, segments.size())) {
        return;
    }
    segments.erase(segments.begin() + index);
    commit(state().copyWith({.captionSegments = std::move(segments)}));
}

void EditorProjectController::mergeCaptionWithNext(int index) {
    std::vector<CaptionSegment> segments = state().timeline().activeCaptions();
    // The last segment has no successor to merge with and is refused here, as is a list with fewer
    // than two segments.
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= segments.size()) {
        return;
    }
    const auto i = static_cast<std::size_t>(index);
    const CaptionSegment& a = segments[i];
    const CaptionSegment& b = segments[i + 1];
    std::string text = a.text();
    // The space goes in only between two non-empty texts: "Hello" and "world" give "Hello world",
    // while an empty second text leaves "Hello" without a trailing space.
    if (!text.empty() && !b.text().empty()) {
        text += ' ';
    }
    text += b.text();
    // The result keeps the first segment's start and takes the second's end, so a gap between them
    // becomes part of it. Both references point into this vector, so b must be read before the
    // erase shifts the elements.
    segments[i] = a.copyWith({.endMicros = b.endMicros(), .text = std::move(text)});
    segments.erase(segments.begin() + index + 1);
    commit(state().copyWith({.captionSegments = std::move(segments)}));
}

void EditorProjectController::splitCaptionAt(int index, std::int64_t tMicros) {
    std::vector<CaptionSegment> segments = state().timeline().activeCaptions();
    if (!insideList(index, segments.size())) {
        return;
    }
    const auto i = static_cast<std::size_t>(index);
    // This is a copy and not a reference, because the next steps overwrite the element and may
    // move the whole vector, while the old end is still needed for the right half.
    const CaptionSegment original = segments[i];
    // Strict bounds keep either half from having zero length.
    if (!(original.startMicros() < tMicros && tMicros < original.endMicros())) {
        return;
    }
    segments[i] = original.copyWith({.endMicros = tMicros});
    // The left half keeps the id and the whole text. The right half's id is built from the old one
    // and the split time: "c1" split at 2500000 gives "c1.s2500000".
    segments.insert(segments.begin() + index + 1,
                    CaptionSegment(original.id() + ".s" + std::to_string(tMicros), tMicros, original.endMicros(), ""));
    commit(state().copyWith({.captionSegments = std::move(segments)}));
}

// --- Music --------------------------------------------------------------------------

void EditorProjectController::setMusic(std::optional<MusicTrack> music) {
    const Timeline& timeline = state().timeline();
    // Two empty optionals compare equal, so removing music from a project that has none commits
    // nothing.
    if (music == timeline.music()) {
        return;
    }
    // An empty music value in the changes would only mean no change, so removal has to be asked
    // for with the flag.
    const bool clear = !music.has_value();
    commit(state().copyWith({.timeline = timeline.copyWith({.music = std::move(music), .clearMusic = clear})}));
}

// --- Look settings ------------------------------------------------------------------

template <typename Value>
void EditorProjectController::setLookField(const Value& next, const Value& current,
                                           std::optional<Value> EditorProjectState::Changes::*field) {
    // Plain ==, so a NaN amount never counts as equal and always commits.
    if (next == current) {
        return;
    }
    // One field is filled in and the rest stay empty, so the new state differs from the old one in
    // this setting alone.
    EditorProjectState::Changes changes;
    changes.*field = next;
    commit(state().copyWith(changes));
}

void EditorProjectController::setWindowFrame(const WindowFrame& frame) {
    // No padding check runs here. A frame with less left padding than tilted zooms need stays as
    // given until a later zoom edit calls enforce3DPaddingFloor.
    setLookField(frame, state().windowFrame(), &EditorProjectState::Changes::windowFrame);
}

void EditorProjectController::setCaptionStyle(const CaptionStyle& style) {
    setLookField(style, state().captionStyle(), &EditorProjectState::Changes::captionStyle);
}

void EditorProjectController::setKeystrokeOverlay(const KeystrokeOverlaySettings& settings) {
    setLookField(settings, state().keystrokeOverlay(), &EditorProjectState::Changes::keystrokeOverlay);
}

void EditorProjectController::setCameraSettings(const CameraSettings& settings) {
    setLookField(settings, state().cameraSettings(), &EditorProjectState::Changes::cameraSettings);
}

void EditorProjectController::setCursorPostProcess(const CursorPostProcess& postProcess) {
    setLookField(postProcess, state().cursorPostProcess(), &EditorProjectState::Changes::cursorPostProcess);
}

void EditorProjectController::setClickSpring(const ClickSpring& spring) {
    setLookField(spring, state().clickSpring(), &EditorProjectState::Changes::clickSpring);
}

void EditorProjectController::setScreenAnimationConfig(const ScreenAnimationConfig& config) {
    setLookField(config, state().screenAnimationConfig(), &EditorProjectState::Changes::screenAnimationConfig);
}

void EditorProjectController::setCursorAnimationConfig(const CursorAnimationConfig& config) {
    setLookField(config, state().cursorAnimationConfig(), &EditorProjectState::Changes::cursorAnimationConfig);
}

void EditorProjectController::setCursorStyle(CursorStyle style) {
    setLookField(style, state().cursorStyle(), &EditorProjectState::Changes::cursorStyle);
}

void EditorProjectController::setCursorClickEffect(CursorClickEffect effect) {
    setLookField(effect, state().cursorClickEffect(), &EditorProjectState::Changes::cursorClickEffect);
}

void EditorProjectController::setHideCursorOverlay(bool hide) {
    // This is a setting of the whole project, separate from the hideCursor flag that
    // setSliceHideCursor changes on one slice.
    setLookField(hide, state().hideCursorOverlay(), &EditorProjectState::Changes::hideCursorOverlay);
}

void EditorProjectController::setOutputAspect(OutputAspect aspect) {
    setLookField(aspect, state().outputAspect(), &EditorProjectState::Changes::outputAspect);
}

void EditorProjectController::setCursorSize(double size) {
    // The amounts from here on are all double, so the compiler would not notice a getter paired
    // with another amount's field. Such a mismatch would compare one value and overwrite another.
    setLookField(size, state().cursorSize(), &EditorProjectState::Changes::cursorSize);
}

void EditorProjectController::setCursorShadow(double shadow) {
    setLookField(shadow, state().cursorShadow(), &EditorProjectState::Changes::cursorShadow);
}

void EditorProjectController::setMotionBlur(double amount) {
    // Stored apart from the three blur amounts below, which keep their values when this one
    // changes.
    setLookField(amount, state().motionBlur(), &EditorProjectState::Changes::motionBlur);
}

void EditorProjectController::setCursorMovementBlur(double amount) {
    setLookField(amount, state().cursorMovementBlur(), &EditorProjectState::Changes::cursorMovementBlur);
}

void EditorProjectController::setScreenMovementBlur(double amount) {
    setLookField(amount, state().screenMovementBlur(), &EditorProjectState::Changes::screenMovementBlur);
}

void EditorProjectController::setScreenZoomBlur(double amount) {
    setLookField(amount, state().screenZoomBlur(), &EditorProjectState::Changes::screenZoomBlur);
}

}  // namespace quorvane
