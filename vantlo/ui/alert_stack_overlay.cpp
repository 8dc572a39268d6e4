#include "vantlo/ui/alert_stack_overlay.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/glyphs.h"

namespace vantlo {

namespace {

constexpr double kAnimMs = 280;
constexpr double kEnterMs = 320;
constexpr double kPadH = 14;
constexpr double kPadV = 12;
constexpr double kIcon = 20;
constexpr double kMinPill = 240;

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
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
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

AlertStackOverlay::AlertStackOverlay(AppAlertsController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), ticker_(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    ticker_->setInterval(16);
    connect(ticker_, &QTimer::timeout, this, &AlertStackOverlay::tick);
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

AlertStackOverlay::~AlertStackOverlay() { controller_.entries().removeListener(listenerId_); }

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

void AlertStackOverlay::place() {
    const QWidget* host = parentWidget();
    const int hostWidth = host != nullptr ? host->width() : int(kBoxWidth);
    // The tallest pill may exceed the nominal box; the widget grows to keep it whole.
    double tallest = 0;
    for (const AlertEntry& e : lastSeen_) {
        tallest = std::max(tallest, layoutAlertPill(e).size.height());
    }
    const int n = int(lastSeen_.size());
    const double extra = n > 0 ? std::max(0.0, tallest - 52) : 0;
    const int h = int(std::ceil(height_.at(nowMs()) + extra));
    setGeometry((hostWidth - int(kBoxWidth)) / 2, int(kTopInset), int(kBoxWidth), std::max(0, h));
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
        place();
    }
    return QWidget::event(event);
}

bool AlertStackOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void AlertStackOverlay::enterEvent(QEnterEvent*) { setExpanded(true); }

void AlertStackOverlay::leaveEvent(QEvent*) { setExpanded(false); }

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
