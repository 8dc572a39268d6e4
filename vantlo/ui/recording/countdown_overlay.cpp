/*
 * Paints the remaining seconds and a "Cancel" label over a dimmed bar, and hands a click on the
 * label to the countdown controller. The controller's listener feeds onState, which sets number_;
 * a number above zero makes the widget show, paint and take clicks. Each new number restarts a
 * ticker that repaints while numberScale() brings the digit to full size.
 */
#include "vantlo/ui/recording/countdown_overlay.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "vantlo/state/countdown_controller.h"
#include "vantlo/ui/app_palette.h"

namespace vantlo {

namespace {

// Runs from 0 to 1 but overshoots on the way: 0.5 gives about 1.09, and the peak is about 1.1 near
// 0.58.
double easeOutBack(double t) {
    constexpr double c1 = 1.70158;
    constexpr double c3 = c1 + 1;
    const double u = t - 1;
    return 1 + c3 * u * u * u + c1 * u * u;
}

QFont numberFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(58);
    f.setWeight(QFont::Bold);
    return f;
}

QFont cancelFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(15);
    f.setWeight(QFont::Medium);
    return f;
}

}  // namespace

CountdownOverlay::CountdownOverlay(std::shared_ptr<CountdownController> countdown, QWidget* parent)
    : QWidget(parent), countdown_(std::move(countdown)) {
    setObjectName(QStringLiteral("countdownOverlay"));
    ticker_.setInterval(16);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        // The tick that stops the timer still repaints, so the last frame has the final scale.
        if (entrance_.elapsed() >= kEntranceMs) {
            ticker_.stop();
        }
        update();
    });
    // Set here because onState returns early when the number does not change.
    hide();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    listener_ = countdown_->addListener([this](const auto& s) { onState(s->secondsLeft, s->active); });
    onState(countdown_->state().secondsLeft, countdown_->state().active);
}

// The listener captures this, and the shared controller may outlive the widget.
CountdownOverlay::~CountdownOverlay() { countdown_->removeListener(listener_); }

void CountdownOverlay::onState(int secondsLeft, bool active) {
    const int next = active ? secondsLeft : 0;
    setAttribute(Qt::WA_TransparentForMouseEvents, next == 0);
    // A repeated number must not restart the entrance.
    if (next == number_) {
        return;
    }
    number_ = next;
    setVisible(number_ > 0);
    if (number_ > 0) {
        raise();
        entrance_.start();
        entranceOverrideMs_ = -1;
        ticker_.start();
    } else {
        ticker_.stop();
    }
    update();
}

// An override of 0 or more replaces the clock; a clock never started counts as finished. The scale
// goes from 0.6 through about 1.04 to 1.
double CountdownOverlay::numberScale() const {
    const double ms = entranceOverrideMs_ >= 0 ? entranceOverrideMs_
                                               : (entrance_.isValid() ? entrance_.elapsed() : kEntranceMs);
    const double t = std::clamp(ms / kEntranceMs, 0.0, 1.0);
    return 0.6 + 0.4 * easeOutBack(t);
}

// Centres number, 24 px gap and label as one group; the label has 8 px of padding on each side.
// With width 400, number 32 and cw 66, left is 139 and the rectangle starts at 187, its text at
// 195.
QRect CountdownOverlay::cancelRect() const {
    const QString number = QString::number(number_);
    const double nw = QFontMetricsF(numberFont(font())).horizontalAdvance(number);
    const double cw = QFontMetricsF(cancelFont(font())).horizontalAdvance(QStringLiteral("Cancel")) + 16;
    const double left = (width() - (nw + 24 + cw)) / 2;
    return QRectF(left + nw + 24 - 8, height() / 2.0 - 16, cw, 32).toAlignedRect();
}

void CountdownOverlay::cancel() { countdown_->cancel(); }

void CountdownOverlay::paintEvent(QPaintEvent*) {
    if (number_ <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double r = std::min(18.0, height() / 2.0);
    // The veil lies on a plain surface of the bar's colour, so that the bar's labels do not
    // show through it under the number and "Cancel".
    p.setBrush(qcolor(AppPaletteContext::palette(this).surfaceElevated()));
    p.drawRoundedRect(QRectF(rect()), r, r);
    p.setBrush(QColor(0, 0, 0, 0xB3));
    p.drawRoundedRect(QRectF(rect()), r, r);
    const QString number = QString::number(number_);
    const QFont nf = numberFont(font());
    const double nw = QFontMetricsF(nf).horizontalAdvance(number);
    const QRect cancel = cancelRect();
    // Undoes cancelRect()'s offsets to find the number's left edge: 187 + 8 - 24 - 32 = 139.
    const QRectF numberBox(cancel.left() + 8 - 24 - nw, 0, nw, height());
    p.save();
    // Scales about the box's centre, so the digit grows in place; the restore below keeps the
    // label unscaled.
    p.translate(numberBox.center());
    const double s = numberScale();
    p.scale(s, s);
    p.translate(-numberBox.center());
    p.setFont(nf);
    p.setPen(Qt::white);
    p.drawText(numberBox, Qt::AlignCenter, number);
    p.restore();
    p.setFont(cancelFont(font()));
    p.setPen(QColor(255, 255, 255, 179));
    p.drawText(cancel, Qt::AlignCenter, QStringLiteral("Cancel"));
}

void CountdownOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (number_ > 0 && event->button() == Qt::LeftButton && cancelRect().contains(event->position().toPoint())) {
        cancel();
    }
}

}  // namespace vantlo
