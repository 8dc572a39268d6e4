/*
 * Keeps a widget's drawing in a pixmap and copies the exposed parts of it to the screen.
 * Invalidation collects areas in stale_; a paint event redraws the part of them it exposes, takes
 * that part out of stale_ and leaves the rest for a later event.
 */
#include "vantlo/ui/widgets/timeline/lane_cache.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace vantlo {

void LaneCache::invalidate(QWidget* w, const QRect& area) {
    stale_ += area;
    w->update(area);
}

void LaneCache::invalidateAll(QWidget* w) { invalidate(w, w->rect()); }

void LaneCache::paint(QWidget* w, QPaintEvent* event, const std::function<void(QPainter&, const QRect&)>& render) {
    const qreal dpr = w->devicePixelRatioF();
    const QSize px = w->size() * dpr;
    if (px.isEmpty()) {
        return;
    }
    // A new size or pixel ratio drops the old picture, so the whole widget turns stale.
    if (picture_.size() != px || picture_.devicePixelRatio() != dpr) {
        picture_ = QPixmap(px);
        picture_.setDevicePixelRatio(dpr);
        picture_.fill(Qt::transparent);
        stale_ = w->rect();
    }
    const QRegion toDraw = stale_ & event->region();
    if (!toDraw.isEmpty()) {
        QPainter cp(&picture_);
        cp.setClipRegion(toDraw);
        // Source mode writes the transparent pixels over the old ones; normal blending would leave
        // the old drawing in place.
        cp.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : toDraw) {
            cp.fillRect(r, Qt::transparent);
        }
        cp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        render(cp, toDraw.boundingRect());
        ++renders_;
        stale_ -= toDraw;
    }
    QPainter p(w);
    for (const QRect& r : event->region()) {
        p.drawPixmap(r, picture_, QRectF(r.topLeft() * dpr, r.size() * dpr));
    }
}

}  // namespace vantlo
