/*
 * Builds the bar across the top of the editor and the pill that leaves preview mode. EditorTopBar
 * keeps a copy of the last Model: setModel pushes it into the labels and buttons and then calls
 * place, while the menus read it when they are built. Input goes the other way, from a button or
 * menu action to the matching function in cb_, and the bar changes no editor state itself. Layout
 * is by hand: place pins the left and right groups to the edges and gives the title what remains
 * between them. PreviewExitButton stands apart, with one callback and its own hover fade.
 */
#include "vantlo/ui/screens/editor/editor_top_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include "vantlo/ui/screens/editor/editor_rules.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/tips/tip_anchor.h"

namespace vantlo::editor {

namespace {

QString menuStyle() {
    return QStringLiteral(
        "QMenu { background: #222228; color: #eeeef2; border: 1px solid rgba(255,255,255,30); border-radius: 10px;"
        " padding: 4px; } QMenu::item { padding: 9px 14px; border-radius: 6px; }"
        " QMenu::item:selected { background: rgba(255,255,255,22); }"
        " QMenu::separator { height: 1px; background: rgba(255,255,255,25); margin: 4px 6px; }");
}

}  // namespace

EditorTopBar::EditorTopBar(Callbacks callbacks, QWidget* parent) : QWidget(parent), cb_(std::move(callbacks)) {
    setObjectName(QStringLiteral("editorTopBar"));
    setFixedHeight(56);
    auto call = [](const std::function<void()>& f) {
        // Holds a reference to the function, not a copy, so call may only be given members of cb_,
        // which live as long as the bar; a temporary would dangle. An empty function makes the
        // press do nothing.
        return [&f] {
            if (f) f();
        };
    };

    left_ = new QWidget(this);
    auto* lrow = new QHBoxLayout(left_);
    lrow->setContentsMargins(12, 0, 0, 0);
    lrow->setSpacing(8);
    newRecording_ = new EditorTextButton(EditorIcon::newRecording, QStringLiteral("New recording"),
                                         call(cb_.newRecording), false, left_);
    newRecording_->setObjectName(QStringLiteral("newRecordingButton"));
    // At least 166 pixels, or more when the font makes the label wider.
    newRecording_->setFixedWidth(std::max(166, newRecording_->sizeHint().width()));
    delete_ = new EditorIconButton(EditorIcon::trash, QStringLiteral("Delete recording"), call(cb_.deleteRecording), left_);
    delete_->setObjectName(QStringLiteral("deleteRecordingButton"));
    lrow->addWidget(newRecording_);
    lrow->addWidget(delete_);
    lrow->addStretch();
    // place takes this fixed width as it stands and never asks the left row for its hint. With the
    // button at 166 the group is 238 wide.
    left_->setFixedWidth(newRecording_->width() + 60 + 12);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("editorTitle"));
    title_->setTextFormat(Qt::RichText);
    title_->setAlignment(Qt::AlignCenter);
    QFont tf = title_->font();
    tf.setPixelSize(14);
    tf.setWeight(QFont::Medium);
    title_->setFont(tf);

    right_ = new QWidget(this);
    auto* rrow = new QHBoxLayout(right_);
    rrow->setContentsMargins(0, 0, 12, 0);
    rrow->setSpacing(4);
    saved_ = new QLabel(QStringLiteral("Saved"), right_);
    saved_->setObjectName(QStringLiteral("saveBadge"));
    QFont sf = saved_->font();
    sf.setPixelSize(12);
    saved_->setFont(sf);
    saved_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,130);"));
    retry_ = new EditorTextButton(EditorIcon::warning, QStringLiteral("Unsaved edits \u00B7 Retry save"),
                                  call(cb_.retrySave), false, right_);
    retry_->setObjectName(QStringLiteral("retrySaveButton"));
    retry_->hide();
    commands_ = new EditorIconButton(EditorIcon::commands, QStringLiteral("Commands"), call(cb_.commands), right_);
    commands_->setObjectName(QStringLiteral("commandsButton"));
    undo_ = new EditorIconButton(EditorIcon::undo, QStringLiteral("Undo (Ctrl+Z)"), call(cb_.undo), right_);
    undo_->setObjectName(QStringLiteral("undoButton"));
    redo_ = new EditorIconButton(EditorIcon::redo, QStringLiteral("Redo (Ctrl+Shift+Z)"), call(cb_.redo), right_);
    redo_->setObjectName(QStringLiteral("redoButton"));
    view_ = new EditorIconButton(EditorIcon::viewOptions, QStringLiteral("View options"), {}, right_);
    view_->setObjectName(QStringLiteral("viewOptionsButton"));
    // The menu is built anew on each press, so its check marks follow the model of that moment.
    view_->setOnPressed([this] { popUnder(view_, buildViewMenu()); });
    app_ = new EditorIconButton(EditorIcon::settings, QStringLiteral("App menu"), {}, right_);
    app_->setObjectName(QStringLiteral("appMenuButton"));
    app_->setOnPressed([this] { popUnder(app_, buildAppMenu()); });
    export_ = new EditorTextButton(EditorIcon::exportArrow, QStringLiteral("Export"), call(cb_.exportRequested), true,
                                   right_);
    export_->setObjectName(QStringLiteral("exportButton"));
    rrow->addWidget(saved_);
    rrow->addWidget(retry_);
    rrow->addSpacing(8);
    rrow->addWidget(commands_);
    rrow->addWidget(makeDivider(Qt::Vertical, right_, 22));
    rrow->addWidget(undo_);
    rrow->addWidget(redo_);
    rrow->addWidget(makeDivider(Qt::Vertical, right_, 22));
    rrow->addWidget(view_);
    rrow->addWidget(app_);
    rrow->addSpacing(8);
    rrow->addWidget(export_);
    // Must come last, because setModel and place touch the labels, buttons and groups created
    // above. It gives the bar its first texts and positions from the default model.
    setModel(model_);
}

void EditorTopBar::anchorExportTip(const toolkit::ProviderContainer& container) {
    if (exportTip_) return;
    auto* row = static_cast<QHBoxLayout*>(right_->layout());
    // Looked up before the anchor is built, because the button then leaves this row and its index
    // is lost.
    const int at = row->indexOf(export_);
    // The anchor takes the button into its own layout; it sits where the button was.
    exportTip_ = new TipAnchor(TipId::editorExport, export_, /*dimmedBackdrop=*/true, container, right_);
    row->insertWidget(at, exportTip_);
    place();
}

void EditorTopBar::setModel(const Model& model) {
    model_ = model;
    const auto [base, ext] = titleParts(model.moviePath);
    title_->setVisible(!base.isEmpty());
    // The label shows rich text, so the name is escaped; otherwise a file called "a<b>.mp4" would
    // be read as markup.
    title_->setText(base.isEmpty() ? QString()
                                   : QStringLiteral("<span style='color:#eeeef2'>%1</span><span style='color:#8e8e99'>%2</span>")
                                         .arg(base.toHtmlEscaped(), ext.toHtmlEscaped()));
    // The tooltip doubles as the plain full title that place measures and cuts, so it has to be
    // set before place runs.
    title_->setToolTip(base + ext);
    // A failed save swaps the label for the retry button. Of the remaining states, only saved
    // reads "Saved"; any other reads "Saving…".
    const bool failed = model.saveStatus == ProjectSaveStatus::failed;
    retry_->setVisible(failed);
    saved_->setVisible(!failed);
    saved_->setText(model.saveStatus == ProjectSaveStatus::saved ? QStringLiteral("Saved") : QStringLiteral("Saving\u2026"));
    undo_->setEnabled(model.canUndo);
    redo_->setEnabled(model.canRedo);
    export_->setBusy(model.exporting);
    export_->setLabel(model.exporting ? QStringLiteral("Exporting\u2026") : QStringLiteral("Export"));
    export_->setEnabled(!model.exporting && model.exportAvailable);
    // The hint depends on the label, so the width is fixed again after setLabel; with the width of
    // "Export", the longer "Exporting…" would be cut off.
    export_->setFixedWidth(export_->sizeHint().width());
    // The wrapping tip anchor and the right-hand row cache the old width until their next
    // layout pass; the row is measured now, so they measure again first.
    if (exportTip_) {
        exportTip_->updateGeometry();
        if (exportTip_->layout()) exportTip_->layout()->invalidate();
    }
    if (right_->layout()) right_->layout()->invalidate();
    place();
}

QMenu* EditorTopBar::buildViewMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("viewMenu"));
    menu->setStyleSheet(menuStyle());
    QAction* sidebar = menu->addAction(QStringLiteral("Show editor sidebar"));
    sidebar->setCheckable(true);
    sidebar->setChecked(model_.sidebarVisible);
    // The action carries its enum value as an int, and the single triggered handler below casts it
    // back. A new action needs its own data: a missing value reads as 0, which is sidebar.
    sidebar->setData(static_cast<int>(ViewMenuAction::sidebar));
    QAction* timeline = menu->addAction(QStringLiteral("Show editor timeline"));
    timeline->setCheckable(true);
    timeline->setChecked(model_.timelineVisible);
    timeline->setData(static_cast<int>(ViewMenuAction::timeline));
    menu->addSeparator();
    QAction* preview = menu->addAction(editorMenuIcon(EditorIcon::exit, 16), QStringLiteral("Enter preview mode"));
    preview->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Return")));
    preview->setShortcutVisibleInContextMenu(true);
    // Ties the key to the menu itself, so it is displayed beside the entry without being claimed
    // across the window.
    preview->setShortcutContext(Qt::WidgetShortcut);
    preview->setData(static_cast<int>(ViewMenuAction::preview));
    // Applied only while the bar (and so the editor) still exists.
    QPointer<EditorTopBar> self(this);
    connect(menu, &QMenu::triggered, this, [self](QAction* a) {
        if (self && self->cb_.viewAction) self->cb_.viewAction(static_cast<ViewMenuAction>(a->data().toInt()));
    });
    return menu;
}

QMenu* EditorTopBar::buildAppMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("appMenu"));
    menu->setStyleSheet(menuStyle());
    QAction* settings = menu->addAction(editorMenuIcon(EditorIcon::settings, 16), QStringLiteral("Settings"));
    QPointer<EditorTopBar> self(this);
    connect(settings, &QAction::triggered, this, [self] {
        if (self && self->cb_.openSettings) self->cb_.openSettings();
    });
    return menu;
}

void EditorTopBar::popUnder(QWidget* button, QMenu* menu) {
    // popup returns at once while the menu stays open, so the menu has to outlive this call. It
    // deletes itself on closing, which takes over the ownership that the build functions leave to
    // their caller.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 6)));
}

void EditorTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A faint line along the bottom row of pixels; place keeps the children one pixel shorter so
    // that they do not cover it.
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 20));
}

void EditorTopBar::resizeEvent(QResizeEvent*) { place(); }

void EditorTopBar::place() {
    const int h = height() - 1;
    left_->setGeometry(0, 0, left_->width(), h);
    // Taken from the hint on each pass, because the retry button and the Export label change how
    // wide this group has to be.
    const QSize r = right_->sizeHint();
    right_->setGeometry(width() - r.width(), 0, r.width(), h);
    // The title stays centred: equal room on both sides.
    const int side = std::max(left_->width(), r.width());
    // In a bar 1200 wide with groups of 238 and 420, each side reserves 420 and the title gets
    // 360. In a narrow bar it shrinks to zero rather than going negative.
    const int w = std::max(0, width() - 2 * side);
    title_->setGeometry(side, 0, w, h);
    const QString full = title_->toolTip();
    // Measures the plain title from the tooltip, since the label's own text contains markup that
    // would count towards the width.
    if (w > 0 && title_->fontMetrics().horizontalAdvance(full) > w) {
        // Cut with an ellipsis; the colours go with the cut.
        title_->setText(title_->fontMetrics().elidedText(full, Qt::ElideRight, w).toHtmlEscaped());
    }
}

PreviewExitButton::PreviewExitButton(std::function<void()> onPressed, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)) {
    setObjectName(QStringLiteral("previewExitButton"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(120);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Runs from 0 (at rest) to 1 (fully hovered); paintEvent blends its colours by it.
        hover_ = v.toDouble();
        update();
    });
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    setFont(f);
    // Follows setFont because sizeHint measures the text in that font.
    resize(sizeHint());
}

QSize PreviewExitButton::sizeHint() const {
    QFont hint = font();
    hint.setPixelSize(11);
    // Left margin, icon, gap, text, gap, key hint, right margin. paintEvent repeats these offsets,
    // so both have to change together.
    const int w = 14 + 14 + 8 + fontMetrics().horizontalAdvance(QStringLiteral("Exit preview")) + 8 +
                  QFontMetrics(hint).horizontalAdvance(QStringLiteral("Esc")) + 14;
    return {w, 36};
}

void PreviewExitButton::press() {
    if (onPressed_) onPressed_();
}

void PreviewExitButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The backdrop's opacity goes from 0.55 at rest to 0.72 under the pointer, which is alpha 140
    // to 183; the outline is blended in the same way.
    p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * (0.55 + (0.72 - 0.55) * hover_))));
    p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(255 * (0.22 + (0.45 - 0.22) * hover_))), 1));
    // Capped at half the height, so the ends stay round: at 36 pixels the outline is 35 high and
    // the radius 17.5.
    p.drawRoundedRect(r, std::min(20.0, r.height() / 2), std::min(20.0, r.height() / 2));
    paintEditorIcon(p, EditorIcon::exit, QRectF(14, (height() - 14) / 2.0, 14, 14), Qt::white);
    p.setPen(Qt::white);
    const int textX = 14 + 14 + 8;
    const int tw = fontMetrics().horizontalAdvance(QStringLiteral("Exit preview"));
    p.drawText(QRect(textX, 0, tw + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Exit preview"));
    QFont hint = font();
    hint.setPixelSize(11);
    hint.setWeight(QFont::Normal);
    p.setFont(hint);
    p.setPen(QColor(255, 255, 255, 153));
    p.drawText(QRect(textX + tw + 8, 0, width() - textX - tw - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Esc"));
}

void PreviewExitButton::animateTo(double target) {
    fade_->stop();
    // Starts from the current value, so a pointer that leaves at 0.4 fades from 0.4 to 0 without a
    // jump.
    fade_->setStartValue(hover_);
    fade_->setEndValue(target);
    fade_->start();
}

void PreviewExitButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    animateTo(1);
}

void PreviewExitButton::leaveEvent(QEvent*) {
    hovered_ = false;
    animateTo(0);
}

void PreviewExitButton::showEvent(QShowEvent*) {
    // Each showing starts without hover.
    hovered_ = false;
    // Stopped before the value is zeroed, or a fade still running would write its own value over
    // it on the next tick.
    fade_->stop();
    hover_ = 0;
}

void PreviewExitButton::mouseReleaseEvent(QMouseEvent* e) {
    // A left release outside the button does not count, so dragging off it cancels the press.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

}  // namespace vantlo::editor
