/*
 * Draws a slider, a Reset button and the titled row that joins them, and turns mouse and key input
 * into callbacks. Input becomes a value through valueAtX or a key step, and then passes through
 * moveTo, which stores it, repaints and reports it. Values from the owner come in through
 * InspectorSlider::set and setValue, which repaint without reporting, so a refresh cannot echo
 * back as an edit. Whether Reset is enabled is decided by the owner, since the slider knows no
 * default value.
 */
#include "vantlo/ui/widgets/inspector/inspector_slider.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;

InspectorSliderTrack::InspectorSliderTrack(double min, double max, std::function<void(double)> onChanged,
                                           QWidget* parent)
    : QWidget(parent), min_(min), max_(max), value_(min), onChanged_(std::move(onChanged)) {
    setFixedHeight(20);
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// The value is stored as given, even outside the range, so value() returns what the owner set; the
// clamping happens in xForValue when drawing.
void InspectorSliderTrack::setValue(double value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    update();
}

double InspectorSliderTrack::xForValue(double value) const {
    const double span = max_ - min_;
    // With a range of 0 to 0.5 and a width of 200, the value 0.125 gives t = 0.25 and x = 8 + 0.25
    // * 184 = 54. An empty range puts the thumb at the left end instead of dividing by zero.
    const double t = span > 0 ? std::clamp((value - min_) / span, 0.0, 1.0) : 0.0;
    // NaN compares false with both bounds and so can come through the clamp; it is drawn at the
    // left end rather than passed on as a coordinate.
    if (std::isnan(t)) {
        return kThumbRadius;
    }
    return kThumbRadius + t * std::max(0.0, width() - 2 * kThumbRadius);
}

// The inverse of xForValue: at width 200 and range 0 to 0.5, x = 100 gives 92 / 184 = 0.5 and so
// 0.25. A pointer beyond either end yields that end's value, and a widget no wider than the thumb
// yields the minimum.
double InspectorSliderTrack::valueAtX(double x) const {
    const double usable = width() - 2 * kThumbRadius;
    const double t = usable > 0 ? std::clamp((x - kThumbRadius) / usable, 0.0, 1.0) : 0.0;
    return min_ + t * (max_ - min_);
}

// The value is stored before the report, so an owner that answers by setting the same value hits
// the early return in setValue.
void InspectorSliderTrack::moveTo(double value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    update();
    if (onChanged_) {
        // Calling a local copy keeps the function alive even if the callback replaces it or
        // deletes this widget; no member is touched afterwards.
        auto changed = onChanged_;
        changed(value);
    }
}

void InspectorSliderTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    const double x = xForValue(value_);
    const QRectF whole(kThumbRadius, cy - kTrackHeight / 2, std::max(0.0, width() - 2 * kThumbRadius), kTrackHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(kAccent, 0.24));
    p.drawRoundedRect(whole, kTrackHeight / 2, kTrackHeight / 2);
    p.setBrush(colour(kAccent));
    p.drawRoundedRect(QRectF(whole.left(), whole.top(), x - whole.left(), kTrackHeight), kTrackHeight / 2,
                      kTrackHeight / 2);
    if (hasFocus()) {
        p.setBrush(colour(kAccent, 0.2));
        p.drawEllipse(QPointF(x, cy), kThumbRadius + 4, kThumbRadius + 4);
    }
    p.setBrush(colour(kAccent));
    p.drawEllipse(QPointF(x, cy), kThumbRadius, kThumbRadius);
}

void InspectorSliderTrack::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Set before moveTo so that a callback asking dragging() during the first report already gets
    // true.
    dragging_ = true;
    moveTo(valueAtX(event->position().x()));
}

void InspectorSliderTrack::mouseMoveEvent(QMouseEvent* event) {
    // Without the flag, a move with another button held would also shift the thumb.
    if (dragging_) {
        moveTo(valueAtX(event->position().x()));
    }
}

void InspectorSliderTrack::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
    }
}

void InspectorSliderTrack::keyPressEvent(QKeyEvent* event) {
    const double step = (max_ - min_) / 100.0;
    // Stepping starts from the drawn position, not from a stored value outside the range: with a
    // range of 0 to 0.5 and a stored 0.8, Left gives 0.5 - 0.005 = 0.495.
    const double current = std::clamp(value_, min_, max_);
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down) {
        moveTo(std::max(min_, current - step));
    } else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up) {
        moveTo(std::min(max_, current + step));
    } else {
        QWidget::keyPressEvent(event);
    }
}

InspectorResetButton::InspectorResetButton(std::function<void()> onPressed, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)) {
    const QFont f = textFont(13, QFont::Medium);
    // The text width plus 20 px leaves 10 px on either side of the centred word.
    const int w = QFontMetrics(f).horizontalAdvance(QStringLiteral("Reset")) + 20;
    setFixedSize(w, 28);
    button_ = new SpringHoverButton(
        [this, f](QPainter& p, const QRectF& box) {
            // enabled_ is read at paint time, so setResetEnabled needs just an update() to change
            // the look.
            p.setPen(QPen(colour(kGreyBorder, enabled_ ? 1.0 : 0.5), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            p.setFont(f);
            p.setPen(enabled_ ? white(0.9) : white(0.24));
            p.drawText(box, Qt::AlignCenter, QStringLiteral("Reset"));
        },
        nullptr, 8, this);
    button_->setGeometry(rect());
    button_->setObjectName(QStringLiteral("inspector.reset"));
    button_->setAccessibleName(QStringLiteral("Reset"));
}

void InspectorResetButton::setResetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    // Without a tap callback the plate takes no presses and shows no press effect.
    button_->setOnTap(enabled ? std::function<void()>([this] {
        if (onPressed_) {
            auto pressed = onPressed_;
            pressed();
        }
    })
                              : std::function<void()>());
    button_->update();
}

InspectorSlider::InspectorSlider(const QString& label, double min, double max, std::function<void(double)> onChanged,
                                 std::function<void()> onReset, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    label_ = new QLabel(label, this);
    label_->setFont(textFont(15, QFont::DemiBold));
    setTextColour(label_, Qt::white);
    column->addWidget(label_);
    valueText_ = new QLabel(this);
    valueText_->setFont(textFont(12));
    valueText_->setWordWrap(true);
    setTextColour(valueText_, colour(kSecondaryGrey));
    // The 4 px gap belongs to the label itself, so it disappears together with the hidden text.
    valueText_->setContentsMargins(0, 4, 0, 0);
    valueText_->hide();
    column->addWidget(valueText_);
    column->addSpacing(8);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    track_ = new InspectorSliderTrack(min, max, std::move(onChanged), this);
    reset_ = new InspectorResetButton(std::move(onReset), this);
    row->addWidget(track_, 1);
    row->addWidget(reset_, 0, Qt::AlignVCenter);
    column->addLayout(row);
}

void InspectorSlider::set(double value, const std::optional<QString>& valueText, bool canReset) {
    track_->setValue(value);
    if (valueText) {
        if (valueText_->text() != *valueText) {
            valueText_->setText(*valueText);
        }
        valueText_->show();
    } else {
        valueText_->hide();
    }
    reset_->setResetEnabled(canReset);
}

double InspectorSlider::value() const { return track_->value(); }
QString InspectorSlider::labelText() const { return label_->text(); }
std::optional<QString> InspectorSlider::valueText() const {
    // isHidden() reflects the label's own hide and show calls, whereas isVisible() would also be
    // false while a parent is not shown.
    return valueText_->isHidden() ? std::nullopt : std::optional<QString>(valueText_->text());
}

}  // namespace vantlo
