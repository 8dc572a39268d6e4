/*
 * Runs one row of mutually exclusive options, wrapped onto further rows when space is short. The
 * row keeps the selected value and the disabled set, and a click changes neither: it passes the
 * clicked value to the callback, and the new choice appears once the owner calls setState.
 * Measuring and positioning share one routine, so the height reported for a width agrees with the
 * rows that are then laid out.
 */
#include "vantlo/ui/export/export_segmented_button.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

#include "vantlo/ui/app_palette.h"

namespace vantlo {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its QLayoutItem wrappers; the widgets inside them belong to their parent widget
// and are not deleted here.
FlowLayout::~FlowLayout() {
    for (QLayoutItem* item : items_) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

// Ownership of the item passes to the caller. Null past the end is what stops Qt's usual loop of
// taking index 0 until nothing is left.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    return item;
}

// A dry run of place: the rectangle's height of 0 does no harm because place reads only its origin
// and width.
int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// The widest and the tallest minimum, as if each option had a row to itself. The height that
// wrapping really needs comes from heightForWidth.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_) {
        size = size.expandedTo(item->minimumSize());
    }
    return size;
}

QSize FlowLayout::sizeHint() const {
    // One row: the widest the options want to be.
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        // The gap is added only between options: widths 60 and 70 with a gap of 8 give 60 + 78 =
        // 138.
        width += item->sizeHint().width() + (width > 0 ? gap_ : 0);
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (QLayoutItem* item : items_) {
        const QSize hint = item->sizeHint();
        // The first test keeps an option wider than the whole row at the row's start instead of
        // leaving an empty row above it. QRect::right() is x + width - 1, hence the + 1: in a row
        // 200 wide with a gap of 8, an option after one of 90 starts at 98, so a width of 102
        // still fits and 103 wraps.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + gap_;
            rowHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + gap_;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // The top of the last row plus its height, relative to the rectangle: two rows of 34 with a
    // gap of 8 give 42 + 34 = 76. Without items it is 0.
    return y + rowHeight - rect.y();
}

ExportSegmentOption::ExportSegmentOption(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCheckable(true);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    setFont(f);
}

void ExportSegmentOption::setSelected(bool selected) {
    // Checked only through here: a click on the selected option must not clear it.
    setChecked(selected);
}

QSize ExportSegmentOption::sizeHint() const {
    const QFontMetrics fm(font());
    // The text is drawn centred, so the 28 extra pixels leave 14 on either side.
    return {fm.horizontalAdvance(text()) + 28, 34};
}

void ExportSegmentOption::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    }
    QAbstractButton::changeEvent(event);
}

void ExportSegmentOption::paintEvent(QPaintEvent*) {
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        p.setOpacity(0.4);
    }
    // Inset by a pixel so that the outline, up to 1.5 pixels wide and centred on this edge, is not
    // cut off by the widget's bounds.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool on = isChecked();
    QColor fill = on ? qcolor(pal.surfaceLow()) : qcolor(pal.surfaceElevated());
    if (!on && underMouse() && isEnabled()) {
        fill = qcolor(pal.surfaceCard());
    }
    p.setBrush(fill);
    p.setPen(on ? QPen(qcolor(pal.accent()), 1.5) : QPen(qcolor(pal.dividerSubtle()), 1));
    p.drawRoundedRect(box, 8, 8);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(pal.accent(), 0.14));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(qcolor(pal.accent(), 0.7), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    }
    p.setPen(qcolor(on ? pal.textPrimary() : pal.textSecondary()));
    p.drawText(rect(), Qt::AlignCenter, text());
}

ExportSegmentedButton::ExportSegmentedButton(std::vector<Option> options, std::function<void(int)> onChanged,
                                             QWidget* parent)
    : QWidget(parent), options_(std::move(options)), onChanged_(std::move(onChanged)) {
    auto* flow = new FlowLayout(this, 8);
    for (const Option& option : options_) {
        auto* button = new ExportSegmentOption(option.label, this);
        button->setObjectName(QStringLiteral("seg_btn_") + option.key);
        const int value = option.value;
        connect(button, &QAbstractButton::clicked, this, [this, button, value] {
            // QAbstractButton toggles on click; the selection is ours to set.
            button->setSelected(value == selected_);
            // With 1 selected, a click on 2 unchecks button 2 again and reports 2; it stays
            // checked only after setState(2, ...). A click on 1 just restores its check mark.
            if (value != selected_ && !disabled_.contains(value) && onChanged_) {
                onChanged_(value);
            }
        });
        flow->addWidget(button);
        buttons_.push_back(button);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Buttons and options share their indices. Setting the state from here emits no clicked signal, so
// an owner may call this from within the callback without causing another report. A value that
// matches no option leaves the row without a selection.
void ExportSegmentedButton::setState(int selected, const std::set<int>& disabled) {
    selected_ = selected;
    disabled_ = disabled;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        ExportSegmentOption* button = buttons_[i];
        const bool off = disabled.contains(options_[i].value);
        button->setSelected(options_[i].value == selected);
        button->setEnabled(!off);
        button->setToolTip(off ? options_[i].tooltip : QString());
    }
}

// Null when no option has this value.
ExportSegmentOption* ExportSegmentedButton::button(int value) const {
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].value == value) {
            return buttons_[i];
        }
    }
    return nullptr;
}

}  // namespace vantlo
