/*
 * Asks a question with two buttons and runs the stop action by itself when no answer comes in
 * time. showWakeModal wraps both actions so that they close the dialog first, puts a WakeModal in
 * a dialog frame and waits on its route. Inside WakeModal two timers from the same clock run side
 * by side: autoStop_ fires once and does the stopping, while countdown_ is started again every
 * second and only updates the text. Either button cancels autoStop_ before its action runs.
 */
#include "vantlo/ui/recording/wake_modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/state/ui_clock.h"

namespace vantlo {

namespace {

// Style sheets read #AARRGGBB, so the alpha is kept: 0x80FF0000 gives #80ff0000.
QString css(uint32_t argb) { return QColor::fromRgba(argb).name(QColor::HexArgb); }

QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

}  // namespace

// A null clock means the system clock. The params are moved into the member first, so the body
// must read params_ and not the emptied argument.
WakeModal::WakeModal(Params params, std::shared_ptr<UiClock> clock, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), clock_(clock ? std::move(clock) : UiClock::system()) {
    setObjectName(QStringLiteral("wakeModal"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(0);
    title_ = new QLabel(params_.title, this);
    title_->setFont(pixelFont(font(), 20, QFont::DemiBold));
    title_->setAccessibleName(params_.title);
    column->addWidget(title_);
    countdownLine_ = new QLabel(this);
    countdownLine_->setObjectName(QStringLiteral("wakeModalCountdown"));
    countdownLine_->setFont(pixelFont(font(), 16, QFont::Normal));
    countdownLine_->setProperty("textRole", QStringLiteral("secondary"));
    column->addSpacing(4);
    column->addWidget(countdownLine_);
    column->addSpacing(14);
    message_ = new QLabel(params_.message, this);
    message_->setWordWrap(true);
    message_->setFont(pixelFont(font(), 14, QFont::Normal));
    column->addWidget(message_);
    column->addSpacing(22);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    // "&&": a single ampersand would mark a shortcut letter.
    stop_ = new QPushButton(QStringLiteral("Stop && save"), this);
    stop_->setObjectName(QStringLiteral("wakeModalStop"));
    stop_->setAccessibleName(QStringLiteral("Stop & save"));
    primary_ = new QPushButton(params_.primaryLabel, this);
    primary_->setObjectName(QStringLiteral("wakeModalPrimary"));
    // Enter presses the primary button, and the focus proxy below sends focus given to the dialog
    // there too.
    primary_->setDefault(true);
    for (QPushButton* b : {stop_, primary_}) {
        b->setFixedHeight(34);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
    }
    column->addLayout(row);
    setFocusProxy(primary_);

    // A pressed button cancels the auto-stop first, so that the stop action cannot run twice.
    connect(stop_, &QPushButton::clicked, this, [this] {
        autoStop_->cancel();
        // Comes last because the action may close this dialog; no member should be used after it.
        if (params_.stopAction) params_.stopAction();
    });
    connect(primary_, &QPushButton::clicked, this, [this] {
        autoStop_->cancel();
        if (params_.primaryAction) params_.primaryAction();
    });

    // Only the displayed number; a delay of 10 starts the line at "Auto-stop in 10s".
    remaining_ = static_cast<int>(params_.autoStopDelay.count());
    // The click handlers above use autoStop_, which is set in time because clicks arrive only
    // after the constructor has returned.
    autoStop_ = clock_->makeTimer();
    countdown_ = clock_->makeTimer();
    // The stop has its own timer and does not wait for remaining_ to reach zero, so late ticks
    // cannot put it off.
    autoStop_->start(std::chrono::duration_cast<std::chrono::milliseconds>(params_.autoStopDelay), [this] {
        if (params_.stopAction) params_.stopAction();
    });
    countdown_->start(std::chrono::seconds(1), [this] { tick(); });
    // Fills the line at once; otherwise it would stay blank until the first tick.
    refresh();
}

// The timers go with the widget: nothing fires for a closed dialog.
WakeModal::~WakeModal() = default;

QString WakeModal::countdownText() const {
    return remaining_ > 0 ? QStringLiteral("Auto-stop in %1s").arg(remaining_) : QString();
}

void WakeModal::tick() {
    // Held at zero, since the ticks go on for as long as the widget lives.
    remaining_ = std::max(0, remaining_ - 1);
    refresh();
    // The timer fires once per start, so each tick has to start the next.
    countdown_->start(std::chrono::seconds(1), [this] { tick(); });
}

void WakeModal::refresh() {
    countdownLine_->setText(countdownText());
    // At zero the line is hidden as well as emptied. The label has a parent, so making it visible
    // from the constructor opens no window of its own.
    countdownLine_->setVisible(remaining_ > 0);
}

// Colours are set here and not in the constructor because the palette is looked up from this
// widget, which showWakeModal creates before it has a frame. Each new show reads the palette
// again.
void WakeModal::showEvent(QShowEvent* event) {
    applyTheme();
    QWidget::showEvent(event);
}

void WakeModal::applyTheme() {
    const AppPalette& pal = AppPaletteContext::palette(this);
    for (QLabel* label : {title_, message_}) {
        label->setStyleSheet(QStringLiteral("color:%1;").arg(css(pal.textPrimary())));
    }
    countdownLine_->setStyleSheet(QStringLiteral("color:%1;").arg(css(pal.textSecondary())));
    // Leaves the QPushButton rule open on purpose: each button adds its own colours and the
    // closing brace.
    const QString base = QStringLiteral("QPushButton{padding:0 16px;border-radius:8px;font-size:13px;");
    stop_->setStyleSheet(base + QStringLiteral("background:transparent;color:%1;border:none;font-weight:600;}"
                                               "QPushButton:hover{background:%2;}"
                                               "QPushButton:focus{border:2px solid %3;}")
                                    .arg(css(pal.accent()), css(pal.surfaceElevated()), css(pal.accent())));
    // %1 appears twice and both places get the accent colour. The hover fill is the accent made
    // 12% lighter.
    primary_->setStyleSheet(base + QStringLiteral("background:%1;color:%2;border:1px solid %1;font-weight:600;}"
                                                  "QPushButton:hover{background:%3;}"
                                                  "QPushButton:focus{border:2px solid %4;}")
                                       .arg(css(pal.accent()), css(pal.toColorScheme().onPrimary),
                                            css(qcolor(pal.accent()).lighter(112).rgba()), css(pal.textPrimary())));
}

// The params and the clock are taken by value so that they live in the coroutine and not in the
// caller's temporaries. The task ends with the route, so a caller that must not wait starts it
// unawaited.
QCoro::Task<void> showWakeModal(RootNavigator* navigator, WakeModal::Params params, std::shared_ptr<UiClock> clock) {
    if (navigator == nullptr) {
        co_return;
    }
    // Filled in once the frame exists: each action closes the dialog, then does its work.
    auto frameRef = std::make_shared<QPointer<QWidget>>();
    // The actions need the frame, but the frame is built around a modal that already holds the
    // actions; the shared pointer breaks that circle. Both pointers are weak, so if the navigator
    // or the frame is gone the closing is skipped and the action still runs.
    const auto closing = [navigator = QPointer<RootNavigator>(navigator), frameRef](std::function<void()> then) {
        return [navigator, frameRef, then = std::move(then)] {
            if (navigator && *frameRef) {
                navigator->popRouteOf(*frameRef);
            }
            if (then) then();
        };
    };
    // Both must be wrapped before params is moved into the modal below.
    params.primaryAction = closing(std::move(params.primaryAction));
    params.stopAction = closing(std::move(params.stopAction));
    auto* frame = new DesktopDialogFrame(new WakeModal(std::move(params), std::move(clock)));
    *frameRef = frame;
    // A click outside does not close the dialog, so it cannot be waved away without choosing one
    // of the two actions.
    co_await navigator->push(Route::dialog(frame, QColor(0, 0, 0, 153), 420, 24, /*barrierDismissible=*/false));
}

}  // namespace vantlo
