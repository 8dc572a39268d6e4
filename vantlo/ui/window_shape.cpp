/*
 * Builds window masks from rounded rectangles and from the parts that child widgets claim, and
 * places small floating windows. Claims and the corner radius are kept as dynamic properties on
 * the widgets themselves, so a later change inside a window can rebuild its mask without the
 * caller knowing the radius.
 */
#include "vantlo/ui/window_shape.h"

#include <algorithm>
#include <cmath>

#include <QVariant>
#include <QWidget>

namespace vantlo {

namespace {
bool needsMask = false;
constexpr const char* kPaintedShape = "quorvanePaintedShape";
constexpr const char* kShapeRadius = "quorvaneShapeRadius";
}

bool windowsNeedShapeMask() { return needsMask; }
void setWindowsNeedShapeMask(bool needed) { needsMask = needed; }

QRegion roundedRegion(QSize size, double radius) {
    const int w = size.width();
    const int h = size.height();
    const double r = std::min({radius, w / 2.0, h / 2.0});
    QRegion region;
    // One span per row: the rows inside the corner arcs are shortened.
    for (int y = 0; y < h; ++y) {
        const double cy = y + 0.5;
        double inset = 0;
        // Rows are measured at their centre: with radius 8, row 0 has cy 0.5 and inset 8 - sqrt(64
        // - 56.25), about 5.2, so 5 pixels go at each end.
        if (cy < r) {
            inset = r - std::sqrt(std::max(0.0, r * r - (r - cy) * (r - cy)));
        } else if (cy > h - r) {
            inset = r - std::sqrt(std::max(0.0, r * r - (cy - (h - r)) * (cy - (h - r))));
        }
        const int left = int(std::lround(inset));
        region += QRegion(left, y, w - 2 * left, 1);
    }
    return region;
}

void setPaintedShape(QWidget* widget, const QRegion& region) {
    if (widget == nullptr) {
        return;
    }
    // An invalid QVariant removes the property, which windowShape then skips.
    widget->setProperty(kPaintedShape, region.isEmpty() ? QVariant() : QVariant::fromValue(region));
    reshapeWindow(widget);
}

QRegion windowShape(const QWidget* window, double radius) {
    const QRegion whole = roundedRegion(window->size(), radius);
    QRegion painted;
    bool named = false;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        const QVariant shape = w->property(kPaintedShape);
        // isVisibleTo also counts children of a window not yet shown, so the mask can be set
        // beforehand.
        if (!shape.isValid() || !w->isVisibleTo(window)) {
            continue;
        }
        named = true;
        painted += shape.value<QRegion>().translated(w->mapTo(window, QPoint(0, 0)));
    }
    return named ? painted.intersected(whole) : whole;
}

void applyWindowShape(QWidget* window, double radius) {
    window->setProperty(kShapeRadius, radius);
    window->setMask(windowShape(window, radius));
}

void clearWindowShape(QWidget* window) {
    window->setProperty(kShapeRadius, QVariant());
    window->clearMask();
}

void reshapeWindow(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    QWidget* window = widget->window();
    const QVariant radius = window->property(kShapeRadius);
    // Windows without a stored radius, or with radius 0, keep their present mask.
    if (radius.isValid() && radius.toDouble() > 0) {
        window->setMask(windowShape(window, radius.toDouble()));
    }
}

QRect floatingBelow(const QRect& host, QSize size, const QRect& area, int gap) {
    QRect box(QPoint(host.x() + host.width() / 2 - size.width() / 2, host.bottom() + 1 + gap), size);
    if (area.isEmpty()) {
        return box;
    }
    // The box flips only if it fits above; otherwise it stays below, even past the area's end.
    if (box.bottom() > area.bottom() && host.top() - gap - size.height() >= area.top()) {
        box.moveBottom(host.top() - 1 - gap);
    }
    // The inner max keeps the clamp's bounds in order; a box wider than the area lines up with its
    // left edge.
    box.moveLeft(std::clamp(box.left(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    return box;
}

}  // namespace vantlo
