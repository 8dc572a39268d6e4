#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointF>

#include <vector>

#include "quorvane_engine/models/cursor_state.h"
#include "quorvane_engine/models/cursor_style.h"

namespace quorvane {

// Draws one cursor glyph at `size` canvas units with its hot spot on `hotSpot`: the vector
// arrow of the style, the dot (for every shape), or the shape's stock image or built-in glyph.
// The renderer never shows captured cursor pixels; both cursor painters, the click effects and
// the inspector previews draw through here. UI thread only.
void paintCursorGlyph(QPainter& canvas, QPointF hotSpot, CursorStyle style, double size,
                      CursorState state = CursorState::arrow);

// Whether paintCursorGlyph draws the look from vectors alone, not reading the stock cursor
// images (which belong to the UI thread): the arrow of every style, and the dot for every shape.
inline bool cursorGlyphIsVectorOnly(CursorStyle style, CursorState state) {
    return style == CursorStyle::dot || state == CursorState::arrow;
}

// A non-arrow shape: the stock image when the cache holds one, else the built-in glyph.
// Throws std::logic_error for the arrow, which paintCursorGlyph draws itself.
void paintStateGlyph(QPainter& canvas, QPointF hotSpot, CursorState state, double size);

// A closed polygon whose corners are rounded with quadratic curves of radius `radius`, each
// corner's radius limited to half its shorter adjacent edge.
QPainterPath roundedPolygonPath(const std::vector<QPointF>& points, double radius);

}  // namespace quorvane
