/*
 * Draws an anchored menu as one hand-painted child widget of the anchor's window and hands the
 * chosen row back through a coroutine. The opening function places the menu once, creates it and
 * waits on a completion that the menu's callback fulfils. One transform serves both painting and
 * hit-testing, so rows can be clicked where they are seen while the frame is still scaling. Row
 * clicks, Escape and presses outside end in close(), whose first caller sets the result; finish()
 * then hides the widget, schedules its deletion and reports.
 */
#include "vantlo/ui/widgets/inspector/inspector_popover.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include "vantlo/state/shared_completion.h"
#include "vantlo/ui/easing.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using namespace popover;

namespace {

// Room around the frame for its drop shadow.
constexpr int kShadowMargin = 24;
constexpr int kForwardMs = 190;
constexpr int kReverseMs = 150;
constexpr double kSlideMs = 190;
constexpr double kFadeMs = 130;
constexpr std::uint32_t kDestructive = 0xFFFF6B6B;

bool gAnimations = true;
// Menus in order of creation, newest last. QPointer turns null when its widget is destroyed, so
// the destructor need not remove its entry; newest() sweeps out the null ones.
std::vector<QPointer<InspectorPopover>>& openMenus() {
    static std::vector<QPointer<InspectorPopover>> menus;
    return menus;
}

// Runs from 0 to 1 but passes 1 on the way, which gives the opening a small bounce. At t = 0.5 the
// result is 1 - 0.338 + 0.425, about 1.088, so currentTransform() stretches the height to about
// 1.018.
double easeOutBack(double t) {
    constexpr double c1 = 1.70158;
    constexpr double c3 = c1 + 1;
    const double u = t - 1;
    return 1 + c3 * u * u * u + c1 * u * u;
}
double easeInCubic(double t) { return t * t * t; }
double easeOut(double t) { return 1 - (1 - t) * (1 - t); }
double easeIn(double t) { return t * t; }

double estimateHeight(const std::vector<InspectorPopoverEntry>& entries) {
    const auto dividers = std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.dividerBefore; });
    return 34.0 * double(entries.size()) + double(dividers) + 12;
}

void paintCheck(QPainter& p, const QRectF& box, const QColor& colour) {
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.12, box.top() + box.height() * 0.55);
    path.lineTo(box.left() + box.width() * 0.4, box.top() + box.height() * 0.82);
    path.lineTo(box.left() + box.width() * 0.9, box.top() + box.height() * 0.2);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

}  // namespace

InspectorPopoverPlacement placeInspectorPopover(QRectF anchor, QSizeF overlay,
                                                const std::vector<InspectorPopoverEntry>& entries, bool alignRight,
                                                bool matchAnchorWidth) {
    InspectorPopoverPlacement out;
    out.width = matchAnchorWidth ? anchor.width() : kDefaultWidth;
    const double estimate = estimateHeight(entries);
    const double spaceBelow = overlay.height() - anchor.bottom();
    // Opens upwards only when the room below is short and the estimate fits above. Three rows with
    // one divider are estimated at 115; in a window 600 high with an anchor from 500 to 530, 70 is
    // below 127 and 500 is above 115, so the top lands at 500 - 115 - 6 = 379.
    out.upwards = spaceBelow < estimate + 12 && anchor.top() > estimate;
    out.top = out.upwards ? anchor.top() - estimate - kGap : anchor.bottom() + kGap;
    const double left = alignRight ? anchor.right() - out.width : anchor.left();
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp does
    // not allow. A 180-wide menu in a 150-wide window would give a bound of -38; it becomes 8 and
    // the menu starts there.
    out.left = std::clamp(left, kEdgeMargin, std::max(kEdgeMargin, overlay.width() - out.width - kEdgeMargin));
    out.scaleOrigin = QPointF(out.width / 2, out.upwards ? inspectorPopoverHeight(entries) : 0);
    return out;
}

double inspectorPopoverHeight(const std::vector<InspectorPopoverEntry>& entries) {
    double h = 2 + 2 * kInnerSpace;
    for (const auto& e : entries) {
        h += kRowHeight + (e.dividerBefore ? kSeparatorHeight : 0);
    }
    return h;
}

void setInspectorMotionEnabled(bool enabled) { gAnimations = enabled; }
bool inspectorMotionEnabled() { return gAnimations; }

InspectorPopover* InspectorPopover::newest() {
    auto& menus = openMenus();
    std::erase_if(menus, [](const QPointer<InspectorPopover>& m) { return m.isNull(); });
    return menus.empty() ? nullptr : menus.back().data();
}

InspectorPopover::InspectorPopover(QWidget* overlay, const InspectorPopoverPlacement& placement,
                                   std::vector<InspectorPopoverEntry> entries,
                                   std::function<void(std::optional<int>)> onClosed)
    : QWidget(overlay), placement_(placement), entries_(std::move(entries)), onClosed_(std::move(onClosed)) {
    setObjectName(QStringLiteral("InspectorPopover"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    const double height = inspectorPopoverHeight(entries_);
    setGeometry(int(std::lround(placement_.left)) - kShadowMargin, int(std::lround(placement_.top)) - kShadowMargin,
                int(std::lround(placement_.width)) + 2 * kShadowMargin, int(std::lround(height)) + 2 * kShadowMargin);
    clock_.start();
    ticker_ = new QTimer(this);
    ticker_->setInterval(16);
    connect(ticker_, &QTimer::timeout, this, &InspectorPopover::tick);

    controller_ = new QVariantAnimation(this);
    controller_->setStartValue(0.0);
    controller_->setEndValue(1.0);
    connect(controller_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        t_ = v.toDouble();
        update();
    });
    connect(controller_, &QVariantAnimation::finished, this, [this] {
        if (reversing_) {
            finish();
        }
    });
    if (gAnimations) {
        t_ = 0;
        controller_->setDuration(kForwardMs);
        controller_->start();
    }
    // Filtering on the application shows the menu presses and keys meant for other widgets, which
    // is how a press outside its own area is noticed.
    qApp->installEventFilter(this);
    openMenus().push_back(this);
    raise();
    show();
    // Focus is taken once control is back in the event loop; the menu may have begun closing by
    // then, hence the check.
    QTimer::singleShot(0, this, [this] {
        if (!closing_) {
            setFocus(Qt::PopupFocusReason);
        }
    });
}

InspectorPopover::~InspectorPopover() {
    qApp->removeEventFilter(this);
    if (!finished_ && onClosed_) {
        // Gone with its window before it closed: the caller still hears of it, after the
        // teardown rather than from inside it.
        auto callback = std::move(onClosed_);
        QMetaObject::invokeMethod(qApp, [callback] { callback(std::nullopt); }, Qt::QueuedConnection);
    }
}

// The leading 1 is the top border. With a divider before row 1 of three, the tops are 6, 43 and
// 75: a separator pushes down its own row as well as the rows after it. The index must not exceed
// the number of entries, since the loop reads every entry before it.
double InspectorPopover::rowTop(int index) const {
    double top = 1 + kInnerSpace;
    for (int i = 0; i < index; ++i) {
        top += kRowHeight + (entries_[std::size_t(i)].dividerBefore ? kSeparatorHeight : 0);
    }
    if (index >= 0 && index < int(entries_.size()) && entries_[std::size_t(index)].dividerBefore) {
        top += kSeparatorHeight;
    }
    return top;
}

QRectF InspectorPopover::rowRect(int index) const {
    return QRectF(kInnerSpace, rowTop(index), placement_.width - 2 * kInnerSpace, kRowHeight);
}

// QTransform applies the step added last to a point first: frame coordinates are shifted into the
// widget by the shadow margin, then scaled about the origin, which has had the same shift. The
// scale is 0.98 by 0.8 when closed, and both curves give 1 at t_ = 1.
QTransform InspectorPopover::currentTransform() const {
    const double s = reversing_ ? easeInCubic(t_) : easeOutBack(t_);
    const QPointF origin = placement_.scaleOrigin + QPointF(kShadowMargin, kShadowMargin);
    QTransform m;
    m.translate(origin.x(), origin.y());
    m.scale(0.98 + 0.02 * s, 0.8 + 0.2 * s);
    m.translate(-origin.x(), -origin.y());
    m.translate(kShadowMargin, kShadowMargin);
    return m;
}

// Undoes the current scaling before testing the rows. Separators and the inner space belong to no
// row and give -1; on an edge shared by two rows the upper one wins, because QRectF::contains
// includes edges and the first match returns.
int InspectorPopover::rowAt(QPointF pos) const {
    bool invertible = false;
    const QPointF local = currentTransform().inverted(&invertible).map(pos);
    if (!invertible) {
        return -1;
    }
    for (int i = 0; i < int(entries_.size()); ++i) {
        if (rowRect(i).contains(local)) {
            return i;
        }
    }
    return -1;
}

void InspectorPopover::setHovered(std::optional<int> index) {
    if (index == hovered_) {
        return;
    }
    const double now = double(clock_.elapsed());
    auto at = [now](double from, double to, double start, double duration, double (*curve)(double)) {
        return duration <= 0 || now >= start + duration ? to : from + (to - from) * curve((now - start) / duration);
    };
    const double highlightNow = at(highlightFrom_, highlightTo_, highlightStart_, kSlideMs, easeOutQuint);
    const double fadeNow = at(fadeFrom_, fadeTo_, fadeStart_, kFadeMs, easeOutCubic);
    if (index) {
        lastHovered_ = *index;
        const double target = rowTop(*index);
        if (target != highlightTo_) {
            // The highlight slides from its present position only if it is still visible; once
            // faded out, it appears directly on the new row.
            highlightFrom_ = hovered_ || fadeNow > 0 ? highlightNow : target;
            highlightTo_ = target;
            highlightStart_ = now;
        }
    }
    hovered_ = index;
    fadeFrom_ = fadeNow;
    fadeTo_ = index ? 1.0 : 0.0;
    fadeStart_ = now;
    if (!gAnimations) {
        // Without motion every move has already ended.
        highlightStart_ = fadeStart_ = -1e9;
    }
    ticker_->start();
    update();
}

void InspectorPopover::tick() {
    const double now = double(clock_.elapsed());
    if (now >= highlightStart_ + kSlideMs && now >= fadeStart_ + kFadeMs) {
        ticker_->stop();
    }
    update();
}

void InspectorPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double fade = std::clamp(reversing_ ? easeIn(t_) : easeOut(t_), 0.0, 1.0);
    p.setOpacity(fade);
    p.setTransform(currentTransform());
    const QRectF frame(0, 0, placement_.width, inspectorPopoverHeight(entries_));

    // A soft shadow below: black at 40 %, 8 px down, spread over about 18 px.
    p.setPen(Qt::NoPen);
    // Layers are drawn from the widest inwards, each reaching i px past the frame on every side,
    // and their overlap darkens the shadow towards the frame. Alpha goes from 1 at i = 9 to 10 at
    // i = 1.
    for (int i = 9; i >= 1; --i) {
        const double grow = i * 2.0;
        p.setBrush(QColor(0, 0, 0, int(0.4 * 255 / 9.0 * (1.0 - i / 10.0) + 0.5)));
        p.drawRoundedRect(frame.translated(0, 8).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), 10 + grow / 2,
                          10 + grow / 2);
    }
    p.setPen(QPen(colour(kGreyBorder), 1));
    p.setBrush(colour(kNeutralFill));
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    // The hover highlight, behind the rows.
    const double now = double(clock_.elapsed());
    // The same interpolation as in setHovered(): the two must keep the same curves and lengths, or
    // a new move would start away from where the highlight was last drawn.
    const double highlightTop =
        now >= highlightStart_ + kSlideMs
            ? highlightTo_
            : highlightFrom_ + (highlightTo_ - highlightFrom_) * easeOutQuint((now - highlightStart_) / kSlideMs);
    const double highlightOpacity =
        now >= fadeStart_ + kFadeMs ? fadeTo_
                                    : fadeFrom_ + (fadeTo_ - fadeFrom_) * easeOutCubic((now - fadeStart_) / kFadeMs);
    if (highlightOpacity > 0 && !entries_.empty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.08 * highlightOpacity));
        p.drawRoundedRect(QRectF(kInnerSpace, highlightTop, placement_.width - 2 * kInnerSpace, kRowHeight), 8, 8);
    }

    const QFont font = textFont(13);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    for (int i = 0; i < int(entries_.size()); ++i) {
        const InspectorPopoverEntry& e = entries_[std::size_t(i)];
        const QRectF row = rowRect(i);
        if (e.dividerBefore) {
            p.fillRect(QRectF(0, row.top() - kSeparatorHeight + 2, placement_.width, 1), colour(kGreyBorder));
        }
        if (e.checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour(kAccent, 0.14));
            p.drawRoundedRect(row, 8, 8);
            paintCheck(p, QRectF(row.left() + 8 + 2, row.center().y() - 6.5, 13, 13), colour(kAccent));
        }
        const QColor ink = e.destructive ? colour(kDestructive) : e.checked ? colour(kAccent) : QColor(Qt::white);
        p.setPen(ink);
        // The 18 px for the check mark are kept on unchecked rows too, so the labels line up. In a
        // 180-wide menu the row is 170 wide and the text gets 170 - 34 = 136.
        const QRectF textBox(row.left() + 8 + 18, row.top(), row.width() - 16 - 18, row.height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(e.label, Qt::ElideRight, textBox.width()));
    }
}

void InspectorPopover::mouseMoveEvent(QMouseEvent* event) {
    if (closing_) {
        return;
    }
    const int row = rowAt(event->position());
    if (row >= 0) {
        setHovered(row);
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void InspectorPopover::leaveEvent(QEvent*) {
    if (!closing_) {
        setHovered(std::nullopt);
    }
}

void InspectorPopover::mousePressEvent(QMouseEvent* event) {
    if (closing_) {
        return;
    }
    pressedRow_ = event->button() == Qt::LeftButton ? rowAt(event->position()) : -1;
}

void InspectorPopover::mouseReleaseEvent(QMouseEvent* event) {
    if (closing_ || event->button() != Qt::LeftButton) {
        return;
    }
    const int row = rowAt(event->position());
    if (row >= 0 && row == pressedRow_) {
        close(row);
    }
    pressedRow_ = -1;
}

void InspectorPopover::tapRow(int index) {
    const QPointF centre = currentTransform().map(rowRect(index).center());
    QMouseEvent press(QEvent::MouseButtonPress, centre, mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(this, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(this, &release);
}

// While the menu is open eventFilter() takes Escape first. Once closing has removed the filter,
// Escape can still arrive here: close() then does nothing, but accepting the key keeps it from the
// parent widgets.
void InspectorPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close(std::nullopt);
        event->accept();
        return;
    }
    event->ignore();
}

bool InspectorPopover::eventFilter(QObject* watched, QEvent* event) {
    if (closing_) {
        return false;
    }
    // A press reaches the window object before the widget, and only the widget's is looked at. The
    // global position is used because the watched widget has its own coordinates. The frame leaves
    // out the shadow, so a press there counts as outside.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QRectF frame = currentTransform().mapRect(QRectF(0, 0, placement_.width, inspectorPopoverHeight(entries_)));
        const QPointF local = mapFromGlobal(mouse->globalPosition());
        if (!frame.contains(local)) {
            // The press still reaches the control under the pointer.
            close(std::nullopt);
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close(std::nullopt);
        // Swallowing the key limits one Escape to one menu: Qt runs the filter installed last
        // first, so the newest open menu closes and older ones do not see the key.
        return true;
    }
    return false;
}

void InspectorPopover::close(std::optional<int> result) {
    if (closing_) {
        return;
    }
    closing_ = true;
    result_ = result;
    qApp->removeEventFilter(this);
    ticker_->stop();
    if (!gAnimations) {
        finish();
        return;
    }
    reversing_ = true;
    controller_->stop();
    controller_->setDuration(kReverseMs);
    // Closing starts from wherever the opening had got to: a menu closed at t_ = 0.4 runs from 0.4
    // to 0 over the full 150 ms.
    controller_->setStartValue(t_);
    controller_->setEndValue(0.0);
    controller_->start();
}

void InspectorPopover::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    hide();
    // Deferred because finish() can run inside this widget's own event handlers, such as
    // mouseReleaseEvent(), which writes pressedRow_ after close() returns.
    deleteLater();
    if (auto callback = std::move(onClosed_)) {
        callback(result_);
    }
}

QCoro::Task<std::optional<int>> showInspectorPopoverIndex(QWidget* anchor, std::vector<InspectorPopoverEntry> entries,
                                                          bool alignRight, bool matchAnchorWidth) {
    if (anchor == nullptr) {
        co_return std::nullopt;
    }
    QWidget* overlay = anchor->window();
    const QRectF anchorBox(QPointF(anchor->mapTo(overlay, QPoint(0, 0))), QSizeF(anchor->size()));
    const InspectorPopoverPlacement placement =
        placeInspectorPopover(anchorBox, QSizeF(overlay->size()), entries, alignRight, matchAnchorWidth);
    auto done = SharedCompletion::pending();
    // Shared with the callback, so the slot stays valid whichever of the coroutine and the menu
    // goes first.
    auto result = std::make_shared<std::optional<int>>();
    new InspectorPopover(overlay, placement, std::move(entries), [done, result](std::optional<int> value) {
        *result = value;
        // The value is stored before the completion is signalled, so it is in place when the wait
        // below ends.
        done->complete();
    });
    QCoro::Task<void> closed = done->wait();
    co_await std::move(closed);
    co_return *result;
}

}  // namespace vantlo
