#pragma once

#include <cstdint>

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace vantlo::inspector {

// The inspector draws selection and focus in one accent whatever palette is chosen; only the
// dividers follow the palette.
inline constexpr std::uint32_t kAccent = 0xFF6C63FF;
inline constexpr std::uint32_t kNeutralFill = 0xFF22222F;
inline constexpr std::uint32_t kGreyBorder = 0xFF35354A;
inline constexpr std::uint32_t kSecondaryGrey = 0xFF8A8A9A;

inline QColor colour(std::uint32_t argb, double opacity = 1.0) {
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

inline QColor white(double opacity) { return QColor(255, 255, 255, int(opacity * 255 + 0.5)); }

inline QFont textFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Text colour through the palette: much cheaper to make than a style sheet per label.
inline void setTextColour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

}  // namespace vantlo::inspector
