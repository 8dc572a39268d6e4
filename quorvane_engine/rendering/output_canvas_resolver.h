#pragma once

#include <QRectF>
#include <QSizeF>

#include "quorvane_engine/models/output_aspect.h"
#include "quorvane_engine/models/window_frame.h"

namespace quorvane {

// The output canvas: its size and where the content (the video, or a device image) sits in it.
class ResolvedCanvas {
public:
    ResolvedCanvas(QSizeF canvasSize, QRectF videoRect) : canvasSize_(canvasSize), videoRect_(videoRect) {}

    // 0 x 0 with an all-zero rectangle: what content without area resolves to.
    static const ResolvedCanvas& empty();

    QSizeF canvasSize() const { return canvasSize_; }
    QRectF videoRect() const { return videoRect_; }

    bool operator==(const ResolvedCanvas& other) const = default;

private:
    QSizeF canvasSize_;
    QRectF videoRect_;
};

// Sizes the canvas for an aspect, a padding and the content. The preview, the export and the
// device frame layout all go through here, so they agree to the pixel.
class OutputCanvasResolver {
public:
    // The padded content centred in a canvas grown sideways or downwards to the aspect's
    // ratio; nothing is rounded (the export rounds to even sizes itself).
    static ResolvedCanvas resolve(OutputAspect aspect, const EdgeInsets& padding, QSizeF contentSize);
};

}  // namespace quorvane
