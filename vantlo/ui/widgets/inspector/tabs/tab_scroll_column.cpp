#include "vantlo/ui/widgets/inspector/tabs/tab_scroll_column.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vantlo {

QScrollArea* makeTabScrollColumn(QWidget* owner, QVBoxLayout** column) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only the bar gets a style sheet: one on the scroll area would restyle every control.
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.18); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(20, 20, 20, 24);
    (*column)->setSpacing(0);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    return scroll;
}

}  // namespace vantlo
