/*
 * Paints a cursor so that one design point lands exactly on the hot spot and the shape scales with
 * a single size. paintCursorGlyph sends the arrow and the dot down a pure vector path and hands
 * the other shapes to paintStateGlyph, which prefers a stock image and falls back to a polygon
 * table or, for notAllowed, to a ring and bar. The stock lookup reads CursorImageCache, which is
 * tied to the render thread. Changes to pen, brush or render hints sit between save and restore,
 * so the caller's painter keeps its state.
 */
#include "quorvane_engine/rendering/cursor_glyph_painter.h"

#include <QLineF>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "quorvane_engine/rendering/cursor_image_cache.h"

namespace quorvane {

namespace {

// Arrow design: the tip (1.0, 2.814) is the hot spot and 14.186 design units span `size`.
constexpr QPointF kArrowTip{1.0, 2.814};
// The distance from the tip at y 2.814 to the lowest point of kArrowPolygon at y 17.0. If the
// polygon's height changes this must follow, or the arrow no longer spans the requested size.
constexpr double kArrowDesignSize = 14.186;

constexpr std::array<QPointF, 7> kArrowPolygon{{
    {1.0, 2.814}, {9.025, 10.857}, {5.421, 10.857}, {8.196, 16.059}, {6.431, 17.0}, {3.53, 11.56}, {1.0, 14.002},
}};

// A larger arrow in the same design space, also placed from kArrowTip. It is filled white before
// the black arrow goes on top, and what sticks out is the classic style's border.
constexpr std::array<QPointF, 8> kClassicOutline{{
    {0.011, 0.407}, {11.39, 11.815}, {7.058, 11.815}, {9.626, 16.631},
    {8.011, 17.47}, {6.148, 18.473}, {3.327, 13.201}, {0.011, 16.422},
}};

// `anchor` is the design point that lands on the hot spot and `designSize` the number of design
// units scaled to `size`. `strokeFactor` is a fraction of `size` itself, not of size / 24 as for
// the arrow.
struct GlyphSpec {
    std::vector<QPointF> points;
    QPointF anchor;
    double designSize;
    double strokeFactor;
};

// The result points to a function-local static, built on first use, so callers never free it. Null
// means the shape has no polygon and is drawn by a routine of its own.
const GlyphSpec* glyphSpecFor(CursorState state) {
    static const GlyphSpec iBeam{{{-3, -7}, {3, -7}, {3, -6}, {0.7, -6}, {0.7, 6}, {3, 6}, {3, 7}, {-3, 7},
                                  {-3, 6}, {-0.7, 6}, {-0.7, -6}, {-3, -6}},
                                 {0, 0}, 14, 0.14};
    static const GlyphSpec pointingHand{{{-1.2, 0}, {-1.2, 5}, {-3.2, 5}, {-3.2, 11}, {-2, 12.5}, {2.5, 12.5},
                                         {3.5, 11}, {3.5, 5}, {2, 5}, {2, 3}, {1.2, 3}, {1.2, 0}},
                                        {0, 0}, 13, 0.1};
    static const GlyphSpec crosshair{{{6.5, 0}, {6.5, 6}, {13, 6}, {13, 7}, {6.5, 7}, {6.5, 13}, {5.5, 13},
                                      {5.5, 7}, {0, 7}, {0, 6}, {5.5, 6}, {5.5, 0}},
                                     {6.0, 6.5}, 13, 0.12};
    static const GlyphSpec resizeNS{{{0, -7}, {3, -3.5}, {1, -3.5}, {1, 3.5}, {3, 3.5}, {0, 7}, {-3, 3.5},
                                     {-1, 3.5}, {-1, -3.5}, {-3, -3.5}},
                                    {0, 0}, 14, 0.12};
    static const GlyphSpec resizeEW{{{-7, 0}, {-3.5, 3}, {-3.5, 1}, {3.5, 1}, {3.5, 3}, {7, 0}, {3.5, -3},
                                     {3.5, -1}, {-3.5, -1}, {-3.5, -3}},
                                    {0, 0}, 6, 0.2};
    static const GlyphSpec resizeNESW{{{5, -5}, {5, -1.5}, {2.8, 0.7}, {0.7, 2.8}, {-1.5, 5}, {-5, 5},
                                       {-5, 1.5}, {-2.8, -0.7}, {-0.7, -2.8}, {1.5, -5}},
                                      {0, 0}, 12, 0.16};
    static const GlyphSpec resizeNWSE{{{-5, -5}, {-1.5, -5}, {0.7, -2.8}, {2.8, -0.7}, {5, 1.5}, {5, 5},
                                       {1.5, 5}, {-0.7, 2.8}, {-2.8, 0.7}, {-5, -1.5}},
                                      {0, 0}, 12, 0.16};
    static const GlyphSpec openHand{{{-5, -2}, {-4, -6}, {-2.5, -6}, {-2, -2}, {-1, -2}, {-0.7, -7},
                                     {0.7, -7}, {1, -2}, {2, -2}, {2.5, -6}, {4, -6}, {4.5, -2},
                                     {5, 4}, {3, 7}, {-3, 7}, {-5, 4}},
                                    {0, 0}, 14, 0.1};
    static const GlyphSpec closedHand{{{-4, -4}, {-2, -5}, {2, -5}, {4, -4}, {4.5, 0}, {4, 5}, {2.5, 6.5},
                                       {-2.5, 6.5}, {-4, 5}, {-4.5, 0}},
                                      {0, 0}, 12, 0.1};
    switch (state) {
        case CursorState::iBeam: return &iBeam;
        case CursorState::pointingHand: return &pointingHand;
        case CursorState::crosshair: return &crosshair;
        case CursorState::resizeNS: return &resizeNS;
        case CursorState::resizeEW: return &resizeEW;
        case CursorState::resizeNESW: return &resizeNESW;
        case CursorState::resizeNWSE: return &resizeNWSE;
        case CursorState::openHand: return &openHand;
        case CursorState::closedHand: return &closedHand;
        case CursorState::arrow:
        case CursorState::notAllowed: return nullptr;
    }
    return nullptr;
}

struct ArrowLook {
    QColor fill;
    QColor stroke;
    double strokeFactor;  // of size / 24
};

template <std::size_t N>
std::vector<QPointF> arrowPoints(const std::array<QPointF, N>& design, QPointF hotSpot, double size) {
    // At size 24 one design unit is 24 / 14.186, about 1.69, so the lowest point (6.431, 17.0)
    // lands 24 below the hot spot and about 9.2 to its right.
    const double unit = size / kArrowDesignSize;
    std::vector<QPointF> points;
    points.reserve(N);
    for (const QPointF& p : design) points.push_back(hotSpot + (p - kArrowTip) * unit);
    return points;
}

void paintArrow(QPainter& canvas, QPointF hotSpot, CursorStyle style, double size) {
    ArrowLook look;
    switch (style) {
        case CursorStyle::classic: look = {Qt::black, Qt::transparent, 0.0}; break;
        case CursorStyle::modernDark: look = {Qt::white, Qt::black, 1.4}; break;
        case CursorStyle::bold: look = {Qt::white, Qt::transparent, 0.0}; break;
        case CursorStyle::outlined: look = {Qt::white, Qt::black, 2.4}; break;
        case CursorStyle::dot: throw std::logic_error("dot handled above");
    }
    const double radius = 0.05 * size;
    if (style == CursorStyle::classic) {
        canvas.fillPath(roundedPolygonPath(arrowPoints(kClassicOutline, hotSpot, size), radius), Qt::white);
    }
    const QPainterPath arrow = roundedPolygonPath(arrowPoints(kArrowPolygon, hotSpot, size), radius);
    if (look.fill.alpha() > 0) canvas.fillPath(arrow, look.fill);
    // The stroke is centred on the outline and drawn over the fill: modernDark at size 48 gets 48
    // / 24 * 1.4 = 2.8 units, of which 1.4 lie outside the shape.
    const double strokeWidth = size / 24.0 * look.strokeFactor;
    if (strokeWidth > 0) {
        canvas.strokePath(arrow, QPen(look.stroke, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
}

void paintPolygonGlyph(QPainter& canvas, QPointF hotSpot, const GlyphSpec& spec, double size) {
    const double scale = size / spec.designSize;
    QPolygonF polygon;
    polygon.reserve(int(spec.points.size()));
    for (const QPointF& p : spec.points) polygon << hotSpot + (p - spec.anchor) * scale;
    QPainterPath path;
    path.addPolygon(polygon);
    // addPolygon leaves the figure open; without this the white border would miss the side from
    // the last point back to the first.
    path.closeSubpath();
    // The white stroke under the black fill leaves a border of half its width around the shape.
    canvas.strokePath(path, QPen(Qt::white, size * spec.strokeFactor, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    canvas.fillPath(path, Qt::black);
}

void paintNotAllowed(QPainter& canvas, QPointF c, double size) {
    const double e = 0.34 * size;
    const QLineF bar(c - QPointF(e, e), c + QPointF(e, e));
    const double radius = 0.5 * size;
    canvas.save();
    canvas.setBrush(Qt::NoBrush);
    const auto ringAndBar = [&](const QColor& colour, double ringWidth, double barWidth) {
        canvas.setPen(QPen(colour, ringWidth, Qt::SolidLine, Qt::RoundCap));
        canvas.drawEllipse(c, radius, radius);
        canvas.setPen(QPen(colour, barWidth, Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(bar);
    };
    // White goes down for ring and bar together before any black, otherwise the white bar would
    // cut into the black ring. The widths leave 0.06 of `size` white on each side, 1.44 units at
    // size 24.
    ringAndBar(Qt::white, 0.30 * size, 0.26 * size);
    ringAndBar(Qt::black, 0.18 * size, 0.14 * size);
    canvas.restore();
}

void paintStockImage(QPainter& canvas, QPointF hotSpot, const CachedCursorImage& stock, double size) {
    if (stock.height <= 0) return;
    // One factor for both axes keeps the proportions, and the hot spot offset scales with it. A
    // height of 32 drawn at size 48 gives 1.5, so a hotX of 4 puts the left edge 6 units left of
    // the hot spot.
    const double s = size / stock.height;
    const QRectF target(hotSpot.x() - stock.hotX * s, hotSpot.y() - stock.hotY * s, stock.width * s,
                        stock.height * s);
    canvas.save();
    // Medium quality: bilinear, as the images are scaled by modest factors.
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.drawImage(target, stock.image);
    canvas.restore();
}

}  // namespace

// Each corner becomes a curve that starts r before it and ends r after it, with the corner as
// control point; straight lines join one curve's end to the next one's start. Fewer than three
// points give an empty path.
QPainterPath roundedPolygonPath(const std::vector<QPointF>& points, double radius) {
    QPainterPath path;
    const std::size_t n = points.size();
    if (n < 3) return path;
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF& prev = points[(i + n - 1) % n];
        const QPointF& p = points[i];
        const QPointF& next = points[(i + 1) % n];
        const QPointF e = p - prev;
        const QPointF h = next - p;
        const double g = std::hypot(e.x(), e.y());
        const double m = std::hypot(h.x(), h.y());
        // Half the shorter edge is the limit at which neighbouring curves just meet: edges of 10
        // and 4 with radius 3 give r = 2. A repeated point has a zero-length edge, so r is 0 and
        // the checks below avoid dividing by that length.
        const double r = std::min(radius, std::min(g, m) / 2.0);
        const QPointF entry = g > 0 ? p - e / g * r : p;
        const QPointF exit = m > 0 ? p + h / m * r : p;
        if (i == 0) {
            path.moveTo(entry);
        } else {
            path.lineTo(entry);
        }
        path.quadTo(p, exit);
    }
    path.closeSubpath();
    return path;
}

void paintStateGlyph(QPainter& canvas, QPointF hotSpot, CursorState state, double size) {
    if (state == CursorState::arrow) throw std::logic_error("arrow handled by cursor_glyph");
    if (const std::optional<CachedCursorImage> stock = CursorImageCache::imageFor(state)) {
        paintStockImage(canvas, hotSpot, *stock, size);
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    if (state == CursorState::notAllowed) {
        paintNotAllowed(canvas, hotSpot, size);
    } else if (const GlyphSpec* spec = glyphSpecFor(state)) {
        paintPolygonGlyph(canvas, hotSpot, *spec, size);
    }
    canvas.restore();
}

void paintCursorGlyph(QPainter& canvas, QPointF hotSpot, CursorStyle style, double size, CursorState state) {
    // Written as a negation so that NaN, for which `>` is false, is turned away along with zero
    // and negative sizes.
    if (!(size > 0) || !std::isfinite(size)) return;
    if (!cursorGlyphIsVectorOnly(style, state)) {
        paintStateGlyph(canvas, hotSpot, state, size);
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    if (style == CursorStyle::dot) {
        const double r = size / 2.0;
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(QColor::fromRgbF(1, 1, 1, 0.85));
        canvas.drawEllipse(hotSpot, r, r);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.6), size / 24.0));
        canvas.drawEllipse(hotSpot, r, r);
    } else {
        paintArrow(canvas, hotSpot, style, size);
    }
    canvas.restore();
}

}  // namespace quorvane
