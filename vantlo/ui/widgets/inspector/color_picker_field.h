#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

class QLineEdit;

namespace vantlo {

// A colour in the HSV model: hue in degrees 0 to 360, saturation and value 0 to 1.
struct HsvColor {
    double hue = 0;
    double saturation = 0;
    double value = 0;

    static HsvColor fromArgb(std::uint32_t argb);
    // Opaque, each component rounded to 8 bits.
    std::uint32_t toArgb() const;
    bool operator==(const HsvColor&) const = default;
};

// "#RRGGBB" in upper case; alpha dropped.
QString formatHexColor(std::uint32_t argb);
// An opaque colour from six hexadecimal digits with an optional leading "#" and white space
// around; none otherwise.
std::optional<std::uint32_t> parseHexColor(const QString& text);

inline constexpr std::array<std::uint32_t, 12> kColorPickerPresets = {
    0xFF1A1A26, 0xFF2E2E3A, 0xFF5B6470, 0xFF9AA3B2, 0xFFE7E9EE, 0xFFFFFFFF,
    0xFF6C63FF, 0xFF4FC3F7, 0xFF34C759, 0xFFFFD60A, 0xFFFF9F0A, 0xFFFF375F,
};

// Chooses an opaque colour: a saturation/value square, a hue bar, the current colour with
// its editable hexadecimal code, and twelve presets. Every pick is reported at once. The
// picker keeps its own HSV, so hue and saturation survive black and greys, and the owner's
// echo of a reported colour does not reset them.
class ColorPickerField : public QWidget {
    Q_OBJECT
public:
    ColorPickerField(std::uint32_t color, std::function<void(std::uint32_t)> onChanged, QWidget* parent = nullptr);

    // The owner's colour at a rebuild: followed only when it differs from the picker's own.
    void setColor(std::uint32_t color);
    void setOnChanged(std::function<void(std::uint32_t)> onChanged) { onChanged_ = std::move(onChanged); }

    const HsvColor& hsv() const { return hsv_; }
    std::uint32_t color() const { return hsv_.toArgb(); }
    QLineEdit* hexField() const { return hex_; }
    QWidget* square() const { return square_; }
    QWidget* hueBar() const { return hueBar_; }
    QWidget* swatch() const { return swatch_; }
    // The preset buttons in display order.
    const std::vector<QWidget*>& presets() const { return presets_; }

    // The picks of the square and the bar at a local point (the pointer's handlers use these).
    void pickInSquare(QPointF pos);
    void pickOnHueBar(double x);
    void pickPreset(std::uint32_t argb);
    void submitHex();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void emitColor(const HsvColor& next);
    void layoutParts(int width);
    void refreshParts();

    HsvColor hsv_;
    std::function<void(std::uint32_t)> onChanged_;
    QWidget* square_;
    QWidget* hueBar_;
    QWidget* swatch_;
    QLineEdit* hex_;
    std::vector<QWidget*> presets_;
};

}  // namespace vantlo
