/*
 * Draws the editor's icons as vector strokes and provides the small controls that use them: an
 * icon button, a labelled button, a divider and a menu icon. paintEditorIcon is the common core,
 * called from both buttons' paint events and from editorMenuIcon, so a changed shape shows up in
 * all of them. The buttons hold their look as plain fields; setters and pointer events change a
 * field and ask for a repaint, and painting derives the colours from the fields. Mouse releases go
 * through press, which checks that the button is enabled before running the callback.
 */
#include "vantlo/ui/screens/editor/editor_widgets.h"

#include <QPixmap>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "vantlo/ui/cta_spinner.h"

namespace vantlo::editor {

namespace {

// Maps fractions of the box to painter coordinates, so one set of numbers serves all sizes: (0.5,
// 0.12) in a 16-pixel box at the origin is (8, 1.92).
QPointF at(const QRectF& b, double x, double y) { return {b.left() + x * b.width(), b.top() + y * b.height()}; }

// Draws a centred rounded outline whose width and height are fractions of the box; the aspect
// ratio icons differ mainly in these two numbers.
void frameIcon(QPainter& p, const QRectF& b, double w, double h) {
    const QRectF r(b.center().x() - w * b.width() / 2, b.center().y() - h * b.height() / 2, w * b.width(),
                   h * b.height());
    p.drawRoundedRect(r, b.width() * 0.08, b.width() * 0.08);
}

}  // namespace

void paintEditorIcon(QPainter& p, EditorIcon icon, const QRectF& b, const QColor& colour) {
    // Paired with the restore at the end, so the pen, brush and render hint set here do not leak
    // into the caller's drawing. A case must therefore leave by break, not by return.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A twelfth of the box, but never thinner than 1.2: a 16-pixel icon gets about 1.33, a
    // 12-pixel one gets 1.2.
    QPen pen(colour, std::max(1.2, b.width() / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (icon) {
    case EditorIcon::newRecording:
        p.drawEllipse(QRectF(at(b, 0.12, 0.12), at(b, 0.88, 0.88)));
        // Set after the ring is drawn, so only the inner dot is filled.
        p.setBrush(colour);
        p.drawEllipse(QRectF(at(b, 0.34, 0.34), at(b, 0.66, 0.66)));
        break;
    case EditorIcon::trash:
        p.drawLine(at(b, 0.15, 0.25), at(b, 0.85, 0.25));
        p.drawLine(at(b, 0.4, 0.25), at(b, 0.4, 0.12));
        p.drawLine(at(b, 0.4, 0.12), at(b, 0.6, 0.12));
        p.drawLine(at(b, 0.6, 0.12), at(b, 0.6, 0.25));
        path.moveTo(at(b, 0.24, 0.25));
        path.lineTo(at(b, 0.3, 0.88));
        path.lineTo(at(b, 0.7, 0.88));
        path.lineTo(at(b, 0.76, 0.25));
        p.drawPath(path);
        break;
    case EditorIcon::commands:
        p.drawRoundedRect(QRectF(at(b, 0.12, 0.2), at(b, 0.88, 0.8)), b.width() * 0.1, b.width() * 0.1);
        p.drawLine(at(b, 0.28, 0.4), at(b, 0.42, 0.5));
        p.drawLine(at(b, 0.42, 0.5), at(b, 0.28, 0.6));
        p.drawLine(at(b, 0.5, 0.62), at(b, 0.7, 0.62));
        break;
    case EditorIcon::undo:
    case EditorIcon::redo: {
        const bool undo = icon == EditorIcon::undo;
        // Redo is undo mirrored left to right: 0.22 becomes 0.78. Edits to the shape thus apply to
        // both arrows.
        auto x = [&](double v) { return undo ? v : 1 - v; };
        path.moveTo(at(b, x(0.22), 0.42));
        path.lineTo(at(b, x(0.62), 0.42));
        path.cubicTo(at(b, x(0.95), 0.42), at(b, x(0.95), 0.85), at(b, x(0.62), 0.85));
        path.lineTo(at(b, x(0.4), 0.85));
        p.drawPath(path);
        p.drawLine(at(b, x(0.22), 0.42), at(b, x(0.38), 0.26));
        p.drawLine(at(b, x(0.22), 0.42), at(b, x(0.38), 0.58));
        break;
    }
    case EditorIcon::viewOptions:
        p.drawRoundedRect(QRectF(at(b, 0.1, 0.18), at(b, 0.9, 0.82)), b.width() * 0.08, b.width() * 0.08);
        p.drawLine(at(b, 0.62, 0.18), at(b, 0.62, 0.82));
        p.drawLine(at(b, 0.1, 0.62), at(b, 0.62, 0.62));
        break;
    case EditorIcon::settings: {
        p.drawEllipse(b.center(), b.width() * 0.14, b.width() * 0.14);
        // Eight spokes, 45 degrees apart, running from the ring at 0.28 of the width out to 0.4.
        for (int i = 0; i < 8; ++i) {
            const double a = i * 3.14159265 / 4;
            const QPointF c = b.center();
            p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * b.width() * 0.28,
                       c + QPointF(std::cos(a), std::sin(a)) * b.width() * 0.4);
        }
        p.drawEllipse(b.center(), b.width() * 0.28, b.width() * 0.28);
        break;
    }
    case EditorIcon::exportArrow:
        p.drawLine(at(b, 0.5, 0.12), at(b, 0.5, 0.62));
        p.drawLine(at(b, 0.5, 0.12), at(b, 0.32, 0.3));
        p.drawLine(at(b, 0.5, 0.12), at(b, 0.68, 0.3));
        path.moveTo(at(b, 0.18, 0.55));
        path.lineTo(at(b, 0.18, 0.86));
        path.lineTo(at(b, 0.82, 0.86));
        path.lineTo(at(b, 0.82, 0.55));
        p.drawPath(path);
        break;
    case EditorIcon::warning:
        path.moveTo(at(b, 0.5, 0.12));
        path.lineTo(at(b, 0.9, 0.86));
        path.lineTo(at(b, 0.1, 0.86));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(at(b, 0.5, 0.4), at(b, 0.5, 0.62));
        // The round cap turns this single point into a dot as wide as the pen.
        p.drawPoint(at(b, 0.5, 0.74));
        break;
    case EditorIcon::exit:
        p.drawLine(at(b, 0.2, 0.2), at(b, 0.42, 0.2));
        p.drawLine(at(b, 0.2, 0.2), at(b, 0.2, 0.42));
        p.drawLine(at(b, 0.8, 0.8), at(b, 0.58, 0.8));
        p.drawLine(at(b, 0.8, 0.8), at(b, 0.8, 0.58));
        p.drawLine(at(b, 0.2, 0.2), at(b, 0.42, 0.42));
        p.drawLine(at(b, 0.8, 0.8), at(b, 0.58, 0.58));
        break;
    case EditorIcon::skipStart:
    case EditorIcon::skipEnd: {
        const bool start = icon == EditorIcon::skipStart;
        // The same mirroring as for undo and redo: the shape is written for skipStart, and skipEnd
        // flips its x values.
        auto x = [&](double v) { return start ? v : 1 - v; };
        p.setBrush(colour);
        path.moveTo(at(b, x(0.78), 0.22));
        path.lineTo(at(b, x(0.34), 0.5));
        path.lineTo(at(b, x(0.78), 0.78));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(at(b, x(0.24), 0.22), at(b, x(0.24), 0.78));
        break;
    }
    case EditorIcon::play:
        p.setBrush(colour);
        path.moveTo(at(b, 0.3, 0.18));
        path.lineTo(at(b, 0.82, 0.5));
        path.lineTo(at(b, 0.3, 0.82));
        path.closeSubpath();
        p.drawPath(path);
        break;
    case EditorIcon::pause:
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(at(b, 0.26, 0.2), at(b, 0.42, 0.8)), 1, 1);
        p.drawRoundedRect(QRectF(at(b, 0.58, 0.2), at(b, 0.74, 0.8)), 1, 1);
        break;
    case EditorIcon::scissors:
        p.drawEllipse(QRectF(at(b, 0.12, 0.62), at(b, 0.38, 0.88)));
        p.drawEllipse(QRectF(at(b, 0.62, 0.62), at(b, 0.88, 0.88)));
        p.drawLine(at(b, 0.32, 0.64), at(b, 0.7, 0.12));
        p.drawLine(at(b, 0.68, 0.64), at(b, 0.3, 0.12));
        break;
    case EditorIcon::check:
        path.moveTo(at(b, 0.18, 0.52));
        path.lineTo(at(b, 0.42, 0.76));
        path.lineTo(at(b, 0.84, 0.28));
        p.drawPath(path);
        break;
    case EditorIcon::expand:
        path.moveTo(at(b, 0.3, 0.4));
        path.lineTo(at(b, 0.5, 0.6));
        path.lineTo(at(b, 0.7, 0.4));
        p.drawPath(path);
        break;
    case EditorIcon::aspectAuto:
        frameIcon(p, b, 0.8, 0.6);
        p.drawLine(at(b, 0.26, 0.36), at(b, 0.26, 0.5));
        p.drawLine(at(b, 0.26, 0.36), at(b, 0.4, 0.36));
        p.drawLine(at(b, 0.74, 0.64), at(b, 0.74, 0.5));
        p.drawLine(at(b, 0.74, 0.64), at(b, 0.6, 0.64));
        break;
    case EditorIcon::landscape: frameIcon(p, b, 0.8, 0.52); break;
    case EditorIcon::square: frameIcon(p, b, 0.66, 0.66); break;
    case EditorIcon::portrait: frameIcon(p, b, 0.52, 0.8); break;
    }
    p.restore();
}

EditorIconButton::EditorIconButton(EditorIcon icon, QString tooltip, std::function<void()> onPressed, QWidget* parent,
                                   int size, int iconSize, double radius)
    : QWidget(parent), icon_(icon), onPressed_(std::move(onPressed)), iconSize_(iconSize), radius_(radius) {
    setFixedSize(size, size);
    // Clicking does not take the keyboard focus, so keys keep going to the widget that had it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    if (!tooltip.isEmpty()) setToolTip(tooltip);
    setAttribute(Qt::WA_Hover);
}

void EditorIconButton::setIcon(EditorIcon icon) {
    if (icon_ == icon) return;
    icon_ = icon;
    update();
}

void EditorIconButton::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void EditorIconButton::setIconColour(QColor colour) {
    colour_ = colour;
    update();
}

void EditorIconButton::press() {
    // The check matters for direct calls: Qt withholds mouse input from a disabled widget, but
    // code can still call press.
    if (isEnabled() && onPressed_) onPressed_();
}

void EditorIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (hovered_ || selected_)) {
        p.setPen(Qt::NoPen);
        // Pressed outranks selected, which outranks plain hover, with alphas of 40, 26 and 18. A
        // disabled button gets no backdrop, even when selected.
        p.setBrush(QColor(255, 255, 255, pressed_ ? 40 : selected_ ? 26 : 18));
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }
    QColor c = colour_;
    if (!isEnabled()) c.setAlphaF(0.3);
    const QRectF box((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
    paintEditorIcon(p, icon_, box, c);
}

void EditorIconButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void EditorIconButton::leaveEvent(QEvent*) {
    hovered_ = false;
    // Cleared together with the hover, so a release that comes after the pointer has left does not
    // fire the callback.
    pressed_ = false;
    update();
}

void EditorIconButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
}

void EditorIconButton::mouseReleaseEvent(QMouseEvent* e) {
    // Copied before the reset, because a click needs both a left press that began here and a
    // release inside. The state is settled before press runs the callback.
    const bool was = pressed_;
    pressed_ = false;
    update();
    if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

void EditorIconButton::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // The icon's opacity depends on the enabled state, so the change needs a repaint.
    if (e->type() == QEvent::EnabledChange) update();
}

EditorTextButton::EditorTextButton(std::optional<EditorIcon> icon, QString label, std::function<void()> onPressed,
                                   bool filled, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(std::move(label)), onPressed_(std::move(onPressed)), filled_(filled) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(36);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    setFont(f);
    // Fixed both ways, so a layout gives the button exactly its hint instead of stretching it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void EditorTextButton::setLabel(QString label) {
    if (label_ == label) return;
    label_ = std::move(label);
    // Tells the layout that the hint has changed. A caller that has fixed the width has to fix it
    // again, as EditorTopBar::setModel does for Export.
    updateGeometry();
    update();
}

void EditorTextButton::setIcon(std::optional<EditorIcon> icon) {
    icon_ = icon;
    update();
}

void EditorTextButton::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    // The spinner is created on the first busy state and afterwards only hidden and shown. It sits
    // where the icon would be, 12 from the left and, at a height of 36, 10 from the top.
    if (busy && !spinner_) {
        spinner_ = new CtaSpinner(16, QColor(Qt::white), this);
        spinner_->setGeometry(12, (height() - 16) / 2, 16, 16);
    }
    if (spinner_) spinner_->setVisible(busy);
    update();
}

void EditorTextButton::press() {
    if (isEnabled() && onPressed_) onPressed_();
}

QSize EditorTextButton::sizeHint() const {
    const int text = fontMetrics().horizontalAdvance(label_);
    // 24 for the side margins, plus 24 when an icon or spinner stands before the text: a 50-pixel
    // label takes 74 alone and 98 with an icon. Having both adds the 24 only once, since the
    // spinner replaces the icon.
    return {text + 24 + ((icon_ || busy_) ? 24 : 0), 36};
}

void EditorTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // An unfilled button has no backdrop until hovered, as its fill is fully transparent.
    QColor fill = filled_ ? QColor::fromRgba(kAccent) : QColor(255, 255, 255, hovered_ ? 18 : 0);
    if (filled_ && hovered_ && isEnabled()) fill = fill.lighter(112);
    // A busy button keeps its colour; one that cannot be pressed for want of a flow fades.
    if (!isEnabled() && filled_) fill.setAlphaF(busy_ ? 0.75 : 0.3);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 10, 10);
    QColor text(255, 255, 255);
    // Text fades to 0.45 when disabled, except on a filled busy button, whose label reports what
    // is going on.
    if (!isEnabled() && (!filled_ || !busy_)) text.setAlphaF(0.45);
    double x = 12;
    if (busy_) {
        // Leaves the icon's place to the spinner, a child widget that paints itself; the text
        // starts at 34 in either case.
        x += 22;
    } else if (icon_) {
        paintEditorIcon(p, *icon_, QRectF(x, (height() - 16) / 2.0, 16, 16), text);
        x += 22;
    }
    p.setPen(text);
    p.drawText(QRectF(x, 0, width() - x - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

void EditorTextButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void EditorTextButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void EditorTextButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

void EditorTextButton::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) update();
}

QWidget* makeDivider(Qt::Orientation orientation, QWidget* parent, int length) {
    auto* line = new QWidget(parent);
    // Makes Qt paint the background from the style sheet on this bare widget.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
        // A length of zero or less leaves this direction free, so the layout decides how long the
        // line is.
        if (length > 0) line->setFixedWidth(length);
    } else {
        line->setFixedWidth(1);
        if (length > 0) line->setFixedHeight(length);
    }
    return line;
}

QIcon editorMenuIcon(std::optional<EditorIcon> icon, int size) {
    // Twice the pixels at a ratio of 2 keeps the icon sharp on dense screens, while drawing still
    // uses coordinates from 0 to size: 16 makes a pixmap of 32 by 32.
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    // Without an icon the result is a transparent picture of the same size, not an empty QIcon.
    // The painter lives only inside this block, so it has finished before the pixmap is handed on.
    if (icon) {
        QPainter p(&pm);
        paintEditorIcon(p, *icon, QRectF(0, 0, size, size), QColor(235, 235, 240));
    }
    return QIcon(pm);
}

}  // namespace vantlo::editor
