#pragma once

#include "quorvane_engine/models/window_frame.h"
#include <QRectF>
#include <QSizeF>

#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/output_aspect.h"

namespace quorvane {

// Where a device image and the video inside its screen go on the output canvas, which is
// sized in the image's pixels.
struct DeviceFrameLayout {
    QSizeF canvasSize;
    QRectF deviceRect;         // where the bezel image is drawn
    QRectF videoRect;          // where the video is drawn; covers the screen opening
    double videoCornerRadius;  // the video's clip radius, pixels

    bool operator==(const DeviceFrameLayout&) const = default;
};

// With adjustSize the image is stretched vertically so that its screen takes the video's
// aspect; otherwise the video is cropped to cover the screen.
DeviceFrameLayout resolveDeviceFrameLayout(bool adjustSize, OutputAspect aspect,
                                           const DeviceFrameOrientationAsset& asset, const EdgeInsets& padding,
                                           QSizeF videoSize);

}  // namespace quorvane
