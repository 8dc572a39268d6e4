/*
 * Turns pointer and key input over the clip lane into cut requests, painting a dashed line and a
 * scissors mark at the pointer. Moves and leaves go through setPointer(), which stores the
 * position and reports its content x. A left press is remembered, a move beyond the slop drops it,
 * and the release turns a surviving press into an edited time for onCut. All of this relies on the
 * axis last passed in, so the owner must keep it current.
 */
#include "vantlo/ui/widgets/timeline/cut_overlay.h"

#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "vantlo/ui/widgets/timeline/cut_marker_strip.h"

namespace vantlo {

namespace {

// Pixels the pointer may stray from the press and still click: exactly 8 passes, more makes it a
// drag.
constexpr double kClickSlop = 8;

// Runs a copy, so the closure stays alive even if the call replaces the params that hold it.
template <typename F, typename... A>
void callBack(const F& f, A&&... args) {
    const F copy = f;
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}

}  // namespace

std::optional<Duration> cutOverlayTimeAt(double contentX, double pps) {
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!(pps > 0) || !std::isfinite(contentX)) {
        return std::nullopt;
    }
    return xToTime(contentX, pps);
}

CutOverlay::CutOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cut-overlay"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
}

void CutOverlay::setParams(Params params) {
    const bool moved = !(params.axis == p_.axis);
    p_ = std::move(params);
    if (moved) {
        update();
    }
}

void CutOverlay::setAxis(const TimeAxis& axis) {
    if (axis == p_.axis) {
        return;
    }
    p_.axis = axis;
    update();
}

bool CutOverlay::overContent(QPointF pos) const {
    const double x = pos.x() - p_.axis.originX;
    return rect().contains(pos.toPoint()) && x >= 0 && x <= p_.axis.contentWidth;
}

// A position off the content becomes none before the comparison, so a pointer roaming outside
// reports its departure only once.
void CutOverlay::setPointer(std::optional<QPointF> pos) {
    if (pos && !overContent(*pos)) {
        pos.reset();
    }
    if (pos == pointer_) {
        return;
    }
    pointer_ = pos;
    callBack(p_.onCursorX, pos ? std::optional<double>(pos->x() - p_.axis.originX) : std::nullopt);
    update();
}

void CutOverlay::paintEvent(QPaintEvent*) {
    if (!focusAsked_) {
        // Once shown: Escape should reach the tool without a click first.
        focusAsked_ = true;
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) {
                setFocus(Qt::OtherFocusReason);
            }
        });
    }
    if (!pointer_) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double x = pointer_->x();
    // Dashes 4 px long every 7 px, the last one cut at the bottom.
    p.setPen(QPen(QColor::fromRgba(0xFF6C63FF), 1));
    for (double y = 0; y < height(); y += 7) {
        p.drawLine(QPointF(x - 0.5, y), QPointF(x - 0.5, std::min(y + 4, double(height()))));
    }
    const QRectF icon(x - 11, pointer_->y() - 11, 22, 22);
    for (int k = 3; k >= 1; --k) {
        // Three outlines, largest first, overlap into a soft shadow; each has alpha 0x99 / 4 = 38
        // in integer division.
        paintScissorsIcon(p, icon.translated(0, 2).adjusted(-k, -k, k, k), QColor(0, 0, 0, 0x99 / 4));
    }
    paintScissorsIcon(p, icon, Qt::white);
}

void CutOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    press_ = event->position();
    // Alt as it was at the press: the desktop may take Alt+drag, never a later change.
    pressAlt_ = event->modifiers() & Qt::AltModifier;
    event->accept();
}

void CutOverlay::mouseMoveEvent(QMouseEvent* event) {
    setPointer(event->position());
    if (press_ && QLineF(*press_, event->position()).length() > kClickSlop) {
        press_.reset();  // a drag, not a click
    }
}

void CutOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (!press_ || event->button() != Qt::LeftButton) {
        return;
    }
    const QPointF at = *press_;
    press_.reset();
    // The cut goes where the press was, not the release. It is checked again because the axis may
    // have moved in between.
    if (!overContent(at)) {
        return;
    }
    if (const auto t = cutOverlayTimeAt(at.x() - p_.axis.originX, p_.axis.pps)) {
        // The callee may take this overlay away: nothing of it is touched afterwards.
        const auto onCut = p_.onCut;
        if (onCut) {
            onCut(*t, pressAlt_);
        }
    }
}

void CutOverlay::leaveEvent(QEvent* event) {
    setPointer(std::nullopt);
    QWidget::leaveEvent(event);
}

void CutOverlay::keyPressEvent(QKeyEvent* event) {
    // Auto-repeats of a held Escape are passed on like other keys, so one press asks to leave
    // once.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
        event->accept();
        callBack(p_.onExit);
        return;
    }
    event->ignore();
}

}  // namespace vantlo
