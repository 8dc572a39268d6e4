/*
 * Draws the zoom regions as pills and passes edits on them back to the owner. The overrides serve
 * RegionLane, the base: setParams hands it each region's id and times, while the levels and the
 * callbacks stay in p_. paintPill looks up a finished picture by width, ramps, level and
 * selection, and has paintZoomPill make one when there is none yet. A finished drag goes through
 * reportDragEnd, which sends a changed copy to the owner and leaves p_ alone until the next
 * setParams.
 */
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vantlo {

namespace {

// Callbacks may replace the parameters that hold them: call a copy.
template <typename F, typename... A>
void callBack(const F& f, A&&... args) {
    const F copy = f;
    // Calling an empty std::function throws, so a callback the owner left unset is skipped.
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(a);
    return c;
}

}  // namespace

// 2.0 reads "2" and 1.5 reads "1.5"; 2.04 is not whole, so it reads "2.0". Infinity equals its own
// rounding, and the isfinite test keeps it away from the integer cast, which is undefined for it.
QString zoomLevelLabel(double level) {
    if (std::isfinite(level) && level == std::round(level)) {
        return QString::number(static_cast<long long>(level));
    }
    return QString::number(level, 'f', 1);
}

// The rules count microseconds: 2.8 s for the longest ghost and 0.25 s for the shortest edge.
ZoomLane::ZoomLane(QWidget* parent, std::shared_ptr<UiClock> clock)
    : RegionLane(RegionLaneRules{.longestGhost = Duration(2'800'000),
                                 .shortestEdge = Duration(250'000),
                                 .nextLimitsWidth = true,
                                 .keepRampsProportional = true},
                 std::move(clock), parent) {
    setObjectName(QStringLiteral("zoom-lane"));
}

void ZoomLane::setParams(Params params) {
    // A level changed in the inspector moves no pill, but the pill reads it.
    const bool regionsChanged = !(params.regions == p_.regions);
    // The comparison above has to come before this move, which overwrites the old regions.
    p_ = std::move(params);
    // The spans carry no level, so a change of level alone cannot be seen in them; regionsChanged
    // covers that case.
    setCommonFrom(p_, [](const auto& r) { return RegionSpan{r.id(), r.startTime(), r.duration(), r.enterDuration(), r.exitDuration()}; });
    if (regionsChanged) {
        repaintAll();
    }
}

namespace {

void paintZoomPill(QPainter& p, const QRectF& r, const QString& levelLabel, bool selected, const RegionSpan& shown) {
    const QColor top = selected ? QColor::fromRgba(0xFF9080FF) : QColor::fromRgba(0xFF8E7DFF);
    const QColor main = selected ? QColor::fromRgba(0xFF9080FF) : QColor::fromRgba(0xFF7C6BFF);
    const QColor border = selected ? QColor(Qt::white) : QColor::fromRgba(0xFF6457E8);
    const double borderWidth = selected ? 1.5 : 1.0;
    const double w = r.width();
    // Pixels per microsecond. A span without duration gets 0, which leaves both ramps empty and
    // the whole pill as body.
    const double scale = shown.duration.count() > 0 ? w / static_cast<double>(shown.duration.count()) : 0.0;
    const double rampIn = static_cast<double>(shown.enter.count()) * scale;
    const double rampOut = w - static_cast<double>(shown.exit.count()) * scale;
    // The ramp in covers 0..a, the body a..b and the ramp out b..w. With w = 200 and a span of 4 s
    // that enters in 1 s and exits in 0.5 s, a is 50 and b is 175. Where the ramps overlap the
    // ramp in wins: b is held at a or beyond, and the body is left out.
    const double a = clampRange(rampIn, 0, w);
    const double b = clampRange(rampOut, a, w);

    QPainterPath shape;
    shape.addRoundedRect(r, 7, 7);
    p.save();
    // The three fills are plain rectangles; the clip gives them the round corners. It ends with
    // restore(), before the border is stroked, or it would trim the border's outer edge.
    p.setClipPath(shape, Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    if (a > 0) {
        QLinearGradient g(r.left(), 0, r.left() + a, 0);
        g.setColorAt(0, withAlpha(main, 0.45));
        g.setColorAt(1, main);
        p.fillRect(QRectF(r.left(), r.top(), a, r.height()), g);
    }
    if (a < b) {
        // Selected, both colours are the same and the body is flat.
        QLinearGradient g(0, r.top(), 0, r.bottom());
        g.setColorAt(0, top);
        g.setColorAt(1, main);
        p.fillRect(QRectF(r.left() + a, r.top(), b - a, r.height()), g);
    }
    if (b < w) {
        QLinearGradient g(r.left() + b, 0, r.right(), 0);
        g.setColorAt(0, main);
        g.setColorAt(1, withAlpha(main, 0.45));
        p.fillRect(QRectF(r.left() + b, r.top(), w - b, r.height()), g);
    }
    p.restore();
    p.setPen(QPen(border, borderWidth));
    p.setBrush(Qt::NoBrush);
    // A pen strokes half its width to each side of the path. Moving the path in by that half keeps
    // the border inside r.
    p.drawRoundedRect(r.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2), 7, 7);

    // Narrower pills show their colours alone. The text keeps 8 px free at each side, hence maxW =
    // w - 16.
    if (w >= 60 && !levelLabel.isEmpty()) {
        QFont title = p.font();
        title.setPixelSize(12);
        title.setWeight(QFont::DemiBold);
        title.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
        QFont sub = p.font();
        sub.setPixelSize(10);
        const QFontMetricsF ft(title);
        const QFontMetricsF fs(sub);
        const double maxW = w - 16;
        const QString t = ft.elidedText(QStringLiteral("Zoom"), Qt::ElideRight, maxW);
        const QString s = fs.elidedText(
            levelLabel + QStringLiteral("×  ·  Auto"),
            Qt::ElideRight, maxW);
        // Both lines and the 1 px between them are centred as one block.
        const double blockH = ft.height() + 1 + fs.height();
        const double y0 = r.center().y() - blockH / 2;
        p.setFont(title);
        p.setPen(Qt::white);
        p.drawText(QRectF(r.left() + 8, y0, maxW, ft.height()), Qt::AlignCenter, t);
        p.setFont(sub);
        p.setPen(QColor(255, 255, 255, 204));
        p.drawText(QRectF(r.left() + 8, y0 + ft.height() + 1, maxW, fs.height()), Qt::AlignCenter, s);
    }
}

}  // namespace

void ZoomLane::paintPill(QPainter& p, const QRectF& r, int index, bool selected, const RegionSpan& shown) {
    const bool known = index >= 0 && index < static_cast<int>(p_.regions.size());
    // -1 keys a pill without a level; a level that is no number (never equal to itself as a
    // key) would add a picture at every paint.
    double levelValue = known ? p_.regions[static_cast<std::size_t>(index)].zoomLevel() : -1.0;
    if (std::isnan(levelValue)) {
        levelValue = -2.0;
    }
    // Pills of one look are one picture: a lane of many short regions draws a few.
    const double w = std::round(r.width() * 4) / 4;
    // w is already in quarter pixels, as the ramps will be: 40.13 becomes 160.52 quarters, rounds
    // to 161 and gives 40.25. Picture and key are made from these same rounded values, so they
    // agree.
    const double scale = shown.duration.count() > 0 ? w / static_cast<double>(shown.duration.count()) : 0.0;
    const double rampIn = std::round(static_cast<double>(shown.enter.count()) * scale * 4) / 4;
    const double rampOut = std::round(static_cast<double>(shown.exit.count()) * scale * 4) / 4;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The pictures hold device pixels, so another pixel ratio makes them all useless. Past 512
    // entries the map is emptied as a whole, which bounds the memory while a zoom of the timeline
    // runs through many widths.
    if (spriteDpr_ != dpr || sprites_.size() > 512) {
        sprites_.clear();
        spriteDpr_ = dpr;
    }
    // The key is numbers: formatting them for every pill of every paint was a large part of
    // a crowded lane's cost.
    const SpriteKey key{std::llround(w * 4), std::llround(rampIn * 4), std::llround(rampOut * 4), levelValue, selected};
    auto it = sprites_.find(key);
    if (it == sprites_.end()) {
        const QString level = known ? zoomLevelLabel(p_.regions[static_cast<std::size_t>(index)].zoomLevel()) : QString();
        // One pixel of margin on each side leaves room for antialiased edges; ceil keeps a
        // fractional width from being cut off.
        QImage img(QSize(static_cast<int>(std::ceil(w)) + 2, static_cast<int>(std::ceil(r.height())) + 2) * dpr,
                   QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        QPainter sp(&img);
        sp.setRenderHint(QPainter::Antialiasing);
        // The ramps in pixels as the sprite was keyed; the span keeps its proportions.
        RegionSpan unit = shown;
        // paintZoomPill wants times, so the rounded pixels are turned back into them. For w = 200
        // and rampIn = 50, us is 5000 and enter 250,000; over 1,000,000 that is 50 px again.
        const double us = w > 0 ? 1e6 / w : 0;  // 1 s spread over the width
        unit.duration = Duration(1'000'000);
        unit.enter = Duration(static_cast<std::int64_t>(std::llround(rampIn * us)));
        unit.exit = Duration(static_cast<std::int64_t>(std::llround(rampOut * us)));
        paintZoomPill(sp, QRectF(1, 1, w, r.height()), level, selected, unit);
        // The painter has to let go of the image before the image is moved into the map.
        sp.end();
        it = sprites_.emplace(key, std::move(img)).first;
    }
    // The offset of one pixel takes back the sprite's margin. The position is not rounded, just
    // the size.
    p.drawImage(QPointF(r.left() - 1, r.top() - 1), it->second);
}

void ZoomLane::paintHint(QPainter& p, const QRectF& lane, bool active) {
    paintEmptyLaneHint(p, lane, active, QStringLiteral("Click or drag to add zoom"), QColor::fromRgba(0xFF7C6BFF),
                       QColor::fromRgba(0xFFE6E1FF), [](QPainter& q, const QRectF& box, QColor ink) {
                           // A magnifier with a plus.
                           const double s = box.width();
                           // Everything is a fraction of the box's width, so the icon scales with
                           // it.
                           const QPointF c(box.left() + s * 0.42, box.top() + s * 0.42);
                           q.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap));
                           q.setBrush(Qt::NoBrush);
                           q.drawEllipse(c, s * 0.32, s * 0.32);
                           // The handle starts at the ring: 0.23 across and 0.23 down is about
                           // 0.325 from the centre, against a radius of 0.32.
                           q.drawLine(QPointF(c.x() + s * 0.23, c.y() + s * 0.23),
                                      QPointF(box.right() - s * 0.05, box.bottom() - s * 0.05));
                           q.drawLine(QPointF(c.x() - s * 0.14, c.y()), QPointF(c.x() + s * 0.14, c.y()));
                           q.drawLine(QPointF(c.x(), c.y() - s * 0.14), QPointF(c.x(), c.y() + s * 0.14));
                       });
}

void ZoomLane::paintGhostColors(QColor& fill, QColor& border) const {
    fill = QColor(0x7C, 0x6B, 0xFF, 0x40);
    border = QColor(0x7C, 0x6B, 0xFF, 0x99);
}

// fromRgba reads alpha first: 0x80 is about half opaque.
QColor ZoomLane::handleGlow() const { return QColor::fromRgba(0x806C63FF); }

void ZoomLane::reportPress(bool control) { callBack(control ? p_.onPillControlPressed : p_.onPillPressed); }

void ZoomLane::reportSelected(std::optional<int> index) { callBack(p_.onSelected, index); }

void ZoomLane::reportAdd(Duration start, Duration end) { callBack(p_.onAddAt, start, end); }

void ZoomLane::reportDelete(int index) { callBack(p_.onDelete, index); }

void ZoomLane::reportDragEnd(int index, const RegionSpan& copy) {
    // An index outside the present list is dropped without a report.
    if (index < 0 || index >= static_cast<int>(p_.regions.size())) {
        return;
    }
    const quorvane::ZoomRegion& region = p_.regions[static_cast<std::size_t>(index)];
    // copyWith gets the four times a drag can change and no level.
    const quorvane::ZoomRegion changed = region.copyWith({.startTime = copy.start,
                                                          .duration = copy.duration,
                                                          .enterDuration = copy.enter,
                                                          .exitDuration = copy.exit});
    // A drag that ends where it began reports nothing. region refers into p_, which the callback
    // may replace, so it is not read after the call; changed is a local copy and outlives it.
    if (!(changed == region)) {
        callBack(p_.onChanged, index, changed);
    }
}

}  // namespace vantlo
