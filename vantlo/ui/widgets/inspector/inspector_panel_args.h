/*
 * Bundles into one plain value what the side panel shows and the callbacks through which edits go
 * back to the editor. The zoom and camera regions are held by value, so a copy of the struct has
 * its own lists, while the curve library is shared through its pointer. A struct left at its
 * defaults has empty callbacks, and calling an empty std::function throws std::bad_function_call,
 * so each must be filled in before it is used.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QSizeF>
#include <QString>

#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/models/look_template.h"
#include "quorvane_engine/models/rect.h"
#include "quorvane_engine/models/zoom_look.h"
#include "quorvane_engine/models/zoom_region.h"
#include "vantlo/ui/widgets/inspector/inspector_types.h"

namespace quorvane {
class FileCurveLibrary;
}

namespace vantlo {

// Everything the editor hands the side panel at each of its rebuilds, in the panel's
// parameter order. The editor passes every callback.
struct InspectorPanelArgs {
    double width = 380;
    InspectorTab initialTab = InspectorTab::background;
    std::function<void(InspectorTab)> onTabChanged;
    bool hideCursorSupported = false;
    bool hasKeystrokeData = false;
    bool isDeviceRecording = false;
    bool hasCamera = false;
    std::shared_ptr<quorvane::FileCurveLibrary> curveLibrary;
    std::optional<TimelineSelection> selection;  // none: the format tabs
    std::vector<quorvane::ZoomRegion> zoomRegions;
    std::function<void(int, const quorvane::ZoomRegion&)> onZoomChanged;
    std::function<void(int)> onZoomDelete;
    std::function<void(const quorvane::ZoomLook&)> applyLookToAll;
    std::function<void(int)> revealZoomEffect;
    std::function<void()> onCloseContext;
    std::function<void(int)> onSliceRemoved;
    QSizeF canvasSize;  // the recording's video size
    QString recordingPath;
    std::optional<ZoomPlacementGeometry> placementGeometry;
    std::function<void(const quorvane::Rect&)> onPlacementPreview;
    std::function<void(const quorvane::Rect&)> onPlacementCommit;
    std::vector<quorvane::CameraRegion> cameraRegions;
    // Both operands are doubles: the integer division 16 / 9 would give 1 instead of about 1.78.
    double canvasAspect = 16.0 / 9.0;
    double cameraAspect = 1.0;
    std::function<void(int, const quorvane::CameraRegion&)> onCameraChanged;
    std::function<void(int)> onCameraDelete;
    std::function<void(const quorvane::EditorLook&)> onApplyLook;
    std::function<quorvane::EditorLook()> captureLook;
};

}  // namespace vantlo
