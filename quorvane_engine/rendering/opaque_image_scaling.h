#pragma once

#include <QImage>
#include <QRect>
#include <QTransform>

#include <optional>

namespace quorvane {

// Writes `area` of `target` (Format_ARGB32_Premultiplied or Format_RGB32) with the opaque `source`
// (Format_RGB32, or Format_ARGB32_Premultiplied when every texel the area samples is opaque:
// its pixels are copied, not blended) placed by `sourceToTarget`, which may only scale by positive factors and
// translate. Sampled bilinearly between pixel centres with the edges clamped, as QPainter's
// smooth transform samples an image, but two-pass and over `area` alone: a source row is
// interpolated across once and then shared by the target rows that fall between it and the
// next. Rows in parallel for large areas. Returns false, writing nothing, when the formats or
// the map do not fit (the caller paints through QPainter instead).
// `spanLeft` is the column where the painter's fill of each row would have begun (its
// positions are stepped from there in fixed point, rounding included); the area's left when none.
bool scaleOpaqueImage(QImage& target, const QRect& area, const QImage& source, const QTransform& sourceToTarget,
                      std::optional<int> spanLeft = std::nullopt);

}  // namespace quorvane
