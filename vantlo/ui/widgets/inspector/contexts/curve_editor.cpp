/*
 * Edits a cubic Bézier curve through four number fields, two draggable handles on a graph, or a
 * tap on a library chip. All three routes end in emitCurve, which reports a new curve to the owner
 * without storing it; the owner has to hand it back through setCurve before the fields and graph
 * follow. Built-in chips appear at once, while saved ones are loaded, added and deleted by
 * coroutines that rebuild the chip row afterwards. Those coroutines can outlast the editor, so
 * they check that it still exists before going on after a successful wait. A timer repaints the
 * graph while the editor is visible.
 */
#include "vantlo/ui/widgets/inspector/contexts/curve_editor.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/diagnostics/diagnostics_service.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/widgets/inspector/contexts/curve_graph_painter.h"
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::CubicBezierCurve;
using quorvane::NamedCurve;

namespace {

// Two decimals, C locale, never "-0.00".
QString formatValue(double v) {
    // Small negatives round to a signed zero: -0.004 formats as "-0.00" and is turned into "0.00".
    QString text = QString::number(v, 'f', 2);
    if (text == QStringLiteral("-0.00")) {
        text = QStringLiteral("0.00");
    }
    return text;
}

// The index runs x1, y1, x2, y2, the same order as withValue, kFieldLabels and fields_. Changing
// one means changing them all.
double valueOf(const CubicBezierCurve& c, int index) {
    switch (index) {
        case 0:
            return c.x1();
        case 1:
            return c.y1();
        case 2:
            return c.x2();
        default:
            return c.y2();
    }
}

// Builds a new curve with one value replaced. Index 1 and 0.8 on (0.25, 0.1, 0.25, 1) give (0.25,
// 0.8, 0.25, 1).
CubicBezierCurve withValue(const CubicBezierCurve& c, int index, double v) {
    return CubicBezierCurve(index == 0 ? v : c.x1(), index == 1 ? v : c.y1(), index == 2 ? v : c.x2(),
                            index == 3 ? v : c.y2());
}


// These texts also go into the fields' object names, such as "curveEditor.x1Field", so a new label
// renames the widget as well.
const char* const kFieldLabels[] = {"x1", "y1", "x2", "y2"};

QString buttonStyle(bool outlined) {
    return outlined ? QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid #35354A;"
                                     " border-radius: 8px; padding: 6px 12px; font-size: 13px; }"
                                     "QPushButton:hover { border-color: #6C63FF; }")
                    : QStringLiteral("QPushButton { color: white; background: #6C63FF; border: none;"
                                     " border-radius: 8px; padding: 6px 14px; font-size: 13px; }");
}

const QString kFieldStyle = QStringLiteral(
    "QLineEdit { color: white; background: #22222F; border: 1px solid #35354A; border-radius: 6px;"
    " padding: 4px 6px; font-size: 12px; }"
    "QLineEdit:focus { border-color: #6C63FF; }");

}  // namespace

CurveGraph::CurveGraph(CurveEditor* editor) : QWidget(editor), editor_(editor) {
    setObjectName(QStringLiteral("curveEditor.graph"));
    setCursor(Qt::CrossCursor);
}

// Curve, demo progress and drag state are read afresh at each paint, so a plain update() is enough
// to show any change in them.
void CurveGraph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    CurveGraphPainter(editor_->curve(), editor_->demoProgress(), editor_->dragging()).paint(p, QSizeF(size()));
}

void CurveGraph::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        editor_->pressAt(event->position());
    }
}

// Moves are passed on without a check, because dragTo ignores them while no handle is held.
void CurveGraph::mouseMoveEvent(QMouseEvent* event) { editor_->dragTo(event->position()); }

void CurveGraph::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        editor_->release();
    }
}

// A chip tells a tap from a long press with a one-shot timer: the press starts it, an early
// release stops it, and its timeout runs longPress.
CurveChip::CurveChip(const QString& label, std::function<void()> onTap, std::function<void()> onLongPress,
                     QWidget* parent)
    : QWidget(parent), label_(label), onTap_(std::move(onTap)), onLongPress_(std::move(onLongPress)) {
    const QFontMetrics fm(textFont(12, QFont::Medium));
    // The width is measured with the same font paintEvent uses, plus 10 pixels on each side.
    // Changing the font in one place alone could clip the label.
    setFixedSize(fm.horizontalAdvance(label) + 20, 26);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(kLongPressMs);
    connect(timer_, &QTimer::timeout, this, &CurveChip::longPress);
}

void CurveChip::longPress() {
    timer_->stop();
    // Remembered until the next press, so that letting go after a long press does not also count
    // as a tap.
    longPressed_ = true;
    if (onLongPress_) {
        // The chip may go with the list it reloads.
        auto callback = onLongPress_;
        callback();
    }
}

void CurveChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour(kGreyBorder), 1));
    p.setBrush(pressed_ ? colour(kAccent, 0.25) : colour(kNeutralFill));
    // Half a pixel inwards keeps the one pixel outline inside the widget. Half the box height as
    // radius makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setFont(textFont(12, QFont::Medium));
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, label_);
}

void CurveChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    pressed_ = true;
    longPressed_ = false;
    // Without a long-press action the timer stays off, so holding such a chip for any time and
    // releasing on it is still a tap.
    if (onLongPress_) {
        timer_->start();
    }
    update();
}

void CurveChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        return;
    }
    // State is reset before the callback runs, and nothing of the chip is touched after it, since
    // the callback may change the list the chip belongs to.
    pressed_ = false;
    timer_->stop();
    update();
    // A release outside the chip cancels the tap.
    if (!longPressed_ && rect().contains(event->position().toPoint()) && onTap_) {
        auto callback = onTap_;
        callback();
    }
}

// Built once on first use and shared by all editors. The ids end up in the chips' object names.
const std::vector<NamedCurve>& CurveEditor::builtInCurves() {
    static const std::vector<NamedCurve> curves{
        {"linear", "Linear", CubicBezierCurve(0, 0, 1, 1)},
        {"ease", "Ease", CubicBezierCurve(0.25, 0.1, 0.25, 1)},
        {"ease-in", "Ease in", CubicBezierCurve(0.42, 0, 1, 1)},
        {"ease-out", "Ease out", CubicBezierCurve(0, 0, 0.58, 1)},
        {"ease-in-out", "Ease in-out", CubicBezierCurve(0.42, 0, 0.58, 1)},
    };
    return curves;
}

CurveEditor::CurveEditor(CubicBezierCurve curve, std::function<void(CubicBezierCurve)> onChanged,
                         std::shared_ptr<quorvane::FileCurveLibrary> library, QWidget* parent)
    : QWidget(parent), curve_(curve), onChanged_(std::move(onChanged)), library_(std::move(library)) {
    setObjectName(QStringLiteral("curveEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(12);
    graph_ = new CurveGraph(this);
    column->addWidget(graph_, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    auto* fieldsRow = new QHBoxLayout();
    fieldsRow->setContentsMargins(0, 0, 0, 0);
    fieldsRow->setSpacing(6);
    for (int i = 0; i < 4; ++i) {
        auto* cell = new QVBoxLayout();
        cell->setSpacing(2);
        auto* label = new QLabel(QString::fromLatin1(kFieldLabels[i]), this);
        label->setFont(textFont(11));
        setTextColour(label, colour(kSecondaryGrey));
        cell->addWidget(label);
        auto* edit = new QLineEdit(formatValue(valueOf(curve_, i)), this);
        edit->setObjectName(QStringLiteral("curveEditor.%1Field").arg(QString::fromLatin1(kFieldLabels[i])));
        // The pattern limits characters, not form, so unfinished input such as "-" can be typed.
        // Text like "1.2.3" also passes and is turned down later by commitField.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-0-9.]*")), edit));
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        edit->setStyleSheet(kFieldStyle);
        edit->setMinimumWidth(0);
        // A value is taken when Enter is pressed, so half-typed numbers are not reported.
        connect(edit, &QLineEdit::returnPressed, this, [this, i] { commitField(i); });
        fields_[std::size_t(i)] = edit;
        cell->addWidget(edit);
        fieldsRow->addLayout(cell, 1);
    }
    column->addLayout(fieldsRow);
    column->addSpacing(12);

    auto* caption = new QLabel(QStringLiteral("Library"), this);
    caption->setFont(textFont(12, QFont::DemiBold));
    setTextColour(caption, colour(kSecondaryGrey));
    column->addWidget(caption);
    column->addSpacing(6);
    chipHost_ = new QWidget(this);
    chipFlow_ = new InspectorFlowLayout(chipHost_, 6, 6);
    column->addWidget(chipHost_);
    column->addSpacing(10);

    saveButton_ = new QPushButton(QStringLiteral("Save to library…"), this);
    saveButton_->setObjectName(QStringLiteral("curveEditor.saveButton"));
    saveButton_->setStyleSheet(buttonStyle(true));
    saveButton_->setCursor(Qt::PointingHandCursor);
    connect(saveButton_, &QPushButton::clicked, this, [this] { setNaming(true); });
    column->addWidget(saveButton_, 0, Qt::AlignLeft);
    nameRow_ = new QWidget(this);
    auto* nameLayout = new QHBoxLayout(nameRow_);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(8);
    nameField_ = new QLineEdit(nameRow_);
    nameField_->setObjectName(QStringLiteral("curveEditor.saveNameField"));
    nameField_->setPlaceholderText(QStringLiteral("Curve name"));
    nameField_->setStyleSheet(kFieldStyle);
    // Enter in the name field and the Save button share one path, so both trim and check the name
    // alike.
    connect(nameField_, &QLineEdit::returnPressed, this, &CurveEditor::saveTyped);
    saveConfirm_ = new QPushButton(QStringLiteral("Save"), nameRow_);
    saveConfirm_->setObjectName(QStringLiteral("curveEditor.saveConfirm"));
    saveConfirm_->setStyleSheet(buttonStyle(false));
    saveConfirm_->setCursor(Qt::PointingHandCursor);
    connect(saveConfirm_, &QPushButton::clicked, this, &CurveEditor::saveTyped);
    nameLayout->addWidget(nameField_, 1);
    nameLayout->addWidget(saveConfirm_);
    nameRow_->hide();
    column->addWidget(nameRow_);

    // A tick about every 16 ms gives roughly 60 repaints a second. The tick carries no progress
    // itself: that comes from demoClock_, so late ticks do not slow the motion.
    demoTimer_ = new QTimer(this);
    demoTimer_->setInterval(16);
    connect(demoTimer_, &QTimer::timeout, graph_, qOverload<>(&QWidget::update));
    demoClock_.start();

    // The built-in chips are put in place first, so the row is usable while the saved curves load
    // and also when there is no library.
    rebuildChips();
    layoutGraph();
    startUnawaited(refreshLibrary(), loggingErrorSink());
}

CurveEditor::~CurveEditor() = default;

// The height is 1.5 times the width because the graph spans 1.5 units vertically, from -0.25 to
// 1.25, and one unit across. At the full width of 240 the height is 360, so a unit measures 240
// pixels on both axes.
void CurveEditor::layoutGraph() {
    const int w = std::clamp(width(), 0, 240);
    graph_->setFixedSize(w, int(std::lround(w * 1.5)));
}

void CurveEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutGraph();
}

// The timer is tied to visibility, so a hidden editor causes no repaints.
void CurveEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    demoTimer_->start();
}

void CurveEditor::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    demoTimer_->stop();
}

bool CurveEditor::demoRunning() const { return demoTimer_->isActive(); }

double CurveEditor::demoProgress() const {
    // Back and forth: 0 → 1 → 0 over two periods.
    const qint64 phase = demoClock_.elapsed() % (2 * kDemoPeriodMs);
    // The second half mirrors the first: one and a half periods in, the result is 2.0 - 1.5 = 0.5,
    // on the way back.
    return phase < kDemoPeriodMs ? phase / double(kDemoPeriodMs) : 2.0 - phase / double(kDemoPeriodMs);
}

// The owner's way in, also used for its echo of a reported curve. An equal curve returns early and
// leaves fields and graph alone.
void CurveEditor::setCurve(const CubicBezierCurve& curve) {
    if (curve == curve_) {
        return;
    }
    curve_ = curve;
    for (int i = 0; i < 4; ++i) {
        QLineEdit* edit = fields_[std::size_t(i)];
        // The field being edited is skipped so that typing is not overwritten, for instance while
        // the curve changes from elsewhere.
        if (!edit->hasFocus()) {
            const QString text = formatValue(valueOf(curve_, i));
            if (edit->text() != text) {
                edit->setText(text);
            }
        }
    }
    graph_->update();
}

// curve_ is left unchanged, so without an owner that calls setCurve the editor goes on showing the
// old curve. The callback is copied in case the call replaces it.
void CurveEditor::emitCurve(const CubicBezierCurve& curve) {
    if (onChanged_) {
        auto changed = onChanged_;
        changed(curve);
    }
}

void CurveEditor::commitField(int index) {
    QLineEdit* edit = fields_[std::size_t(index)];
    bool ok = false;
    // The C locale makes the point the decimal sign whatever the user's system settings. Empty or
    // malformed text ends the commit, with the text left for the user to correct.
    const double parsed = QLocale::c().toDouble(edit->text(), &ok);
    if (!ok || !std::isfinite(parsed)) {
        return;
    }
    const bool isX = index == 0 || index == 2;
    // X must stay within 0 to 1 so that the curve runs forward in time, while y may overshoot by
    // as much as the graph shows. Thus 1.7 becomes 1 for x1 and 1.25 for y1.
    const double value = isX ? std::clamp(parsed, 0.0, 1.0) : std::clamp(parsed, -0.25, 1.25);
    const QString text = formatValue(value);
    // The field is tidied here because setCurve skips it while it has focus. Only the text is
    // rounded: 0.456 shows as "0.46", but 0.456 is what gets reported.
    if (edit->text() != text) {
        edit->setText(text);
    }
    emitCurve(withValue(curve_, index, value));
}

// Compares the press with both handles in screen pixels and sets dragging_ to 1 or 2, where 0
// means none. The first handle wins when both are in reach. The press itself moves nothing; the
// curve changes with the first dragTo.
void CurveEditor::pressAt(QPointF q) {
    const QSizeF size(graph_->size());
    const QPointF h1 = CurveGraphPainter::toScreen(curve_.x1(), curve_.y1(), size);
    const QPointF h2 = CurveGraphPainter::toScreen(curve_.x2(), curve_.y2(), size);
    const auto distance = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };
    if (distance(q, h1) < kHandleReach) {
        dragging_ = 1;
    } else if (distance(q, h2) < kHandleReach) {
        dragging_ = 2;
    } else {
        return;
    }
    graph_->update();
}

void CurveEditor::dragTo(QPointF q) {
    // The size check also protects the divisions below from a graph with no width or height.
    if (dragging_ == 0 || graph_->width() <= 0 || graph_->height() <= 0) {
        return;
    }
    const double x = std::clamp(q.x() / graph_->width(), 0.0, 1.0);
    // Screen y grows downwards, so the top edge is 1.25 and the bottom -0.25. On a 240 by 360
    // graph the point (60, 120) gives x = 0.25 and y = 1.25 - 0.5 = 0.75. Points beyond the edges
    // are held at the limit, so a drag may leave the widget.
    const double y = 1.25 - std::clamp(q.y() / graph_->height(), 0.0, 1.0) * 1.5;
    emitCurve(dragging_ == 1 ? CubicBezierCurve(x, y, curve_.x2(), curve_.y2())
                             : CubicBezierCurve(curve_.x1(), curve_.y1(), x, y));
}

void CurveEditor::release() {
    if (dragging_ != 0) {
        dragging_ = 0;
        // The painter is given the drag state, so ending a drag needs a repaint even though the
        // curve is the same.
        graph_->update();
    }
}

// Reads the chips from the layout itself, so the result follows display order: built-ins first,
// then saved curves.
std::vector<CurveChip*> CurveEditor::chips() const {
    std::vector<CurveChip*> found;
    for (int i = 0; i < chipFlow_->count(); ++i) {
        if (auto* chip = qobject_cast<CurveChip*>(chipFlow_->itemAt(i)->widget())) {
            found.push_back(chip);
        }
    }
    return found;
}

void CurveEditor::rebuildChips() {
    // Taking an item from the layout does not delete its widget, so both are disposed of. The
    // widget is hidden at once but deleted later, because a rebuild can start from a chip's own
    // handler, which still has to return.
    while (QLayoutItem* item = chipFlow_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const NamedCurve& named : builtInCurves()) {
        // A built-in chip gets no long-press action, so it cannot be deleted. The curve is
        // captured by value and does not depend on the list.
        auto* chip = new CurveChip(QString::fromStdString(named.name), [this, c = named.curve] { emitCurve(c); },
                                   nullptr, chipHost_);
        chip->setObjectName(QStringLiteral("curveEditor.chip.builtin.") + QString::fromStdString(named.id));
        chipFlow_->addWidget(chip);
    }
    for (const NamedCurve& named : saved_) {
        // Curve and id are copied into the callbacks, because saved_ is replaced as a whole at the
        // next reload and references into it would dangle.
        auto* chip = new CurveChip(
            QString::fromStdString(named.name), [this, c = named.curve] { emitCurve(c); },
            [this, id = named.id] { startUnawaited(deleteSaved(id), loggingErrorSink()); }, chipHost_);
        chip->setObjectName(QStringLiteral("curveEditor.chip.saved.") + QString::fromStdString(named.id));
        chipFlow_->addWidget(chip);
    }
    chipHost_->updateGeometry();
}

// The Save button and the name row take turns: one is visible while the other is hidden.
void CurveEditor::setNaming(bool naming) {
    naming_ = naming;
    saveButton_->setVisible(!naming);
    nameRow_->setVisible(naming);
    if (naming) {
        nameField_->setFocus();
    }
}

void CurveEditor::saveTyped() {
    const QString name = nameField_->text().trimmed();
    // A name of nothing but spaces counts as empty; the row stays open and nothing is saved.
    if (name.isEmpty()) {
        return;
    }
    startUnawaited(saveNamed(name), loggingErrorSink());
}

QCoro::Task<void> CurveEditor::refreshLibrary() {
    QPointer<CurveEditor> self(this);
    // The local shared pointer keeps the library alive across the wait, even if the editor and its
    // own reference go away meanwhile.
    auto library = library_;
    if (!library) {
        co_return;
    }
    std::vector<NamedCurve> curves;
    try {
        curves = co_await library->list();
    } catch (...) {
        if (self) {
            reportLibraryFailure(QStringLiteral("reading"), std::current_exception());
        }
        co_return;
    }
    // The editor may have been destroyed during the wait, so this test must come before any member
    // is used.
    if (!self) {
        co_return;
    }
    // Reached after a successful read. A failed one returns earlier and leaves the former saved
    // chips in place.
    saved_ = std::move(curves);
    rebuildChips();
}

// The name is taken by value so that it lives in the coroutine for the whole wait.
QCoro::Task<void> CurveEditor::saveNamed(QString name) {
    QPointer<CurveEditor> self(this);
    auto library = library_;
    // Copied before waiting, so the curve being saved is the one present when the user confirmed,
    // even if editing goes on.
    const CubicBezierCurve curve = curve_;
    if (!library) {
        co_return;
    }
    try {
        co_await library->save(curve, name.toStdString());
    } catch (...) {
        // The naming row stays open so the user can try again.
        reportLibraryFailure(QStringLiteral("save"), std::current_exception());
        co_return;
    }
    if (!self) {
        co_return;
    }
    nameField_->clear();
    setNaming(false);
    // Reloading from the library brings in the new chip with the id the library holds for it,
    // which deleting it later needs.
    co_await refreshLibrary();
}

// The id is taken by value, since the chip whose callback supplied it may be destroyed while the
// delete is running.
QCoro::Task<void> CurveEditor::deleteSaved(std::string id) {
    QPointer<CurveEditor> self(this);
    auto library = library_;
    if (!library) {
        co_return;
    }
    try {
        co_await library->deleteCurve(id);
    } catch (...) {
        reportLibraryFailure(QStringLiteral("delete"), std::current_exception());
        co_return;
    }
    if (!self) {
        co_return;
    }
    // The row is rebuilt from what the library now lists instead of removing one entry from saved_
    // by hand, so both stay in step.
    co_await refreshLibrary();
}

// The coroutines end normally after catching a library error, so the error sink given to
// startUnawaited does not see it. This is where it gets logged and passed on to the general error
// report.
void CurveEditor::reportLibraryFailure(const QString& what, std::exception_ptr error) {
    quorvane::AppLogger::ui().error(QStringLiteral("Curve library %1 failed").arg(what), describeError(error));
    reportUncaughtError(error);
}

}  // namespace vantlo
