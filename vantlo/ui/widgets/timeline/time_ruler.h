#pragma once

#include <functional>
#include <vector>

#include <QFont>
#include <QString>
#include <QWidget>

#include "vantlo/ui/widgets/timeline/lane_cache.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"

namespace vantlo {

// Spacing of the ruler: labels about 90 px apart, never under a second; minor dots at a
// fifth of that when they are at least 9 px apart.
struct RulerSteps {
    double major = 1;
    double minor = 0.2;
    bool minorDots = false;
};
RulerSteps rulerSteps(double pps);
// m:ss of a time rounded to whole seconds ("1:05", "60:00").
QString rulerLabel(double seconds);
// DejaVu Sans, 11 px: its digits share one width, so labels do not jitter.
const QFont& rulerFont();

struct RulerMark {
    double x = 0;  // content x
    bool major = false;
    QString label;       // majors only
    double labelLeft = 0;  // content x of the label's left edge, kept inside the ruler
};
// The dots and labels between content x `fromX` and `toX` (inclusive, with room for the
// labels) of a ruler `width` wide.
std::vector<RulerMark> rulerMarks(Duration duration, double pps, double width, double fromX, double toX);

// Paints the ruler's dots and labels for a duration at a scale; content x = 0 lies at
// originX of the painter, and only what meets `area` is painted.
struct TimeRulerPainter {
    Duration duration{0};
    double pixelsPerSecond = 0;

    void paint(QPainter& p, double width, double originX, const QRect& area) const;
    bool shouldRepaint(const TimeRulerPainter& old) const {
        return old.duration != duration || old.pixelsPerSecond != pixelsPerSecond;
    }
};

// The 20 px strip with m:ss labels; clicking seeks, dragging along it scrubs.
class TimeRuler : public QWidget {
public:
    static constexpr int rulerHeight = 20;

    explicit TimeRuler(QWidget* parent = nullptr);

    void setParams(Duration duration, const TimeAxis& axis, std::function<void(Duration)> onSeek);
    void render(QPainter& p, const QRect& area) const;
    int renderCount() const { return cache_.renders(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void seekAt(double localX);

    Duration duration_{0};
    TimeAxis axis_;
    std::function<void(Duration)> onSeek_;
    LaneCache cache_;
};

}  // namespace vantlo
