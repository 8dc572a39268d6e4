/*
 * Sets up the overlay text font in points and a one-pixel image at 72 dpi to lay it out against;
 * only together do they give the requested pixel size.
 */
#include "quorvane_engine/rendering/caption_font.h"

#include <QImage>
#include <QStringList>

namespace quorvane {

QFont overlayTextFont(double pixelSize, int weight) {
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono")});
    font.setStyleHint(QFont::SansSerif);
    // Qt does not accept a point size of zero or less.
    font.setPointSizeF(pixelSize > 0.0 ? pixelSize : 1.0);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QPaintDevice* overlayTextDevice() {
    // A constant, only read for its resolution.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835);  // 72 dpi
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return &device;
}

}  // namespace quorvane
