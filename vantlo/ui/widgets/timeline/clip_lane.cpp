/*
 * Shows the clips of a timeline as a row of animated bars and turns mouse input into hover,
 * selection and trim reports. setParams and setAxis store the new data, and rebuildBars hands each
 * bar its inputs and edited start; the ticker then runs tick while bars move or one is selected. A
 * press is held in press_ and becomes a trim once the pointer has moved far enough, while dragged_
 * marks the bar that is drawn on top and dims the others. Painting and hit testing both use the
 * bars' animated positions, so a click lands on what is drawn. The lane never edits a clip itself:
 * it reports proposals, and changed clips come back through setParams. Drawing goes through
 * cache_, so a visible change has to invalidate it.
 */
#include "vantlo/ui/widgets/timeline/clip_lane.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "vantlo/state/ui_clock.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"

namespace vantlo {

namespace {
constexpr double kDragThreshold = 3;

// Callbacks may replace the parameters that hold them: call a copy.
template <typename F, typename... A>
void callBack(const F& f, A&&... args) {
    const F copy = f;
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}
constexpr double kBarSlack = 210;  // bands (200) and ring reach beyond a bar's own span
}  // namespace

ClipLane::ClipLane(std::shared_ptr<UiClock> clock, QWidget* parent) : QWidget(parent) {
    // Comes first because nowMs reads the time from the ticker.
    ticker_ = std::make_unique<FrameTicker>(std::move(clock), [this] { return tick(); }, this);
    setObjectName(QStringLiteral("clip-lane"));
    // Without tracking, Qt sends moves only while a button is down, and hover and the resize
    // cursor would not work.
    setMouseTracking(true);
    setFixedHeight(laneHeight + 2 * overhang);
    setAttribute(Qt::WA_NoSystemBackground);
}

ClipLane::~ClipLane() = default;

double ClipLane::nowMs() const { return ticker_->nowMs(); }

void ClipLane::setParams(Params params) {
    // Compared before p_ is overwritten. Clips count as unchanged while their list id is the same,
    // and new callbacks alone cause no rebuild.
    const bool dataChanged = params.clips.id() != p_.clips.id() || params.axis.pps != p_.axis.pps ||
                             params.selectedIndex != p_.selectedIndex || params.interactive != p_.interactive ||
                             !(params.waveform == p_.waveform) || params.hasMicrophoneAudio != p_.hasMicrophoneAudio ||
                             params.hasSystemAudio != p_.hasSystemAudio || bars_.size() != params.clips.size();
    p_ = std::move(params);
    if (dataChanged) {
        rebuildBars();
    }
    cache_.invalidateAll(this);
}

void ClipLane::setAxis(const TimeAxis& axis) {
    if (axis == p_.axis) {
        return;
    }
    // Bars are laid out without the axis origin, which is added when they are painted or hit.
    // Scrolling therefore needs a repaint but no rebuild.
    const bool scaleChanged = axis.pps != p_.axis.pps;
    p_.axis = axis;
    if (scaleChanged) {
        rebuildBars();
    }
    cache_.invalidateAll(this);
}

// Matches bars to clips by position, so a surviving bar keeps its animation state and moves on
// from where it is. Bars past the new end are dropped, and new ones are created at the end.
void ClipLane::rebuildBars() {
    const double now = nowMs();
    const std::size_t n = p_.clips.size();
    const int count = static_cast<int>(n);
    // The dragged clip may have gone from a shorter list; a stale index would keep the lane in its
    // drag state.
    if (dragged_ && *dragged_ >= count) {
        dragged_.reset();
    }
    // An index outside the list becomes -1, which matches no bar.
    const int selected = p_.selectedIndex && *p_.selectedIndex >= 0 && *p_.selectedIndex < count ? *p_.selectedIndex : -1;
    bars_.resize(std::min(bars_.size(), n));
    endsPx_.resize(n);
    Duration start{0};
    std::vector<int> lostSelection;
    for (std::size_t i = 0; i < n; ++i) {
        SliceBar::Inputs in;
        in.slice = p_.clips[i];
        in.index = static_cast<int>(i);
        in.selected = selected == static_cast<int>(i);
        in.pps = p_.axis.pps;
        // Each bar starts where the previous ones end. Bars 200 and 300 pixels wide start at 0 and
        // 200, and endsPx_ holds 200 and 500.
        in.editedStart = start;
        in.interactive = p_.interactive;
        in.laneIdle = !dragged_.has_value();
        start += sliceEditedLength(p_.clips[i]);
        endsPx_[i] = timeToX(start, p_.axis.pps);
        if (i >= bars_.size()) {
            bars_.push_back(std::make_unique<SliceBar>(in, now));
        } else {
            const bool wasSelected = bars_[i]->inputs().selected;
            bars_[i]->update(in, now);
            // Only noted here and handled after the loop, because handleTrimDrag runs a callback
            // that may change the parameters while bars_ is half updated.
            if (wasSelected && !in.selected) {
                lostSelection.push_back(static_cast<int>(i));
            }
        }
    }
    const std::size_t samples = 0;
    for (auto& bar : bars_) {
        const auto range = p_.waveform ? p_.waveform->range(bar->inputs().slice.trimStart(), bar->inputs().slice.trimEnd())
                                       : std::pair<std::size_t, std::size_t>{0, 0};
        bar->refreshSwitches(now, p_.hasMicrophoneAudio, p_.hasSystemAudio, range.second - range.first + samples);
    }
    updateOpacities();
    // The farthest any bar is from its target position. render widens its search by this much,
    // since endsPx_ knows only the targets.
    slideSlack_ = 0;
    for (const auto& bar : bars_) {
        slideSlack_ = std::max(slideSlack_, std::abs(bar->renderX(now) - bar->targetX()));
    }
    ticker_->request();
    // A bar that loses its selection also drops a drag whose end never arrived.
    for (int i : lostSelection) {
        // The bound is checked on each pass because the callback of an earlier one may have
        // shortened the list.
        if (i < barCount() && bars_[static_cast<std::size_t>(i)]->recoverFromStuckDrag(now)) {
            handleTrimDrag(i, std::nullopt);
        }
    }
}

void ClipLane::updateOpacities() {
    const double now = nowMs();
    const int count = barCount();
    const bool dragValid = dragged_ && *dragged_ < count;
    const bool selValid = p_.selectedIndex && *p_.selectedIndex >= 0 && *p_.selectedIndex < count;
    // A drag outranks a selection: the other bars fade to 0.4 during a drag and to 0.7 with only a
    // selection. The dragged and the selected bar both stay at full opacity.
    const double others = dragValid ? 0.4 : (selValid ? 0.7 : 1.0);
    for (int i = 0; i < count; ++i) {
        const bool raised = (dragValid && *dragged_ == i) || (selValid && *p_.selectedIndex == i);
        bars_[static_cast<std::size_t>(i)]->setOpacityTarget(raised ? 1.0 : others, now);
    }
}

// Lists bars from bottom to top, with the selected bar above the ordinary ones and the dragged bar
// above that. With five bars, 1 selected and 3 dragged, the order is 0, 2, 4, 1, 3. A bar that is
// both appears once.
std::vector<int> ClipLane::paintOrder() const {
    const int count = barCount();
    const bool dragValid = dragged_ && *dragged_ < count;
    const bool selValid = p_.selectedIndex && *p_.selectedIndex >= 0 && *p_.selectedIndex < count;
    std::vector<int> raised;
    if (selValid && !(dragValid && *dragged_ == *p_.selectedIndex)) {
        raised.push_back(*p_.selectedIndex);
    }
    if (dragValid) {
        raised.push_back(*dragged_);
    }
    std::vector<int> order;
    for (int i = 0; i < count; ++i) {
        if (std::find(raised.begin(), raised.end(), i) == raised.end()) {
            order.push_back(i);
        }
    }
    order.insert(order.end(), raised.begin(), raised.end());
    return order;
}

int ClipLane::firstBarReaching(double contentX) const {
    // Gives the first bar whose end is at or past contentX, or the bar count when none is. With
    // ends 200 and 500, 250 gives 1 and 200 gives 0. The search relies on the ends being in
    // ascending order.
    return static_cast<int>(std::lower_bound(endsPx_.begin(), endsPx_.end(), contentX) - endsPx_.begin());
}

QRectF ClipLane::sliceRect(int i) const {
    const SliceBar& b = bar(i);
    const double now = nowMs();
    return QRectF(p_.axis.originX + b.renderX(now), overhang, b.renderWidth(now), laneHeight);
}

std::vector<SliceLayer> ClipLane::items(int i) const {
    const SliceBar& b = bar(i);
    const double now = nowMs();
    const auto range = p_.waveform ? p_.waveform->range(b.inputs().slice.trimStart(), b.inputs().slice.trimEnd())
                                   : std::pair<std::size_t, std::size_t>{0, 0};
    std::vector<SliceLayer> out{{QStringLiteral("clip-lane-slice-%1").arg(i), sliceRect(i), b.opacity(now)}};
    const double s = b.scale(now);
    const QPointF origin(p_.axis.originX + b.renderX(now), overhang);
    const QPointF centre(b.renderWidth(now) / 2, laneHeight / 2.0);
    for (SliceLayer layer : b.layers(now, p_.hasMicrophoneAudio, p_.hasSystemAudio, range.second - range.first)) {
        // Scales around the bar's centre, as render does, so the reported rectangles match the
        // painting. At width 100 and scale 1.02, a left edge at 0 moves to -1.
        const QPointF tl = (layer.rect.topLeft() - centre) * s + centre + origin;
        layer.rect = QRectF(tl, layer.rect.size() * s);
        out.push_back(layer);
    }
    return out;
}

void ClipLane::render(QPainter& p, const QRect& area) {
    const int count = barCount();
    if (count == 0) {
        return;
    }
    const double now = nowMs();
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const TimelineWaveform* wave = p_.waveform ? &*p_.waveform : nullptr;
    const std::vector<int> order = paintOrder();
    // Index in order of the first raised bar. The count must follow the same conditions as
    // paintOrder: five bars with two raised give 3.
    const std::size_t raisedFrom = order.size() - std::min<std::size_t>(order.size(), [&] {
        std::size_t r = 0;
        if (dragged_ && *dragged_ < count) ++r;
        if (p_.selectedIndex && *p_.selectedIndex >= 0 && *p_.selectedIndex < count &&
            !(dragged_ && *dragged_ == *p_.selectedIndex))
            ++r;
        return r;
    }());
    auto drawBar = [&](int i) {
        SliceBar& b = *bars_[static_cast<std::size_t>(i)];
        const double x = p_.axis.originX + b.renderX(now);
        const QRectF bounds = b.paintBounds(now).translated(x, overhang);
        if (!bounds.intersects(QRectF(area))) {
            return;
        }
        // A true result ends the work on this bar, before the scaling, the opacity and the full
        // paint.
        if (b.paintNarrow(p, x, overhang, now, dpr)) {
            return;
        }
        p.save();
        p.translate(x, overhang);
        const double s = b.scale(now);
        if (s != 1) {
            const QPointF c(b.renderWidth(now) / 2, laneHeight / 2.0);
            // Moving to the centre, scaling and moving back makes the bar grow evenly on all
            // sides.
            p.translate(c);
            p.scale(s, s);
            p.translate(-c);
        }
        p.setOpacity(b.opacity(now));
        // The area in bar coordinates (the lift is a few percent: a margin covers it).
        const QRectF visible = QRectF(area).translated(-x, -overhang).adjusted(-0.03 * b.renderWidth(now) - 4, 0,
                                                                       0.03 * b.renderWidth(now) + 4, 0);
        b.paint(p, now, p_.hasMicrophoneAudio, p_.hasSystemAudio, wave, dpr, visible);
        p.restore();
    };
    auto isRaised = [&](int i) {
        return std::find(order.begin() + static_cast<std::ptrdiff_t>(raisedFrom), order.end(), i) != order.end();
    };
    // Only the bars that meet the area, found by binary search on the edited starts; the
    // slack covers dim bands, the ring and bars still sliding into place.
    const double slack = kBarSlack + slideSlack_;
    // The area in content coordinates, widened by the slack. QRect::right is the last pixel
    // inside, hence the + 1: an area of 0 to 99 at origin 0 with slack 210 searches from -210 to
    // 310.
    const double x0 = area.left() - p_.axis.originX - slack;
    const double x1 = area.right() + 1 - p_.axis.originX + slack;
    // A bar's start is the end of the one before it, or 0 for the first. The loop stops at the
    // first bar that starts past x1.
    for (int i = firstBarReaching(x0); i < count && (i == 0 ? 0.0 : endsPx_[static_cast<std::size_t>(i) - 1]) <= x1; ++i) {
        if (!isRaised(i)) {
            drawBar(i);
        }
    }
    if (lastDragged_ && *lastDragged_ < count && !isRaised(*lastDragged_) &&
        bars_[static_cast<std::size_t>(*lastDragged_)]->expandT(now) > 0) {
        drawBar(*lastDragged_);  // still lifted after its drag: above its neighbours
    }
    // Raised bars skip the search and rely on the bounds test in drawBar.
    for (std::size_t k = raisedFrom; k < order.size(); ++k) {
        drawBar(order[k]);
    }
}

void ClipLane::paintEvent(QPaintEvent* event) {
    cache_.paint(this, event, [this](QPainter& p, const QRect& area) { render(p, area); });
}

ClipLane::Hit ClipLane::hitTest(QPointF pos) const {
    const int count = barCount();
    if (count == 0 || pos.y() < 0 || pos.y() > laneHeight + 2 * overhang) {
        return {};
    }
    const double now = nowMs();
    auto test = [&](int i) -> Hit {
        const SliceBar& b = *bars_[static_cast<std::size_t>(i)];
        const double s = b.scale(now);
        const double rw = b.renderWidth(now);
        const QPointF c(rw / 2, laneHeight / 2.0);
        // Undoes the offset and the scaling of render, so the limits below apply to the unscaled
        // bar.
        const QPointF local = (pos - QPointF(p_.axis.originX + b.renderX(now), overhang) - c) / s + c;
        if (local.x() < 0 || local.x() > rw || local.y() < 0 || local.y() > laneHeight) {
            return {};
        }
        const bool inLeft = local.x() < 16, inRight = local.x() >= rw - 16;
        // On a bar narrower than 32 pixels the two handle zones overlap, and the middle decides.
        // At width 20, x = 8 lies in both and counts as left because it is below 10.
        if (inLeft && inRight) {
            return {i, local.x() < rw / 2 ? Part::leftHandle : Part::rightHandle};
        }
        return {i, inLeft ? Part::leftHandle : (inRight ? Part::rightHandle : Part::body)};
    };
    const std::vector<int> order = paintOrder();
    // Raised bars lie on top: test them first.
    for (auto it = order.rbegin(); it != order.rend() && it != order.rbegin() + 2; ++it) {
        if (const Hit h = test(*it); h.index >= 0) {
            return h;
        }
    }
    const double cx = pos.x() - p_.axis.originX;
    // Includes a neighbour on each side, because the search uses target positions while test uses
    // the drawn ones. With ends 200, 500 and 900, a position of 250 tests bars 0 to 2.
    for (int i = std::max(0, firstBarReaching(cx) - 1); i < count && i <= firstBarReaching(cx) + 1; ++i) {
        if (const Hit h = test(i); h.index >= 0) {
            return h;
        }
    }
    return {};
}

void ClipLane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Hit hit = hitTest(event->position());
    if (hit.index < 0) {
        event->ignore();  // free space: the timeline scrolls
        return;
    }
    // A press while a drag still runs means its release was lost: this press is a click,
    // and the click's stuck-drag recovery puts the bar back to rest.
    press_ = hit;
    // Global x keeps the drag distance independent of any movement of the widget under the
    // pointer.
    pressGlobalX_ = event->globalPosition().x();
    dragStarted_ = false;
    event->accept();
}

void ClipLane::mouseMoveEvent(QMouseEvent* event) {
    const double gx = event->globalPosition().x();
    if (!(event->buttons() & Qt::LeftButton)) {
        if (dragStarted_) {
            endDrag();  // the release went elsewhere
        }
        const Hit hit = hitTest(event->position());
        setHovered(hit.index);
        setCursor(hit.part == Part::leftHandle || hit.part == Part::rightHandle ? Qt::SizeHorCursor : Qt::ArrowCursor);
        event->ignore();
        return;
    }
    if (press_.index < 0 || press_.index >= barCount()) {
        event->ignore();
        return;
    }
    const int i = press_.index;
    const TrimSide side = press_.part == Part::leftHandle ? TrimSide::left : TrimSide::right;
    if (!dragStarted_) {
        // Only a handle can start a trim, and only after 3 pixels: a press at 100 ignores 102 and
        // starts at 103. Until then a release still counts as a click.
        if (press_.part == Part::body || press_.part == Part::none || std::abs(gx - pressGlobalX_) < kDragThreshold) {
            return;
        }
        dragStarted_ = true;
        // Starts from the press position and not the current one, so the pixels spent on the
        // threshold count towards the trim.
        bars_[static_cast<std::size_t>(i)]->beginDrag(side, pressGlobalX_, nowMs());
        handleTrimDrag(i, TrimDragInfo{i, side});
        if (!(p_.selectedIndex && *p_.selectedIndex == i)) {
            callBack(p_.onSelected, std::optional<int>(i));
        }
        ticker_->request();
    }
    // The callbacks above may have replaced the clips, so the index is checked again.
    if (i >= barCount()) {
        return;
    }
    // Only a proposal: the owner decides on the trim, and p_ is left as it is.
    const Duration proposed = bars_[static_cast<std::size_t>(i)]->proposedTrim(gx);
    callBack(side == TrimSide::left ? p_.onTrimStart : p_.onTrimEnd, i, proposed);
    callBack(p_.onEdgeScroll, gx);
}

void ClipLane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The release of a drag must not reach the click code below, which would toggle the selection.
    if (dragStarted_) {
        endDrag();
        return;
    }
    const Hit pressed = press_;
    press_ = {};
    if (pressed.index < 0 || pressed.index >= barCount()) {
        event->ignore();
        return;
    }
    const int i = pressed.index;
    if (bars_[static_cast<std::size_t>(i)]->recoverFromStuckDrag(nowMs())) {
        handleTrimDrag(i, std::nullopt);
    }
    // A click on the selected bar clears the selection. A handle pressed and released without a
    // drag counts as a click too.
    const bool alreadySelected = p_.selectedIndex && *p_.selectedIndex == i;
    callBack(p_.onSelected, alreadySelected ? std::nullopt : std::optional<int>(i));
}

void ClipLane::endDrag() {
    // The index is saved and the press state cleared first, so that an event arriving during the
    // callbacks does not end the same drag twice.
    const int i = press_.index;
    dragStarted_ = false;
    press_ = {};
    // The bar may have gone during the drag; then only the lane's own drag mark is left to clear.
    if (i < 0 || i >= barCount()) {
        if (dragged_) handleTrimDrag(*dragged_, std::nullopt);
        return;
    }
    bars_[static_cast<std::size_t>(i)]->endDrag(nowMs());
    ticker_->request();
    handleTrimDrag(i, std::nullopt);
}

bool ClipLane::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
    case QEvent::UngrabMouse:
    case QEvent::TouchCancel:
        // The release will not come: the window lost the pointer (a dialog, another window).
        if (dragStarted_) {
            endDrag();
        }
        break;
    default:
        break;
    }
    // The base class hands events on to the mouse, leave and paint handlers, so it has to be
    // called in every case.
    return QWidget::event(event);
}

void ClipLane::leaveEvent(QEvent* event) {
    setHovered(-1);
    QWidget::leaveEvent(event);
}

void ClipLane::setHovered(int index) {
    if (index == hovered_) {
        return;
    }
    const double now = nowMs();
    // The old index may lie past the end after the list became shorter, so it is checked as well
    // as the new one.
    if (hovered_ >= 0 && hovered_ < barCount()) {
        bars_[static_cast<std::size_t>(hovered_)]->setHovering(false, now);
        invalidateBar(hovered_);
    }
    hovered_ = index;
    if (hovered_ >= 0 && hovered_ < barCount()) {
        bars_[static_cast<std::size_t>(hovered_)]->setHovering(true, now);
        invalidateBar(hovered_);
    }
    ticker_->request();
}

// Starts a drag when info is set and ends it when info is empty. The callback comes last, when the
// lane's state is settled, and also runs if dragged_ did not change.
void ClipLane::handleTrimDrag(int index, std::optional<TrimDragInfo> info) {
    const std::optional<int> before = dragged_;
    if (info) {
        dragged_ = index;
        // Kept after the drag ends, so render can hold the bar above its neighbours while it sinks
        // back.
        lastDragged_ = index;
    } else if (dragged_ == index) {
        // An end reported for another bar leaves the current drag alone.
        dragged_.reset();
    }
    if (before != dragged_) {
        updateOpacities();
        const double now = nowMs();
        for (auto& b : bars_) {
            SliceBar::Inputs in = b->inputs();
            in.laneIdle = !dragged_.has_value();
            b->update(in, now);
        }
        ticker_->request();
        cache_.invalidateAll(this);
    }
    callBack(p_.onTrimDrag, info);
}

void ClipLane::invalidateBar(int i) {
    if (i < 0 || i >= barCount()) {
        return;
    }
    const SliceBar& b = *bars_[static_cast<std::size_t>(i)];
    const double now = nowMs();
    const QRectF r = b.paintBounds(now).translated(p_.axis.originX + b.renderX(now), overhang);
    // toAlignedRect rounds outwards, so partly covered pixels at the edges are repainted too.
    cache_.invalidate(this, r.toAlignedRect().intersected(rect()));
}

void ClipLane::advanceAnimations() { ticker_->tick(); }

// Works through one frame and returns whether another is needed. A selected bar keeps the answer
// true even at rest, because its ring goes on pulsing.
bool ClipLane::tick() {
    const double now = nowMs();
    bool more = false;
    double slack = 0;
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        SliceBar& b = *bars_[i];
        const bool selected = b.inputs().selected;
        // Switches follow the bar's width and bands, also once those have settled.
        const auto range = p_.waveform ? p_.waveform->range(b.inputs().slice.trimStart(), b.inputs().slice.trimEnd())
                                       : std::pair<std::size_t, std::size_t>{0, 0};
        const bool switched = b.refreshSwitches(now, p_.hasMicrophoneAudio, p_.hasSystemAudio, range.second - range.first);
        const bool running = switched || b.animating(now);
        if (running) {
            invalidateBar(static_cast<int>(i));
            more = true;
            slack = std::max(slack, std::abs(b.renderX(now) - b.targetX()));
        } else if (selected) {
            // Only the pulsing ring changes: its four edges, not the whole bar.
            const double x = p_.axis.originX + b.renderX(now);
            // Spans the body and both dim bands plus 4 pixels all round. With x at 100, no bands
            // and a body of 200, it runs from 96 to 304.
            const QRectF ring = QRectF(x - b.dimLeft(now) - 4, overhang - 4, b.bodyWidth(now) + b.dimLeft(now) + b.dimRight(now) + 8,
                                       laneHeight + 8);
            for (const QRectF& edge : {QRectF(ring.left(), ring.top(), ring.width(), 7),
                                       QRectF(ring.left(), ring.bottom() - 7, ring.width(), 7),
                                       QRectF(ring.left(), ring.top(), 14, ring.height()),
                                       QRectF(ring.right() - 14, ring.top(), 14, ring.height())}) {
                cache_.invalidate(this, edge.toAlignedRect().intersected(rect()));
            }
            more = true;
        }
    }
    // A sliding bar also has to vanish from its old place, which invalidateBar does not cover.
    // Testing the previous slack as well gives one more full repaint in the frame where the bars
    // arrive.
    if (slack > 0 || slideSlack_ > 0) {
        cache_.invalidateAll(this);
    }
    slideSlack_ = slack;
    return more;
}

}  // namespace vantlo
