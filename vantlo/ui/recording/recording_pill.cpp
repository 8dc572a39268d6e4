#include "vantlo/ui/recording/recording_pill.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vantlo {

namespace {

const QColor kRed(0xE5, 0x48, 0x4D);
const QColor kAmber(0xF2, 0xB8, 0x4B);
const QColor kSurface(0x1C, 0x1C, 0x20);
const QColor kButtonGrey(0x3A, 0x3A, 0x42);
constexpr int kSide = 7;
constexpr int kDot = 9;
constexpr int kTimeMin = 42;

QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

QFont timeFont(const QFont& base) {
    QFont f = pixelFont(base, 16, QFont::Bold);
    return f;
}

int timeWidth(const QFont& base, const QString& text) {
    return std::max(kTimeMin, static_cast<int>(std::ceil(QFontMetricsF(timeFont(base)).horizontalAdvance(text))) + 4);
}

}  // namespace

QString formatElapsed(std::chrono::microseconds elapsed) {
    const std::int64_t micros = std::max<std::int64_t>(0, elapsed.count());
    const std::int64_t minutes = micros / 60'000'000;
    const std::int64_t seconds = (micros / 1'000'000) % 60;
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

PillButton::PillButton(Icon icon, QString text, QColor fill, QColor ink, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), icon_(icon), text_(std::move(text)), fill_(fill), ink_(ink), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void PillButton::set(Icon icon, QColor fill, QColor ink) {
    icon_ = icon;
    fill_ = fill;
    ink_ = ink;
    update();
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), 9, 9);
    const double glyph = 18;
    double textWidth = 0;
    QFont f = pixelFont(font(), 14, QFont::Bold);
    if (!text_.isEmpty()) {
        // Scaled down until the word fits beside the glyph.
        const double room = width() - glyph - 5 - 12;
        while (f.pixelSize() > 9 && QFontMetricsF(f).horizontalAdvance(text_) > room) {
            f.setPixelSize(f.pixelSize() - 1);
        }
        textWidth = std::min(QFontMetricsF(f).horizontalAdvance(text_), room);
    }
    const double total = glyph + (text_.isEmpty() ? 0 : 5 + textWidth);
    const QRectF g((width() - total) / 2, (height() - glyph) / 2, glyph, glyph);
    p.setBrush(ink_);
    switch (icon_) {
        case Icon::pause:
            p.drawRoundedRect(QRectF(g.left() + 4, g.top() + 3, 3.5, 12), 1, 1);
            p.drawRoundedRect(QRectF(g.left() + 10.5, g.top() + 3, 3.5, 12), 1, 1);
            break;
        case Icon::play: {
            QPainterPath path;
            path.moveTo(g.left() + 5, g.top() + 3);
            path.lineTo(g.left() + 15, g.center().y());
            path.lineTo(g.left() + 5, g.bottom() - 3);
            path.closeSubpath();
            p.drawPath(path);
            break;
        }
        case Icon::stop:
            p.drawRoundedRect(g.adjusted(4, 4, -4, -4), 2, 2);
            break;
    }
    if (!text_.isEmpty()) {
        p.setPen(ink_);
        p.setFont(f);
        const QRectF t(g.right() + 5, 0, textWidth, height());
        p.drawText(t.adjusted(0, 0, 2, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }
}

void PillButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}

RecordingPill::RecordingPill(std::function<void()> onFinish, std::function<void()> onPauseToggle, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("recordingPill"));
    pause_ = new PillButton(PillButton::Icon::pause, QString(), kButtonGrey, Qt::white, std::move(onPauseToggle), this);
    pause_->setObjectName(QStringLiteral("pill-pause"));
    pause_->setAccessibleName(QStringLiteral("Pause recording"));
    pause_->resize(38, 38);
    finish_ = new PillButton(PillButton::Icon::stop, QStringLiteral("Finish"), kRed, Qt::white, std::move(onFinish),
                             this);
    finish_->setObjectName(QStringLiteral("pill-stop"));
    finish_->setAccessibleName(QStringLiteral("Finish recording"));
    finish_->resize(78, 38);
    layoutRow();
}

int RecordingPill::rowWidth() const {
    int w = kDot + 7;
    if (status_ == RecordingStatus::paused) {
        w += static_cast<int>(std::ceil(QFontMetricsF(pixelFont(font(), 12, QFont::Bold)).horizontalAdvance(
                 QStringLiteral("Paused")))) + 6;
    }
    return w + timeWidth(font(), timeText()) + 9 + 38 + 4 + 78;
}

QRect RecordingPill::timeRect() const {
    int x = rowLeft_ + kDot + 7;
    if (status_ == RecordingStatus::paused) {
        x += static_cast<int>(std::ceil(QFontMetricsF(pixelFont(font(), 12, QFont::Bold)).horizontalAdvance(
                 QStringLiteral("Paused")))) + 6;
    }
    return QRect(x, 0, timeWidth(font(), timeText()), height());
}

void RecordingPill::layoutRow() {
    const bool processing = status_ == RecordingStatus::processing;
    pause_->setVisible(!processing);
    finish_->setVisible(!processing);
    rowLeft_ = std::max(kSide, (width() - rowWidth()) / 2);
    const QRect time = timeRect();
    const int y = (height() - 38) / 2;
    pause_->move(time.right() + 1 + 9, y);
    finish_->move(pause_->x() + 38 + 4, y);
    const bool paused = status_ == RecordingStatus::paused;
    pause_->set(paused ? PillButton::Icon::play : PillButton::Icon::pause, paused ? kAmber : kButtonGrey,
                paused ? QColor(0x1C, 0x1C, 0x20) : QColor(Qt::white));
    pause_->setObjectName(paused ? QStringLiteral("pill-resume") : QStringLiteral("pill-pause"));
    pause_->setAccessibleName(paused ? QStringLiteral("Resume recording") : QStringLiteral("Pause recording"));
}

void RecordingPill::setState(RecordingStatus status, std::chrono::microseconds duration) {
    const bool statusChanged = status != status_;
    const QString before = timeText();
    const QRect oldTime = timeRect();
    status_ = status;
    duration_ = duration;
    if (statusChanged || timeRect().width() != oldTime.width()) {
        layoutRow();
        update();
    } else if (timeText() != before) {
        update(timeRect());
    }
}

void RecordingPill::resizeEvent(QResizeEvent*) { layoutRow(); }

void RecordingPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    p.setBrush(kSurface);
    const double r = height() / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    if (status_ == RecordingStatus::processing) {
        QFont f = pixelFont(font(), 16, QFont::DemiBold);
        const QString text = QStringLiteral("Finishing recording…");
        const double tw = QFontMetricsF(f).horizontalAdvance(text);
        const double left = (width() - (15 + 9 + tw)) / 2;
        p.setPen(QPen(QColor(255, 255, 255, 60), 2));
        p.setBrush(Qt::NoBrush);
        const QRectF spin(left, (height() - 15) / 2.0, 15, 15);
        p.drawEllipse(spin.adjusted(1, 1, -1, -1));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(spin.adjusted(1, 1, -1, -1), 90 * 16, -100 * 16);
        p.setFont(f);
        p.drawText(QRectF(left + 24, 0, tw + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        return;
    }
    const bool paused = status_ == RecordingStatus::paused;
    const QColor dot = paused ? kAmber : kRed;
    const QPointF centre(rowLeft_ + kDot / 2.0, height() / 2.0);
    QColor glow = dot;
    glow.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, kDot / 2.0 + 3, kDot / 2.0 + 3);
    p.setBrush(dot);
    p.drawEllipse(centre, kDot / 2.0, kDot / 2.0);
    if (paused) {
        p.setPen(kAmber);
        QFont f = pixelFont(font(), 12, QFont::Bold);
        p.setFont(f);
        p.drawText(QRectF(rowLeft_ + kDot + 7, 0, 80, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Paused"));
    }
    p.setPen(Qt::white);
    p.setFont(timeFont(font()));
    p.drawText(timeRect(), Qt::AlignCenter, timeText());
}

}  // namespace vantlo
