#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstddef>
#include <functional>

namespace quorvane {

// The mapping between source-video pixels and output-canvas pixels, with every geometric
// rule of the zoom camera that depends on it. Focal points and cursor positions are in
// source space; the zoom itself happens in canvas space, where the video fills
// videoRectInCanvas (smaller than the canvas with padding or inside a device frame).
class ZoomFraming {
public:
    // Source and canvas space are the same.
    static ZoomFraming identity(const QSizeF& size);
    // The video drawn at videoRect inside a canvas; the identity framing of the source size
    // when any of the three sizes is not positive.
    static ZoomFraming device(const QSizeF& canvasSize, const QRectF& videoRectInCanvas, const QSizeF& sourceSize);

    const QSizeF& sourceSize() const { return sourceSize_; }
    const QRectF& videoRectInCanvas() const { return videoRectInCanvas_; }
    const QSizeF& canvasSize() const { return canvasSize_; }
    bool isIdentity() const { return isIdentity_; }

    QPointF toCanvas(const QPointF& p) const;
    QPointF fromCanvas(const QPointF& p) const;

    // Keeps the viewport of size / zoom centred on p inside the area [0, size], per axis;
    // an axis whose viewport is larger than the area takes the area's centre.
    static QPointF clampFocalToBounds(const QPointF& p, const QSizeF& size, double zoom);
    // The same limit, reached by pulling p towards the centre along the line to it.
    static QPointF clampFocalToBoundsRadial(const QPointF& p, const QSizeF& size, double zoom);

    // The viewport is kept inside the whole canvas (padding included).
    QPointF clampFocal(const QPointF& p, double zoom) const;
    QPointF clampFocalRadial(const QPointF& p, double zoom) const;

    // What the viewport shows at this zoom, in source pixels (a zoom ≤ 0 counts as 1).
    QSizeF visibleViewportSizeInSource(double zoom) const;

    // The focal point moved as little as needed to keep the cursor inside the viewport
    // with margin × the viewport's size on each side.
    QPointF clampFocalKeepCursorInView(const QPointF& focal, const QPointF& cursor, double zoom, double margin) const;

    // Canvas translation bringing the clamped focal point to the canvas centre.
    QPointF centerOffset(const QPointF& p, double zoom) const;
    // Canvas translation for which the zoom leaves the focal point in place.
    QPointF centerOffsetInPlace(const QPointF& p, double zoom) const;
    // The focal point's offset from the canvas centre in −1 … 1 per axis.
    QPointF normalizedFocalOffset(const QPointF& p) const;
    // Perspective, then rotation about x by angleX, then about y by angleY (radians).
    QMatrix4x4 perspectiveTilt(double angleX, double angleY) const;

    // The viewport of a region that frames a fixed rectangle, in canvas pixels.
    QRectF manualViewportRect(const QPointF& focal, double zoom) const;
    // The inverse: the source focal point whose viewport is centred at v (canvas pixels).
    QPointF manualFocalForViewportCenter(const QPointF& v, double zoom) const;
    QPointF clampManualViewportCenter(const QPointF& v, double zoom) const;

    bool operator==(const ZoomFraming& other) const;

private:
    ZoomFraming(const QSizeF& sourceSize, const QRectF& videoRect, const QSizeF& canvasSize, bool isIdentity);

    double sx() const { return sx_; }
    double sy() const { return sy_; }
    QPointF canvasCenter() const { return {canvasSize_.width() / 2.0, canvasSize_.height() / 2.0}; }

    QSizeF sourceSize_;
    QRectF videoRectInCanvas_;
    QSizeF canvasSize_;
    bool isIdentity_;
    double sx_;
    double sy_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::ZoomFraming> {
    std::size_t operator()(const quorvane::ZoomFraming& f) const noexcept;
};
