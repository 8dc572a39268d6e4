/*
 * Shows a running recording as a dot, a time and two buttons, and turns presses on the first
 * button into asynchronous pause and resume calls. The last reported state is kept in status_ and
 * the state a press asks for in desired_, so the pill can react before the recording does. A press
 * sets desired_ and starts runToggles(), which calls the toggle until the two agree or a call
 * brings no change; setState() delivers the reports that it compares. Geometry comes from one set
 * of constants that placement and painting share.
 */
#include "vantlo/ui/recording/recording_pill.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

namespace {

const QColor kRed(0xE5, 0x48, 0x4D);
const QColor kAmber(0xF2, 0xB8, 0x4B);
const QColor kSurface(0x1C, 0x1C, 0x20);
const QColor kButtonGrey(0x3A, 0x3A, 0x42);
constexpr int kSide = 7;
constexpr int kDot = 9;
constexpr int kTimeMin = 42;
constexpr int kDotGap = 7;
constexpr int kTimeGap = 9;
constexpr int kPauseWidth = 38;
constexpr int kFinishWidth = 78;
constexpr int kButtonGap = 4;
constexpr int kButtonHeight = 38;
constexpr int kLabelPx = 11;
constexpr int kLabelLine = 14;
constexpr int kTimeLine = 20;
// Measured in timeSlotWidth() and drawn in paintEvent(), so the reserved room fits the word that
// appears.
const QString kPausedText = QStringLiteral("Paused");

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

// An advance of 44.2 gives 45 + 4 = 49, while a short text of 30 is raised from 34 to the minimum
// of 42.
int timeWidth(const QFont& base, const QString& text) {
    return std::max(kTimeMin, static_cast<int>(std::ceil(QFontMetricsF(timeFont(base)).horizontalAdvance(text))) + 4);
}

}  // namespace

// Fractions are cut off, negative times show as 0:00, and minutes run on without hours: 3725 s
// reads 62:05.
QString formatElapsed(std::chrono::microseconds elapsed) {
    const std::int64_t micros = std::max<std::int64_t>(0, elapsed.count());
    const std::int64_t minutes = micros / 60'000'000;
    const std::int64_t seconds = (micros / 1'000'000) % 60;
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

// An empty text makes a button with just the glyph, centred; an empty onTap makes presses do
// nothing.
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
        // Capped at the room so that glyph and word together stay centred inside the button.
        textWidth = std::min(QFontMetricsF(f).horizontalAdvance(text_), room);
    }
    const double total = glyph + (text_.isEmpty() ? 0 : 5 + textWidth);
    const QRectF g((width() - total) / 2, (height() - glyph) / 2, glyph, glyph);
    // No pen has been set since the background, so the glyphs below are pure fills in the ink
    // colour.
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
        // 2 px beyond the measured width keep rounding from cutting off the last letter.
        p.drawText(t.adjusted(0, 0, 2, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }
}

// The tap counts on release, so sliding off the button before letting go cancels it.
void PillButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}

// Finishing goes straight to the caller's callback, while the pause button goes through
// onPauseTapped(), which keeps presses in order.
RecordingPill::RecordingPill(std::function<void()> onFinish, PauseToggle onPauseToggle, QWidget* parent)
    : QWidget(parent), onPauseToggle_(std::move(onPauseToggle)) {
    setObjectName(QStringLiteral("recordingPill"));
    pause_ = new PillButton(PillButton::Icon::pause, QString(), kButtonGrey, Qt::white, [this] { onPauseTapped(); },
                            this);
    pause_->setObjectName(QStringLiteral("pill-pause"));
    pause_->setAccessibleName(QStringLiteral("Pause recording"));
    pause_->resize(kPauseWidth, kButtonHeight);
    finish_ = new PillButton(PillButton::Icon::stop, QStringLiteral("Finish"), kRed, Qt::white, std::move(onFinish),
                             this);
    finish_->setObjectName(QStringLiteral("pill-stop"));
    finish_->setAccessibleName(QStringLiteral("Finish recording"));
    finish_->resize(kFinishWidth, kButtonHeight);
    layoutRow();
    applyShownStatus();
}

// Wraps a plain callback as a task that ends at once. Its end says nothing about whether the
// recording changed, so no answer is expected from it.
RecordingPill::RecordingPill(std::function<void()> onFinish, std::function<void()> onPauseToggle, QWidget* parent)
    : RecordingPill(
          std::move(onFinish),
          PauseToggle([toggle = std::move(onPauseToggle)]() -> QCoro::Task<void> {
              if (toggle) toggle();
              co_return;
          }),
          parent) {
    // With this off, runToggles() makes a single call and leaves desired_ standing until
    // setState() clears it.
    waitsForAnswer_ = false;
}

// A suspended runToggles() holds its own reference to this flag and reads it on waking, before
// touching the pill.
RecordingPill::~RecordingPill() { *alive_ = false; }

int RecordingPill::timeSlotWidth() const {
    // Room for two-digit minutes and for the word "Paused": neither moves the buttons.
    const int label = static_cast<int>(
        std::ceil(QFontMetricsF(pixelFont(font(), kLabelPx, QFont::Bold)).horizontalAdvance(kPausedText)));
    // The wider of the two is reserved in every state, so pausing does not move the buttons.
    // Longer times do not widen the slot; paintEvent() shrinks them instead.
    return std::max(timeWidth(font(), QStringLiteral("00:00")), label + 2);
}

// With a slot of 49 px this is 9 + 7 + 49 + 9 + 38 + 4 + 78 = 194. layoutRow() places the parts in
// the same order.
int RecordingPill::rowWidth() const {
    return kDot + kDotGap + timeSlotWidth() + kTimeGap + kPauseWidth + kButtonGap + kFinishWidth;
}

// In a 52 px high pill the pair starts at 9, so the time runs from 23 to 43. pausedLabelRect()
// repeats this sum for the label above; the two must change together.
QRect RecordingPill::timeRect() const {
    const int x = rowLeft_ + kDot + kDotGap;
    if (status() == RecordingStatus::paused) {
        // "Paused" above the time, the pair centred where the time alone sits.
        const int top = (height() - (kLabelLine + kTimeLine)) / 2;
        return QRect(x, top + kLabelLine, timeSlotWidth(), kTimeLine);
    }
    return QRect(x, 0, timeSlotWidth(), height());
}

QRect RecordingPill::pausedLabelRect() const {
    if (status() != RecordingStatus::paused) return {};
    const int top = (height() - (kLabelLine + kTimeLine)) / 2;
    return QRect(rowLeft_ + kDot + kDotGap, top, timeSlotWidth(), kLabelLine);
}

void RecordingPill::layoutRow() {
    // A 194 px row in a 240 px pill starts at 23. In a narrow pill it starts at kSide, which
    // leaves room for the dot's glow, 3 px wider than the dot.
    rowLeft_ = std::max(kSide, (width() - rowWidth()) / 2);
    const int y = (height() - kButtonHeight) / 2;
    const int pauseX = rowLeft_ + kDot + kDotGap + timeSlotWidth() + kTimeGap;
    pause_->move(pauseX, y);
    finish_->move(pauseX + kPauseWidth + kButtonGap, y);
}

// Brings both buttons in line with status(). The pause button's object name changes along with its
// picture, so a lookup by name has to expect "pill-resume" while paused.
void RecordingPill::applyShownStatus() {
    const RecordingStatus shown = status();
    const bool processing = shown == RecordingStatus::processing;
    pause_->setVisible(!processing);
    finish_->setVisible(!processing);
    const bool paused = shown == RecordingStatus::paused;
    pause_->set(paused ? PillButton::Icon::play : PillButton::Icon::pause, paused ? kAmber : kButtonGrey,
                paused ? kSurface : QColor(Qt::white));
    pause_->setObjectName(paused ? QStringLiteral("pill-resume") : QStringLiteral("pill-pause"));
    pause_->setAccessibleName(paused ? QStringLiteral("Resume recording") : QStringLiteral("Pause recording"));
    update();
}

// What is shown now is noted before the fields change, so that only a real difference repaints.
// While desired_ is paused, reports of recording leave it standing, and the first report of paused
// clears it.
void RecordingPill::setState(RecordingStatus status, std::chrono::microseconds duration) {
    const RecordingStatus shownBefore = this->status();
    const QString before = timeText();
    const bool statusChanged = status != status_;
    status_ = status;
    duration_ = duration;
    // The recording reached the pressed state, or left pausing and resuming altogether
    // (a stop, an error): the press has had its answer.
    if (desired_ && (status == *desired_ ||
                     (status != RecordingStatus::recording && status != RecordingStatus::paused))) {
        desired_.reset();
    } else if (statusChanged && desired_ && !waitsForAnswer_) {
        // Without an awaited answer, any change of state counts as the answer, even one the press
        // did not ask for.
        desired_.reset();
    }
    if (this->status() != shownBefore) {
        applyShownStatus();
    } else if (timeText() != before) {
        // Reports within the same second give the same text and repaint nothing.
        update(timeRect());
    }
}

void RecordingPill::onPauseTapped() {
    const RecordingStatus shown = status();
    if (shown != RecordingStatus::recording && shown != RecordingStatus::paused) return;
    // The recording itself must be able to pause or resume, whatever the pill shows at the moment.
    if (status_ != RecordingStatus::recording && status_ != RecordingStatus::paused) return;
    // The opposite of what is shown, not of status_: two quick presses while recording ask for
    // paused and then for recording again.
    desired_ = shown == RecordingStatus::recording ? RecordingStatus::paused : RecordingStatus::recording;
    // Comes before the toggle starts, so the press is visible without waiting for the recording.
    applyShownStatus();
    // One toggle at a time; a press meanwhile changes only where the toggles end.
    if (!toggling_) startUnawaited(runToggles(), loggingErrorSink());
}

// Repeats the toggle until status_ matches desired_. If a second press asks for recording while a
// pause is under way, status_ becomes paused, still differs, and the next round resumes.
QCoro::Task<void> RecordingPill::runToggles() {
    // Copied before the first wait, as are the callback and the other locals, because the pill may
    // be destroyed while the task is suspended.
    const std::shared_ptr<bool> alive = alive_;
    toggling_ = true;
    const PauseToggle toggle = onPauseToggle_;
    while (desired_ && *desired_ != status_ &&
           (status_ == RecordingStatus::recording || status_ == RecordingStatus::paused)) {
        // The toggle must have led to setState() by the time its task ends: an unchanged status_
        // is treated as a refusal.
        const RecordingStatus before = status_;
        bool failed = false;
        try {
            if (toggle) {
                QCoro::Task<void> answer = toggle();
                co_await std::move(answer);
            }
        } catch (const std::exception& e) {
            // Just noted here, since the pill may be gone by now; its members are touched after
            // the check below.
            failed = true;
            quorvane::AppLogger::recording().warning(QStringLiteral("Pause or resume refused"),
                                                     QString::fromUtf8(e.what()));
        }
        if (!*alive) co_return;
        if (!waitsForAnswer_) break;
        if (failed || status_ == before) {
            // Refused, or nothing changed: the recording's own state shows again.
            desired_.reset();
            break;
        }
    }
    // Allows the next press to start a new run.
    toggling_ = false;
    // Two presses between the report and the end of the task can bring desired_ back to status_.
    // No further report would clear it then, so it is cleared here.
    if (waitsForAnswer_ && desired_ && *desired_ == status_) desired_.reset();
    // After a refusal this puts the button back to the recording's own state.
    if (waitsForAnswer_ && !desired_) applyShownStatus();
}

void RecordingPill::resizeEvent(QResizeEvent*) { layoutRow(); }

void RecordingPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    // The bar's surface, so that bar and pill look alike in every palette.
    p.setBrush(qcolor(AppPaletteContext::palette(this).surfaceElevated()));
    const double r = height() / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    const RecordingStatus shown = status();
    // applyShownStatus() has hidden both buttons in this state, so the text takes the whole width
    // and the dot and time are skipped.
    if (shown == RecordingStatus::processing) {
        QFont f = pixelFont(font(), 16, QFont::DemiBold);
        const QString text = QStringLiteral("Finishing recording…");
        const double tw = QFontMetricsF(f).horizontalAdvance(text);
        // Ring, gap and text are centred as one group; the text starts at left + 24, which is 15 +
        // 9.
        const double left = (width() - (15 + 9 + tw)) / 2;
        p.setPen(QPen(QColor(255, 255, 255, 60), 2));
        p.setBrush(Qt::NoBrush);
        const QRectF spin(left, (height() - 15) / 2.0, 15, 15);
        p.drawEllipse(spin.adjusted(1, 1, -1, -1));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // The bright part runs 100 degrees clockwise from the top, over the fainter full ring.
        p.drawArc(spin.adjusted(1, 1, -1, -1), 90 * 16, -100 * 16);
        p.setFont(f);
        p.drawText(QRectF(left + 24, 0, tw + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        return;
    }
    const bool paused = shown == RecordingStatus::paused;
    const QColor dot = paused ? kAmber : kRed;
    const QPointF centre(rowLeft_ + kDot / 2.0, height() / 2.0);
    QColor glow = dot;
    glow.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    // The glow is painted first so that the solid dot lies on top of it.
    p.drawEllipse(centre, kDot / 2.0 + 3, kDot / 2.0 + 3);
    p.setBrush(dot);
    p.drawEllipse(centre, kDot / 2.0, kDot / 2.0);
    if (paused) {
        p.setPen(kAmber);
        p.setFont(pixelFont(font(), kLabelPx, QFont::Bold));
        p.drawText(pausedLabelRect(), Qt::AlignVCenter | Qt::AlignLeft, kPausedText);
    }
    // A time past two-digit minutes gets smaller rather than pushing the buttons.
    const QRect slot = timeRect();
    QFont f = timeFont(font());
    const QString text = timeText();
    // Goes from 16 px down to 10 at the lowest and stops there even if the text is still wider
    // than the slot.
    while (f.pixelSize() > 10 && QFontMetricsF(f).horizontalAdvance(text) > slot.width()) {
        f.setPixelSize(f.pixelSize() - 1);
    }
    p.setPen(Qt::white);
    p.setFont(f);
    p.drawText(slot, Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace vantlo
