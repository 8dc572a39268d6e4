/*
 * Maps points between source-video and canvas pixels and works out where a zoomed viewport may
 * sit. The instance clamps go to canvas space, apply the limit there and come back, while an
 * identity framing skips the mapping. The viewport is placed in one of two ways: centred on the
 * clamped focal point, or shifted so that the focal point keeps its place on screen, which
 * manualViewportRect and its inverse build on. Equality and hash read the same fields.
 */
#include "quorvane_engine/rendering/zoom_framing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// Half the viewport is the least distance to either edge: size 1920 at zoom 2 gives half = 480 and
// a range of 480 to 1440.
double clampAxis(double value, double size, double zoom) {
    const double half = size / (2.0 * zoom);
    // Below zoom 1 the bounds cross, which std::clamp does not allow, so the centre is taken
    // instead.
    if (half > size - half) {
        return size / 2.0;
    }
    return std::clamp(value, half, size - half);
}

}  // namespace

// An identity framing takes scales of 1 without dividing, so it can also be built from an empty
// source size.
ZoomFraming::ZoomFraming(const QSizeF& sourceSize, const QRectF& videoRect, const QSizeF& canvasSize, bool isIdentity)
    : sourceSize_(sourceSize),
      videoRectInCanvas_(videoRect),
      canvasSize_(canvasSize),
      isIdentity_(isIdentity),
      sx_(isIdentity ? 1.0 : videoRect.width() / sourceSize.width()),
      sy_(isIdentity ? 1.0 : videoRect.height() / sourceSize.height()) {}

ZoomFraming ZoomFraming::identity(const QSizeF& size) {
    return ZoomFraming(size, QRectF(QPointF(0, 0), size), size, true);
}

ZoomFraming ZoomFraming::device(const QSizeF& canvasSize, const QRectF& videoRectInCanvas, const QSizeF& sourceSize) {
    const bool usable = sourceSize.width() > 0 && sourceSize.height() > 0 && videoRectInCanvas.width() > 0 &&
                        videoRectInCanvas.height() > 0 && canvasSize.width() > 0 && canvasSize.height() > 0;
    // Positive sizes keep sx_ and sy_ above zero, as fromCanvas divides by them; a NaN size also
    // fails the tests and ends here.
    if (!usable) {
        return identity(sourceSize);
    }
    return ZoomFraming(sourceSize, videoRectInCanvas, canvasSize, false);
}

QPointF ZoomFraming::toCanvas(const QPointF& p) const {
    if (isIdentity_) {
        return p;
    }
    return {videoRectInCanvas_.left() + p.x() * sx_, videoRectInCanvas_.top() + p.y() * sy_};
}

QPointF ZoomFraming::fromCanvas(const QPointF& p) const {
    if (isIdentity_) {
        return p;
    }
    return {(p.x() - videoRectInCanvas_.left()) / sx_, (p.y() - videoRectInCanvas_.top()) / sy_};
}

QPointF ZoomFraming::clampFocalToBounds(const QPointF& p, const QSizeF& size, double zoom) {
    return {clampAxis(p.x(), size.width(), zoom), clampAxis(p.y(), size.height(), zoom)};
}

QPointF ZoomFraming::clampFocalToBoundsRadial(const QPointF& p, const QSizeF& size, double zoom) {
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    const double f = 1.0 - 1.0 / zoom;
    const double reachX = c.x() * f;
    const double reachY = c.y() * f;
    // Zoom 1 leaves no room to move, and a zoom between 0 and 1 makes the reach negative; both
    // give the centre.
    if (reachX <= 0.0 || reachY <= 0.0) {
        return c;
    }
    const QPointF d = p - c;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double kx = std::abs(d.x()) > 1e-9 ? reachX / std::abs(d.x()) : inf;
    const double ky = std::abs(d.y()) > 1e-9 ? reachY / std::abs(d.y()) : inf;
    // The tighter axis scales both, and the 1.0 keeps a point already inside from being pushed
    // outwards. In 1920 × 1080 at zoom 2, (1920, 640) has kx = 0.5 and ky = 2.7, so it moves to
    // (1440, 590), where the per-axis clamp would give (1440, 640).
    const double k = std::min({kx, ky, 1.0});
    return c + d * k;
}

QPointF ZoomFraming::clampFocal(const QPointF& p, double zoom) const {
    if (isIdentity_) {
        return clampFocalToBounds(p, sourceSize_, zoom);
    }
    return fromCanvas(clampFocalToBounds(toCanvas(p), canvasSize_, zoom));
}

QPointF ZoomFraming::clampFocalRadial(const QPointF& p, double zoom) const {
    if (isIdentity_) {
        return clampFocalToBoundsRadial(p, sourceSize_, zoom);
    }
    return fromCanvas(clampFocalToBoundsRadial(toCanvas(p), canvasSize_, zoom));
}

QSizeF ZoomFraming::visibleViewportSizeInSource(double zoom) const {
    const double z = zoom <= 0.0 ? 1.0 : zoom;
    return {canvasSize_.width() / z / sx_, canvasSize_.height() / z / sy_};
}

QPointF ZoomFraming::clampFocalKeepCursorInView(const QPointF& focal, const QPointF& cursor, double zoom,
                                                double margin) const {
    if (zoom <= 1.0) {
        return clampFocal(focal, zoom);
    }
    const QPointF fc = toCanvas(focal);
    const QPointF cc = toCanvas(cursor);
    // A margin of one half would leave the cursor only the exact centre; the cap keeps a small
    // band around it. A canvas 1920 wide at zoom 2 with margin 0.1 gives ex = 384, so a focal x of
    // 700 with the cursor at 1200 moves to 816.
    const double m = std::clamp(margin, 0.0, 0.49);
    const double ex = std::max(0.0, canvasSize_.width() / zoom * (0.5 - m));
    const double ey = std::max(0.0, canvasSize_.height() / zoom * (0.5 - m));
    const double gx = std::clamp(fc.x(), cc.x() - ex, cc.x() + ex);
    const double gy = std::clamp(fc.y(), cc.y() - ey, cc.y() + ey);
    const bool xChanged = gx != fc.x();
    const bool yChanged = gy != fc.y();
    if (!xChanged && !yChanged) {
        return focal;
    }
    // The canvas limit is applied last and wins over the margin when the cursor is near the canvas
    // edge.
    const QPointF g = clampFocal(fromCanvas(QPointF(gx, gy)), zoom);
    // An axis that needed no move returns its input exactly, untouched by the canvas limit and by
    // rounding on the way through canvas space.
    return {xChanged ? g.x() : focal.x(), yChanged ? g.y() : focal.y()};
}

QPointF ZoomFraming::centerOffset(const QPointF& p, double zoom) const {
    return clampFocalToBounds(toCanvas(p), canvasSize_, zoom) - canvasCenter();
}

QPointF ZoomFraming::centerOffsetInPlace(const QPointF& p, double zoom) const {
    // At zoom 2 a point 400 px right of the centre shifts the view by 200; the remaining 200
    // doubles to 400, where the point was.
    return (toCanvas(p) - canvasCenter()) * (1.0 - 1.0 / zoom);
}

QPointF ZoomFraming::normalizedFocalOffset(const QPointF& p) const {
    const QPointF c = toCanvas(p);
    const double hw = canvasSize_.width() / 2.0;
    const double hh = canvasSize_.height() / 2.0;
    return {std::clamp((c.x() - hw) / hw, -1.0, 1.0), std::clamp((c.y() - hh) / hh, -1.0, 1.0)};
}

QMatrix4x4 ZoomFraming::perspectiveTilt(double angleX, double angleY) const {
    // This entry makes w = 1 − z / (1.6 × height): at height 1000, z = 160 gives w = 0.9, drawn
    // about 1.11 times larger.
    const double perspective = -1.0 / (1.6 * canvasSize_.height());
    const QMatrix4x4 base(1, 0, 0, 0,  //
                          0, 1, 0, 0,  //
                          0, 0, 1, 0,  //
                          0, 0, static_cast<float>(perspective), 1);
    const float ca = static_cast<float>(std::cos(angleX));
    const float sa = static_cast<float>(std::sin(angleX));
    const QMatrix4x4 rotX(1, 0, 0, 0,  //
                          0, ca, -sa, 0,  //
                          0, sa, ca, 0,  //
                          0, 0, 0, 1);
    const float cb = static_cast<float>(std::cos(angleY));
    const float sb = static_cast<float>(std::sin(angleY));
    const QMatrix4x4 rotY(cb, 0, sb, 0,  //
                          0, 1, 0, 0,  //
                          -sb, 0, cb, 0,  //
                          0, 0, 0, 1);
    // QMatrix4x4 multiplies column vectors, so a point turns about y first, then about x, and
    // meets the perspective row last.
    return base * rotX * rotY;
}

QRectF ZoomFraming::manualViewportRect(const QPointF& focal, double zoom) const {
    const QPointF centre = canvasCenter() + centerOffsetInPlace(focal, zoom);
    const double w = canvasSize_.width() / zoom;
    const double h = canvasSize_.height() / zoom;
    return {centre.x() - w / 2.0, centre.y() - h / 2.0, w, h};
}

QPointF ZoomFraming::manualFocalForViewportCenter(const QPointF& v, double zoom) const {
    const QPointF c = canvasCenter();
    const double s = 1.0 - 1.0 / zoom;
    // Undoes centerOffsetInPlace by dividing by the same factor. Near zoom 1 that factor vanishes
    // and the viewport stays centred whatever the focal point, so the centre is returned.
    const QPointF canvasPoint = std::abs(s) >= 1e-6 ? c + (v - c) / s : c;
    return fromCanvas(canvasPoint);
}

QPointF ZoomFraming::clampManualViewportCenter(const QPointF& v, double zoom) const {
    const double w = canvasSize_.width();
    const double h = canvasSize_.height();
    const double hx = w / (2.0 * zoom);
    const double hy = h / (2.0 * zoom);
    // Not std::clamp: at zoom < 1 the bounds cross, and the result then follows the
    // plain max-of-min rule instead of being undefined.
    return {std::min(std::max(v.x(), hx), w - hx), std::min(std::max(v.y(), hy), h - hy)};
}

bool ZoomFraming::operator==(const ZoomFraming& other) const {
    // Exact comparison (Qt's size and rectangle operators are fuzzy, which would break
    // the hash and let a focal track survive a slightly different layout).
    const auto same = [](const QSizeF& a, const QSizeF& b) { return a.width() == b.width() && a.height() == b.height(); };
    const QRectF& r = videoRectInCanvas_;
    const QRectF& o = other.videoRectInCanvas_;
    return isIdentity_ == other.isIdentity_ && same(sourceSize_, other.sourceSize_) &&
           same(canvasSize_, other.canvasSize_) && r.x() == o.x() && r.y() == o.y() && r.width() == o.width() &&
           r.height() == o.height();
}

}  // namespace quorvane

// Must not hash a field that operator== ignores, or equal framings could get different hashes.
std::size_t std::hash<quorvane::ZoomFraming>::operator()(const quorvane::ZoomFraming& f) const noexcept {
    return quorvane::hashValues(f.isIdentity(), f.sourceSize().width(), f.sourceSize().height(),
                                f.canvasSize().width(), f.canvasSize().height(), f.videoRectInCanvas().x(),
                                f.videoRectInCanvas().y(), f.videoRectInCanvas().width(),
                                f.videoRectInCanvas().height());
}
