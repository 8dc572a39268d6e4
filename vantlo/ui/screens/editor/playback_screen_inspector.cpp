// What the editor screen gives the side panel, and the panel's own edits.
#include "vantlo/ui/screens/playback_screen.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/screens/editor/placement_geometry.h"
#include "vantlo/ui/widgets/inspector/inspector_panel_args.h"

namespace vantlo {

using namespace editor;

// Gathers what the side panel shows and carries its edits back to the editor. The values are a
// snapshot of the view state, project and sidecar data, built anew each time refreshView() finds
// the panel visible. In the other direction, callbacks edit the project through controller()
// first, then adjust the selection, and end in viewChanged(), which hands the panel fresh
// arguments. A camera selection is held twice, in view_.selectedCamera and selectedCameraRegion_,
// so both are cleared together. zoomPreviewOverride_ belongs to the selected zoom and goes when
// that selection does.
InspectorPanelArgs PlaybackScreen::inspectorArgs() {
    InspectorPanelArgs a;
    QPointer<PlaybackScreen> self(this);
    // Every callback reaches the screen only while it exists.
    auto guard = [self](auto f) {
        // The returned lambda owns its own QPointer copy, which turns null when the screen is
        // destroyed, so a late call from the panel does nothing. It returns no value, so it suits
        // only callbacks whose result is not needed.
        return [self, f](auto&&... args) {
            if (self) f(*self, std::forward<decltype(args)>(args)...);
        };
    };
    a.width = 380;
    a.initialTab = view_.inspectorTab;
    a.onTabChanged = guard([](PlaybackScreen& s, InspectorTab tab) { s.inspectorTabChanged(tab); });
    a.hideCursorSupported = hideCursorSupported();
    a.hasKeystrokeData = hasKeystrokeData();
    a.isDeviceRecording = isDeviceRecording();
    const bool camera = recordingHasCamera();
    a.hasCamera = camera;
    a.curveLibrary = curveLibrary_;
    const EditorSelection selected = derivedSelection(view_);
    // The switch passes on one selection at most. With none, a.selection keeps its default.
    switch (selected.kind) {
    case EditorSelection::Kind::slice: a.selection = SliceSelected{selected.index}; break;
    case EditorSelection::Kind::camera: a.selection = CameraSelected{selected.index}; break;
    case EditorSelection::Kind::zoom: a.selection = ZoomSelected{selected.index}; break;
    case EditorSelection::Kind::none: break;
    }
    const quorvane::EditorProjectState& state = project();
    a.zoomRegions = state.timeline().activeZoomRegions();
    a.onZoomChanged = guard([](PlaybackScreen& s, int i, const quorvane::ZoomRegion& r) { s.changeZoom(i, r); });
    a.onZoomDelete = guard([](PlaybackScreen& s, int i) { s.inspectorZoomDelete(i); });
    a.applyLookToAll = guard([](PlaybackScreen& s, const quorvane::ZoomLook& look) { s.applyLookToAllZooms(look); });
    a.revealZoomEffect = guard([](PlaybackScreen& s, int i) { s.revealZoomEffect(i); });
    a.onCloseContext = guard([](PlaybackScreen& s) { s.closeInspectorContext(); });
    a.onSliceRemoved = guard([](PlaybackScreen& s, int i) { s.inspectorSliceRemoved(i); });
    a.canvasSize = videoSize();
    a.recordingPath = videoPath_;
    // Geometry is worked out only for a selected zoom; otherwise the field stays unset.
    if (selected.kind == EditorSelection::Kind::zoom) a.placementGeometry = placementGeometry();
    a.onPlacementPreview = guard([](PlaybackScreen& s, const quorvane::Rect& r) { s.placementPreview(r); });
    a.onPlacementCommit = guard([](PlaybackScreen& s, const quorvane::Rect& r) { s.placementCommit(r); });
    // Without a camera the panel gets an empty list, even if the project still holds camera
    // regions.
    a.cameraRegions = camera ? state.timeline().activeCameraRegions() : std::vector<quorvane::CameraRegion>{};
    a.canvasAspect = canvasAspect();
    a.cameraAspect = cameraAspect();
    a.onCameraChanged = guard(
        [](PlaybackScreen& s, int i, const quorvane::CameraRegion& r) { s.controller().updateCameraRegionAt(i, r); });
    a.onCameraDelete = guard([](PlaybackScreen& s, int i) { s.inspectorCameraDelete(i); });
    a.onApplyLook = guard([](PlaybackScreen& s, const quorvane::EditorLook& look) {
        QString name;
        bool builtIn = false;
        // The template is read when the look is applied, not when these arguments are built, so
        // the name and flag match the template selected at that moment.
        if (s.services_.container && s.services_.container->has(lookTemplateControllerProvider)) {
            const LookTemplate selectedTemplate =
                s.services_.container->read(lookTemplateControllerProvider)->state().selected();
            name = QString::fromStdString(selectedTemplate.name());
            builtIn = selectedTemplate.builtIn();
        }
        s.applyLookTemplate(look, name, builtIn);
    });
    // This callback must return a look, so it cannot go through guard(); once the screen is gone
    // it answers with the defaults.
    a.captureLook = [self]() { return self ? self->captureLook() : quorvane::EditorLook::defaults(); };
    return a;
}

std::optional<ZoomPlacementGeometry> PlaybackScreen::placementGeometry() const {
    return editor::zoomPlacementGeometry(project(), videoSize(), catalog_.get(), deviceImages_);
}

bool PlaybackScreen::hideCursorSupported() const {
    // Needs readable metadata, a pure source and at least one cursor sample; an absent or empty
    // cursor file therefore turns the option off.
    return metadata_ && metadata_->isPureSource() && !cursor_.positions().empty();
}

double PlaybackScreen::canvasAspect() const {
    const QSizeF size = videoSize();
    // Written as a negation so that a NaN side takes the 16:9 fallback as well as a zero or
    // negative one.
    if (!(size.width() > 0 && size.height() > 0)) return 16.0 / 9.0;
    // The ratio is that of the output canvas, which depends on the project's chosen aspect and
    // window padding, so it can differ from the movie's own ratio.
    const auto canvas =
        quorvane::OutputCanvasResolver::resolve(project().outputAspect(), project().windowFrame().padding(), size)
            .canvasSize();
    return canvas.height() == 0 ? 16.0 / 9.0 : canvas.width() / canvas.height();
}

double PlaybackScreen::cameraAspect() const {
    if (!cameraMeta_ || cameraMeta_->height() == 0) return 1.0;
    // The cast makes this a floating-point division: 640 by 480 gives about 1.33. Zero height was
    // turned away above and yields 1.0.
    return static_cast<double>(cameraMeta_->width()) / cameraMeta_->height();
}

void PlaybackScreen::inspectorZoomDelete(int index) {
    controller().removeZoomAt(index);
    // Tested before the selection is cleared on the next statement, and reset before
    // viewChanged(), which syncs the canvas configuration.
    if (view_.selectedZoom) zoomPreviewOverride_.reset();
    view_.selectedZoom.reset();
    viewChanged();
}

void PlaybackScreen::inspectorCameraDelete(int index) {
    controller().removeCameraRegionAt(index);
    view_.selectedCamera.reset();
    selectedCameraRegion_.reset();
    viewChanged();
    updateCameraBubble();
}

void PlaybackScreen::inspectorSliceRemoved(int index) {
    // No project edit happens here: only the selected index is adjusted for the slice at index
    // having gone.
    view_.selectedSlice = shiftedAfterRemoval(view_.selectedSlice, index);
    viewChanged();
}

void PlaybackScreen::closeInspectorContext() {
    zoomPreviewOverride_.reset();
    view_.selectedZoom.reset();
    view_.selectedSlice.reset();
    view_.selectedCamera.reset();
    selectedCameraRegion_.reset();
    viewChanged();
    updateCameraBubble();
}

void PlaybackScreen::applyLookTemplate(const quorvane::EditorLook& look, const QString& templateName, bool builtIn) {
    controller().applyLook(look, videoSize());
    QPointer<PlaybackScreen> self(this);
    const QString text = QStringLiteral("Applied %1.").arg(templateName);
    // An injected success handler receives the text alone; the built-in alert adds an Undo action.
    // That alert can outlast the screen, hence the QPointer in its lambda.
    if (services_.success) {
        services_.success(text);
    } else {
        AppAlerts::success(text, AppAlertAction{QStringLiteral("Undo"), [self] {
                                                    if (self) self->undo();
                                                }});
    }
    capture(QStringLiteral("template_applied"), {{"source", "editor"}, {"builtIn", builtIn}});
}

quorvane::EditorLook PlaybackScreen::captureLook() const { return quorvane::EditorLook::fromProject(project()); }

}  // namespace vantlo
