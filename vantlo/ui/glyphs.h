#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vantlo {

// The interface's line icons, drawn as paths so that they stay sharp at any size and
// need no icon font.
enum class Glyph { gear, minus, close, checkCircle, errorCircle, warningTriangle, infoCircle, folder, film, palette };

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour);

}  // namespace vantlo
