/*
 * Fills the side panel's arguments from the playback screen. Plain values are read once, during
 * the call, so the arguments must be built again after the project, selection or view changes.
 * Callbacks work the other way round: they hold a guarded pointer and reach the screen when they
 * are invoked, passing the panel's edits back to it.
 */
#include "vantlo/ui/screens/editor/editor_inspector_args.h"

#include <QPointer>

#include "toolkit/provider_container.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/ui/screens/playback_screen.h"

namespace vantlo::editor {

InspectorPanelArgs editorInspectorArgs(PlaybackScreen& screen, std::shared_ptr<quorvane::FileCurveLibrary> curveLibrary) {
    InspectorPanelArgs a;
    QPointer<PlaybackScreen> self(&screen);
    // Wraps a function so that it gets the screen as its first argument, or is skipped once the
    // screen has been destroyed and the QPointer reads null. It returns nothing, so it only suits
    // callbacks without a result.
    auto guard = [self](auto f) {
        return [self, f](auto&&... args) {
            if (self) f(*self, std::forward<decltype(args)>(args)...);
        };
    };
    a.width = 380;
    a.initialTab = screen.inspectorTab();
    a.onTabChanged = guard([](PlaybackScreen& s, InspectorTab tab) { s.inspectorTabChanged(tab); });
    a.hideCursorSupported = screen.hideCursorSupported();
    a.hasKeystrokeData = screen.hasKeystrokeData();
    a.isDeviceRecording = screen.isDeviceRecording();
    const bool camera = screen.recordingHasCamera();
    a.hasCamera = camera;
    a.curveLibrary = std::move(curveLibrary);
    // One copy serves both the switch and the placement test below, so the two agree on what is
    // selected.
    const EditorSelection selected = screen.selection();
    switch (selected.kind) {
    case EditorSelection::Kind::slice: a.selection = SliceSelected{selected.index}; break;
    case EditorSelection::Kind::camera: a.selection = CameraSelected{selected.index}; break;
    case EditorSelection::Kind::zoom: a.selection = ZoomSelected{selected.index}; break;
    // Leaves a.selection at its default.
    case EditorSelection::Kind::none: break;
    }
    const quorvane::EditorProjectState& state = screen.project();
    a.zoomRegions = state.timeline().activeZoomRegions();
    a.onZoomChanged = guard([](PlaybackScreen& s, int i, const quorvane::ZoomRegion& r) { s.changeZoom(i, r); });
    a.onZoomDelete = guard([](PlaybackScreen& s, int i) { s.inspectorZoomDelete(i); });
    a.applyLookToAll = guard([](PlaybackScreen& s, const quorvane::ZoomLook& look) { s.applyLookToAllZooms(look); });
    a.revealZoomEffect = guard([](PlaybackScreen& s, int i) { s.revealZoomEffect(i); });
    a.onCloseContext = guard([](PlaybackScreen& s) { s.closeInspectorContext(); });
    a.onSliceRemoved = guard([](PlaybackScreen& s, int i) { s.inspectorSliceRemoved(i); });
    a.canvasSize = screen.videoSize();
    a.recordingPath = screen.videoPath();
    // Placement geometry is only asked for while a zoom is selected; otherwise the field keeps its
    // default.
    if (selected.kind == EditorSelection::Kind::zoom) a.placementGeometry = screen.placementGeometry();
    a.onPlacementPreview = guard([](PlaybackScreen& s, const quorvane::Rect& r) { s.placementPreview(r); });
    a.onPlacementCommit = guard([](PlaybackScreen& s, const quorvane::Rect& r) { s.placementCommit(r); });
    // Without a camera in the recording the list is empty, even if the project's timeline holds
    // camera regions.
    a.cameraRegions = camera ? state.timeline().activeCameraRegions() : std::vector<quorvane::CameraRegion>{};
    a.canvasAspect = screen.canvasAspect();
    a.cameraAspect = screen.cameraAspect();
    a.onCameraChanged = guard(
        [](PlaybackScreen& s, int i, const quorvane::CameraRegion& r) { s.controller().updateCameraRegionAt(i, r); });
    a.onCameraDelete = guard([](PlaybackScreen& s, int i) { s.inspectorCameraDelete(i); });
    a.onApplyLook = guard([](PlaybackScreen& s, const quorvane::EditorLook& look) {
        QString name;
        bool builtIn = false;
        // The selected template is looked up when the look is applied, not when the arguments are
        // built, so a later choice counts. With no container or no such provider, the look is
        // applied with an empty name and builtIn false.
        const auto& container = s.container();
        if (container && container->has(lookTemplateControllerProvider)) {
            const LookTemplate selectedTemplate = container->read(lookTemplateControllerProvider)->state().selected();
            name = QString::fromStdString(selectedTemplate.name());
            builtIn = selectedTemplate.builtIn();
        }
        s.applyLookTemplate(look, name, builtIn);
    });
    // Needs a result, so it cannot use guard: with the screen gone it returns the default look.
    a.captureLook = [self]() { return self ? self->captureLook() : quorvane::EditorLook::defaults(); };
    return a;
}

}  // namespace vantlo::editor
