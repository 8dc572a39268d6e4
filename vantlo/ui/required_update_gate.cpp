/*
 * Blocks the covered view while an update is required and no recording is busy. Both states notify
 * the same listener, which works out what blocks now, builds or deletes the dialog, and switches
 * an application-wide event filter on or off. A zero-delay timer then takes or gives back the
 * window hold to match. The dialog's button runs the update callback passed down through the gate,
 * and either outcome leaves the button ready for another try. State changes can delete the dialog
 * at any time, even while that callback is pending.
 */
#include "vantlo/ui/required_update_gate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "vantlo/state/unawaited.h"
#include "vantlo/state/window_mode_controller.h"

namespace vantlo {

namespace {

constexpr QRgb kAccent = 0xFF6C63FF;

QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // In the 420-pixel dialog the side margins of 28 each leave 364 for text; longer lines wrap
    // and add height.
    label->setWordWrap(true);
    // The version text comes from the feed: shown as it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// Names the events withheld from the covered view. Anything not listed falls to the default and
// passes, so painting, timers and layout go on while the gate is up.
bool isInputEvent(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
        case QEvent::FocusIn:
            return true;
        default:
            return false;
    }
}

// Keeps the hold alive until its release has run.
QCoro::Task<void> releaseHold(std::shared_ptr<WindowPanelHold> hold) { co_await hold->release(); }

}  // namespace

RequiredUpdateDialog::RequiredUpdateDialog(RequiredUpdate update, std::function<QCoro::Task<void>()> onUpdate,
                                           QWidget* parent)
    : QWidget(parent), onUpdate_(std::move(onUpdate)) {
    setObjectName(QStringLiteral("requiredUpdateDialog"));
    setFixedWidth(420);
    setAttribute(Qt::WA_StyledBackground, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(12);
    layout->addWidget(textLabel(QStringLiteral("Update required"), 20, QFont::DemiBold, this));
    layout->addWidget(textLabel(QStringLiteral("Install Quorvane ") + update.shortVersion +
                                    QStringLiteral(" to continue using the app. Your installed version is no longer "
                                                   "supported."),
                                14, QFont::Normal, this));
    layout->addWidget(textLabel(QStringLiteral("Choose Update now to open the installer. If you close it, you can try "
                                               "again here, or quit Quorvane with Ctrl+Q."),
                                14, QFont::Normal, this));
    error_ = textLabel(QString(), 13, QFont::Medium, this);
    error_->setStyleSheet(QStringLiteral("color: #E5484D;"));
    // A hidden label takes no room in the layout, so the dialog starts compact and grows only once
    // a failure is shown.
    error_->hide();
    layout->addWidget(error_);
    layout->addSpacing(6);
    button_ = new QPushButton(QStringLiteral("Update now"), this);
    button_->setObjectName(QStringLiteral("updateNow"));
    button_->setCursor(Qt::PointingHandCursor);
    button_->setMinimumHeight(38);
    button_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #6C63FF; color: white; border: none; border-radius: 10px; font-weight: 600;"
        " padding: 0 18px; } QPushButton:disabled { background: #A8A3F5; } QPushButton:focus { outline: none; }"));
    layout->addWidget(button_, 0, Qt::AlignRight);
    connect(button_, &QPushButton::clicked, this, [this] {
        // A QCoro task runs at once up to its first suspension, so busy_ is already set when this
        // handler returns and a second click starts nothing.
        if (!busy_) startUnawaited(pressUpdate(), loggingErrorSink());
    });
    // Focus given to the dialog lands on the button, which is what the gate relies on when it
    // calls setFocus on the dialog.
    setFocusProxy(button_);
}

// isVisible is also false while a parent is hidden, so a message is reported only when the dialog
// itself is on show.
QString RequiredUpdateDialog::errorText() const { return error_->isVisible() ? error_->text() : QString(); }

QCoro::Task<void> RequiredUpdateDialog::pressUpdate() {
    // The wait can outlast the dialog, because a changed update deletes it. The pointer then turns
    // null, and no member may be touched after that.
    QPointer<RequiredUpdateDialog> self(this);
    busy_ = true;
    button_->setEnabled(false);
    button_->setText(QStringLiteral("Opening updater…"));
    error_->hide();
    bool failed = false;
    try {
        co_await onUpdate_();
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (failed) {
        error_->setText(QStringLiteral("Could not open the updater. Please try again."));
        error_->show();
    }
    busy_ = false;
    button_->setEnabled(true);
    button_->setText(QStringLiteral("Update now"));
    // Disabling the button gave up its focus, so it is handed back for the keyboard.
    button_->setFocus();
    adjustSize();
}

// Keys the button does not use climb to here; accepting them stops them from going on to the gate
// and the covered view.
void RequiredUpdateDialog::keyPressEvent(QKeyEvent* event) {
    // Neither Escape nor anything else dismisses it.
    event->accept();
}

void RequiredUpdateDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it from being
    // cut off at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    const QColor surface = palette().color(QPalette::Window);
    painter.fillPath(path, surface.lightness() < 128 ? QColor(0x1E, 0x1F, 0x24) : QColor(Qt::white));
    painter.setPen(QColor(0, 0, 0, 40));
    painter.drawPath(path);
}

// The gate is a child of the view it covers. It starts hidden, and the last call picks up an
// update that was already required before the listeners were added.
RequiredUpdateGate::RequiredUpdateGate(QWidget* covered, std::shared_ptr<toolkit::ProviderContainer> container,
                                       std::shared_ptr<WindowModeController> modes,
                                       std::function<QCoro::Task<void>()> checkForUpdates)
    : QWidget(covered),
      covered_(covered),
      container_(std::move(container)),
      modes_(std::move(modes)),
      checkForUpdates_(std::move(checkForUpdates)),
      required_(container_->read(requiredUpdateProvider)),
      recording_(container_->read(recordingBusyProvider)) {
    setObjectName(QStringLiteral("requiredUpdateGate"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
    covered_->installEventFilter(this);
    setGeometry(covered_->rect());
    requiredListener_ = required_->addListener([this](const auto&) { reevaluate(); });
    recordingListener_ = recording_->addListener([this](const auto&) { reevaluate(); });
    reevaluate();
}

// The listeners capture this, so they must go first. The hold is moved into a task of its own,
// since its release may finish after the gate is gone.
RequiredUpdateGate::~RequiredUpdateGate() {
    required_->removeListener(requiredListener_);
    recording_->removeListener(recordingListener_);
    if (filtering_) qApp->removeEventFilter(this);
    if (hold_) startUnawaited(releaseHold(std::move(hold_)), [](std::exception_ptr) {});
}

void RequiredUpdateGate::reevaluate() {
    std::optional<RequiredUpdate> next = required_->state();
    if (recording_->state()) next.reset();
    // An unchanged result keeps the current dialog, along with its busy state and any error text.
    if (next == blocking_) return;
    blocking_ = next;
    // The dialog's text is fixed when it is built, so a different update needs a new one.
    delete dialog_;
    dialog_ = nullptr;
    if (blocking_) {
        dialog_ = new RequiredUpdateDialog(*blocking_, [this] { return runUpdate(); }, this);
        dialog_->adjustSize();
        // The size is set before centring, which reads it: a gate 1000 wide puts the 420-wide
        // dialog at x = 290.
        setGeometry(covered_->rect());
        dialog_->move((width() - dialog_->width()) / 2, (height() - dialog_->height()) / 2);
        show();
        raise();
        dialog_->show();
        dialog_->setFocus();
        // One blocking update can replace another without a gap, so the flag keeps the filter from
        // being installed again.
        if (!filtering_) {
            qApp->installEventFilter(this);
            filtering_ = true;
        }
    } else {
        hide();
        if (filtering_) {
            qApp->removeEventFilter(this);
            filtering_ = false;
        }
    }
    // After the next frame, as the window's shape follows the gate.
    QTimer::singleShot(0, this, [this] { keepPanel(); });
}

// Reads blocking_ when it runs, not when it was scheduled, so several queued calls settle on the
// latest state. A hold is taken only if none is kept.
void RequiredUpdateGate::keepPanel() {
    if (!blocking_) {
        if (hold_) {
            startUnawaited(releaseHold(std::move(hold_)), [](std::exception_ptr) {});
            hold_.reset();
        }
        return;
    }
    if (!hold_ && modes_) {
        hold_ = modes_->holdPanelForModal();
    }
}

QCoro::Task<void> RequiredUpdateGate::runUpdate() {
    // Read afresh: the update may have gone meanwhile.
    if (required_->state() && checkForUpdates_) {
        co_await checkForUpdates_();
    }
}

bool RequiredUpdateGate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == covered_ && event->type() == QEvent::Resize) {
        setGeometry(covered_->rect());
        if (dialog_) dialog_->move((width() - dialog_->width()) / 2, (height() - dialog_->height()) / 2);
        return false;
    }
    if (!blocking_ || !isInputEvent(event->type())) {
        return false;
    }
    // Shortcut overrides and shortcuts pass: Ctrl+Q still quits.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) {
        return false;
    }
    // Only what lies under the covered view is shut out; other windows (the updater's own
    // message) stay usable.
    if (!covered_->isAncestorOf(widget) && widget != covered_) {
        return false;
    }
    // The gate lies under the covered view too, so without this test its own dialog would be shut
    // out.
    if (widget == this || isAncestorOf(widget)) {
        return false;
    }
    if (event->type() == QEvent::FocusIn && dialog_) {
        // Focus is still changing hands here, so it is sent back to the dialog on the next turn of
        // the event loop.
        QTimer::singleShot(0, dialog_, [d = QPointer<QWidget>(dialog_)] {
            if (d) d->setFocus();
        });
    }
    return true;
}

void RequiredUpdateGate::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An alpha of 153 out of 255 dims the view by 60 percent.
    painter.fillRect(rect(), QColor(0, 0, 0, 153));
}

void RequiredUpdateGate::mousePressEvent(QMouseEvent* event) {
    // The barrier does not dismiss on a click.
    event->accept();
}

}  // namespace vantlo
