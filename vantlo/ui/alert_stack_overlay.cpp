#include "vantlo/ui/alert_stack_overlay.h"

#include <algorithm>

#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/window_shape.h"

namespace vantlo {

namespace {

constexpr double kAnimMs = 280;
constexpr double kEnterMs = 320;
constexpr double kPadH = 14;
constexpr double kPadV = 12;
constexpr double kIcon = 20;
constexpr double kMinPill = 240;
constexpr double kPillRadius = 12;
// How often a floating pile left through a gap between its pills looks for the pointer.
constexpr int kHoverWatchMs = 100;

QFont messageFont() {
    QFont f;
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    return f;
}

QFont actionFont() {
    QFont f;
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    return f;
}

Glyph glyphOf(AlertType type) {
    switch (type) {
        case AlertType::success:
            return Glyph::checkCircle;
        case AlertType::error:
            return Glyph::errorCircle;
        case AlertType::warning:
            return Glyph::warningTriangle;
        case AlertType::info:
            return Glyph::infoCircle;
    }
    return Glyph::infoCircle;
}

// At most two lines, the second cut with an ellipsis.
QStringList messageLines(const QString& text, double width) {
    const QFontMetricsF fm(messageFont());
    QTextLayout layout(text, messageFont());
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), lines.size() == 1 ? -1 : line.textLength());
    }
    layout.endLayout();
    if (lines.size() == 2) {
        lines[1] = fm.elidedText(lines[1].trimmed(), Qt::ElideRight, width);
    }
    if (lines.isEmpty()) {
        lines << QString();
    }
    return lines;
}

}  // namespace

PilePlacement pilePlacement(int i, bool expanded) {
    if (expanded) {
        return {60.0 * i, 1.0, 1.0};
    }
    return {8.0 * i, std::max(0.85, 1 - 0.05 * i), std::max(0.6, 1 - 0.15 * i)};
}

double pileHeight(int n, bool expanded) {
    if (n <= 0) {
        return 0;
    }
    return expanded ? 52.0 * n + 8.0 * (n - 1) : 52.0 + 8.0 * (n - 1);
}

AlertPillLayout layoutAlertPill(const AlertEntry& entry) {
    const QFontMetricsF fm(messageFont());
    const QFontMetricsF afm(actionFont());
    const double actionW = entry.action() ? 12 + afm.horizontalAdvance(entry.action()->label) + 8 : 0;
    const double maxText = AlertStackOverlay::kBoxWidth - 2 * kPadH - kIcon - 8 - actionW;
    const double naturalText = std::ceil(fm.horizontalAdvance(entry.message())) + 1;
    const double textW = std::min(maxText, naturalText);
    const QStringList lines = messageLines(entry.message(), textW);
    const double textH = fm.height() * double(lines.size());
    const double contentH = std::max({kIcon, textH, entry.action() ? afm.height() + 4 : 0.0});
    const double width = std::clamp(2 * kPadH + kIcon + 8 + textW + actionW, kMinPill, AlertStackOverlay::kBoxWidth);
    const double height = contentH + 2 * kPadV;
    AlertPillLayout out;
    out.size = {width, height};
    out.icon = QRectF(kPadH, (height - kIcon) / 2, kIcon, kIcon);
    out.message = QRectF(kPadH + kIcon + 8, (height - textH) / 2, width - 2 * kPadH - kIcon - 8 - actionW, textH);
    if (entry.action()) {
        const double aw = afm.horizontalAdvance(entry.action()->label) + 8;
        const double ah = afm.height() + 4;
        out.action = QRectF(width - kPadH - aw, (height - ah) / 2, aw, ah);
    }
    return out;
}

void paintAlertPill(QPainter& p, const AlertEntry& entry, const AlertPillLayout& layout) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), layout.size);
    // Soft shadow: black at 45 %, 12 down, spread over about 28 px.
    for (int i = 0; i < 8; ++i) {
        const double grow = 28.0 * (i + 1) / 8.0 / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.45 * 255 / 8.0 * (1.0 - i / 8.0))));
        p.drawRoundedRect(box.translated(0, 12).adjusted(-grow, -grow, grow, grow), 12 + grow, 12 + grow);
    }
    p.setBrush(QColor(0, 0, 0, int(0.92 * 255)));
    p.setPen(QPen(QColor(255, 255, 255, int(0.08 * 255)), 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kPillRadius, kPillRadius);
    const QColor colour = qcolor(alertColour(entry.type()));
    paintGlyph(p, glyphOf(entry.type()), layout.icon, colour);
    p.setFont(messageFont());
    p.setPen(Qt::white);
    const QStringList lines = messageLines(entry.message(), layout.message.width());
    const QFontMetricsF fm(messageFont());
    for (int i = 0; i < lines.size(); ++i) {
        p.drawText(QPointF(layout.message.left(), layout.message.top() + fm.ascent() + fm.height() * i),
                   lines[i].trimmed());
    }
    if (entry.action()) {
        p.setFont(actionFont());
        p.setPen(colour);
        p.drawText(layout.action, Qt::AlignCenter, entry.action()->label);
    }
    p.restore();
}

AlertStackOverlay::AlertStackOverlay(AppAlertsController& controller, std::shared_ptr<WindowModeController> modes,
                                     QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      modes_(std::move(modes)),
      ticker_(new QTimer(this)),
      hoverWatch_(new QTimer(this)) {
    setObjectName(QStringLiteral("alertStack"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    // Both count only once the pile has a window of its own.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    ticker_->setInterval(16);
    connect(ticker_, &QTimer::timeout, this, &AlertStackOverlay::tick);
    hoverWatch_->setInterval(kHoverWatchMs);
    connect(hoverWatch_, &QTimer::timeout, this, [this] {
        if (!frameGeometry().contains(QCursor::pos())) {
            hoverWatch_->stop();
            setExpanded(false);
        }
    });
    if (modes_) {
        modeListenerId_ = modes_->addListener([this](const auto&) { updatePlacement(); });
    }
    // Rebuilt on the next turn of the loop, as a frame would: a new alert's timer has
    // started by then, so an open pile can pause it.
    listenerId_ = controller_.entries().addListener([this](const auto&) {
        if (!rebuildQueued_) {
            rebuildQueued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (rebuildQueued_) {
                        rebuildQueued_ = false;
                        rebuild(controller_.list());
                    }
                },
                Qt::QueuedConnection);
        }
    });
    rebuild(controller_.list());
}

AlertStackOverlay::~AlertStackOverlay() {
    controller_.entries().removeListener(listenerId_);
    if (modes_) {
        modes_->removeListener(modeListenerId_);
    }
}

double AlertStackOverlay::nowMs() const {
    return std::chrono::duration<double, std::milli>(controller_.clock().now().time_since_epoch()).count();
}

void AlertStackOverlay::rebuild(const AlertList& list) {
    if (expanded_) {
        // Alerts that arrive while the pile is open wait until it closes.
        for (const AlertEntry& e : list) {
            if (std::ranges::find(lastSeen_, e) == lastSeen_.end()) {
                controller_.pauseTimer(e);
            }
        }
    }
    lastSeen_ = list;
    std::erase_if(motion_, [&list](const auto& kv) {
        return std::ranges::none_of(list, [&kv](const AlertEntry& e) { return e.key() == kv.first; });
    });
    retarget();
}

void AlertStackOverlay::retarget() {
    const double now = nowMs();
    const int n = int(lastSeen_.size());
    for (int age = 0; age < n; ++age) {
        const AlertEntry& e = lastSeen_[std::size_t(n - 1 - age)];  // age 0 = newest
        const PilePlacement target = pilePlacement(age, expanded_);
        auto [it, fresh] = motion_.try_emplace(e.key());
        PillMotion& m = it->second;
        if (fresh) {
            m.top = {target.top, target.top, now, 0};
            m.scale = {target.scale, target.scale, now, 0};
            m.opacity = {target.opacity, target.opacity, now, 0};
            m.enter = {0, 1, now, kEnterMs};
        } else {
            m.top.retarget(target.top, now, kAnimMs);
            m.scale.retarget(target.scale, now, kAnimMs);
            m.opacity.retarget(target.opacity, now, kAnimMs);
        }
    }
    height_.retarget(pileHeight(n, expanded_), now, kAnimMs);
    if (!ticker_->isActive()) {
        ticker_->start();
    }
    place();
    update();
}

void AlertStackOverlay::setExpanded(bool expanded) {
    if (expanded == expanded_) {
        return;
    }
    expanded_ = expanded;
    retarget();
    for (const AlertEntry& e : AlertList(lastSeen_)) {
        if (expanded) {
            controller_.pauseTimer(e);
        } else {
            controller_.resumeTimer(e);
        }
    }
}

void AlertStackOverlay::settle() {
    if (rebuildQueued_) {
        rebuildQueued_ = false;
        rebuild(controller_.list());
    }
    for (auto& [key, m] : motion_) {
        for (Tween* t : {&m.top, &m.scale, &m.opacity, &m.enter}) {
            t->durationMs = 0;
        }
    }
    height_.durationMs = 0;
    place();
    update();
}

void AlertStackOverlay::tick() {
    const double now = nowMs();
    bool running = height_.running(now);
    for (const auto& [key, m] : motion_) {
        running = running || m.top.running(now) || m.scale.running(now) || m.opacity.running(now) ||
                  m.enter.running(now);
    }
    place();
    update();
    if (!running) {
        ticker_->stop();
    }
}

void AlertStackOverlay::updatePlacement() {
    // The one rule: the bar and the pill are too small to hold the pile.
    const bool floating = modes_ && home_ && modes_->state() != WindowMode::panel;
    if (floating != floating_) {
        setFloating(floating);
    }
    place();
}

void AlertStackOverlay::setFloating(bool floating) {
    floating_ = floating;
    hoverWatch_->stop();
    if (floating) {
        // Without a parent: the host window is made anew when its mode changes, and a window
        // of its own must not go with it. It still goes with the widget it was placed in.
        setParent(nullptr, kFloatingFlags);
    } else {
        clearMask();
        setParent(home_, Qt::WindowFlags());
        show();
    }
    // The pointer is somewhere else relative to the pile's new place, and no leave may come.
    setExpanded(false);
}

void AlertStackOverlay::place() {
    // The tallest pill may exceed the nominal box; the widget grows to keep it whole.
    double tallest = 0;
    for (const AlertEntry& e : lastSeen_) {
        tallest = std::max(tallest, layoutAlertPill(e).size.height());
    }
    const int n = int(lastSeen_.size());
    const double extra = n > 0 ? std::max(0.0, tallest - 52) : 0;
    const int h = std::max(0, int(std::ceil(height_.at(nowMs()) + extra)));
    if (floating_) {
        placeFloating(n > 0 ? h : 0);
        return;
    }
    const QWidget* host = parentWidget();
    const int hostWidth = host != nullptr ? host->width() : int(kBoxWidth);
    setGeometry((hostWidth - int(kBoxWidth)) / 2, int(kTopInset), int(kBoxWidth), h);
}

QRect AlertStackOverlay::floatingGeometry(const QRect& host, QSize pile, const QRect& area) {
    return floatingBelow(host, pile, area, kFloatingGap);
}

void AlertStackOverlay::placeFloating(int height) {
    QWidget* host = home_ ? home_->window() : nullptr;
    if (host != hostWindow_) {
        // The window may change under the pile (the view is put into the program's window).
        if (hostWindow_) {
            hostWindow_->removeEventFilter(this);
        }
        hostWindow_ = host;
        if (host != nullptr) {
            host->installEventFilter(this);
        }
    }
    if (host == nullptr || height <= 0) {
        if (isVisible()) {
            hide();
            // No leave comes to a window that hides under the pointer.
            hoverWatch_->stop();
            setExpanded(false);
        }
        return;
    }
    const QScreen* screen = host->screen();
    setGeometry(floatingGeometry(host->frameGeometry(), QSize(int(kBoxWidth), height),
                                 screen != nullptr ? screen->availableGeometry() : QRect()));
    // Without a compositor the clear parts of a translucent window show black.
    if (windowsNeedShapeMask()) {
        setMask(pillsRegion());
    }
    if (!isVisible()) {
        show();
    }
}

QRegion AlertStackOverlay::pillsRegion() const {
    QRegion region;
    for (const AlertEntry& e : lastSeen_) {
        const AlertPillLayout layout = layoutAlertPill(e);
        const QTransform t = pillTransform(e.key(), layout);
        const QRect box = t.mapRect(QRectF(QPointF(0, 0), layout.size)).toAlignedRect();
        region += roundedRegion(box.size(), kPillRadius * t.m11()).translated(box.topLeft());
    }
    return region;
}

QTransform AlertStackOverlay::pillTransform(std::uint64_t key, const AlertPillLayout& layout) const {
    const auto it = motion_.find(key);
    if (it == motion_.end()) {
        return {};
    }
    const double now = nowMs();
    const PillMotion& m = it->second;
    const double enter = easeOutQuint(m.enter.durationMs > 0 ? std::clamp((now - m.enter.startMs) / m.enter.durationMs, 0.0, 1.0) : 1.0);
    const double slide = -0.6 * layout.size.height() * (1 - enter);
    const double scale = m.scale.at(now);
    const double x = (kBoxWidth - layout.size.width()) / 2;
    QTransform t;
    // Scaled about the pill's top centre.
    t.translate(x + layout.size.width() / 2, m.top.at(now) + slide);
    t.scale(scale, scale);
    t.translate(-layout.size.width() / 2, 0);
    return t;
}

std::optional<QRectF> AlertStackOverlay::pillRect(std::uint64_t key) const {
    for (const AlertEntry& e : lastSeen_) {
        if (e.key() == key) {
            const AlertPillLayout layout = layoutAlertPill(e);
            return pillTransform(key, layout).mapRect(QRectF(QPointF(0, 0), layout.size));
        }
    }
    return std::nullopt;
}

void AlertStackOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double now = nowMs();
    // Oldest first, so the newest lies on top.
    for (const AlertEntry& e : lastSeen_) {
        const auto it = motion_.find(e.key());
        if (it == motion_.end()) {
            continue;
        }
        const AlertPillLayout layout = layoutAlertPill(e);
        const double enter = it->second.enter.durationMs > 0
                                 ? easeOutQuint(std::clamp((now - it->second.enter.startMs) / it->second.enter.durationMs, 0.0, 1.0))
                                 : 1.0;
        p.save();
        p.setTransform(pillTransform(e.key(), layout));
        p.setOpacity(std::clamp(it->second.opacity.at(now) * enter, 0.0, 1.0));
        paintAlertPill(p, e, layout);
        p.restore();
    }
}

bool AlertStackOverlay::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange && parentWidget() != nullptr) {
        // Stays at the top centre as the window changes size.
        parentWidget()->installEventFilter(this);
        if (home_ != parentWidget()) {
            if (home_) {
                disconnect(home_, nullptr, this, nullptr);
            }
            home_ = parentWidget();
            connect(home_, &QObject::destroyed, this, [this] {
                // A child goes with its parent anyway; a floating pile has none.
                if (floating_) {
                    delete this;
                }
            });
            // Once whoever placed it here has finished (it shows the pile next).
            QMetaObject::invokeMethod(this, &AlertStackOverlay::updatePlacement, Qt::QueuedConnection);
        }
        place();
    }
    return QWidget::event(event);
}

bool AlertStackOverlay::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (!floating_ && watched == parentWidget() && type == QEvent::Resize) {
        place();
    } else if (floating_ && watched == hostWindow_ &&
               (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) {
        // Follows the bar as it is dragged, and the window as it changes shape.
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void AlertStackOverlay::enterEvent(QEnterEvent*) {
    hoverWatch_->stop();
    setExpanded(true);
}

void AlertStackOverlay::leaveEvent(QEvent*) {
    // A floating pile cut to the shape of its pills is left through the gaps between
    // them too: it stays open until the pointer is off the whole pile.
    if (isWindow() && frameGeometry().contains(QCursor::pos())) {
        hoverWatch_->start();
        return;
    }
    setExpanded(false);
}

void AlertStackOverlay::mousePressEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    // Newest first: it lies on top.
    for (auto it = lastSeen_.rbegin(); it != lastSeen_.rend(); ++it) {
        const AlertEntry entry = *it;
        const AlertPillLayout layout = layoutAlertPill(entry);
        const QTransform t = pillTransform(entry.key(), layout);
        if (!t.mapRect(QRectF(QPointF(0, 0), layout.size)).contains(pos)) {
            continue;
        }
        if (!entry.action()) {
            controller_.dismiss(entry);
            return;
        }
        if (t.mapRect(layout.action).contains(pos)) {
            entry.action()->callback();
            controller_.dismiss(entry);
            return;
        }
        break;  // the rest of a pill with an action toggles the pile
    }
    setExpanded(!expanded_);
}

}  // namespace vantlo
