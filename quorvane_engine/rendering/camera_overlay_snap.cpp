/*
 * Keeps the camera overlay inside its margins and snaps a dragged centre to a 3 × 3 grid, with no
 * state between calls. In snapCameraCenter the half extents come from the two aspects, clamp the
 * centre and then place the anchors, so clamped centres and anchors obey the same margins.
 * Positions there are fractions of the view, while cameraPixelBox applies the margins directly in
 * pixels.
 */
#include "quorvane_engine/rendering/camera_overlay_snap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

double usableAspect(double aspect) { return std::isfinite(aspect) && aspect > 0.0 ? aspect : 1.0; }

// The centre clamped to [low, high], or `fallback` when the range is empty.
double clampOrCentre(double value, double low, double high, double fallback) {
    // std::clamp is undefined when low exceeds high, which happens when the overlay and its
    // margins need more than the whole axis.
    return low > high ? fallback : std::clamp(value, low, high);
}

constexpr double snapRadiusSquared = 22.0 * 22.0;

}  // namespace

Rect cameraPixelBox(QSizeF canvas, double centerX, double centerY, double pixelAspect, double size) {
    const double aspect = usableAspect(pixelAspect);
    const double W = canvas.width();
    const double H = canvas.height();
    const double w = size * W;
    const double h = w / aspect;
    const double mx = cameraEdgeMargin * W;
    // Each margin is a share of its own axis: 115.2 px at the sides and 64.8 px above and below on
    // a 1920 × 1080 canvas.
    const double my = cameraEdgeMargin * H;
    const double cx = clampOrCentre(centerX * W, w / 2.0 + mx, W - w / 2.0 - mx, W / 2.0);
    const double cy = clampOrCentre(centerY * H, h / 2.0 + my, H - h / 2.0 - my, H / 2.0);
    return Rect::fromLTWH(cx - w / 2.0, cy - h / 2.0, w, h);
}

std::pair<double, double> cameraHalfExtents(double viewAspect, double cameraAspect, double size) {
    const double halfWidth = size / 2.0;
    // The view aspect turns a share of the width into one of the height: size 0.2 in a 16:9 view
    // with a 4:3 camera gives 0.1 × 1.778 / 1.333 = 0.133.
    const double halfHeight = usableAspect(viewAspect) * halfWidth / usableAspect(cameraAspect);
    return {halfHeight, halfWidth};
}

std::pair<double, double> clampCameraCenterInView(double x, double y, double halfHeight, double halfWidth) {
    return {clampOrCentre(x, cameraEdgeMargin + halfWidth, 1.0 - halfWidth - cameraEdgeMargin, 0.5),
            clampOrCentre(y, cameraEdgeMargin + halfHeight, 1.0 - halfHeight - cameraEdgeMargin, 0.5)};
}

std::array<QPointF, 9> cameraSnapAnchors(double halfHeight, double halfWidth) {
    auto axis = [](double half) {
        const double low = cameraEdgeMargin + half;
        const double high = 1.0 - cameraEdgeMargin - half;
        return low > high ? std::array{0.5, 0.5, 0.5} : std::array{low, 0.5, high};
    };
    const auto xs = axis(halfWidth);
    const auto ys = axis(halfHeight);
    std::array<QPointF, 9> anchors;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) anchors[row * 3 + col] = QPointF(xs[col], ys[row]);
    }
    return anchors;
}

CameraSnapResult snapCameraCenter(QSizeF view, double x, double y, double cameraAspect, double size) {
    const double viewAspect = view.height() == 0.0 ? 1.0 : view.width() / view.height();
    const auto [halfHeight, halfWidth] = cameraHalfExtents(viewAspect, cameraAspect, size);
    const auto [cx, cy] = clampCameraCenterInView(x, y, halfHeight, halfWidth);

    double best = std::numeric_limits<double>::infinity();
    QPointF bestAnchor;
    for (const QPointF& anchor : cameraSnapAnchors(halfHeight, halfWidth)) {
        // Distances are taken in pixels so that the snap radius is equally long on both axes of a
        // view that is not square.
        const double dx = (cx - anchor.x()) * view.width();
        const double dy = (cy - anchor.y()) * view.height();
        const double d = dx * dx + dy * dy;
        // The strict comparison lets the earlier anchor win a tie.
        if (d < best) {
            best = d;
            bestAnchor = anchor;
        }
    }
    return CameraSnapResult{best <= snapRadiusSquared ? bestAnchor : QPointF(cx, cy)};
}

}  // namespace quorvane
