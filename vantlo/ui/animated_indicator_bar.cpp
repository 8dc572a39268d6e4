/*
 * Draws an accent bar that slides to the selected item and fades out when nothing is selected. A
 * change of index retargets two tweens and starts a 16 ms ticker; each paint then works out
 * position and opacity from the clock, so no per-frame state is stored. The ticker stops itself
 * once both tweens have ended.
 */
#include "vantlo/ui/animated_indicator_bar.h"

#include <cmath>

#include <QPainter>
#include <QTimer>

#include "vantlo/ui/app_palette.h"

namespace vantlo {

AnimatedIndicatorBar::AnimatedIndicatorBar(int selectedIndex, int itemCount, Geometry geometry,
                                           std::shared_ptr<UiClock> clock, QWidget* parent)
    : QWidget(parent),
      selected_(selectedIndex),
      count_(itemCount),
      g_(geometry),
      clock_(std::move(clock)),
      ticker_(new QTimer(this)) {
    const double now = nowMs();
    // Placed without sliding before the first change.
    const double top = selected_ >= 0 ? topFor(selected_) : 0;
    top_ = {top, top, now, 0};
    const double opacity = selected_ >= 0 ? 1 : 0;
    opacity_ = {opacity, opacity, now, 0, easeOutCubic};
    const QSizeF s = controlSize();
    setFixedSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
    ticker_->setInterval(16);
    connect(ticker_, &QTimer::timeout, this, [this] {
        // The repaint is asked for before the stop check, so the tick that finds both tweens
        // finished still draws their end values.
        update();
        if (!animating()) {
            ticker_->stop();
        }
    });
}

double AnimatedIndicatorBar::nowMs() const {
    return std::chrono::duration<double, std::milli>(clock_->now().time_since_epoch()).count();
}

QSizeF AnimatedIndicatorBar::controlSize() const {
    return {g_.inset + g_.barWidth, count_ * g_.itemExtent + std::max(0, count_ - 1) * g_.gap};
}

double AnimatedIndicatorBar::topFor(int index) const {
    // The second term centres the shorter bar on its item: with the default geometry, index 2
    // gives 2 * 48 + (40 - 24) / 2 = 104.
    return index * (g_.itemExtent + g_.gap) + (g_.itemExtent - indicatorHeight()) / 2;
}

void AnimatedIndicatorBar::setSelectedIndex(int index) {
    if (index == selected_) {
        return;
    }
    previous_ = selected_;
    selected_ = index;
    const double now = nowMs();
    // A negative index means no selection: the bar heads for 0 while it fades, and the fade (200
    // ms) ends before the slide (280 ms).
    top_.retarget(index >= 0 ? topFor(index) : 0, now, 280);
    opacity_.retarget(index >= 0 ? 1 : 0, now, 200);
    ticker_->start();
    update();
}

double AnimatedIndicatorBar::currentTop() const { return top_.at(nowMs()); }
double AnimatedIndicatorBar::currentOpacity() const { return opacity_.at(nowMs()); }

bool AnimatedIndicatorBar::animating() const {
    const double now = nowMs();
    return top_.running(now) || opacity_.running(now);
}

void AnimatedIndicatorBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    p.setOpacity(currentOpacity());
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(AppPaletteContext::palette(this).accent()));
    p.drawRoundedRect(QRectF(g_.inset, currentTop(), g_.barWidth, indicatorHeight()), g_.barWidth / 2,
                      g_.barWidth / 2);
}

}  // namespace vantlo
