#pragma once

#include <QWidget>

#include <memory>

#include "vantlo/state/palette_id.h"

namespace vantlo {

class AppPalette;
class AppPaletteController;

// "#" and the eight upper-case hexadecimal digits of an ARGB colour.
QString hexOfColour(uint32_t argb);

// The page on which the palette is chosen: a tile per palette, a miniature editor in the
// current palette and its ten colour tokens.
class ThemePlaygroundScreen : public QWidget {
    Q_OBJECT
public:
    explicit ThemePlaygroundScreen(std::shared_ptr<AppPaletteController> controller, QWidget* parent = nullptr);
    ~ThemePlaygroundScreen() override;

    PaletteId selected() const;
    QWidget* tile(PaletteId id) const;
    // The text of the token cell at index 0..9 (its hex value), as drawn now.
    QString tokenText(int index) const;
    void select(PaletteId id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<AppPaletteController> controller_;
    std::uint64_t listener_ = 0;
    QWidget* tiles_[3] = {};
    QWidget* tokens_ = nullptr;
};

}  // namespace vantlo
