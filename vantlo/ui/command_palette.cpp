/*
 * Shows a searchable list of commands as a dialog and runs the chosen one after asking its route
 * to close. showCommandPalette() pushes the widget and waits for the route to end. Typing goes
 * through onQueryChanged() to rebuild(), which flattens the groups into rows and makes fresh row
 * widgets. Hover and arrow keys meet in one selected index, while clicks and Enter meet in
 * runEntry(). Rows and row widgets point into the entries held by groups_, so that vector must
 * stay unchanged while they exist.
 */
#include "vantlo/ui/command_palette.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/theme_scope.h"

namespace vantlo {

namespace {

// The theme's palette; a palette shown outside the root theme (a test) draws with the default.
const AppPalette& paletteFor(const QWidget* widget) {
    // The walk starts at the widget itself and the nearest scope wins. Painting code asks again at
    // each paint instead of keeping the reference, so rows need no colour update of their own.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (const auto* scope = qobject_cast<const ThemeScope*>(w)) return scope->appPalette();
    }
    return AppPalette::of(PaletteId::midnight);
}

// Callers measure and paint with the same pixel size and weight, which keeps a row's fixed height
// in step with its text.
QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

class HeaderRow : public QWidget {
public:
    HeaderRow(QString title, QWidget* parent) : QWidget(parent), title_(std::move(title)) {
        setObjectName(QStringLiteral("paletteHeader"));
        setAccessibleName(title_);
        const QFontMetrics m(pixelFont(font(), 12, QFont::Medium));
        // The 12 above and 4 below the text are the 16 that paintEvent() takes off again, so these
        // numbers change together.
        setFixedHeight(12 + m.height() + 4);
    }
    const QString& title() const { return title_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(pixelFont(font(), 12, QFont::Medium));
        p.setPen(qcolor(paletteFor(this).textSecondary()));
        p.drawText(QRect(20, 12, width() - 40, height() - 16), Qt::AlignLeft | Qt::AlignVCenter, title_);
    }

private:
    QString title_;
};

// One clickable command line. It holds a reference to its entry and a plain pointer to the
// palette, so it must not outlive either. The palette owns the selection; the row mirrors it
// through setSelected().
class CommandRow : public QWidget {
public:
    CommandRow(CommandPalette* palette, const CommandPaletteEntry& entry, int index, QWidget* parent)
        : QWidget(parent), palette_(palette), entry_(entry), index_(index) {
        setObjectName(QStringLiteral("paletteCommand"));
        setAccessibleName(entry.label);
        setMouseTracking(true);
        setCursor(entry.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        const QFontMetrics m(pixelFont(font(), 15, QFont::Medium));
        // An outer gap of 1, padding of 9, then the taller of icon and text. With text no taller
        // than 18 the row is 38 high, and paintEvent() gets back 38 - 2 - 18 = 18 for the label.
        setFixedHeight(1 + 9 + std::max(18, m.height()) + 9 + 1);
        fade_ = new QVariantAnimation(this);
        fade_->setDuration(80);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            highlight_ = v.toDouble();
            update();
        });
    }

    // Does nothing when the state is unchanged, so the palette can call it on all rows after each
    // move and just the rows that changed start a fade.
    void setSelected(bool selected, bool animate) {
        if (selected == selected_) return;
        selected_ = selected;
        const double target = selected ? 1.0 : 0.0;
        // The running fade stops before the value is set or a new fade starts, or its next tick
        // would overwrite it. A new fade begins at the current highlight: a row deselected at 0.4
        // goes from 0.4 to 0 with no jump.
        fade_->stop();
        if (!animate) {
            highlight_ = target;
            update();
            return;
        }
        fade_->setStartValue(highlight_);
        fade_->setEndValue(target);
        fade_->start();
    }
    bool selected() const { return selected_; }
    bool animating() const { return fade_->state() == QAbstractAnimation::Running; }

protected:
    void enterEvent(QEnterEvent*) override {
        // Hover skips disabled rows, while the arrow keys can still land on them.
        if (entry_.enabled && palette_->selectedIndex() != index_) palette_->setSelectedIndex(index_);
    }
    // Taken, also on a disabled row: a press that bubbled up would dismiss the palette.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it. The rect test lets the user cancel by dragging off the row.
        if (event->button() == Qt::LeftButton && entry_.enabled && rect().contains(event->position().toPoint())) {
            palette_->runEntry(entry_);
        }
    }
    void paintEvent(QPaintEvent*) override {
        const AppPalette& colours = paletteFor(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(10, 1, -10, -1);
        if (highlight_ > 0) {
            p.setPen(Qt::NoPen);
            // The highlight is a white tint of up to 6 %: fully selected gives 255 * 0.06 = 15.3,
            // cut to an alpha of 15.
            p.setBrush(QColor(255, 255, 255, static_cast<int>(255 * 0.06 * highlight_)));
            p.drawRoundedRect(box, 8, 8);
        }
        const QColor ink = entry_.enabled ? qcolor(colours.textPrimary()) : qcolor(colours.textSecondary(), 0.4);
        // In a row 638 wide the box runs from 10 to 628, the icon from 22 to 40 and the label from
        // 56 to 616. Longer labels are elided to those 560 pixels.
        const QRectF icon(box.left() + 12, box.center().y() - 9, 18, 18);
        if (entry_.icon) entry_.icon(p, icon, ink);
        p.setPen(ink);
        p.setFont(pixelFont(font(), 15, QFont::Medium));
        const QRectF text(icon.right() + 16, box.top() + 9, box.right() - 12 - icon.right() - 16, box.height() - 18);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(entry_.label, Qt::ElideRight, int(text.width())));
    }

private:
    CommandPalette* palette_;
    const CommandPaletteEntry& entry_;
    int index_;
    bool selected_ = false;
    double highlight_ = 0;
    QVariantAnimation* fade_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Icons

CommandIcon glyphCommandIcon(Glyph glyph) {
    // The glyph is captured by value, so the returned function stays valid after this call.
    return [glyph](QPainter& p, const QRectF& box, const QColor& colour) { paintGlyph(p, glyph, box, colour); };
}

// All measures are fractions of the box width, so the drawing scales with it; at 18 wide the pen
// is 1.8. The painter's state is saved and restored because the row goes on painting with it.
CommandIcon zoomCommandIcon() {
    return [](QPainter& p, const QRectF& box, const QColor& colour) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(colour, box.width() / 10.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const double s = box.width();
        const QRectF lens(box.left() + s * 0.08, box.top() + s * 0.08, s * 0.62, s * 0.62);
        p.drawEllipse(lens);
        // The handle starts at 0.64 of the box, slightly outside the circle's lower right point at
        // about 0.61. Half the pen width, 0.05, covers that gap.
        p.drawLine(QPointF(lens.right() - s * 0.06, lens.bottom() - s * 0.06), QPointF(box.right() - s * 0.06, box.bottom() - s * 0.06));
        const QPointF c = lens.center();
        p.drawLine(QPointF(c.x() - s * 0.15, c.y()), QPointF(c.x() + s * 0.15, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - s * 0.15), QPointF(c.x(), c.y() + s * 0.15));
        p.restore();
    };
}

// Draws a shaft, an open arrow head and a three-sided tray. The paths are left unclosed and the
// brush is off, so neither the head nor the tray is filled.
CommandIcon exportCommandIcon() {
    return [](QPainter& p, const QRectF& box, const QColor& colour) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const double s = box.width();
        p.setPen(QPen(colour, s / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const double cx = box.center().x();
        p.drawLine(QPointF(cx, box.top() + s * 0.1), QPointF(cx, box.top() + s * 0.62));
        QPainterPath head;
        head.moveTo(cx - s * 0.22, box.top() + s * 0.3);
        head.lineTo(cx, box.top() + s * 0.08);
        head.lineTo(cx + s * 0.22, box.top() + s * 0.3);
        p.drawPath(head);
        QPainterPath tray;
        tray.moveTo(box.left() + s * 0.12, box.top() + s * 0.6);
        tray.lineTo(box.left() + s * 0.12, box.bottom() - s * 0.1);
        tray.lineTo(box.right() - s * 0.12, box.bottom() - s * 0.1);
        tray.lineTo(box.right() - s * 0.12, box.top() + s * 0.6);
        p.drawPath(tray);
        p.restore();
    };
}

// Assumes a square box, since the insets are taken from its width alone. The upper pane then spans
// 0.12 to 0.48 of the height and the lower one 0.56 to 0.90, leaving a gap of 0.08.
CommandIcon layoutCommandIcon() {
    return [](QPainter& p, const QRectF& box, const QColor& colour) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const double s = box.width();
        p.setPen(QPen(colour, s / 10.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(s * 0.1, s * 0.12, -s * 0.1, -s * 0.52), s * 0.08, s * 0.08);
        p.drawRoundedRect(box.adjusted(s * 0.1, s * 0.56, -s * 0.1, -s * 0.1), s * 0.08, s * 0.08);
        p.restore();
    };
}

// ---------------------------------------------------------------------------------------
// Palette

// The palette's shadow, drawn with the palette scaled about its top centre while it grows in.
class TopCentreScaleEffect : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;
    void setScale(double scale) {
        scale_ = scale;
        update();
    }
    double scale() const { return scale_; }

protected:
    // Moves the anchor to the origin, scales, and moves it back, so the top centre stays put. At
    // 0.96 a panel 640 wide has its left edge drawn at 320 - 307.2 = 12.8. The effect's bounding
    // rectangle is not enlarged here, so scales above 1 would draw outside it.
    void draw(QPainter* painter) override {
        if (scale_ == 1.0) {
            QGraphicsDropShadowEffect::draw(painter);
            return;
        }
        const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
        const QPointF anchor(box.center().x(), box.top());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(anchor);
        painter->scale(scale_, scale_);
        painter->translate(-anchor);
        QGraphicsDropShadowEffect::draw(painter);
        painter->restore();
    }

private:
    double scale_ = 1.0;
};

// The child widgets are created first and rebuild() runs last, because it fills the list and
// touches the search field, divider, scroll area and empty label.
CommandPalette::CommandPalette(std::vector<CommandPaletteGroup> groups, QWidget* parent)
    : QWidget(parent), groups_(std::move(groups)) {
    setObjectName(QStringLiteral("commandPalette"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* shadow = new TopCentreScaleEffect(this);
    shadow->setColor(QColor(0, 0, 0, 102));
    shadow->setOffset(0, 12);
    shadow->setBlurRadius(30);
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    // Leaves one pixel on each side for the border that paintEvent() draws; sizeHint() counts it
    // as 2.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("paletteSearch"));
    search_->setPlaceholderText(QStringLiteral("Type to find a command"));
    search_->setFrame(false);
    search_->setFont(pixelFont(font(), 15, QFont::Normal));
    search_->setTextMargins(18, 14, 18, 14);
    // Focus stays in the search field, so the filter is where arrows, Enter and Escape are turned
    // into palette actions.
    search_->installEventFilter(this);
    column->addWidget(search_);

    divider_ = new QWidget(this);
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    column->addWidget(divider_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("paletteRows"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 4, 0, 4);
    listLayout_->setSpacing(0);
    // setWidget() switches on the background fill of the widget it takes over, which is why the
    // fill has to be turned off again after this call.
    scroll_->setWidget(list_);
    // The scroll area fills what it shows; the rows sit on the panel's own card.
    list_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("paletteEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setFont(pixelFont(font(), 14, QFont::Normal));
    empty_->setContentsMargins(36, 36, 36, 36);
    column->addWidget(empty_);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { onQueryChanged(text); });
    rebuild();
}

// A header is added on a group's first match, so a group without matches, or without entries,
// leaves no row. With group A holding "Zoom in" and "Zoom out" and group B holding "Export", the
// query " ZOOM " gives header A, then commands 0 and 1. The rows point into the given groups,
// which must outlive them.
std::vector<CommandPalette::FlatRow> CommandPalette::visibleRows(const std::vector<CommandPaletteGroup>& groups,
                                                                  const QString& query) {
    const QString q = query.trimmed().toLower();
    std::vector<FlatRow> rows;
    int index = 0;
    for (const CommandPaletteGroup& group : groups) {
        bool headed = false;
        for (const CommandPaletteEntry& entry : group.entries) {
            if (!q.isEmpty() && !entry.label.toLower().contains(q)) continue;
            if (!headed) {
                rows.push_back(FlatRow{group.title, nullptr, -1});
                headed = true;
            }
            rows.push_back(FlatRow{{}, &entry, index++});
        }
    }
    return rows;
}

int CommandPalette::commandCount() const {
    return static_cast<int>(std::ranges::count_if(rows_, [](const FlatRow& r) { return !r.isHeader(); }));
}

const CommandPaletteEntry* CommandPalette::selectedEntry() const {
    for (const FlatRow& row : rows_) {
        if (!row.isHeader() && row.commandIndex == selected_) return row.entry;
    }
    return nullptr;
}

// A command's index is also its place in commandRows_, because rebuild() appends the widgets in
// the order in which visibleRows() numbered them.
QWidget* CommandPalette::commandRowWidget(int commandIndex) const {
    if (commandIndex < 0 || commandIndex >= static_cast<int>(commandRows_.size())) return nullptr;
    return commandRows_[static_cast<std::size_t>(commandIndex)];
}

void CommandPalette::fadeIn(QWidget* route) {
    // The barrier and the panel fade in together while the panel grows from 96 % to its
    // size about its top centre; the fade goes once the entrance is over.
    auto* effect = new QGraphicsOpacityEffect(route);
    effect->setOpacity(0.0);
    route->setGraphicsEffect(effect);
    auto* grow = dynamic_cast<TopCentreScaleEffect*>(graphicsEffect());
    // Set before the animation starts, so the first frame is already drawn small.
    if (grow) grow->setScale(kEntranceStartScale);
    entrance_ = new QVariantAnimation(this);
    entrance_->setDuration(kEntranceMs);
    entrance_->setStartValue(0.0);
    entrance_->setEndValue(1.0);
    entrance_->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> target(route);
    QPointer<CommandPalette> self(this);
    // The easing is already in the value: halfway through the time OutCubic gives 0.875, so the
    // scale is 0.96 + 0.04 * 0.875 = 0.995. Setting another effect on a widget deletes the old
    // one, so each raw effect pointer is compared with the installed effect before use.
    connect(entrance_, &QVariantAnimation::valueChanged, this, [target, effect, self, grow](const QVariant& v) {
        const double t = v.toDouble();
        if (target && target->graphicsEffect() == effect) effect->setOpacity(t);
        if (self && grow && self->graphicsEffect() == grow) {
            grow->setScale(kEntranceStartScale + (1.0 - kEntranceStartScale) * t);
        }
    });
    connect(entrance_, &QVariantAnimation::finished, this, [target, effect, self, grow] {
        // Clearing the effect also deletes it. The exact 1.0 set below puts TopCentreScaleEffect
        // back on its unscaled path.
        if (target && target->graphicsEffect() == effect) target->setGraphicsEffect(nullptr);
        if (self && grow && self->graphicsEffect() == grow) grow->setScale(1.0);
    });
    // The animation deletes itself when it stops, which clears the guarded pointer entrance_;
    // animating() relies on that.
    entrance_->start(QAbstractAnimation::DeleteWhenStopped);
}

double CommandPalette::entranceScale() const {
    const auto* grow = dynamic_cast<const TopCentreScaleEffect*>(graphicsEffect());
    return grow ? grow->scale() : 1.0;
}

bool CommandPalette::animating() const {
    if (entrance_) return true;
    return std::ranges::any_of(commandRows_, [](QWidget* w) { return static_cast<CommandRow*>(w)->animating(); });
}

// isVisibleTo() gives the right answer even before the palette itself is on screen, when
// isVisible() would be false.
QString CommandPalette::emptyMessage() const { return empty_->isVisibleTo(this) ? empty_->text() : QString(); }

void CommandPalette::onQueryChanged(const QString& text) {
    query_ = text;
    // The old index means nothing in the new list, so it goes back to the first match before
    // rebuild() paints the selection. The relayout comes last because the number of rows changes
    // the height.
    selected_ = 0;
    rebuild();
    relayoutInRoute();
}

void CommandPalette::rebuild() {
    rows_ = visibleRows(groups_, query_);
    // The pointers are dropped before the widgets they name are given up for deletion.
    commandRows_.clear();
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater() waits for the event loop, so the old row is hidden now to keep it from
            // showing among the new ones. Deleting the layout item does not delete its widget.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const FlatRow& row : rows_) {
        if (row.isHeader()) {
            listLayout_->addWidget(new HeaderRow(row.header, list_));
        } else {
            auto* widget = new CommandRow(this, *row.entry, row.commandIndex, list_);
            commandRows_.push_back(widget);
            listLayout_->addWidget(widget);
        }
    }
    listLayout_->addStretch(1);
    const bool none = rows_.empty();
    scroll_->setVisible(!none);
    empty_->setVisible(none);
    empty_->setText(none ? QStringLiteral("No commands match \"%1\"").arg(query_.trimmed()) : QString());
    applyColours();
    refreshSelection();
    updateGeometry();
}

// These child widgets keep their colours in a QPalette, unlike the rows, so this has to run again
// once the palette sits under another theme.
void CommandPalette::applyColours() {
    const AppPalette& colours = paletteFor(this);
    QPalette pal = search_->palette();
    pal.setColor(QPalette::Text, qcolor(colours.textPrimary()));
    pal.setColor(QPalette::PlaceholderText, qcolor(colours.textSecondary()));
    pal.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(pal);
    QPalette dividerPal = divider_->palette();
    dividerPal.setColor(QPalette::Window, qcolor(colours.dividerSubtle()));
    divider_->setPalette(dividerPal);
    QPalette emptyPal = empty_->palette();
    emptyPal.setColor(QPalette::WindowText, qcolor(colours.textSecondary()));
    empty_->setPalette(emptyPal);
}

void CommandPalette::refreshSelection() {
    for (std::size_t i = 0; i < commandRows_.size(); ++i) {
        // Highlights fade only while the palette is visible; before that they are set at once.
        static_cast<CommandRow*>(commandRows_[i])->setSelected(static_cast<int>(i) == selected_, isVisible());
    }
    if (QWidget* row = commandRowWidget(selected_)) scroll_->ensureWidgetVisible(row, 0, 4);
}

// Out-of-range indexes are ignored here, whereas moveSelection() clamps.
void CommandPalette::setSelectedIndex(int index) {
    if (index == selected_ || index < 0 || index >= commandCount()) return;
    selected_ = index;
    refreshSelection();
}

void CommandPalette::moveSelection(int step) {
    const int count = commandCount();
    if (count == 0) return;
    // The selection stops at the ends and does not wrap: with 5 commands, a step of +1 from index
    // 4 stays at 4.
    selected_ = std::clamp(selected_ + step, 0, count - 1);
    refreshSelection();
}

void CommandPalette::activateSelected() {
    const CommandPaletteEntry* entry = selectedEntry();
    if (!entry || !entry->enabled) return;
    runEntry(*entry);
}

// Does not look at the enabled flag; the click handler and activateSelected() test it before
// calling. Once the palette is closed, a second call does nothing.
void CommandPalette::runEntry(const CommandPaletteEntry& entry) {
    if (closed_) return;
    // Closed first: the action runs with the opener's view in front again.
    std::function<void()> action = entry.action;
    close();
    // The timer holds its own copy of the action and is tied to the application, so the command
    // still runs if the palette is deleted first.
    if (action) QTimer::singleShot(0, qApp, std::move(action));
}

void CommandPalette::close() {
    if (closed_) return;
    // Set before the route is popped, so a call that comes back in during the pop returns at once.
    closed_ = true;
    popRouteOf(this);
}

// Adds up the border, search field, divider and either the message or the rows with the list's 4 +
// 4 margins. The rows have fixed heights, so their minimum is their real height; the trailing
// stretch has no widget and is skipped.
QSize CommandPalette::sizeHint() const {
    int h = 2 + search_->sizeHint().height() + 1;
    if (rows_.empty()) {
        h += empty_->sizeHint().height();
    } else {
        h += 8;
        for (int i = 0; i < listLayout_->count(); ++i) {
            if (QWidget* w = listLayout_->itemAt(i)->widget()) h += w->minimumHeight();
        }
    }
    return {kMaxWidth, std::min(h, kMaxHeight)};
}

// Centres the panel in its parent with at least 24 free on each side. In a parent 1000 by 300 it
// is 640 wide at x = 180 and at most 252 high. Without a parent nothing happens.
void CommandPalette::relayoutInRoute() {
    QWidget* frame = parentWidget();
    if (!frame) return;
    const int w = std::min(kMaxWidth, std::max(0, frame->width() - 48));
    const int h = std::min({sizeHint().height(), kMaxHeight, std::max(0, frame->height() - 48)});
    setGeometry((frame->width() - w) / 2, (frame->height() - h) / 2, w, h);
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Down:
                moveSelection(+1);
                return true;
            case Qt::Key_Up:
                moveSelection(-1);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                activateSelected();
                return true;
            case Qt::Key_Escape:
                close();
                return true;
            default:
                break;
        }
    }
    // Qt sends ShortcutOverride before it tries shortcuts. Accepting it makes Escape arrive as a
    // normal key press, which the switch above handles.
    if (watched == search_ && event->type() == QEvent::ShortcutOverride) {
        // Escape closes this palette, not whatever the navigator's shortcut would pop.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPalette::mousePressEvent(QMouseEvent* event) {
    // Only presses outside the panel dismiss it.
    event->accept();
}

void CommandPalette::paintEvent(QPaintEvent*) {
    const AppPalette& colours = paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(colours.dividerStrong()), 1));
    p.setBrush(qcolor(colours.surfaceCard()));
    // The half-pixel inset puts the middle of the 1-wide pen on pixel centres, so the border fills
    // the outermost pixels sharply.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void CommandPalette::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A palette built without a parent got the default colours in its constructor; by now it can
    // find the theme scope above it.
    applyColours();
    // Typing starts at once, once the palette is on screen.
    QTimer::singleShot(0, this, [self = QPointer<CommandPalette>(this)] {
        if (self && !self->closed_) self->search_->setFocus(Qt::OtherFocusReason);
    });
}

// Returns without showing anything when no navigator is found for the context.
QCoro::Task<void> showCommandPalette(QWidget* context, std::vector<CommandPaletteGroup> groups) {
    QPointer<RootNavigator> navigator = navigatorOf(context);
    if (!navigator) co_return;
    auto* palette = new CommandPalette(std::move(groups));
    palette->setAccessibleName(QStringLiteral("Command palette"));
    auto route = Route::dialog(palette, QColor(0, 0, 0, 138), CommandPalette::kMaxWidth, 24, true);
    // Taken before the route is moved into push(), since the frame is needed afterwards.
    Route* shown = route.get();
    // The route is installed before the push first waits.
    QCoro::Task<std::any> closed = navigator->push(std::move(route));
    if (shown->frame()) {
        shown->frame()->setAccessibleName(QStringLiteral("Dismiss command palette"));
        palette->fadeIn(shown->frame());
    }
    // Awaited last: waiting any earlier would hold back the entrance until the dialog had closed.
    co_await std::move(closed);
}

}  // namespace vantlo
