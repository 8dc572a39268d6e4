/*
 * Works out what the zoom placement picker draws: the composed canvas, the recording's rectangle
 * on it, the wallpaper settings and, where the canvas has one, the device frame with its image.
 */
#include "vantlo/ui/screens/editor/placement_geometry.h"

#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/rendering/composed_frame_painter.h"
#include "quorvane_engine/services/asset_bundle.h"

namespace vantlo::editor {

// Holds one image at a time. The reference points into the cache, so a later call with another
// asset changes what it shows; copy the image to keep it.
const QImage& DeviceFrameImageCache::image(const std::string& asset) {
    if (asset_ != asset) {
        // The picker draws it a few hundred pixels wide.
        asset_ = asset;
        image_ = QImage::fromData(quorvane::AssetBundle::standard().load(asset_));
        // A 2400 x 1600 image becomes 1200 x 800; narrower ones keep their size.
        if (image_.width() > 1200) image_ = image_.scaledToWidth(1200, Qt::SmoothTransformation);
    }
    return image_;
}

std::optional<ZoomPlacementGeometry> zoomPlacementGeometry(const quorvane::EditorProjectState& project, QSizeF videoSize,
                                                           const quorvane::DeviceFrameCatalog* catalog,
                                                           DeviceFrameImageCache& images) {
    // Written as a negated test so that a NaN side is refused as well as zero and negative ones.
    if (!(videoSize.width() > 0 && videoSize.height() > 0)) return std::nullopt;
    const quorvane::WindowFrame& frame = project.windowFrame();
    const quorvane::ComposedCanvas canvas =
        quorvane::resolveComposedCanvas(frame, project.outputAspect(), videoSize, catalog);
    ZoomPlacementGeometry g;
    g.canvasSize = canvas.canvasSize;
    g.screenRect = canvas.videoRect;
    g.wallpaperCategory = frame.wallpaperCategory();
    g.wallpaperIndex = frame.wallpaperIndex();
    g.solidColor = frame.solidColor();
    if (canvas.hasDeviceFrame()) {
        g.deviceFrameLayout =
            quorvane::DeviceFrameLayout{canvas.canvasSize, canvas.bezelRect, canvas.videoRect, canvas.videoCornerRadius};
        g.deviceFrameImage = images.image(canvas.devicePlan->orientationAsset.asset);
    }
    return g;
}

}  // namespace vantlo::editor
