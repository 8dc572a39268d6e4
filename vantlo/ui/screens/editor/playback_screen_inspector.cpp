// What the editor screen gives the side panel, and the panel's own edits.
#include "vantlo/ui/screens/playback_screen.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/screens/editor/editor_inspector_args.h"
#include "vantlo/ui/screens/editor/placement_geometry.h"

namespace vantlo {

using namespace editor;

InspectorPanelArgs PlaybackScreen::inspectorArgs() {
    return editor::editorInspectorArgs(*this, curveLibrary_);
}

std::optional<ZoomPlacementGeometry> PlaybackScreen::placementGeometry() const {
    return editor::zoomPlacementGeometry(project(), videoSize(), catalog_.get(), deviceImages_);
}

bool PlaybackScreen::hideCursorSupported() const {
    return metadata_ && metadata_->isPureSource() && !cursor_.positions().empty();
}

double PlaybackScreen::canvasAspect() const {
    const QSizeF size = videoSize();
    if (!(size.width() > 0 && size.height() > 0)) return 16.0 / 9.0;
    const auto canvas =
        quorvane::OutputCanvasResolver::resolve(project().outputAspect(), project().windowFrame().padding(), size)
            .canvasSize();
    return canvas.height() == 0 ? 16.0 / 9.0 : canvas.width() / canvas.height();
}

double PlaybackScreen::cameraAspect() const {
    if (!cameraMeta_ || cameraMeta_->height() == 0) return 1.0;
    return static_cast<double>(cameraMeta_->width()) / cameraMeta_->height();
}

void PlaybackScreen::inspectorZoomDelete(int index) {
    controller().removeZoomAt(index);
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
