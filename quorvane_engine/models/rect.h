#pragma once

#include <cstddef>
#include <functional>

#include <QPointF>

#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

// An axis-aligned rectangle by its four edges, compared exactly (QRectF's comparison is
// fuzzy and it keeps a size instead of the right and bottom edges).
struct Rect {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    static constexpr Rect fromLTWH(double left, double top, double width, double height) {
        return Rect{left, top, left + width, top + height};
    }

    constexpr double width() const { return right - left; }
    constexpr double height() const { return bottom - top; }
    QPointF center() const { return QPointF((left + right) / 2.0, (top + bottom) / 2.0); }

    constexpr bool operator==(const Rect& other) const = default;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::Rect> {
    std::size_t operator()(const quorvane::Rect& r) const noexcept {
        return quorvane::hashValues(r.left, r.top, r.right, r.bottom);
    }
};
