/*
 * Paints camera regions as pills on a timeline lane and passes what the user does there to the
 * owner's callbacks. setParams keeps the full regions in p_ and gives the base lane only an id,
 * start and duration for each. The base lane answers through the report methods with indexes and
 * spans, and reportDragEnd turns a span back into a whole region. The paint methods only read
 * their arguments and fixed colours, so the lane has no drawing state of its own.
 */
#include "vantlo/ui/widgets/timeline/camera_lane.h"

#include <QLinearGradient>
#include <QPainter>

namespace vantlo {

namespace {

// Callbacks may replace the parameters that hold them: call a copy.
template <typename F, typename... A>
void callBack(const F& f, A&&... args) {
    const F copy = f;
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}

// All offsets are fractions of the box width, so the box is expected to be square. In a box 16
// wide the body is 10.56 by 8 and starts 4 below the top.
void paintCameraIcon(QPainter& p, const QRectF& box, QColor ink, bool filled) {
    const double s = box.width();
    const QRectF body(box.left(), box.top() + s * 0.25, s * 0.66, s * 0.5);
    p.setPen(QPen(ink, filled ? 1.0 : 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(filled ? QBrush(ink) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(body, s * 0.1, s * 0.1);
    const QPointF lens[] = {QPointF(body.right() + s * 0.04, box.center().y()),
                            QPointF(box.right(), box.top() + s * 0.28), QPointF(box.right(), box.bottom() - s * 0.28)};
    p.drawPolygon(lens, 3);
}

}  // namespace

CameraLane::CameraLane(QWidget* parent, std::shared_ptr<UiClock> clock)
    : RegionLane(RegionLaneRules{.longestGhost = Duration(2'000'000),
                                 .shortestEdge = Duration(200'000),
                                 .nextLimitsWidth = false,
                                 .keepRampsProportional = false},
                 std::move(clock), parent) {
    setObjectName(QStringLiteral("camera-lane"));
}

void CameraLane::setParams(Params params) {
    p_ = std::move(params);
    // Reads from p_ because params has just been moved from.
    setCommonFrom(p_, [](const auto& r) { return RegionSpan{r.id(), r.startTime(), r.duration()}; });
}

void CameraLane::paintPill(QPainter& p, const QRectF& r, int, bool selected, const RegionSpan&) {
    const QColor fill = selected ? QColor::fromRgba(0xFF2A8C94) : QColor::fromRgba(0xFF1E5E63);
    const QColor border = selected ? QColor(Qt::white) : QColor::fromRgba(0xFF3FBCC6);
    const double bw = selected ? 1.5 : 1.0;
    QColor light = fill;
    light.setAlphaF(0.85);
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, light);
    g.setColorAt(1, fill);
    p.setPen(QPen(border, bw));
    p.setBrush(g);
    // A stroke is centred on its path, so the rectangle shrinks by half the pen width to keep the
    // border inside r: 0.75 on each side when selected.
    p.drawRoundedRect(r.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), 7, 7);
    if (r.width() >= 36) {
        paintCameraIcon(p, QRectF(r.center().x() - 8, r.center().y() - 8, 16, 16), QColor(255, 255, 255, 179), true);
    }
}

void CameraLane::paintHint(QPainter& p, const QRectF& lane, bool active) {
    paintEmptyLaneHint(p, lane, active, QStringLiteral("Click to add camera region"), QColor::fromRgba(0xFF3FBCC6),
                       QColor::fromRgba(0xFFD0F5F7),
                       [](QPainter& q, const QRectF& box, QColor ink) { paintCameraIcon(q, box, ink, false); });
}

void CameraLane::paintGhostColors(QColor& fill, QColor& border) const {
    // The unselected pill's colours with less alpha: 0x54 is about a third, 0x80 about half.
    fill = QColor::fromRgba(0x541E5E63);
    border = QColor::fromRgba(0x803FBCC6);
}

QColor CameraLane::handleGlow() const { return QColor::fromRgba(0x803FBCC6); }

void CameraLane::reportSelected(std::optional<int> index) { callBack(p_.onSelected, index); }

void CameraLane::reportAdd(Duration start, Duration end) { callBack(p_.onAddAt, start, end); }

void CameraLane::reportDelete(int index) { callBack(p_.onDelete, index); }

void CameraLane::reportDragEnd(int index, const RegionSpan& copy) {
    // The index must fit the list that setParams stored last; otherwise the drag result is
    // dropped.
    if (index < 0 || index >= static_cast<int>(p_.regions.size())) {
        return;
    }
    const quorvane::CameraRegion& region = p_.regions[static_cast<std::size_t>(index)];
    // A full copy with new times, so the other fields survive and the value outlives p_.regions if
    // the callback replaces the parameters.
    const quorvane::CameraRegion changed = region.copyWith({.startTime = copy.start, .duration = copy.duration});
    // A drag that ends where it began reports nothing.
    if (!(changed == region)) {
        callBack(p_.onChanged, index, changed);
    }
}

}  // namespace vantlo
