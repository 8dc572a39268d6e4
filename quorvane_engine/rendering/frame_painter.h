#pragma once

#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <optional>

#include "quorvane_engine/models/output_aspect.h"
#include "quorvane_engine/models/window_frame.h"

namespace quorvane {

// Paints the card behind the video: its shadow, the inset ring around it, the background fill
// and the border. The preview and the export paint the same painter, so they agree.
class FramePainter {
public:
    FramePainter(WindowFrame windowFrame, QSizeF videoSize, OutputAspect outputAspect);

    const WindowFrame& windowFrame() const { return windowFrame_; }
    QSizeF videoSize() const { return videoSize_; }
    OutputAspect outputAspect() const { return outputAspect_; }

    // Everything follows from the painter's own fields; `size` is the canvas the painter is
    // given and does not change the picture.
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const FramePainter& old) const;

    // The shadow paint() draws is made once and kept (process-wide, for a few shapes). Making
    // it takes tens of milliseconds, so the preview has it made on a worker before it paints.
    // prepare() makes it on the calling thread unless it is kept already; any thread.
    void prepare() const;
    // Whether paint() finds its shadow made (true without a shadow).
    bool prepared() const;
    // When set, paint() leaves out a shadow that is not made yet instead of making it on the
    // painting thread (the preview until its worker is done; the export never sets it).
    void setSkipsUnpreparedShadow(bool skip) { skipsUnpreparedShadow_ = skip; }

    // The card (the video's rectangle on the canvas); empty for a video without area.
    QRectF cardRect() const;
    // Width of the ring around the card: the frame's inset, never wider than the narrowest
    // padding edge; 0 when there is no ring.
    double resolvedInset() const;
    // Fill of the ring: the wallpaper's representative colour, lightened and softened; none
    // without a wallpaper category.
    std::optional<uint32_t> resolveInsetColor() const;

private:
    struct Shadow;
    // The shadow's shape, where it is drawn and its cache key; none without a shadow.
    std::optional<Shadow> shadow() const;

    WindowFrame windowFrame_;
    QSizeF videoSize_;
    OutputAspect outputAspect_;
    bool skipsUnpreparedShadow_ = false;
};

}  // namespace quorvane
