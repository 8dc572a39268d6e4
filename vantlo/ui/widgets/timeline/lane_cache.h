#pragma once

#include <functional>

#include <QPixmap>
#include <QRegion>

class QPaintEvent;
class QPainter;
class QWidget;

namespace vantlo {

// A lane's own picture of what it shows. A paint event whose area is still valid (the
// playhead passing over the lane) is served from the picture; only invalidated areas are
// drawn again, so the layers above a lane repaint without redrawing it.
class LaneCache {
public:
    // Marks an area (or everything) to be drawn again and schedules the repaint.
    void invalidate(QWidget* w, const QRect& area);
    void invalidateAll(QWidget* w);
    // Draws what the event exposes: stale parts through render (clipped to them), then
    // the picture.
    void paint(QWidget* w, QPaintEvent* event, const std::function<void(QPainter&, const QRect&)>& render);
    int renders() const { return renders_; }

private:
    QPixmap picture_;
    QRegion stale_;
    int renders_ = 0;
};

}  // namespace vantlo
