/*
 * Shows a form for an idea or a problem report and hands the report to the feedback service.
 * FeedbackDialog::show packs the submit function and the support address into Deps, from which the
 * form is built inside a dialog. Changes of type, text and sending state end in refresh, which
 * derives the visible labels and the error line from the members. A report that was sent or queued
 * closes the dialog with an alert; a failed one leaves the form open with its text in place.
 */
#include "vantlo/ui/feedback/feedback_dialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

#include "toolkit/provider_container.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/settings/settings_controls.h"

namespace vantlo {

namespace {

// A filled input: the label above, the editor below, on the card colour with 8-pixel corners.
class FilledField : public QWidget {
public:
    // The layout makes the label and the editor children of the field, so callers can pass both
    // without a parent.
    FilledField(QLabel* label, QWidget* editor, QWidget* parent = nullptr) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(2);
        column->addWidget(label);
        column->addWidget(editor);
        editor->setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(AppPaletteContext::palette(this).surfaceCard()));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// Editors drawn on the field's fill: no frame, no background of their own, the theme's
// text colour (a style sheet fixes the palette it is polished with, so it is set again
// whenever the theme changes).
void styleBare(QWidget* editor) {
    const AppPalette& pal = AppPaletteContext::palette(editor);
    editor->setStyleSheet(QStringLiteral("background: transparent; border: none; color: %1; "
                                         "selection-background-color: %2;")
                              .arg(qcolor(pal.textPrimary()).name(QColor::HexRgb), qcolor(pal.accent()).name(QColor::HexRgb)));
}

// A check box drawn in the palette: a rounded box, filled with the accent and checked when on.
class PaletteCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    // The text starts at 26, past the 16-pixel box and a gap; paintEvent uses the same offset, so
    // the two have to change together.
    QSize sizeHint() const override {
        return {26 + QFontMetrics(font()).horizontalAdvance(text()) + 4, std::max(22, QFontMetrics(font()).height())};
    }

protected:
    // QCheckBox by default takes clicks only where the style would put its indicator and label.
    // This box is drawn by hand, so the whole widget is made clickable.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        const AppPalette& pal = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centred vertically: in a height of 22 the box starts at (22 - 16) / 2 = 3.
        const QRectF box(1.5, (height() - 16) / 2.0, 16, 16);
        p.setPen(isChecked() ? Qt::NoPen : QPen(qcolor(pal.dividerStrong()), 1.5));
        p.setBrush(isChecked() ? qcolor(pal.accent()) : qcolor(pal.surfaceCard()));
        p.drawRoundedRect(box, 4, 4);
        if (isChecked()) paintPageIcon(p, PageIcon::check, box.adjusted(1, 1, -1, -1), Qt::white);
        p.setPen(qcolor(pal.textPrimary()));
        p.setFont(font());
        p.drawText(QRectF(26, 0, width() - 26, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// Whether a route of the navigator still holds this widget, as its frame or somewhere inside it. A
// widget can outlive its route, so being alive is not enough to act on the dialog. Without a
// navigator the answer is no.
bool shownOnNavigator(const QWidget* w) {
    RootNavigator* navigator = navigatorOf(w);
    if (navigator == nullptr) return false;
    for (const auto& route : navigator->routes()) {
        const QWidget* frame = route->frame();
        if (frame != nullptr && (frame == w || frame->isAncestorOf(w))) return true;
    }
    return false;
}

}  // namespace

FeedbackBody::FeedbackBody(Deps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("feedbackBody"));
    // openSupportMail calls this without a check, so a missing opener is replaced here by the
    // desktop's handler.
    if (!deps_.openUrl) deps_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleQuietScrollBar(scroll);
    auto* body = new QWidget;
    // Kept because sizeHint measures the form's own layout instead of the scroll area around it.
    form_ = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(new DesktopDialogHeading(QStringLiteral("Send feedback")));
    column->addSpacing(16);

    typeToggle_ = new SegmentedToggle({QStringLiteral("Idea"), QStringLiteral("Problem")},
                                      [this](int index) { setType(index == 0 ? FeedbackType::idea : FeedbackType::problem); });
    typeToggle_->setIcons({PageIcon::bulb, PageIcon::bug});
    typeToggle_->setObjectName(QStringLiteral("feedbackType"));
    column->addWidget(typeToggle_, 0, Qt::AlignLeft);
    column->addSpacing(16);

    messageLabel_ = themedLabel(QString(), 12, QFont::Normal, true);
    message_ = new QPlainTextEdit;
    message_->setObjectName(QStringLiteral("feedbackMessage"));
    // Tab moves on to the next control instead of typing a tab into the message.
    message_->setTabChangesFocus(true);
    {
        QFont f = message_->font();
        f.setPixelSize(14);
        message_->setFont(f);
        const int line = QFontMetrics(f).lineSpacing();
        message_->setMinimumHeight(3 * line + 10);
        message_->setMaximumHeight(6 * line + 10);
        message_->setFixedHeight(4 * line + 10);
    }
    connect(message_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(new FilledField(messageLabel_, message_));
    column->addSpacing(12);

    email_ = new QLineEdit;
    email_->setObjectName(QStringLiteral("feedbackEmail"));
    {
        QFont f = email_->font();
        f.setPixelSize(14);
        email_->setFont(f);
    }
    column->addWidget(
        new FilledField(themedLabel(QStringLiteral("Email (optional — if you want a reply)"), 12, QFont::Normal, true),
                        email_));
    column->addSpacing(4);

    attach_ = new PaletteCheckBox(QStringLiteral("Attach diagnostics"));
    attach_->setObjectName(QStringLiteral("attachDiagnostics"));
    {
        QFont f = attach_->font();
        f.setPixelSize(14);
        attach_->setFont(f);
    }
    attach_->setCursor(Qt::PointingHandCursor);
    column->addSpacing(8);
    column->addWidget(attach_);
    QLabel* attachNote = themedLabel(
        QStringLiteral("Includes app version, OS, and recent activity logs — no recordings or file paths."), 12,
        QFont::Normal, true);
    // Lines the note up with the check box's text, which starts at 26.
    attachNote->setContentsMargins(26, 0, 0, 0);
    column->addWidget(attachNote);

    // Decided once, when the form is built; a later change in how the service delivers does not
    // alter the note.
    if (deps_.keptOnComputer) {
        keptNote_ = themedLabel(kFeedbackKeptNote, 12, QFont::Normal, true);
        keptNote_->setObjectName(QStringLiteral("feedbackKeptNote"));
        keptNote_->setWordWrap(true);
        column->addSpacing(12);
        column->addWidget(keptNote_);
    }

    error_ = themedLabel(QString(), 12, QFont::Normal, false);
    error_->setObjectName(QStringLiteral("feedbackError"));
    error_->setStyleSheet(QStringLiteral("color: #FF6B6B; margin-top: 12px;"));
    // Hidden explicitly, since a layout's parent otherwise shows its children along with itself,
    // and because refresh and errorShown read exactly this flag.
    error_->hide();
    column->addWidget(error_);

    if (!deps_.supportEmail.isEmpty()) {
        column->addSpacing(8);
        support_ = new PaletteButton(QStringLiteral("Email support: ") + deps_.supportEmail, PaletteButton::Style::text);
        support_->setObjectName(QStringLiteral("supportButton"));
        connect(support_, &QAbstractButton::clicked, this, [this] { openSupportMail(); });
        column->addWidget(support_, 0, Qt::AlignLeft);
    }
    column->addSpacing(16);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    cancel_ = new PaletteButton(QStringLiteral("Cancel"), PaletteButton::Style::quiet);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel_, &QAbstractButton::clicked, this, [this] { popRouteOf(this); });
    send_ = new PaletteButton(QStringLiteral("Send"), PaletteButton::Style::filled);
    send_->setObjectName(QStringLiteral("sendButton"));
    // A click handler cannot await, so the coroutine is started on its own and given a sink for
    // errors that escape it.
    connect(send_, &QAbstractButton::clicked, this, [this] { startUnawaited(send(), loggingErrorSink()); });
    actions->addWidget(cancel_);
    actions->addWidget(send_);
    column->addLayout(actions);
    // Takes up spare height, so that the controls stay together at the top when the dialog is
    // taller than the form.
    column->addStretch(1);

    scroll->setWidget(body);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    outer->addWidget(scroll);
    // Comes last: refresh writes to the toggle, the message label, the Send button and the error
    // line, which must all exist by then. It also fills in the label and error text created empty
    // above.
    refresh();
}

// A send may still be waiting. It holds its own reference to this flag and checks it before
// touching the body again.
FeedbackBody::~FeedbackBody() { *alive_ = false; }

void FeedbackBody::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        styleBare(message_);
        styleBare(email_);
    }
    QWidget::changeEvent(event);
}

// The editors' colours are looked up through the widget, and the form is built before it has a
// place in the dialog. Styling therefore waits until it is shown.
void FeedbackBody::showEvent(QShowEvent*) {
    styleBare(message_);
    styleBare(email_);
    // Once laid out at its real width, the form may wrap its lines differently.
    QTimer::singleShot(0, this, [this] { fitDialog(); });
}

void FeedbackBody::fitDialog() {
    // The dialog was sized for the form when it opened; the error line makes it taller.
    QWidget* frame = parentWidget();
    // Resizing applies only when the body sits directly in a DesktopDialogFrame that itself has a
    // parent; placed anywhere else, the body leaves its surroundings alone.
    QWidget* host = frame != nullptr ? frame->parentWidget() : nullptr;
    if (host == nullptr || qobject_cast<DesktopDialogFrame*>(frame) == nullptr) return;
    // Keeps at least 24 pixels free above and below. In a host 600 high, a form of 700 is cut to
    // 552 at y = 24 and scrolls, while one of 400 keeps its height at y = 100.
    const int h = std::min(sizeHint().height(), std::max(0, host->height() - 48));
    frame->setGeometry(frame->x(), (host->height() - h) / 2, frame->width(), h);
}

// Taken from the form because a scroll area limits its own hint and would not report the full
// content height. Before the first layout a width of 520 is assumed; after that the real width
// counts, since wrapped labels grow taller as it shrinks.
QSize FeedbackBody::sizeHint() const {
    const int w = width() > 0 ? width() : 520;
    QLayout* layout = form_->layout();
    const int h = layout->hasHeightForWidth() ? layout->heightForWidth(w) : layout->sizeHint().height();
    return {w, std::max(h, layout->minimumSize().height()) + 4};
}

// Only the wording changes with the type; a message already typed is kept.
void FeedbackBody::setType(FeedbackType type) {
    type_ = type;
    refresh();
}

QString FeedbackBody::messageLabel() const { return messageLabel_->text(); }
QString FeedbackBody::errorText() const { return error_->text(); }
// Asks for the line's own hidden flag rather than isVisible, which would also be false whenever
// the dialog around it is not on screen.
bool FeedbackBody::errorShown() const { return !error_->isHidden(); }

// Brings the controls in line with type_, sending_, failed_ and the message text. It runs on every
// edit of the message as well as on state changes, so it has to be cheap to repeat and must not
// change the message itself, which would call it again.
void FeedbackBody::refresh() {
    // Index 0 is the idea and 1 the problem, matching the order of the labels, the icons and the
    // callback in the constructor.
    typeToggle_->setSelected(type_ == FeedbackType::idea ? 0 : 1);
    messageLabel_->setText(type_ == FeedbackType::problem ? QStringLiteral("What went wrong?")
                                                          : QStringLiteral("What's the idea?"));
    send_->setText(sending_ ? QStringLiteral("Sending…") : QStringLiteral("Send"));
    send_->updateGeometry();
    // Dimming is a look, not a lock: send itself turns away an empty message, and whitespace alone
    // counts as empty in both places.
    send_->setDimmed(message_->toPlainText().trimmed().isEmpty());
    QString error = QStringLiteral("Could not send or save your feedback. Your message is still here. Try again");
    error += deps_.supportEmail.isEmpty() ? QStringLiteral(".") : QStringLiteral(" or email %1.").arg(deps_.supportEmail);
    error_->setText(error);
    // Equal values mean the line is out of step: hidden although a send failed, or shown although
    // none did. Only then is it switched and the dialog resized, so ordinary typing does not move
    // the dialog.
    if (error_->isHidden() == failed_) {
        error_->setVisible(failed_);
        fitDialog();
    }
}

void FeedbackBody::openSupportMail() {
    const QString address = deps_.supportEmail;
    // When nothing can open the mail link, the address is shown instead so that it can be used by
    // hand.
    if (!deps_.openUrl(QUrl(QStringLiteral("mailto:") + address))) {
        AppAlerts::info(QStringLiteral("Email %1 for help.").arg(address));
    }
}

// Sends the form once. All input is read before the wait, and afterwards the body is touched only
// if it still exists and is still on a route. Failures of any kind end as unavailable, so they
// show up in the form rather than reaching the caller.
QCoro::Task<void> FeedbackBody::send() {
    // Ignores further clicks while a report is on its way; the flag is set before the first
    // suspension, so two sends cannot overlap.
    if (sending_) co_return;
    const QString message = message_->toPlainText().trimmed();
    if (message.isEmpty()) co_return;
    sending_ = true;
    refresh();
    const QString email = email_->text().trimmed();
    FeedbackReport report{
        .type = type_,
        .message = message,
        .email = email.isEmpty() ? std::nullopt : std::optional<QString>(email),
        .includeBreadcrumbs = attach_->isChecked(),
    };
    // Both copies live in the coroutine's frame. The body may be destroyed during the wait, and
    // its members with it, but the flag and the function being awaited have to remain.
    auto alive = alive_;
    auto submit = deps_.submit;
    DeliveryStatus status = DeliveryStatus::unavailable;
    try {
        // Thrown inside the try on purpose of sharing one path: a missing submit function is
        // reported like a failed delivery.
        if (!submit) throw std::runtime_error("no feedback service");
        status = co_await submit(std::move(report));
    } catch (...) {
        status = DeliveryStatus::unavailable;
    }
    // The order matters: asking the navigator uses this, which is valid only while the flag is
    // true. If the dialog was dismissed during the wait, the result is dropped without an alert.
    if (!*alive || !shownOnNavigator(this)) co_return;
    switch (status) {
        case DeliveryStatus::unavailable:
            // Only a failure clears the flag, which makes Send usable for another try. The other
            // outcomes leave it set, so a click while the dialog is closing cannot send the report
            // again.
            sending_ = false;
            failed_ = true;
            refresh();
            break;
        case DeliveryStatus::sent:
            popRouteOf(this);
            AppAlerts::success(kFeedbackSentText);
            break;
        case DeliveryStatus::queued:
            popRouteOf(this);
            AppAlerts::info(deps_.keptOnComputer ? kFeedbackKeptText : kFeedbackQueuedText);
            break;
    }
}

namespace {

// The arguments are taken by value and the service is held by a shared pointer, so all of them
// last until the delivery ends, whatever happens to the dialog meanwhile. The exceptions thrown
// here are caught in send and become the unavailable status.
QCoro::Task<DeliveryStatus> submitThrough(std::shared_ptr<toolkit::ProviderContainer> container, FeedbackReport report) {
    if (!container) throw std::runtime_error("no state container");
    std::shared_ptr<FeedbackService> service = container->read(feedbackServiceProvider);
    if (!service) throw std::runtime_error("no feedback service");
    co_return co_await service->submit(std::move(report));
}

// Takes deps by value because show has already returned, and its local is gone, while this
// coroutine is still waiting.
QCoro::Task<void> showBody(QWidget* context, FeedbackBody::Deps deps) {
    // Named, not a temporary of the awaited expression: g++ 12 may destroy those twice.
    const std::function<QWidget*()> builder = [deps] { return new FeedbackBody(deps); };
    co_await showDesktopDialogAny(context, builder);
}

}  // namespace

// Built outside any coroutine: the submit function holds the container, not a frame.
QCoro::Task<void> FeedbackDialog::show(QWidget* context, std::shared_ptr<toolkit::ProviderContainer> container,
                                       QString supportEmail) {
    FeedbackBody::Deps deps;
    deps.submit = [container](FeedbackReport report) { return submitThrough(container, std::move(report)); };
    deps.supportEmail = std::move(supportEmail);
    try {
        if (container && container->has(feedbackServiceProvider)) {
            // The opposite of sendsNow, read once on opening; both the note in the form and the
            // alert after queueing follow it. The service itself is looked up again for each
            // submission.
            deps.keptOnComputer = !container->read(feedbackServiceProvider)->sendsNow();
        }
    } catch (const std::exception&) {
        // Without a service Send fails and says so.
    }
    return showBody(context, std::move(deps));
}

}  // namespace vantlo
