/*
 * Gives a tab its scroll area and hands back the empty column that the tab then fills with
 * controls.
 */
#include "vantlo/ui/widgets/inspector/tabs/tab_scroll_column.h"

#include "vantlo/ui/widgets/inspector/inspector_page_parts.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vantlo {

QScrollArea* makeTabScrollColumn(QWidget* owner, QVBoxLayout** column) {
    // `owner` must not have a layout yet, because Qt won't install a second one.
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(20, 20, 20, 24);
    (*column)->setSpacing(0);
    // The content's layout has to be set before this call, as QScrollArea requires.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    return scroll;
}

}  // namespace vantlo
