/*
 * Lays out and paints the time ruler, and turns presses and drags on it into seeks. rulerSteps
 * picks the spacing from the scale, rulerMarks lists the dots and labels near the area to paint,
 * and TimeRulerPainter draws them. The widget paints through its LaneCache, which setParams
 * invalidates when the duration or the axis changes. Input runs the other way: seekAt maps an x
 * back to a time and hands it to the callback.
 */
#include "vantlo/ui/widgets/timeline/time_ruler.h"

#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "vantlo/ui/widgets/timeline/slice_bar.h"

namespace vantlo {

RulerSteps rulerSteps(double pps) {
    RulerSteps s;
    if (!(pps > 0) || !std::isfinite(pps)) {
        return s;
    }
    // 90 / pps is the time that 90 px cover, rounded up to a nice step. At 40 px per second that
    // is 2.25 s, so labels come every 5 s and minor dots every 1 s, 40 px apart.
    s.major = std::max(1.0, niceStep(90 / pps));
    s.minor = s.major / 5;
    s.minorDots = s.minor * pps >= 9;
    return s;
}

QString rulerLabel(double seconds) {
    const long long s = std::isfinite(seconds) ? std::llround(seconds) : 0;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

const QFont& rulerFont() {
    static const QFont font = [] {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(11);
        return f;
    }();
    return font;
}

std::vector<RulerMark> rulerMarks(Duration duration, double pps, double width, double fromX, double toX) {
    std::vector<RulerMark> marks;
    if (duration <= Duration(0) || !(pps > 0) || !std::isfinite(pps) || !std::isfinite(width)) {
        return marks;
    }
    const RulerSteps steps = rulerSteps(pps);
    // A microsecond of slack keeps a mark that falls exactly on the end despite floating-point
    // rounding.
    const double last = quorvane::toSeconds(duration) + 0.000001;
    const QFontMetricsF fm(rulerFont());
    if (steps.minorDots) {
        const double spacing = steps.minor * pps;
        // Jumps straight to the first dot near the view: from x 1000 with 40 px spacing, k starts
        // at 24. The loop ends through the break below, as x grows with k.
        for (long long k = std::max(0LL, static_cast<long long>(std::floor((fromX - 3) / spacing)));; ++k) {
            const double t = static_cast<double>(k) * steps.minor;
            const double x = t * pps;
            if (t > last || x > width + 1 || x > toX + 3) {
                break;
            }
            // Each fifth minor position belongs to a major mark, added below.
            if (k % 5 != 0) {
                marks.push_back({x, false, {}, 0});
            }
        }
    }
    const double spacing = steps.major * pps;
    // A label reaches up to its own width to either side of its dot.
    for (long long k = std::max(0LL, static_cast<long long>(std::floor((fromX - 60) / spacing)));; ++k) {
        const double t = static_cast<double>(k) * steps.major;
        const double x = t * pps;
        if (t > last || x > width + 1 || x > toX + 60) {
            break;
        }
        RulerMark m{x, true, rulerLabel(t), 0};
        const double lw = fm.horizontalAdvance(m.label);
        // Centres the label on its dot, then pushes it inside the ruler, as for 0:00 at the left
        // edge. A ruler narrower than the label gives 0.
        m.labelLeft = clampRange(x - lw / 2, 0, width - lw);
        marks.push_back(std::move(m));
    }
    return marks;
}

TimeRuler::TimeRuler(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("time-ruler"));
    setFixedHeight(rulerHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TimeRuler::setParams(Duration duration, const TimeAxis& axis, std::function<void(Duration)> onSeek) {
    // Stored before the early return, so a new callback takes effect even when nothing visible
    // changed.
    onSeek_ = std::move(onSeek);
    if (duration == duration_ && axis == axis_) {
        return;
    }
    duration_ = duration;
    axis_ = axis;
    cache_.invalidateAll(this);
}

void TimeRulerPainter::paint(QPainter& p, double width, double originX, const QRect& area) const {
    const double h = TimeRuler::rulerHeight;
    // QRect's right() is the last pixel inside, hence the + 1 for the far edge.
    const auto marks = rulerMarks(duration, pixelsPerSecond, width, area.left() - originX, area.right() + 1 - originX);
    if (marks.empty()) {
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const QColor dot(255, 255, 255, 70);
    p.setBrush(dot);
    for (const RulerMark& m : marks) {
        if (!m.major) {
            p.drawEllipse(QPointF(originX + m.x, h - 2.5), 0.9, 0.9);
        }
    }
    p.setFont(rulerFont());
    const QFontMetricsF fm(rulerFont());
    for (const RulerMark& m : marks) {
        if (!m.major) {
            continue;
        }
        // Text needs a pen and dots must have none, so the pen is switched for each major mark.
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        p.drawEllipse(QPointF(originX + m.x, h - 2.5), 2, 2);
        p.setPen(QColor(255, 255, 255, 150));
        p.drawText(QPointF(originX + m.labelLeft, fm.ascent() - 1), m.label);
    }
}

void TimeRuler::render(QPainter& p, const QRect& area) const {
    TimeRulerPainter{duration_, axis_.pps}.paint(p, axis_.contentWidth, axis_.originX, area);
}

void TimeRuler::paintEvent(QPaintEvent* event) {
    cache_.paint(this, event, [this](QPainter& p, const QRect& area) { render(p, area); });
}

void TimeRuler::seekAt(double localX) {
    if (!onSeek_) {
        return;
    }
    // A drag beyond either end keeps seeking to that end of the content.
    const double x = clampRange(localX - axis_.originX, 0, axis_.contentWidth);
    onSeek_(xToTime(x, axis_.pps));
}

void TimeRuler::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    seekAt(event->position().x());
}

void TimeRuler::mouseMoveEvent(QMouseEvent* event) {
    // A move event reports the held buttons in buttons(); its button() is empty.
    if (event->buttons() & Qt::LeftButton) {
        seekAt(event->position().x());
    } else {
        event->ignore();
    }
}

}  // namespace vantlo
