/*
 * Implements the small controls that inspector pages are built from: labels, switches, chips,
 * option tiles, a collapsible block and a placeholder. Switches, chips and tiles do not change
 * their own state when used; they call the owner's callback, and the owner sets the new value or
 * selection back. The collapsible differs in that it keeps and flips its own state. For switches
 * and chips an empty callback means not interactive, which also changes the cursor. Several
 * controls copy a callback before running it, since it may replace the one stored.
 */
#include "vantlo/ui/widgets/inspector/inspector_controls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;

namespace {

// A painted icon of a fixed size.
class IconView : public QWidget {
public:
    IconView(InspectorIcon icon, int size, QColor colour, QWidget* parent)
        : QWidget(parent), icon_(icon), colour_(colour) {
        setFixedSize(size, size);
        // Lets clicks pass through to the widget behind, so an icon does not make a dead spot in a
        // clickable row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColour(QColor c) {
        colour_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintInspectorIcon(p, icon_, rect(), colour_);
    }

private:
    InspectorIcon icon_;
    QColor colour_;
};

}  // namespace

InspectorSectionLabel::InspectorSectionLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(textFont(16, QFont::DemiBold));
    setTextColour(this, Qt::white);
    // The gap below the heading is part of the label, so a layout holding it should not add its
    // own.
    setContentsMargins(0, 0, 0, 12);
}

// The height is 20 pixels of space, a one-pixel line and 20 more, which matches the y of 20 used
// when painting.
InspectorSectionDivider::InspectorSectionDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(41); }

void InspectorSectionDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 20, width(), 1), qcolor(AppPaletteContext::palette(this).dividerSubtle()));
}

InspectorSubLabel::InspectorSubLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(textFont(12));
    setWordWrap(true);
    setTextColour(this, colour(kSecondaryGrey));
    setContentsMargins(0, 0, 0, 8);
}

InspectorSwitch::InspectorSwitch(QWidget* parent) : QWidget(parent) {
    setFixedSize(40, 24);
    // Reached with the Tab key but not focused by a mouse click.
    setFocusPolicy(Qt::TabFocus);
}

// Does not call onChanged_, so the owner can set a value from inside its callback without starting
// a loop.
void InspectorSwitch::setValue(bool value) {
    if (value != value_) {
        value_ = value;
        update();
    }
}

// An empty function turns the switch off for input: it is drawn at 0.38 opacity, shows the plain
// arrow cursor, and both input handlers skip it.
void InspectorSwitch::setOnChanged(std::function<void(bool)> onChanged) {
    onChanged_ = std::move(onChanged);
    setCursor(onChanged_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void InspectorSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double opacity = onChanged_ ? 1.0 : 0.38;
    // In the 40 by 24 widget the track is 38 by 18 with end radius 9, so the knob sits at x = 30
    // when on (39 - 9) and at x = 10 when off (1 + 9).
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    p.setPen(value_ ? Qt::NoPen : QPen(colour(kGreyBorder, opacity), 1.5));
    p.setBrush(value_ ? colour(kAccent, opacity) : colour(kNeutralFill, opacity));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double r = value_ ? 7.0 : 5.5;
    const double cx = value_ ? track.right() - track.height() / 2 : track.left() + track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(value_ ? white(opacity) : colour(kSecondaryGrey, opacity));
    p.drawEllipse(QPointF(cx, track.center().y()), r, r);
}

void InspectorSwitch::mouseReleaseEvent(QMouseEvent* event) {
    // The pointer must still be inside on release, so sliding off the switch cancels the click.
    if (onChanged_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The callback may call setOnChanged, which would destroy the function while it is
        // running; the local copy stays alive until it returns.
        auto changed = onChanged_;
        // Reports the wanted value and leaves value_ as it is. If the owner does not answer with
        // setValue, the switch stays where it was.
        changed(!value_);
    }
}

void InspectorSwitch::keyPressEvent(QKeyEvent* event) {
    // Keys not handled here go to the base class, so ordinary keyboard handling goes on.
    if (onChanged_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        auto changed = onChanged_;
        changed(!value_);
        return;
    }
    QWidget::keyPressEvent(event);
}

InspectorToggle::InspectorToggle(const QString& label, const std::optional<QString>& subtitle,
                                 std::optional<InspectorIcon> icon, std::function<void(bool)> onChanged,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* titleLine = new QHBoxLayout();
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(8);
    if (icon) {
        // Kept apart from the text labels because its colour has to follow the enabled state
        // later.
        iconWidget_ = new IconView(*icon, 16, Qt::white, this);
        titleLine->addWidget(iconWidget_);
    }
    title_ = new QLabel(label, this);
    title_->setFont(textFont(14, QFont::Medium));
    title_->setWordWrap(true);
    // The stretch gives the text the spare width, so it wraps there and the switch stays at the
    // right edge.
    titleLine->addWidget(title_, 1);
    column->addLayout(titleLine);
    if (subtitle) {
        subtitle_ = new QLabel(*subtitle, this);
        subtitle_->setFont(textFont(12));
        subtitle_->setWordWrap(true);
        column->addWidget(subtitle_);
    }
    row->addLayout(column, 1);
    switch_ = new InspectorSwitch(this);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // Has to come last, because it recolours the title, subtitle and icon and needs the switch to
    // exist.
    setOnChanged(std::move(onChanged));
}

void InspectorToggle::setOnChanged(std::function<void(bool)> onChanged) {
    // The switch receives the callback first, since applyEnabledLook asks it whether it is
    // interactive.
    switch_->setOnChanged(std::move(onChanged));
    applyEnabledLook();
}

void InspectorToggle::applyEnabledLook() {
    const bool enabled = switch_->interactive();
    setTextColour(title_, enabled ? white(1) : white(0.38));
    if (subtitle_) {
        setTextColour(subtitle_, enabled ? colour(kSecondaryGrey) : white(0.24));
    }
    if (iconWidget_) {
        // The cast is not checked at run time; it is valid because the constructor fills
        // iconWidget_ with an IconView.
        static_cast<IconView*>(iconWidget_)->setColour(enabled ? white(1) : white(0.30));
    }
}

InspectorChip::InspectorChip(const QString& label, bool selected, std::function<void()> onTap,
                             std::optional<InspectorIcon> icon, bool compact, QWidget* parent)
    : SpringHoverButton(nullptr, nullptr, compact ? 8 : 12, parent),
      label_(label),
      selected_(selected),
      icon_(icon),
      compact_(compact) {
    // The painter reads the members each time it runs, so changing the selection needs just an
    // update, not a new painter.
    setContent([this](QPainter& p, const QRectF& box) { paintChip(p, box); });
    setTap(std::move(onTap));
    setAccessibleName(label);
    resizeToContent();
}

void InspectorChip::setSelected(bool selected) {
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

// A new text changes the width, so the chip is resized as well as repainted, and the accessible
// name is kept equal to the visible one.
void InspectorChip::setLabel(const QString& label) {
    if (label != label_) {
        label_ = label;
        setAccessibleName(label);
        resizeToContent();
        update();
    }
}

void InspectorChip::setTap(std::function<void()> onTap) {
    tap_ = std::move(onTap);
    // The wrapper copies tap_ before calling it, so a tap that calls setTap does not destroy the
    // function being run. Nothing after tap() uses the chip. Without a tap, the base class
    // receives an empty function.
    setOnTap(tap_ ? std::function<void()>([this] {
        auto tap = tap_;
        tap();
    })
                  : std::function<void()>());
    setCursor(tap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Unselected chips look alike in both sizes. Selecting a full-size chip changes just its border,
// while a compact one gets a tinted fill, a softer accent border and accent-coloured text.
InspectorChip::Look InspectorChip::lookFor(bool selected, bool compact) {
    if (!selected) {
        return {colour(kNeutralFill), colour(kGreyBorder), Qt::white};
    }
    if (!compact) {
        return {colour(kNeutralFill), colour(kAccent), Qt::white};
    }
    return {colour(kAccent, 0.15), colour(kAccent, 0.5), colour(kAccent)};
}

void InspectorChip::resizeToContent() {
    const QFont f = compact_ ? textFont(12, QFont::DemiBold) : textFont(13, QFont::Medium);
    const QFontMetrics fm(f);
    const int padX = compact_ ? 12 : 16;
    const int padY = compact_ ? 8 : 10;
    // 16 for the icon plus a gap of 6; paintChip moves its x by the same amount.
    const int iconW = icon_ ? 16 + 6 : 0;
    const int h = std::max(fm.height(), icon_ ? 16 : 0) + 2 * padY;
    // The extra 2 leaves one pixel at each side for the border. A full-size chip with an icon and
    // text 50 wide is 50 + 22 + 32 + 2 = 106 wide; with text 17 high it is 17 + 20 = 37 high.
    setFixedSize(fm.horizontalAdvance(label_) + iconW + 2 * padX + 2, h);
}

void InspectorChip::paintChip(QPainter& p, const QRectF& box) const {
    const Look look = lookFor(selected_, compact_);
    const double radius = compact_ ? 8 : 12;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(look.border, 1));
    p.setBrush(look.fill);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Padding, icon size and fonts have to agree with resizeToContent, or the text would no longer
    // fit the fixed size.
    const int padX = compact_ ? 12 : 16;
    double x = box.left() + padX + 1;
    if (icon_) {
        paintInspectorIcon(p, *icon_, QRectF(x, box.center().y() - 8, 16, 16), look.text);
        x += 16 + 6;
    }
    p.setFont(compact_ ? textFont(12, QFont::DemiBold) : textFont(13, QFont::Medium));
    p.setPen(look.text);
    p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

InspectorChipRow::InspectorChipRow(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip keeps its own size instead of being stretched to the viewport, so a long row can
    // be wider than the area and scroll.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget below takes ownership of it.
    strip_ = new QWidget();
    strip_->setAttribute(Qt::WA_TranslucentBackground);
    row_ = new QHBoxLayout(strip_);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // Makes the strip follow the layout's size hint, so it grows as chips are added.
    row_->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(strip_);
    // setWidget turns automatic background filling on for its widget, so it must be turned off
    // after that call, not before.
    strip_->setAutoFillBackground(false);
    setFixedHeight(38);
}

void InspectorChipRow::addChip(const QString& label, std::optional<InspectorIcon> icon, std::function<void()> onTap) {
    auto* chip = new InspectorChip(label, false, std::move(onTap), icon, false, strip_);
    row_->addWidget(chip);
    // Spacing is added after each chip, the last one included, which is why the layout's own
    // spacing is 0.
    row_->addSpacing(8);
    chips_.push_back(chip);
    // Replaces the starting height of 38 with the real chip height, which depends on the font.
    setFixedHeight(chip->height());
}

// An index outside the list, such as -1, clears the whole selection.
void InspectorChipRow::selectIndex(int index) {
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        chips_[i]->setSelected(int(i) == index);
    }
}

// Reads the state from the chips themselves, so there is no separate index to keep in step; gives
// -1 when none is selected or the row is empty.
int InspectorChipRow::selectedIndex() const {
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        if (chips_[i]->selected()) {
            return int(i);
        }
    }
    return -1;
}

InspectorOptionTile::InspectorOptionTile(QWidget* preview, const std::optional<QString>& caption, double tileSize,
                                         std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
    const int edge = int(tileSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    square_ = new SpringHoverButton(
        [this](QPainter& p, const QRectF& box) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(selected_ ? colour(kAccent) : colour(kGreyBorder), 1));
            p.setBrush(colour(kNeutralFill));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        },
        std::move(onTap), 12, this);
    square_->setFixedSize(edge, edge);
    if (preview) {
        // The square becomes the preview's parent and so its owner. The preview also ignores the
        // mouse, so a click on it reaches the square's tap.
        preview->setParent(square_);
        preview->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A preview with a usable size keeps it; otherwise its size hint is used. It is then
        // centred: a 40-pixel preview in a 64-pixel tile starts at (64 - 40) / 2 = 12.
        const QSize hint = preview->size().isEmpty() ? preview->sizeHint() : preview->size();
        preview->setGeometry(QRect(QPoint((edge - hint.width()) / 2, (edge - hint.height()) / 2), hint));
    }
    column->addWidget(square_);
    if (caption) {
        caption_ = new QLabel(*caption, this);
        caption_->setFont(textFont(12, QFont::Medium));
        caption_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        setTextColour(caption_, Qt::white);
        // Limits the caption to the tile's width, so a long text does not widen the column.
        caption_->setFixedWidth(edge);
        column->addWidget(caption_);
    }
    setFixedWidth(edge);
}

void InspectorOptionTile::setSelected(bool selected) {
    if (selected != selected_) {
        selected_ = selected;
        square_->update();
    }
}

InspectorOptionRowBase::InspectorOptionRowBase(QWidget* parent) : QWidget(parent) {
    flow_ = new InspectorFlowLayout(this, 10, 10);
}

// The order of adding sets the index that selectIndex expects.
void InspectorOptionRowBase::addTile(InspectorOptionTile* tile) {
    flow_->addWidget(tile);
    tiles_.push_back(tile);
}

// As with the chip row, an index that matches no tile deselects them all.
void InspectorOptionRowBase::selectIndex(int index) {
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        tiles_[i]->setSelected(int(i) == index);
    }
}

namespace {

// The collapsible's header: a press anywhere toggles.
class PressableRow : public QWidget {
public:
    PressableRow(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A press with another button clears the flag, so it neither highlights the row nor
        // toggles on release.
        pressed_ = event->button() == Qt::LeftButton;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The flag is cleared before the callback runs, so the highlight goes away even when the
        // release is outside and nothing is toggled.
        const bool was = pressed_;
        pressed_ = false;
        update();
        if (was && rect().contains(event->position().toPoint())) {
            // Called without a test, so the row must be built with a non-empty function; the
            // collapsible passes a lambda.
            onPress_();
        }
    }
    void paintEvent(QPaintEvent*) override {
        if (pressed_) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(white(0.06));
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
    }

private:
    std::function<void()> onPress_;
    bool pressed_ = false;
};

}  // namespace

// The child must not be null: it is reparented here, which makes this widget its owner, and it
// starts hidden to match the down arrow.
InspectorCollapsible::InspectorCollapsible(const QString& title, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new PressableRow([this] { toggle(); }, this);
    header_->setObjectName(QStringLiteral("inspector.collapsible.header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, header_);
    label->setFont(textFont(14, QFont::Medium));
    setTextColour(label, Qt::white);
    // Without this the label could take the mouse events meant for the header, and its text would
    // not react like the rest of the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label, 1);
    // Uses the same toggle() as the header, so both ways of opening keep the icon, gap and child
    // in step.
    arrow_ = new InspectorIconButton(InspectorIcon::chevronDown, QStringLiteral("Expand"), [this] { toggle(); },
                                     header_, 28, 18, SpringyTooltipPlacement::bottom);
    row->addWidget(arrow_);
    column->addWidget(header_);
    // The gap is a widget rather than layout spacing so that it can be hidden; hidden widgets take
    // no room, which leaves just the header when collapsed.
    gap_ = new QWidget(this);
    gap_->setFixedHeight(12);
    column->addWidget(gap_);
    child_->setParent(this);
    column->addWidget(child_);
    gap_->hide();
    child_->hide();
}

// Flips the flag first and derives the icon, tooltip and visibility from it. No callback is
// called, so the owner is not told.
void InspectorCollapsible::toggle() {
    expanded_ = !expanded_;
    arrow_->setIcon(expanded_ ? InspectorIcon::chevronUp : InspectorIcon::chevronDown,
                    expanded_ ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    gap_->setVisible(expanded_);
    child_->setVisible(expanded_);
}

InspectorPlaceholder::InspectorPlaceholder(InspectorIcon icon, const QString& title, const QString& body,
                                           QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    // Equal stretches here and at the end keep the icon and texts vertically centred in any spare
    // height.
    column->addStretch(1);
    auto* iconView = new IconView(icon, 40, colour(kSecondaryGrey), this);
    column->addWidget(iconView, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(textFont(16, QFont::DemiBold));
    titleLabel->setAlignment(Qt::AlignHCenter);
    titleLabel->setWordWrap(true);
    setTextColour(titleLabel, Qt::white);
    column->addWidget(titleLabel);
    column->addSpacing(8);
    // Rich text is used to set the line height, so the body is escaped first; otherwise a "<" or
    // "&" in it would be read as markup instead of shown.
    auto* bodyLabel = new QLabel(QStringLiteral("<div style=\"line-height:140%\">%1</div>").arg(body.toHtmlEscaped()),
                                 this);
    bodyLabel->setFont(textFont(13));
    bodyLabel->setAlignment(Qt::AlignHCenter);
    bodyLabel->setWordWrap(true);
    setTextColour(bodyLabel, colour(kSecondaryGrey));
    column->addWidget(bodyLabel);
    column->addStretch(1);
}

}  // namespace vantlo
