/*
 * Paints three bars that stretch and shrink in turn as a busy indicator. Showing the widget
 * restarts the clock and the 16 ms repaint timer, and hiding it stops the timer. Each paint works
 * out the bars from the elapsed time alone, so no animation state is kept between frames.
 */
#include "vantlo/ui/cta_spinner.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTimer>

#include "vantlo/ui/easing.h"

namespace vantlo {

// For size 20 the bars are 3.2 wide and 17 high with gaps of 2.4, in a box 14.4 by 20.
CtaSpinner::Metrics CtaSpinner::metrics(double size) {
    const double barWidth = std::clamp(size * 0.16, 2.0, 4.0);
    const double gap = std::clamp(size * 0.12, 2.0, 4.0);
    const double barHeight = size * 0.85;
    return {barWidth, gap, barHeight, QSizeF(3 * barWidth + 2 * gap, size)};
}

// Each bar starts 110 ms after the previous one and rests at 0.35 until then. Bar 1 at 270 ms has
// t = 160, so u is 0.5 on the way up.
double CtaSpinner::barStretch(int index, double ms) {
    constexpr double half = 320;
    const double t = ms - 110.0 * index;
    if (t <= 0) {
        return 0.35;
    }
    const double phase = std::fmod(t, 2 * half);
    const double u = phase < half ? phase / half : 2 - phase / half;
    return 0.35 + 0.65 * easeInOut(u);
}

CtaSpinner::CtaSpinner(double size, QColor colour, QWidget* parent)
    : QWidget(parent), size_(size), colour_(colour), ticker_(new QTimer(this)) {
    ticker_->setInterval(16);
    connect(ticker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    const QSizeF box = metrics(size).box;
    setFixedSize(int(std::ceil(box.width())), int(std::ceil(box.height())));
}

QSize CtaSpinner::sizeHint() const {
    const QSizeF box = metrics(size_).box;
    return {int(std::ceil(box.width())), int(std::ceil(box.height()))};
}

void CtaSpinner::freezeAt(double ms) {
    frozenMs_ = ms;
    update();
}

void CtaSpinner::showEvent(QShowEvent*) {
    shown_.start();
    ticker_->start();
}

void CtaSpinner::hideEvent(QHideEvent*) { ticker_->stop(); }

void CtaSpinner::paintEvent(QPaintEvent*) {
    const Metrics m = metrics(size_);
    // A frozen time of 0 or more replaces the clock.
    const double ms = frozenMs_ >= 0 ? frozenMs_ : (shown_.isValid() ? double(shown_.elapsed()) : 0);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    const double left = (width() - m.box.width()) / 2;
    for (int i = 0; i < 3; ++i) {
        const double h = m.barHeight * barStretch(i, ms);
        const QRectF bar(left + i * (m.barWidth + m.gap), (height() - h) / 2, m.barWidth, h);
        p.drawRoundedRect(bar, m.barWidth / 2, m.barWidth / 2);
    }
}

}  // namespace vantlo
