/*
 * Draws small shared parts of the inspector pages and formats times for them. The divider and the
 * tile are widgets that paint themselves from stored values, while the wide button is a
 * SpringHoverButton given a painting function. The scroll bar helper styles an existing bar and
 * creates nothing.
 */
#include "vantlo/ui/widgets/inspector/inspector_page_parts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using inspector::colour;
using inspector::kAccent;
using inspector::textFont;

QString minutesSeconds(std::int64_t us) {
    // Part seconds are cut off, not rounded, and minutes run on past an hour: 75,900,000 us gives
    // 75 s and "1:15", 3,725 s gives "62:05".
    const std::int64_t seconds = std::max<std::int64_t>(0, us / 1'000'000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

FadingDivider::FadingDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void FadingDivider::setOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

void FadingDivider::paintEvent(QPaintEvent*) {
    // At zero opacity nothing is painted, but the widget keeps its 1-px height, so the list below
    // does not shift as the line fades in.
    if (opacity_ <= 0) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), qcolor(AppPaletteContext::palette(this).dividerSubtle(), opacity_));
}

ContextIconTile::ContextIconTile(InspectorIcon icon, QWidget* parent) : QWidget(parent), icon_(icon) {
    setFixedSize(40, 40);
}

void ContextIconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(kAccent, 0.15));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    paintInspectorIcon(p, icon_, QRectF(10, 10, 20, 20), colour(kAccent));
}

SpringHoverButton* wideIconButton(InspectorIcon icon, const QString& text, QColor fill, QColor border, QColor ink,
                                  std::function<void()> onTap, QWidget* parent) {
    // The painter captures its values by copy because it runs long after this call has returned.
    auto* button = new SpringHoverButton(
        [icon, text, fill, border, ink](QPainter& p, const QRectF& box) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(border, 1));
            p.setBrush(fill);
            // The half-pixel inset keeps the whole 1-px border inside the box.
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            const QFont f = textFont(13, QFont::Medium);
            const double textWidth = QFontMetricsF(f).horizontalAdvance(text);
            // Centres the 16-px icon, the 8-px gap and the text as one group: with a text 76 px
            // wide and the centre at 150, the icon starts at 100 and the text at 124.
            const double x = box.center().x() - (16 + 8 + textWidth) / 2;
            paintInspectorIcon(p, icon, QRectF(x, box.center().y() - 8, 16, 16), ink);
            p.setFont(f);
            p.setPen(ink);
            p.drawText(QRectF(x + 24, box.top(), textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       text);
        },
        std::move(onTap), 10, parent);
    button->setFixedHeight(40);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    return button;
}

void useThinScrollBar(QScrollArea* scroll) {
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.18); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

}  // namespace vantlo
