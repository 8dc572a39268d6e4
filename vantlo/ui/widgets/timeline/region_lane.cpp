/*
 * Turns a list of time regions into pills that can be hovered, dragged, added and deleted, and
 * paints them. Regions arrive in source time through setCommon, are laid out in edited time and
 * then in pixels, and syncGlides moves each pill from its old place to its new one. The free
 * functions hold the time arithmetic and keep no state, so the mouse handlers only choose which of
 * them to call. A drag never writes to the stored regions: it works on copy_, hands that to the
 * subclass on release, and the result comes back through setCommon. Painting and hit testing both
 * read pillRect, so a press lands on what is drawn even in mid-glide.
 */
#include "vantlo/ui/widgets/timeline/region_lane.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "quorvane_engine/timeline/edited_time.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"

namespace vantlo {

namespace {

// With an overhang of 6 the pill spans y 8 to 50, which leaves 2 px above and below it inside the
// 46 px lane at 6 to 52.
constexpr double kPillTop = RegionLane::overhang + 2;
constexpr double kPillHeight = 42;
constexpr double kMinPill = 32;
// Two zones of 16 px fill a pill of the 32 px minimum exactly, so a pill that narrow has handles
// but no body to grab.
constexpr double kHandleZone = 16;
constexpr double kDragSlop = 3;
constexpr double kGlideMs = 220;

}  // namespace

// The exit ramp takes what the rounded enter ramp leaves, so the two add up to newDuration
// exactly. Ramps of 300 and 100 ms squeezed into 200 ms become 300 * 200 / 400 = 150 ms and 50 ms.
// The check on the sum also keeps the division away from zero.
std::pair<Duration, Duration> resolveResizeRamps(Duration enter, Duration exit, Duration newDuration) {
    const Duration sum = enter + exit;
    if (newDuration < sum && sum.count() > 0) {
        const double e = static_cast<double>(enter.count()) *
                         (static_cast<double>(newDuration.count()) / static_cast<double>(sum.count()));
        const Duration newEnter = durationFromMicros(e).value_or(Duration(0));
        return {newEnter, newDuration - newEnter};
    }
    return {enter, exit};
}

// The spans may be in any order, as the whole list is scanned. A region that touches region i
// counts as a neighbour, because both comparisons accept equality. An index out of range gives no
// neighbours, which callers read as no limit on either side.
RegionNeighbors regionNeighbors(const std::vector<RegionSpan>& spans, int i) {
    RegionNeighbors n;
    if (i < 0 || i >= static_cast<int>(spans.size())) {
        return n;
    }
    const RegionSpan& me = spans[static_cast<std::size_t>(i)];
    for (int j = 0; j < static_cast<int>(spans.size()); ++j) {
        if (j == i) {
            continue;
        }
        const RegionSpan& o = spans[static_cast<std::size_t>(j)];
        if (o.start >= me.end() && (!n.nextStart || o.start < *n.nextStart)) {
            n.nextStart = o.start;
        }
        if (o.end() <= me.start && (!n.previousEnd || o.end() > *n.previousEnd)) {
            n.previousEnd = o.end();
        }
    }
    return n;
}

// The edges of a region count as free. With regions at 2 to 4 s and 6 to 8 s, t = 4 s gives the
// gap 4 to 6 s, while t = 3 s gives none. Where two regions meet exactly at t the gap has zero
// length, so callers must check its size themselves.
std::optional<std::pair<Duration, Duration>> regionGapAt(Duration t, Duration duration,
                                                         const std::vector<std::pair<Duration, Duration>>& edited) {
    Duration gapStart{0};
    Duration gapEnd = duration;
    for (const auto& [s, e] : edited) {
        if (s < t && t < e) {
            return std::nullopt;
        }
        if (e <= t) {
            gapStart = std::max(gapStart, e);
        }
        if (s >= t) {
            gapEnd = std::min(gapEnd, s);
        }
    }
    // This happens when a region ends past the duration and t lies beyond it: gapStart is then
    // later than gapEnd, which never exceeds the duration.
    if (gapEnd < gapStart) {
        return std::nullopt;
    }
    return std::pair{gapStart, gapEnd};
}

// The ghost starts at the pointer and slides left when it would run past the gap. In a gap of 4 to
// 6 s with a longest ghost of 1 s, pointing at 5.5 s first gives 5.5 to 6.5 s, then 5 to 6 s. Its
// length is capped by the gap beforehand, so sliding cannot push it out at the other side.
std::optional<std::pair<Duration, Duration>> regionGhostRange(std::optional<double> x, Duration duration, double pps,
                                                              double contentWidth,
                                                              const std::vector<std::pair<Duration, Duration>>& edited,
                                                              Duration longestGhost) {
    if (!x || duration.count() <= 0 || !std::isfinite(*x)) {
        return std::nullopt;
    }
    const Duration t = xToTime(clampRange(*x, 0, contentWidth), pps);
    const auto gap = regionGapAt(t, duration, edited);
    if (!gap || gap->second - gap->first < kSmallestGhostGap) {
        return std::nullopt;
    }
    const auto [gapStart, gapEnd] = *gap;
    const Duration length = std::min(gapEnd - gapStart, longestGhost);
    Duration start = t;
    Duration end = t + length;
    if (end > gapEnd) {
        end = gapEnd;
        start = end - length;
    }
    if (start < gapStart) {
        start = gapStart;
        end = start + length;
    }
    return std::pair{start, end};
}

// In a gap of 2 to 3 s with a shortest length of 0.2 s, an anchor at 2.9 s and a pointer at 2.95 s
// first grow to 2.9 to 3.1 s and are then pushed back to 2.8 to 3 s. A gap narrower than the
// shortest length is filled whole, since staying inside the gap comes before the length.
std::pair<Duration, Duration> regionAddDragSpan(Duration anchor, Duration pointer, std::pair<Duration, Duration> gap,
                                                Duration shortest) {
    const auto [lo, hi] = gap;
    // std::clamp needs its lower bound not to exceed its upper one; the std::max upholds that even
    // for a reversed gap.
    const Duration a = std::clamp(anchor, lo, std::max(lo, hi));
    const Duration b = std::clamp(pointer, lo, std::max(lo, hi));
    Duration s = std::min(a, b);
    Duration e = std::max(a, b);
    if (e - s < shortest) {
        // A pointer still on the anchor counts as a drag to the right.
        if (b >= a) {
            e = s + shortest;
        } else {
            s = e - shortest;
        }
        if (e > hi) {
            e = hi;
            s = std::max(lo, e - shortest);
        }
        if (s < lo) {
            s = lo;
            e = std::min(hi, s + shortest);
        }
    }
    return {s, e};
}

// Works from the span at the start of the drag and the total delta, never from the previous
// update, so a pointer that overshoots a bound and comes back finds the span where it expects it.
std::pair<Duration, Duration> regionDragSpan(RegionDragMode mode, Duration s0, Duration e0, Duration min, Duration max,
                                             Duration delta, Duration shortestEdge) {
    Duration s = s0;
    Duration e = e0;
    switch (mode) {
    case RegionDragMode::none:
        break;
    case RegionDragMode::body:
        s = s0 + delta;
        e = e0 + delta;
        if (s < min) {
            // The far end is set first because it needs the length, which is lost once s is
            // overwritten. The same order holds for the max bound below.
            e = min + (e - s);
            s = min;
        }
        if (e > max) {
            s = max - (e - s);
            e = max;
        }
        break;
    case RegionDragMode::leftEdge:
        s = std::max(min, s0 + delta);
        // With the right end at 1 s, a shortest length of 0.2 s and the left edge dragged to 0.95
        // s, the edge stops at 0.8 s. This comes after the bound, so it can move the edge back
        // beyond min.
        if (e - s < shortestEdge) {
            s = e - shortestEdge;
        }
        break;
    case RegionDragMode::rightEdge:
        e = std::min(max, e0 + delta);
        if (e - s < shortestEdge) {
            e = s + shortestEdge;
        }
        break;
    }
    return {s, e};
}

// The box is measured from the text and centred in the lane, with corner radii of half its height
// so that it ends in half circles. The font, pen and brush stay changed on the painter; a caller
// that needs the old ones has to save them.
void paintEmptyLaneHint(QPainter& p, const QRectF& lane, bool active, const QString& text, QColor accent,
                        QColor activeInk, const std::function<void(QPainter&, const QRectF&, QColor)>& icon) {
    QFont f = p.font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    const QFontMetricsF fm(f);
    const double inX = active ? 14 : 12;
    const double inY = active ? 7 : 6;
    const double iconSize = active ? 14 : 14 * 0.85;
    const double textW = fm.horizontalAdvance(text);
    const double w = inX * 2 + iconSize + 6 + textW;
    const double h = inY * 2 + std::max(iconSize, fm.height());
    const QRectF box(lane.center().x() - w / 2, lane.center().y() - h / 2, w, h);
    QColor bg = active ? accent : QColor(Qt::white);
    bg.setAlphaF(active ? 0.08 : 0.03);
    QColor border = active ? accent : QColor(Qt::white);
    border.setAlphaF(active ? 0.45 : 0.08);
    if (active) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 50));
        p.drawRoundedRect(box.translated(0, 2), h / 2, h / 2);
    }
    p.setPen(QPen(border, 1));
    p.setBrush(bg);
    p.drawRoundedRect(box, h / 2, h / 2);
    QColor ink = active ? activeInk : QColor(0xAA, 0xAA, 0xB5);
    if (!active) {
        ink.setAlphaF(0.65);
    }
    icon(p, QRectF(box.left() + inX, box.center().y() - iconSize / 2, iconSize, iconSize), ink);
    p.setFont(f);
    p.setPen(ink);
    // The 2 px of extra width keep rounding in the measured advance from clipping the last letter.
    p.drawText(QRectF(box.left() + inX + iconSize + 6, box.top(), textW + 2, h), Qt::AlignVCenter | Qt::AlignLeft,
               text);
}

RegionLane::RegionLane(RegionLaneRules rules, std::shared_ptr<UiClock> clock, QWidget* parent)
    : QWidget(parent), rules_(rules) {
    // Without tracking, Qt sends move events only while a button is down, and there would be no
    // hover and no ghost.
    setMouseTracking(true);
    // Hover changes repaint through setHover, so Qt's own repaint on enter and leave is not
    // wanted.
    setAttribute(Qt::WA_Hover, false);
    ticker_ = std::make_unique<FrameTicker>(std::move(clock), [this] { return tick(); }, this);
}

// Defined here because the header only declares FrameTicker, and the unique_ptr needs the full
// type to destroy it.
RegionLane::~RegionLane() = default;

// Call this after anything that changes a pill's target: the regions, the clips, the scale or the
// drag copy. The map is rebuilt from the current regions, so glides of removed regions vanish with
// the old one.
void RegionLane::syncGlides() {
    const double now = ticker_->nowMs();
    std::unordered_map<std::int64_t, Glide> next;
    next.reserve(c_.spans.size());
    bool started = false;
    // Every pill's next region at once, from the starts in order, rather than a search of
    // all regions per pill.
    std::vector<std::pair<Duration, int>> starts;
    if (rules_.nextLimitsWidth) {
        starts.reserve(c_.spans.size());
        for (int j = 0; j < pillCount(); ++j) {
            starts.emplace_back(c_.spans[static_cast<std::size_t>(j)].start, j);
        }
        std::sort(starts.begin(), starts.end());
    }
    for (int i = 0; i < pillCount(); ++i) {
        std::optional<Duration> nextStart;
        if (rules_.nextLimitsWidth) {
            const Duration end = c_.spans[static_cast<std::size_t>(i)].end();
            // INT_MIN sorts before every index, so the search lands on the first start at or after
            // this region's end, whichever region owns it. It must find the same start as
            // regionNeighbors, or the glide would head for another width than pillTargetRect
            // gives.
            auto it = std::lower_bound(starts.begin(), starts.end(), std::pair<Duration, int>{end, INT_MIN});
            // A region of zero length starts where it ends and would otherwise find itself.
            if (it != starts.end() && it->second == i) {
                ++it;
            }
            if (it != starts.end()) {
                nextStart = it->first;
            }
        }
        const QRectF target = pillTargetRectBefore(i, nextStart);
        // Stored relative to the axis origin, so scrolling carries the pills along without
        // touching their glides.
        const double left = target.left() - axis_.originX;
        const double width = target.width();
        const std::int64_t id = c_.spans[static_cast<std::size_t>(i)].id;
        auto it = glides_.find(id);
        // A region not seen before has no old place to glide from and appears at its target at
        // once. The dragged pill has to stay under the pointer, so it does not glide either.
        const bool animate = it != glides_.end() && !c_.trimDragging && c_.interactive &&
                             !(i == dragIndex_ && mode_ != RegionDragMode::none);
        Glide g;
        if (animate) {
            g = it->second;
            g.left.retarget(left, now, kGlideMs);
            g.width.retarget(width, now, kGlideMs);
            g.left.curve = g.width.curve = easeOutCubic;
            started = started || g.left.running(now) || g.width.running(now);
        } else {
            g.left = Tween{left, left, now, 0, easeOutCubic};
            g.width = Tween{width, width, now, 0, easeOutCubic};
        }
        // Ids must be unique among the regions: emplace keeps the first glide for a repeated id,
        // and every pill with that id would then be drawn in its place.
        next.emplace(id, g);
    }
    glides_ = std::move(next);
    if (started) {
        ticker_->request();
    }
}

bool RegionLane::gliding() const {
    const double now = ticker_->nowMs();
    return std::any_of(glides_.begin(), glides_.end(), [now](const auto& kv) {
        return kv.second.left.running(now) || kv.second.width.running(now);
    });
}

// Repaints even when no glide is running any more, so that the final resting place is drawn too.
bool RegionLane::tick() {
    repaintAll();
    return gliding();
}

void RegionLane::advanceAnimations() { ticker_->tick(); }

// An empty clip list means that nothing is cut or retimed, and source and edited time are the
// same.
Duration RegionLane::toEdited(Duration t) const {
    return c_.clips.empty() ? t : quorvane::sourceToEdited(c_.clips, t);
}

Duration RegionLane::toSource(Duration e) const {
    return c_.clips.empty() ? e : quorvane::editedToSource(c_.clips, e);
}

void RegionLane::setCommon(Common c) {
    // Compared before c is moved into c_. The interactive flag is left out: a change to it alone
    // is stored but starts no glide and no repaint.
    const bool same = c.spans == c_.spans && c.selectedIndex == c_.selectedIndex && c.duration == c_.duration &&
                      c.axis == c_.axis && c.clips == c_.clips && c.trimDragging == c_.trimDragging;
    // A drag follows its region by id; one whose region is gone ends without a report.
    if (dragIndex_ >= 0) {
        // The drag is matched through its copy, so before the first update has made one the index
        // is kept as it is.
        const auto it = std::find_if(c.spans.begin(), c.spans.end(),
                                     [&](const RegionSpan& s) { return copy_ && s.id == copy_->id; });
        if (copy_ && it == c.spans.end()) {
            dragIndex_ = -1;
            mode_ = RegionDragMode::none;
            copy_.reset();
            // With the press cleared as well, the coming mouse release is ignored and reports
            // nothing.
            pressed_ = false;
        } else if (it != c.spans.end()) {
            dragIndex_ = static_cast<int>(it - c.spans.begin());
        }
    }
    c_ = std::move(c);
    axis_ = c_.axis;
    // The edited ranges are computed once here because the ghost needs them on each hover move.
    // They depend on the new clips, so they follow the assignment of c_.
    edited_.clear();
    edited_.reserve(c_.spans.size());
    for (const RegionSpan& s : c_.spans) {
        edited_.emplace_back(toEdited(s.start), toEdited(s.end()));
    }
    if (hoveredPill_ >= pillCount()) {
        hoveredPill_ = -1;
        hoveredPart_ = Part::none;
    }
    if (!same) {
        syncGlides();
        repaintAll();
    }
}

// Only a change of scale moves the targets measured from the origin. A plain scroll needs just a
// repaint.
void RegionLane::setAxis(const TimeAxis& axis) {
    if (axis == axis_) {
        return;
    }
    const bool scaled = axis.pps != axis_.pps || axis.contentWidth != axis_.contentWidth;
    axis_ = axis;
    // Kept in step with axis_, so that a later setCommon with this same axis is recognised as
    // unchanged.
    c_.axis = axis;
    if (scaled) {
        syncGlides();
    }
    repaintAll();
}

void RegionLane::repaintAll() { cache_.invalidateAll(this); }

// The reference points into copy_ or c_.spans and must not be held across a call that replaces
// either.
const RegionSpan& RegionLane::shownSpan(int i) const {
    if (copy_ && i == dragIndex_) {
        return *copy_;
    }
    return c_.spans[static_cast<std::size_t>(i)];
}

QRectF RegionLane::pillRect(int i) const {
    if (i < 0 || i >= pillCount()) {
        return {};
    }
    const auto it = glides_.find(c_.spans[static_cast<std::size_t>(i)].id);
    // While dragged, the pill is placed straight from the copy, so it does not lag behind the
    // pointer.
    if (it == glides_.end() || (i == dragIndex_ && mode_ != RegionDragMode::none)) {
        return pillTargetRect(i);
    }
    const double now = ticker_->nowMs();
    return QRectF(axis_.originX + it->second.left.at(now), kPillTop, it->second.width.at(now), kPillHeight);
}

QRectF RegionLane::pillTargetRect(int i) const {
    if (i < 0 || i >= pillCount()) {
        return {};
    }
    return pillTargetRectBefore(i, rules_.nextLimitsWidth ? regionNeighbors(c_.spans, i).nextStart : std::nullopt);
}

QRectF RegionLane::pillTargetRectBefore(int i, std::optional<Duration> nextStart) const {
    const RegionSpan& r = shownSpan(i);
    const double startX = axis_.xOf(toEdited(r.start));
    const double endX = axis_.xOf(toEdited(r.end()));
    double minimum = kMinPill;
    if (rules_.nextLimitsWidth && nextStart) {
        // A region 10 px wide whose neighbour starts 20 px after its own start is drawn 20 px
        // wide; with the neighbour 50 px away it gets the full 32 px. The max below still lets the
        // true width win when that is larger.
        minimum = std::min(minimum, std::max(0.0, axis_.xOf(toEdited(*nextStart)) - startX));
    }
    const double width = std::max(endX - startX, minimum);
    return QRectF(startX, kPillTop, width, kPillHeight);
}

QRectF RegionLane::deleteButtonRect(int i) const {
    const QRectF r = pillRect(i);
    // 18 px, its top-right corner 6 px outside the pill's.
    return QRectF(r.right() + 6 - 18, r.top() - 6, 18, 18);
}

// Without a hovered pill, only the part of the button that overlaps its pill can be hit, since the
// pill must first be found under pos.
RegionLane::Hit RegionLane::pressTarget(QPointF pos) const {
    const int under = hoveredPill_ >= 0 ? hoveredPill_ : hitTest(pos).index;
    if (under >= 0 && deleteButtonRect(under).contains(pos)) {
        return {under, Part::deleteButton};
    }
    return hitTest(pos);
}

RegionLane::Hit RegionLane::hitTest(QPointF pos) const {
    // Tested before the pills because the button is drawn over its own pill and reaches outside
    // it, where no pill would be found.
    if (hoveredPill_ >= 0 && deleteButtonRect(hoveredPill_).contains(pos)) {
        return {hoveredPill_, Part::deleteButton};
    }
    // Later pills are drawn on top.
    for (int i = pillCount() - 1; i >= 0; --i) {
        const QRectF r = pillRect(i);
        if (!r.contains(pos)) {
            continue;
        }
        // The right zone is tested first and wins where the two overlap. On a pill 20 px wide it
        // begins 4 px from the left end, which leaves those 4 px to the left handle.
        if (pos.x() >= r.right() - kHandleZone) {
            return {i, Part::rightHandle};
        }
        if (pos.x() < r.left() + kHandleZone) {
            return {i, Part::leftHandle};
        }
        return {i, Part::body};
    }
    return {};
}

std::optional<std::pair<Duration, Duration>> RegionLane::ghost() const {
    if (addSpan_) {
        return addSpan_;
    }
    return regionGhostRange(hoverX_, c_.duration, axis_.pps, axis_.contentWidth, edited_, rules_.longestGhost);
}

// The cursor is set on each call, since it also depends on the drag mode, but a repaint is asked
// for only when the hover itself changed.
void RegionLane::setHover(std::optional<double> contentX, Hit hit) {
    const bool changed = contentX != hoverX_ || hit.index != hoveredPill_ || hit.part != hoveredPart_;
    hoverX_ = contentX;
    hoveredPill_ = hit.index;
    hoveredPart_ = hit.part;
    switch (hit.part) {
    case Part::body:
        setCursor(mode_ == RegionDragMode::body ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
        break;
    case Part::leftHandle:
    case Part::rightHandle:
        setCursor(Qt::SizeHorCursor);
        break;
    case Part::deleteButton:
        setCursor(Qt::PointingHandCursor);
        break;
    case Part::none:
        unsetCursor();
        break;
    }
    if (changed) {
        repaintAll();
    }
}

// Keeps the region's times and ramps as they were, for updateDrag to start from. The selection is
// reported last, so a callback that hands in new regions already finds the drag set up.
void RegionLane::beginDrag(RegionDragMode mode) {
    const RegionSpan& r = c_.spans[static_cast<std::size_t>(press_.index)];
    dragIndex_ = press_.index;
    distance_ = 0;
    dragStart_ = r.start;
    dragEnd_ = r.end();
    dragEnter_ = r.enter;
    dragExit_ = r.exit;
    mode_ = mode;
    copy_.reset();
    reportSelected(dragIndex_);
}

bool RegionLane::beginAddDrag() {
    // Written as a negation so that a width that is not a number is refused along with zero and
    // negative ones.
    if (!(axis_.contentWidth > 0) || c_.duration.count() <= 0) {
        return false;
    }
    // The anchor is where the button went down, not where the pointer was when it passed the drag
    // threshold.
    addAnchor_ = xToTime(clampRange(pressX_ - axis_.originX, 0, axis_.contentWidth), axis_.pps);
    const auto gap = regionGapAt(addAnchor_, c_.duration, edited_);
    // Where a click would add nothing, a drag adds nothing either.
    if (!gap || gap->second - gap->first < kSmallestGhostGap) {
        return false;
    }
    addGap_ = gap;
    return true;
}

void RegionLane::updateAddDrag(double x) {
    if (!addGap_) {
        return;
    }
    const Duration pointer = xToTime(clampRange(x - axis_.originX, 0, axis_.contentWidth), axis_.pps);
    const auto span = regionAddDragSpan(addAnchor_, pointer, *addGap_, rules_.shortestEdge);
    if (span != addSpan_) {
        addSpan_ = span;
        repaintAll();
    }
}

void RegionLane::updateDrag(double dx) {
    // Without a width there is no scale to turn pixels into time.
    if (mode_ == RegionDragMode::none || dragIndex_ < 0 || !(axis_.contentWidth > 0)) {
        return;
    }
    // The caller passes the step since the last update, which makes distance_ the whole way from
    // the press.
    distance_ += dx;
    // On an axis 1000 px wide for 10 s, 50 px become 0.5 s. A distance that gives no valid
    // duration skips the update and leaves the last copy standing.
    const auto delta = durationFromMicros(distance_ * (static_cast<double>(c_.duration.count()) / axis_.contentWidth));
    if (!delta) {
        return;
    }
    const Duration s0 = toEdited(dragStart_);
    const Duration e0 = toEdited(dragEnd_);
    const auto n = regionNeighbors(c_.spans, dragIndex_);
    // The limits are in edited time, as are s0, e0 and the delta; only the result is turned back
    // into source time.
    const auto [min, max] = quorvane::editedRegionDragBounds(c_.clips, n.previousEnd, n.nextStart, c_.duration);
    const auto [s, e] = regionDragSpan(mode_, s0, e0, min, max, *delta, rules_.shortestEdge);
    RegionSpan copy = c_.spans[static_cast<std::size_t>(dragIndex_)];
    copy.start = toSource(s);
    // Taken from the two converted ends, because a length in edited time need not be the same
    // length in source time.
    copy.duration = toSource(e) - copy.start;
    if (rules_.keepRampsProportional) {
        // Always fitted from the ramps at the start of the drag, so widening the region again
        // brings back what narrowing it took away.
        std::tie(copy.enter, copy.exit) = resolveResizeRamps(dragEnter_, dragExit_, copy.duration);
    }
    copy_ = copy;
    // Leaves the dragged pill's stored glide resting at its current place, which is where any
    // movement after the release begins.
    syncGlides();
    repaintAll();
}

void RegionLane::endDrag() {
    // Taken out before the state is cleared, so a report that leads back into setCommon meets no
    // active drag. Without a copy, no update succeeded and nothing is reported.
    const auto copy = copy_;
    const int index = dragIndex_;
    mode_ = RegionDragMode::none;
    distance_ = 0;
    copy_.reset();
    dragIndex_ = -1;
    if (copy && index >= 0 && index < pillCount()) {
        reportDragEnd(index, *copy);
    }
    // After the report: the region handed back is where the pill rests, without a detour
    // to where it was before the drag.
    syncGlides();
    repaintAll();
}

void RegionLane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF pos = event->position();
    // A press over the delete button of a pill the pointer just reached still finds it.
    press_ = pressTarget(pos);
    // hitTest finds a delete button only on the hovered pill, so without this the release could
    // not confirm a delete on a pill that was never hovered.
    if (hoveredPill_ < 0) {
        hoveredPill_ = press_.index;
    }
    pressed_ = true;
    moved_ = false;
    pressX_ = pos.x();
    // A drag whose release never came (the lane was hidden under it) adds nothing later.
    addGap_.reset();
    addSpan_.reset();
    switch (press_.part) {
    case Part::deleteButton:
    case Part::leftHandle:
    case Part::rightHandle:
        reportPress(true);
        reportPress(false);
        break;
    case Part::body:
        reportPress(false);
        break;
    case Part::none:
        break;
    }
    // Selects on the press itself, before it is known whether a drag follows; beginDrag then
    // reports the same index again. The delete button does not select.
    if (press_.part == Part::body || press_.part == Part::leftHandle || press_.part == Part::rightHandle) {
        reportSelected(press_.index);
    }
    event->accept();
}

void RegionLane::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        setHover(pos.x() - axis_.originX, hitTest(pos));
        event->ignore();  // the timeline's own hover sees it too
        return;
    }
    const double dx = pos.x() - pressX_;
    // The threshold holds only until it is first passed, so a drag can go back to within 3 px of
    // its start without stalling.
    if (!moved_ && std::abs(dx) < kDragSlop) {
        return;
    }
    if (!moved_) {
        moved_ = true;
        if (press_.part == Part::body) {
            beginDrag(RegionDragMode::body);
            setCursor(Qt::ClosedHandCursor);
        } else if (press_.part == Part::leftHandle) {
            beginDrag(RegionDragMode::leftEdge);
        } else if (press_.part == Part::rightHandle) {
            beginDrag(RegionDragMode::rightEdge);
        } else if (press_.part == Part::none) {
            beginAddDrag();
        }
    }
    if (mode_ != RegionDragMode::none) {
        // With the pointer 10 px from the press and 7 px already applied, the step is 3 px.
        updateDrag(dx - distance_);
    } else if (addGap_) {
        updateAddDrag(pos.x());
    }
}

// The branches run from the most specific state to the least: a span being added, a pill drag,
// then a plain click. A press that moved but started no drag matches none of them and does
// nothing.
void RegionLane::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) {
        event->ignore();
        return;
    }
    pressed_ = false;
    const QPointF pos = event->position();
    if (addGap_) {
        // The span drawn is the region added: one report, so one edit.
        const auto span = addSpan_;
        addGap_.reset();
        addSpan_.reset();
        repaintAll();
        if (span && span->first < span->second) {
            reportAdd(toSource(span->first), toSource(span->second));
        }
    } else if (mode_ != RegionDragMode::none) {
        endDrag();
    } else if (!moved_ && press_.part == Part::deleteButton) {
        // Moving off the button before letting go cancels the delete.
        if (hitTest(pos).part == Part::deleteButton) {
            reportDelete(press_.index);
        }
    } else if (!moved_ && press_.part == Part::none) {
        // A press on free space adds where the ghost would be, hovered first or not.
        const double x = clampRange(pressX_ - axis_.originX, 0, axis_.contentWidth);
        if (const auto g = regionGhostRange(x, c_.duration, axis_.pps, axis_.contentWidth, edited_,
                                            rules_.longestGhost)) {
            reportAdd(toSource(g->first), toSource(g->second));
        } else {
            // A click where no region fits, such as in too small a gap, clears the selection
            // instead.
            reportSelected(std::nullopt);
        }
    }
    // Hover stood still during the drag, so the pill and cursor under the pointer are worked out
    // afresh, unless the release was outside the lane.
    if (rect().contains(pos.toPoint())) {
        setHover(pos.x() - axis_.originX, hitTest(pos));
    }
}

void RegionLane::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // During a press the hover stays, so the dragged pill keeps its handles when the pointer
    // strays out of the lane.
    if (!pressed_) {
        setHover(std::nullopt, {});
    }
}

void RegionLane::paintEvent(QPaintEvent* event) {
    cache_.paint(this, event, [this](QPainter& p, const QRect& area) { render(p, area); });
}

// Draws from back to front: hint, ghost, then the pills in index order, which hitTest walks
// backwards to find the topmost one.
void RegionLane::render(QPainter& p, const QRect& area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF lane(0, overhang, width(), laneHeight);
    if (c_.spans.empty()) {
        paintHint(p, lane, hoverX_.has_value());
    }
    if (const auto g = ghost()) {
        const double x0 = axis_.xOf(g->first);
        const double x1 = axis_.xOf(g->second);
        const QRectF r(x0, kPillTop, x1 - x0, kPillHeight);
        if (r.intersects(area)) {
            QColor fill;
            QColor border;
            paintGhostColors(fill, border);
            p.setPen(QPen(border, 1));
            p.setBrush(fill);
            // The half pixel inset keeps the 1 px border inside the ghost's rectangle.
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            // The plus sign is 14 px wide, so at 28 px it still has 7 px free on either side.
            if (r.width() >= 28) {
                const QPointF c = r.center();
                p.setPen(QPen(QColor(255, 255, 255, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(c.x() - 7, c.y()), QPointF(c.x() + 7, c.y()));
                p.drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x(), c.y() + 7));
            }
        }
    }
    // The margin keeps a pill just outside the area from being skipped while its delete button, 6
    // px beyond its right end, still reaches in.
    const double left = area.left() - 24;
    const double right = area.right() + 24;
    for (int i = 0; i < pillCount(); ++i) {
        const QRectF r = pillRect(i);
        if (r.right() < left || r.left() > right) {
            continue;
        }
        const bool selected = c_.selectedIndex == i;
        paintPill(p, r, i, selected, shownSpan(i));
        const bool hovered = hoveredPill_ == i;
        const bool leftDrag = dragIndex_ == i && mode_ == RegionDragMode::leftEdge;
        const bool rightDrag = dragIndex_ == i && mode_ == RegionDragMode::rightEdge;
        // A handle being dragged stays visible and lit whatever the hover says.
        paintHandle(p, r, true, hovered || leftDrag, leftDrag || (hovered && hoveredPart_ == Part::leftHandle));
        paintHandle(p, r, false, hovered || rightDrag, rightDrag || (hovered && hoveredPart_ == Part::rightHandle));
        if (hovered) {
            paintDeleteButton(p, deleteButtonRect(i));
        }
    }
    p.restore();
}

void RegionLane::paintHandle(QPainter& p, const QRectF& pill, bool left, bool visible, bool active) {
    if (!visible) {
        return;
    }
    const double w = active ? 4 : 3;
    // Subtracting the width keeps the right handle 6 px from the pill's end when it grows from 3
    // to 4 px.
    const double x = left ? pill.left() + 6 : pill.right() - 6 - w;
    const QRectF bar(x, pill.top() + 8, w, pill.height() - 16);
    if (active) {
        QColor glow = handleGlow();
        for (int k = 3; k >= 1; --k) {
            // Read from handleGlow again each round so that the factor does not compound. The
            // three outlines overlap towards the bar: at full glow opacity each adds 0.35, and
            // next to the bar they cover 1 - 0.65³, about 0.73.
            glow.setAlphaF(handleGlow().alphaF() * 0.35);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawRoundedRect(bar.adjusted(-k, -k, k, k), 2 + k, 2 + k);
        }
        p.setBrush(QColor(0, 0, 0, 90));
        p.drawRoundedRect(bar.translated(0, 1), 2, 2);
        p.setBrush(Qt::white);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 77));
    }
    p.drawRoundedRect(bar, w / 2, w / 2);
}

void RegionLane::paintDeleteButton(QPainter& p, const QRectF& r) {
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(QColor(0xE5, 0x48, 0x4D));
    // The inset is half the 1.2 px pen, so the white ring stays within the button's rectangle.
    p.drawEllipse(r.adjusted(0.6, 0.6, -0.6, -0.6));
    const QPointF c = r.center();
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    const double k = 3.5;
    p.drawLine(QPointF(c.x() - k, c.y() - k), QPointF(c.x() + k, c.y() + k));
    p.drawLine(QPointF(c.x() - k, c.y() + k), QPointF(c.x() + k, c.y() - k));
}

}  // namespace vantlo
