#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>

#include "quorvane_engine/models/camera_settings.h"
#include "quorvane_engine/models/rect.h"

namespace quorvane {

// Draws one camera picture into its overlay rectangle: the shape (circle or rounded
// rectangle), drop shadow, mirror, border, and the appear animation (fade with a blur that
// clears and a 20-pixel rise while appearing, the reverse while vanishing).
class CameraFramePainter {
public:
    static void paint(QPainter& canvas, const QImage& image, const Rect& rect, const CameraSettings& settings,
                      double opacity, double appear);

    // The largest centred part of an image of `imageSize` that has the aspect of `dest`.
    static QRectF coverSrcRect(QSizeF imageSize, const Rect& dest);

    static constexpr std::uint32_t shadowColor = 0x66000000;
    // A blur radius of 18 converted to a Gaussian sigma (0.57735 x radius + 0.5).
    static constexpr double shadowSigma = 10.8923;
    static constexpr double shadowOffsetY = 6.0;
};

}  // namespace quorvane
