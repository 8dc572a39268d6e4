/*
 * Shows the project's music track as a bar and turns mouse drags into a changed track. A press
 * only arms a drag; once the pointer has moved far enough, each move computes a fresh copy of the
 * track, which is shown in place of the project's until the release hands it to the project.
 * Position and width are kept as tweens in content x, so retarget() can let the bar glide to a new
 * place, while during a drag it follows the pointer directly. Whatever changes the look goes
 * through the lane cache, which calls render() when a paint event needs it.
 */
#include "vantlo/ui/widgets/timeline/music_lane.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"

namespace vantlo {

namespace {

constexpr double kEdgeZone = 16;
constexpr double kMinBar = 32;
constexpr double kShortest = 0.2;  // seconds an edge drag leaves
constexpr double kGlideMs = 180;
constexpr double kDragSlop = 3;

template <typename F, typename... A>
void callBack(const F& f, A&&... args) {
    // The copy keeps the callable alive while it runs, even if the call leads back into setParams
    // and replaces the stored one.
    const F copy = f;
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}

}  // namespace

double musicEffectiveEnd(const quorvane::MusicTrack& track, double timelineSeconds) {
    return track.start() + track.length(timelineSeconds);
}

// s0 and e0 are the bar's ends when the drag began and D is the timeline's length, all in seconds.
// The new ends are worked out first, then it is decided whether the end needs an override at all.
quorvane::MusicTrack musicDragResult(const quorvane::MusicTrack& track, MusicDragMode mode, double s0, double e0,
                                     double delta, double D) {
    if (mode == MusicDragMode::none || !std::isfinite(delta)) {
        return track;
    }
    // Without looping, the bar can be no longer than the material left after trimStart; a looping
    // track may fill the whole timeline.
    const double segment = track.end() - track.trimStart();
    const double longest = track.loop() ? D : segment;
    double start = s0;
    double end = e0;
    switch (mode) {
    case MusicDragMode::none:
        break;
    case MusicDragMode::body:
        // A looping track without an override runs to the timeline's end, so moving it shifts only
        // its start: with D = 10 the start goes no further than 9.8.
        if (track.loop() && !track.endOverride()) {
            start = clampRange(s0 + delta, 0, clampRange(D - kShortest, 0, D));
            end = D;
        } else {
            // The length stays fixed and the start stops where the end meets D. With D = 10 and a
            // bar from 2 to 5, a drag of +8 gives 7 to 10, not 10 to 13.
            const double len = e0 - s0;
            start = clampRange(s0 + delta, 0, clampRange(D - len, 0, D));
            end = start + len;
        }
        break;
    case MusicDragMode::leftEdge: {
        // With 4 s of material and a bar from 2 to 5, the start may go from 1 to 4.8. The lo <= hi
        // test matters because std::clamp is undefined for a reversed range, which arises here
        // when e0 is below 0.2.
        const double lo = std::max(e0 - longest, 0.0);
        const double hi = e0 - kShortest;
        start = lo <= hi ? std::clamp(s0 + delta, lo, hi) : s0;
        end = e0;
        break;
    }
    case MusicDragMode::rightEdge: {
        // The end stays at least 0.2 s after the start and stops at the end of the material or of
        // the timeline, whichever comes first. A start at 2 with 4 s of material and D = 10 allows
        // 2.2 to 6.
        const double lo = s0 + kShortest;
        const double hi = clampRange(s0 + longest, 0, D);
        end = lo <= hi ? std::clamp(e0 + delta, lo, hi) : e0;
        start = s0;
        break;
    }
    }
    // An end that reaches the natural one is stored as no override, so a looping track keeps
    // following the timeline's length. The 0.001 s margin absorbs rounding: a start of 2 with 4 s
    // of material clears the override from 5.999 on.
    const double naturalEnd = track.loop() ? D : start + segment;
    if (end >= naturalEnd - 0.001) {
        return track.copyWith({.start = start, .clearEndOverride = true});
    }
    return track.copyWith({.start = start, .endOverride = end});
}

MusicLane::MusicLane(std::shared_ptr<quorvane::EditorProjectController> project, std::shared_ptr<UiClock> clock,
                     QWidget* parent)
    : QWidget(parent), project_(std::move(project)) {
    setObjectName(QStringLiteral("music-lane"));
    // Without tracking, moves would arrive only with a button down and hovering could not be seen.
    setMouseTracking(true);
    ticker_ = std::make_unique<FrameTicker>(std::move(clock), [this] { return tick(); }, this);
    if (project_) {
        listener_ = project_->addListener([this](const auto&) { onProjectChanged(); });
        // The first track is remembered so that the listener can tell a change of the music from
        // other changes of the project.
        lastTrack_ = projectTrack();
    }
}

MusicLane::~MusicLane() {
    if (project_) {
        // The listener captured this lane, so it has to be removed before the lane is gone.
        project_->removeListener(listener_);
    }
}

std::optional<quorvane::MusicTrack> MusicLane::projectTrack() const {
    if (!project_) {
        return std::nullopt;
    }
    return project_->state().timeline().music();
}

// While a drag has produced a copy, that copy hides the project's track from the layout and the
// drawing.
std::optional<quorvane::MusicTrack> MusicLane::shownTrack() const { return copy_ ? copy_ : projectTrack(); }

void MusicLane::onProjectChanged() {
    auto track = projectTrack();
    if (track == lastTrack_) {
        return;
    }
    lastTrack_ = std::move(track);
    retarget();
}

void MusicLane::setParams(Params params) {
    const bool same = params.axis == p_.axis && params.durationSeconds == p_.durationSeconds &&
                      params.selected == p_.selected;
    // The new callback is stored even when nothing visible changed; it takes no part in the
    // comparison.
    p_ = std::move(params);
    if (!same) {
        retarget();
    }
}

void MusicLane::setAxis(const TimeAxis& axis) {
    if (axis == p_.axis) {
        return;
    }
    // The tweens hold content x, so a mere shift of originX needs a repaint but no new target. A
    // glide there would make the bar lag behind the scrolling.
    const bool scaled = axis.pps != p_.axis.pps || axis.contentWidth != p_.axis.contentWidth;
    p_.axis = axis;
    if (scaled) {
        retarget();
    } else {
        cache_.invalidateAll(this);
    }
}

std::optional<QRectF> MusicLane::barTargetRect() const {
    const auto track = shownTrack();
    if (!track) {
        return std::nullopt;
    }
    const double len = track->length(p_.durationSeconds);
    // Written this way round, the test also turns away a length that is NaN.
    if (!(len > 0)) {
        return std::nullopt;
    }
    const double pps = p_.axis.pps;
    // Short music still gets a bar that can be grabbed: 1 s at 20 pixels per second would be 20 px
    // wide and is drawn 32 px wide.
    return QRectF(p_.axis.originX + track->start() * pps, 2, std::max(kMinBar, len * pps), laneHeight - 4);
}

std::optional<QRectF> MusicLane::barRect() const {
    const auto target = barTargetRect();
    // In a drag, or before the first placement, the target itself is the answer, so the bar does
    // not trail the pointer.
    if (!target || !placed_ || mode_ != MusicDragMode::none) {
        return target;
    }
    const double now = ticker_->nowMs();
    return QRectF(p_.axis.originX + left_.at(now), target->top(), width_.at(now), target->height());
}

void MusicLane::retarget() {
    const double now = ticker_->nowMs();
    const auto target = barTargetRect();
    if (!target) {
        placed_ = false;
    } else {
        const double left = target->left() - p_.axis.originX;
        const double width = target->width();
        // A first placement or a drag step jumps: tweens of zero duration start and end at the
        // target. placed_ stays false during a drag, so stale tween values are not used
        // afterwards.
        if (!placed_ || mode_ != MusicDragMode::none) {
            left_ = Tween{left, left, now, 0, easeOutCubic};
            width_ = Tween{width, width, now, 0, easeOutCubic};
            placed_ = mode_ == MusicDragMode::none;
        } else {
            left_.retarget(left, now, kGlideMs);
            width_.retarget(width, now, kGlideMs);
            left_.curve = width_.curve = easeOutCubic;
            if (left_.running(now) || width_.running(now)) {
                ticker_->request();
            }
        }
    }
    cache_.invalidateAll(this);
}

bool MusicLane::tick() {
    const double now = ticker_->nowMs();
    // The repaint is requested before the running state is returned, so the last tick still draws
    // the bar at rest.
    cache_.invalidateAll(this);
    return left_.running(now) || width_.running(now);
}

void MusicLane::advanceAnimations() { ticker_->tick(); }

// Hits are tested against the bar as drawn now, even in mid-glide. Two edge zones of 16 px fill a
// bar of the minimum 32 px completely, so such a bar can be trimmed but not moved; at their
// meeting point the right edge wins.
MusicLane::Zone MusicLane::zoneAt(QPointF pos) const {
    const auto r = barRect();
    if (!r || !r->contains(pos)) {
        return Zone::none;
    }
    if (pos.x() >= r->right() - kEdgeZone) {
        return Zone::rightEdge;
    }
    if (pos.x() < r->left() + kEdgeZone) {
        return Zone::leftEdge;
    }
    return Zone::body;
}

void MusicLane::setHover(bool barHovered, Zone zone) {
    // Mouse moves within one zone end here, without a repaint.
    if (barHovered == hovered_ && zone == hoveredZone_) {
        return;
    }
    hovered_ = barHovered;
    hoveredZone_ = zone;
    if (zone == Zone::leftEdge || zone == Zone::rightEdge) {
        setCursor(Qt::SizeHorCursor);
    } else if (zone == Zone::body) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
    cache_.invalidateAll(this);
}

void MusicLane::paintEvent(QPaintEvent* event) {
    cache_.paint(this, event, [this](QPainter& p, const QRect& area) { render(p, area); });
}

void MusicLane::render(QPainter& p, const QRect& area) {
    (void)area;
    const auto track = shownTrack();
    const auto r = barRect();
    if (!track || !r) {
        return;
    }
    const auto project = projectTrack();
    // Muting is read from the project because copy_ is refreshed only by the next mouse move; a
    // change made during a drag shows at once.
    const bool muted = project ? project->muted() : track->muted();
    p.save();
    p.setClipRect(rect());
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = p_.selected;
    const QColor fill = QColor::fromRgba(selected ? (muted ? 0xFF4A4A5C : 0xFF2F7565) : (muted ? 0xFF393946 : 0xFF275E51));
    const double bw = selected ? 1.5 : 1.0;
    // The outline is centred on its path, so the box shrinks by half the pen width to keep the
    // stroke inside the bar.
    const QRectF box = r->adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    if (selected) {
        p.setPen(Qt::NoPen);
        // Three translucent shapes of shrinking size overlap, which makes the glow densest next to
        // the bar and faint 3 px out.
        for (int k = 3; k >= 1; --k) {
            p.setBrush(QColor(0x58, 0xBA, 0x94, 0x55 / 3));
            p.drawRoundedRect(box.adjusted(-k, -k, k, k), 7 + k, 7 + k);
        }
    }
    p.setPen(QPen(selected ? QColor(Qt::white) : QColor::fromRgba(0xFF58BA94), bw));
    p.setBrush(fill);
    p.drawRoundedRect(box, 7, 7);

    QFont f = p.font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    const QFontMetricsF fm(f);
    QString text = QStringLiteral("♫ ") + QString::fromStdString(track->name());
    if (track->loop()) {
        text += QStringLiteral(" · Loop");
    }
    // The 12 px margin keeps the title off the handles, which reach at most 9 px into the bar.
    const QRectF textBox = r->adjusted(12, 0, -12, 0);
    if (textBox.width() > 0) {
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFFDCF8EA));
        p.drawText(textBox, Qt::AlignCenter, fm.elidedText(text, Qt::ElideRight, textBox.width()));
    }

    // Edge handles: shown while the bar is hovered or an edge is dragged.
    for (const bool left : {true, false}) {
        const bool dragging = mode_ == (left ? MusicDragMode::leftEdge : MusicDragMode::rightEdge);
        const bool visible = hovered_ || dragging;
        if (!visible) {
            continue;
        }
        // A dragged handle stays highlighted even when the pointer has run past the limit and left
        // its zone.
        const bool active = dragging || hoveredZone_ == (left ? Zone::leftEdge : Zone::rightEdge);
        const double w = active ? 4 : 3;
        // Taking w off on the right makes the wider active handle grow inward, with the gap to the
        // bar's end still 5 px.
        const double x = left ? r->left() + 5 : r->right() - 5 - w;
        const QRectF bar(x, r->top() + 6, w, r->height() - 12);
        p.setPen(Qt::NoPen);
        if (active) {
            for (int k = 3; k >= 1; --k) {
                p.setBrush(QColor(0x58, 0xBA, 0x94, 0x80 / 3));
                p.drawRoundedRect(bar.adjusted(-k, -k, k, k), 2 + k, 2 + k);
            }
            p.setBrush(QColor(0, 0, 0, 90));
            p.drawRoundedRect(bar.translated(0, 1), 2, 2);
            p.setBrush(Qt::white);
        } else {
            p.setBrush(QColor(255, 255, 255, 77));
        }
        p.drawRoundedRect(bar, w / 2, w / 2);
    }
    p.restore();
}

void MusicLane::mousePressEvent(QMouseEvent* event) {
    const Zone zone = event->button() == Qt::LeftButton ? zoneAt(event->position()) : Zone::none;
    if (zone == Zone::none) {
        event->ignore();
        return;
    }
    // Pressing selects the track and notes the zone and the position; mode_ stays none until the
    // pointer has moved 3 px, so a plain click changes no times.
    pressed_ = true;
    pressZone_ = zone;
    pressX_ = event->position().x();
    distance_ = 0;
    callBack(p_.onSelected);
    event->accept();
}

void MusicLane::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        const Zone zone = zoneAt(pos);
        setHover(zone != Zone::none, zone);
        event->ignore();
        return;
    }
    const double dx = pos.x() - pressX_;
    if (mode_ == MusicDragMode::none) {
        if (std::abs(dx) < kDragSlop) {
            return;
        }
        const auto track = projectTrack();
        if (!track) {
            return;
        }
        // Begin: everything from the project's track as it is now.
        s0_ = track->start();
        e0_ = musicEffectiveEnd(*track, p_.durationSeconds);
        // The zone of the press decides the mode, since the pointer may have left that zone while
        // crossing the 3 px.
        mode_ = pressZone_ == Zone::leftEdge    ? MusicDragMode::leftEdge
                : pressZone_ == Zone::rightEdge ? MusicDragMode::rightEdge
                                                : MusicDragMode::body;
        if (mode_ == MusicDragMode::body) {
            setCursor(Qt::ClosedHandCursor);
        }
        callBack(p_.onSelected);
    }
    const auto track = projectTrack();
    if (!track || !(p_.axis.pps > 0)) {
        return;
    }
    distance_ = dx;
    // Each step starts from s0_, e0_ and the whole distance since the press, not from the last
    // copy. Pulling past a limit and back therefore returns to the same place, and at 50 pixels
    // per second 25 px are 0.5 s.
    copy_ = musicDragResult(*track, mode_, s0_, e0_, distance_ / p_.axis.pps, p_.durationSeconds);
    retarget();
}

void MusicLane::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) {
        event->ignore();
        return;
    }
    pressed_ = false;
    // The drag ends first, because zoneAt() must see the bar at its resting place.
    endDrag();
    const Zone zone = zoneAt(event->position());
    setHover(zone != Zone::none, zone);
}

void MusicLane::endDrag() {
    // The copy is taken out and the drag state cleared before the project is written, so that a
    // listener called from setMusic lays out the project's track and not the finished drag. A
    // click without a drag has no copy and writes nothing.
    const auto copy = copy_;
    const bool dragged = mode_ != MusicDragMode::none;
    mode_ = MusicDragMode::none;
    distance_ = 0;
    copy_.reset();
    pressZone_ = Zone::none;
    const auto track = projectTrack();
    if (dragged) {
        placed_ = false;  // rests where the drag left it
    }
    if (copy && track && !(*copy == *track) && project_) {
        project_->setMusic(*copy);  // the listener shows the result
    }
    // Needed also when nothing was written, because then no listener places the bar again.
    retarget();
}

void MusicLane::leaveEvent(QEvent* event) {
    // During a press the hover look is kept although the pointer leaves; the release works it out
    // anew.
    if (!pressed_) {
        setHover(false, Zone::none);
    }
    QWidget::leaveEvent(event);
}

bool MusicLane::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
    case QEvent::UngrabMouse:
        // The release will not come: end the drag as if it had.
        if (pressed_) {
            // Clearing pressed_ first means that a further event of this kind, or a late release,
            // does not end the drag twice.
            pressed_ = false;
            endDrag();
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

}  // namespace vantlo
