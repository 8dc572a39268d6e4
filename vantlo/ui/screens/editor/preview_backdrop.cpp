/*
 * Fills the widget with a top-to-bottom gradient and, on each resize, places the pill 16 px from
 * the top and right edges.
 */
#include "vantlo/ui/screens/editor/preview_backdrop.h"

#include <QLinearGradient>
#include <QPainter>

namespace vantlo::editor {

PreviewBackdrop::PreviewBackdrop(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("previewArea")); }

void PreviewBackdrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x1d, 0x1d, 0x24));
    g.setColorAt(1, QColor(0x12, 0x12, 0x16));
    p.fillRect(rect(), g);
}

void PreviewBackdrop::resizeEvent(QResizeEvent*) {
    if (pill_) {
        // Sizing comes first because the position uses the width: 800 - 100 - 16 gives x = 684.
        pill_->resize(pill_->sizeHint());
        pill_->move(width() - pill_->width() - 16, 16);
    }
}

}  // namespace vantlo::editor
