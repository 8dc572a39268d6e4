/*
 * Implements a wrapping layout in which one routine, doLayout, serves both measuring and placing.
 * heightForWidth runs it without touching the items, and setGeometry runs it again to move them,
 * so the promised height and the real rows follow the same wrapping rule. The layout owns its
 * items and deletes them at the end.
 */
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"

#include <QWidget>

namespace vantlo {

InspectorFlowLayout::InspectorFlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt(0) shortens the list on each pass and returns null once it is empty, which ends the loop.
InspectorFlowLayout::~InspectorFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void InspectorFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* InspectorFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* InspectorFlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int InspectorFlowLayout::heightForWidth(int width) const { return doLayout(QRect(0, 0, width, 0), true); }

// Wrapping can give each item its own line, so the widest and the tallest item set the minimum,
// not their sum.
QSize InspectorFlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize InspectorFlowLayout::sizeHint() const {
    // One line as wide as everything; the height follows the width given.
    int w = 0;
    int h = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        w += (w > 0 ? hSpacing_ : 0) + item->sizeHint().width();
        h = std::max(h, item->sizeHint().height());
    }
    return {std::min(w, 320), h};
}

void InspectorFlowLayout::setGeometry(const QRect& rect) {
    // The base call stores the rectangle that geometry() returns.
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

int InspectorFlowLayout::doLayout(const QRect& rect, bool testOnly) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    bool any = false;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // QRect::right() is left + width - 1, hence the + 1. In a width of 100, two 48-wide items
        // with spacing 4 end exactly at 100 and share a line; with spacing 8 they reach 104 and
        // wrap. The first item on a line never wraps, even when too wide.
        if (any && x + hint.width() > area.right() + 1 && lineHeight > 0) {
            x = area.x();
            y += lineHeight + vSpacing_;
            lineHeight = 0;
        }
        if (!testOnly) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + hSpacing_;
        lineHeight = std::max(lineHeight, hint.height());
        any = true;
    }
    // y already includes the top margin, so only the bottom one is added.
    return any ? y + lineHeight - rect.y() + m.bottom() : m.top() + m.bottom();
}

}  // namespace vantlo
