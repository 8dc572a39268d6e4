#pragma once

#include <optional>
#include <string>

#include <QImage>
#include <QSizeF>

#include "vantlo/ui/widgets/inspector/inspector_types.h"

namespace quorvane {
class DeviceFrameCatalog;
class EditorProjectState;
}  // namespace quorvane

namespace vantlo::editor {

// The device frame image the placement picker draws, decoded once per asset.
class DeviceFrameImageCache {
public:
    const QImage& image(const std::string& asset);

private:
    std::string asset_;
    QImage image_;
};

// Where the recording lies on the composed canvas, for the zoom placement picker; none
// without a video size.
std::optional<ZoomPlacementGeometry> zoomPlacementGeometry(const quorvane::EditorProjectState& project, QSizeF videoSize,
                                                           const quorvane::DeviceFrameCatalog* catalog,
                                                           DeviceFrameImageCache& images);

}  // namespace vantlo::editor
