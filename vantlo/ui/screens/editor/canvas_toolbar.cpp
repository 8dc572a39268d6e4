/*
 * Holds the row under the editor's canvas: a centring container, a picker for the output aspect
 * and a control for timeline scale and preview rate. The controls keep no authority over their
 * values. A user's choice goes out through a callback, and the owner sends the accepted value back
 * through setValue or setValues, which do not call the callbacks. Menus are built afresh at each
 * opening, so their check marks follow the current value.
 */
#include "vantlo/ui/screens/editor/canvas_toolbar.h"

#include <cmath>

#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>

#include "vantlo/ui/screens/editor/editor_rules.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"

namespace vantlo::editor {

using quorvane::OutputAspect;

namespace {

// Several aspects share an icon by orientation, so the label is what tells them apart. The switch
// has no default, which lets the compiler warn about a new enumerator; the last return covers a
// value outside the enum.
EditorIcon iconOf(OutputAspect a) {
    switch (a) {
    case OutputAspect::auto_: return EditorIcon::aspectAuto;
    case OutputAspect::wide16x9:
    case OutputAspect::classic4x3: return EditorIcon::landscape;
    case OutputAspect::square1x1: return EditorIcon::square;
    case OutputAspect::vertical9x16:
    case OutputAspect::tall3x4:
    case OutputAspect::portrait4x5: return EditorIcon::portrait;
    }
    return EditorIcon::aspectAuto;
}

QString menuStyle() {
    return QStringLiteral(
        "QMenu { background: #222228; color: #eeeef2; border: 1px solid rgba(255,255,255,30); border-radius: 10px;"
        " padding: 4px; } QMenu::item { padding: 8px 14px; border-radius: 6px; }"
        " QMenu::item:selected { background: rgba(255,255,255,22); } QMenu::item:disabled { color: #77777f; }"
        " QMenu::separator { height: 1px; background: rgba(255,255,255,25); margin: 4px 6px; }");
}

}  // namespace

// Equal stretches on both sides keep the children centred. Adding them to the layout makes the
// toolbar their parent, so it deletes them.
CanvasToolbar::CanvasToolbar(std::vector<QWidget*> children, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("canvasToolbar"));
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addStretch();
    for (QWidget* c : children) row->addWidget(c, 0, Qt::AlignVCenter);
    row->addStretch();
}

// Built once, on the first call. The order here is the order in the menu, and an aspect left out
// has neither a menu entry nor a label.
const std::vector<AspectRatioPicker::Entry>& AspectRatioPicker::entries() {
    static const std::vector<Entry> list{
        {OutputAspect::auto_, QStringLiteral("Auto")},
        {OutputAspect::wide16x9, QStringLiteral("Wide 16:9")},
        {OutputAspect::square1x1, QStringLiteral("Square 1:1")},
        {OutputAspect::classic4x3, QStringLiteral("Classic 4:3")},
        {OutputAspect::vertical9x16, QStringLiteral("Vertical 9:16")},
        {OutputAspect::tall3x4, QStringLiteral("Tall 3:4")},
        {OutputAspect::portrait4x5, QStringLiteral("Portrait 4:5")},
    };
    return list;
}

QString AspectRatioPicker::labelOf(OutputAspect aspect) {
    for (const auto& e : entries()) {
        if (e.aspect == aspect) return e.label;
    }
    return {};
}

// The font is set on the widget itself so that sizeHint and paintEvent measure the label with the
// same metrics.
AspectRatioPicker::AspectRatioPicker(OutputAspect value, std::function<void(OutputAspect)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("aspectRatioPicker"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    setFixedHeight(30);
}

// Does not call onChanged_, so the owner can set the value from its own state without a loop. The
// width depends on the label, hence updateGeometry as well as a repaint.
void AspectRatioPicker::setValue(OutputAspect value) {
    if (value_ == value) return;
    value_ = value;
    updateGeometry();
    update();
}

QSize AspectRatioPicker::sizeHint() const {
    // 10 + icon 18 + 8 + label + 4 + arrow 18 + 10
    return {10 + 18 + 8 + fontMetrics().horizontalAdvance(labelOf(value_)) + 4 + 18 + 10, 30};
}

QMenu* AspectRatioPicker::buildMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("aspectMenu"));
    menu->setStyleSheet(menuStyle());
    for (const auto& e : entries()) {
        QAction* a = menu->addAction(editorMenuIcon(iconOf(e.aspect), 18), e.label);
        a->setCheckable(true);
        a->setChecked(e.aspect == value_);
        const OutputAspect aspect = e.aspect;
        connect(a, &QAction::triggered, this, [this, aspect] { choose(aspect); });
    }
    return menu;
}

// value_ is left alone: the label and icon change when the owner answers with setValue. Choosing
// the entry that is already checked is reported too.
void AspectRatioPicker::choose(OutputAspect aspect) {
    if (onChanged_) onChanged_(aspect);
}

void AspectRatioPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 18));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QColor c(235, 235, 240);
    const double y = (height() - 18) / 2.0;
    paintEditorIcon(p, iconOf(value_), QRectF(10, y, 18, 18), c);
    p.setPen(c);
    // The offsets must match the sum in sizeHint. The text starts at 10 + 18 + 8 = 36; with a
    // label 60 wide the arrow starts at 36 + 60 + 4 = 100 and ends at 118, which leaves the last
    // 10 of the 128 as margin.
    const int tw = fontMetrics().horizontalAdvance(labelOf(value_));
    p.drawText(QRectF(36, 0, tw + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, labelOf(value_));
    paintEditorIcon(p, EditorIcon::expand, QRectF(36 + tw + 4, y, 18, 18), c);
}

// popup returns at once, so the menu cannot be deleted here. Delete-on-close frees it; otherwise
// each click would leave one more child menu behind.
void AspectRatioPicker::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    QMenu* menu = buildMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

void AspectRatioPicker::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void AspectRatioPicker::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

const std::vector<double>& TimelineScaleSlider::rates() {
    static const std::vector<double> list{1, 2, 4, 8};
    return list;
}

// The width is fixed at 180: the button takes what its label needs and the slider gets the rest.
TimelineScaleSlider::TimelineScaleSlider(std::function<void(double, quorvane::Duration)> onScale,
                                         std::function<void(double)> onPreviewRateChanged, QWidget* parent)
    : QWidget(parent), onScale_(std::move(onScale)), onRate_(std::move(onPreviewRateChanged)) {
    setObjectName(QStringLiteral("timelineScaleSlider"));
    setFixedSize(180, 32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    rateButton_ = new EditorTextButton(std::nullopt, rateLabel(1), {}, false, this);
    rateButton_->setObjectName(QStringLiteral("previewRateButton"));
    rateButton_->setFixedHeight(26);
    // Set after construction because the callback places the menu by rateButton_, 4 pixels below
    // its lower edge.
    rateButton_->setOnPressed([this] {
        QMenu* menu = buildRateMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(rateButton_->mapToGlobal(QPoint(0, rateButton_->height() + 4)));
    });
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, kSteps);
    slider_->setFocusPolicy(Qt::NoFocus);
    slider_->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 2px; background: rgba(255,255,255,40); }"
        " QSlider::sub-page:horizontal { background: rgba(108,99,255,110); height: 2px; }"
        " QSlider::handle:horizontal { background: #6C63FF; width: 12px; height: 12px; margin: -5px 0;"
        " border-radius: 6px; }"));
    row->addWidget(rateButton_);
    row->addWidget(slider_, 1);
    // valueChanged fires for changes made in code as well as by the user. syncing_ holds back
    // those from setValues, while dragTo passes through as a real drag does. The anchor sent along
    // is the one last given to setValues.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (syncing_) return;
        const double s = scaleForSliderPosition(static_cast<double>(v) / kSteps);
        scale_ = s;
        slider_->setToolTip(tooltipText());
        if (onScale_) onScale_(s, anchor_);
    });
}

// The label has to be set before the width, which is measured from it.
void TimelineScaleSlider::setValues(double scale, quorvane::Duration anchor, double previewRate) {
    anchor_ = anchor;
    rate_ = previewRate;
    rateButton_->setLabel(rateLabel(previewRate));
    rateButton_->setFixedWidth(rateButton_->sizeHint().width() + 14);
    // The second test catches a handle that is out of step although the scale is the same.
    if (scale != scale_ || slider_->value() != static_cast<int>(std::lround(sliderPositionForScale(scale) * kSteps))) {
        scale_ = scale;
        // The slider holds only the nearest whole step. Without this flag valueChanged would
        // overwrite the exact scale_ with the rounded one and report it to the owner as a user's
        // change.
        syncing_ = true;
        slider_->setValue(static_cast<int>(std::lround(sliderPositionForScale(scale) * kSteps)));
        syncing_ = false;
    }
    slider_->setToolTip(tooltipText());
}

double TimelineScaleSlider::position() const { return static_cast<double>(slider_->value()) / kSteps; }

// Positions outside 0 to 1 are clamped, so 1.3 lands on the last step. A position that rounds to
// the current step changes nothing, and onScale_ is not called.
void TimelineScaleSlider::dragTo(double position) {
    slider_->setValue(static_cast<int>(std::lround(std::clamp(position, 0.0, 1.0) * kSteps)));
}

// Reads the exact scale_ and not the slider's rounded step.
QString TimelineScaleSlider::tooltipText() const { return scaleTooltip(scale_); }

QMenu* TimelineScaleSlider::buildRateMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("previewRateMenu"));
    menu->setStyleSheet(menuStyle());
    for (const double r : rates()) {
        QAction* a = menu->addAction(rateLabel(r));
        a->setCheckable(true);
        // An exact comparison works as the rates are small whole numbers. A rate that is not in
        // the list leaves every entry unchecked.
        a->setChecked(r == rate_);
        connect(a, &QAction::triggered, this, [this, r] { chooseRate(r); });
    }
    return menu;
}

// Only reports the choice; rate_ and the button's label follow with the next setValues.
void TimelineScaleSlider::chooseRate(double rate) {
    if (onRate_) onRate_(rate);
}

}  // namespace vantlo::editor
