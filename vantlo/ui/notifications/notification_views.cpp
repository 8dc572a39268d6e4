/*
 * Shows notification state in two widgets that share one NotificationController: a settings
 * section and an inbox of messages. Each constructor builds the lasting parts, connects to the
 * controller's changed signal and calls rebuild, which reads the state afresh. Clicks on enable
 * and check only start controller tasks; what is shown changes when rebuild next runs. Without a
 * controller the settings section shrinks to nothing, while the inbox still opens with its empty
 * text and a disabled button.
 */
#include "vantlo/ui/notifications/notification_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "vantlo/notifications/notification_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/desktop_dialog.h"

namespace vantlo {

namespace {

const QString kFilled = QStringLiteral(
    "QPushButton { background: #6C63FF; color: white; border: none; border-radius: 8px; font-weight: 600;"
    " padding: 6px 14px; } QPushButton:disabled { background: #A8A3F5; }");
// The text colour is filled in from the section's palette (the theme's).
const QString kOutlined = QStringLiteral(
    "QPushButton { background: transparent; color: %1; border: 1px solid rgba(128,128,128,0.5);"
    " border-radius: 8px; padding: 6px 14px; }");
// %1 is the text colour here too, filled in by NotificationSettings::rebuild.
const QString kChip = QStringLiteral(
    "QLabel { color: %1; border: 1px solid #6C63FF; border-radius: 12px; padding: 3px 10px; }");
const QString kText = QStringLiteral(
    "QPushButton { background: transparent; border: none; color: #6C63FF; font-weight: 600; padding: 6px 10px; }"
    " QPushButton:disabled { color: rgba(128,128,128,0.7); }");

// Wrapping is on by default; callers that need a single line switch it off afterwards.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    // Texts from the maker's service are shown as they are, never as markup.
    l->setTextFormat(Qt::PlainText);
    // Changing a copy of the label's own font keeps its family and sets only the size and weight.
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    l->setFont(font);
    return l;
}

// A small bell drawn in the text colour.
class BellIcon : public QWidget {
public:
    // The path below uses fixed coordinates made for 28 by 28, so another size would need the
    // drawing to change as well.
    explicit BellIcon(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colour is read at each paint, so a repaint after a theme change picks up the new
        // one.
        p.setPen(QPen(palette().color(QPalette::WindowText), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath bell;
        // The outline runs from the left lip up over the crown and down to the right lip; closing
        // it draws the rim.
        bell.moveTo(7, 19);
        bell.cubicTo(9, 17, 8.5, 13, 9, 11);
        bell.cubicTo(9.5, 7.5, 12, 6, 14, 6);
        bell.cubicTo(16, 6, 18.5, 7.5, 19, 11);
        bell.cubicTo(19.5, 13, 19, 17, 21, 19);
        bell.closeSubpath();
        p.drawPath(bell);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right. Starting
        // at 180 and spanning 180 gives the lower half of the ellipse, the clapper under the rim.
        p.drawArc(QRectF(11.5, 19.5, 5, 4), 180 * 16, 180 * 16);
    }
};

// QVariant's toString would turn a number such as 5 into "5", so the type is tested first and
// anything but a string becomes empty.
QString textOf(const QVariant& value) { return value.typeId() == QMetaType::QString ? value.toString() : QString(); }

}  // namespace

NotificationSettings::NotificationSettings(std::shared_ptr<NotificationController> controller,
                                           std::function<void()> openInbox, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), openInbox_(std::move(openInbox)) {
    // Returns before any child is created, so the child pointers must not be used without a
    // controller. That is why changeEvent and trailingText test for it, and why rebuild, which
    // doesn't, may only be called with one.
    if (!controller_) {
        setFixedSize(0, 0);
        return;
    }
    // A caller's function replaces the dialog; otherwise the inbox opens over this section with
    // the same controller.
    if (!openInbox_) {
        openInbox_ = [this] { startUnawaited(showNotificationInbox(this, controller_), loggingErrorSink()); };
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->setContentsMargins(0, 0, 8, 0);
    row->addWidget(new BellIcon(this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(QStringLiteral("Stay in the loop"), 15, QFont::DemiBold, this));
    texts->addWidget(label(QStringLiteral("Service updates and messages from Quorvane."), 13, QFont::Normal, this));
    row->addLayout(texts, 1);
    // This label, the chip and the button share the end of the row; rebuild chooses which is
    // visible.
    trailing_ = label(QStringLiteral("Messages available in app"), 13, QFont::Normal, this);
    trailing_->setWordWrap(false);
    chip_ = label(QStringLiteral("Notifications enabled"), 12, QFont::Medium, this);
    chip_->setWordWrap(false);
    action_ = new QPushButton(this);
    action_->setStyleSheet(kFilled);
    action_->setCursor(Qt::PointingHandCursor);
    connect(action_, &QPushButton::clicked, this, [this] {
        // The settings button's failure shows nothing beyond the state that comes back.
        startUnawaited(controller_->enable(), [](std::exception_ptr) {});
    });
    // The end of the row is never squeezed; the texts wrap instead.
    for (QWidget* end : {static_cast<QWidget*>(trailing_), static_cast<QWidget*>(chip_), static_cast<QWidget*>(action_)}) {
        end->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    }
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
    row->addWidget(chip_, 0, Qt::AlignVCenter);
    row->addWidget(action_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    messages_ = new QPushButton(this);
    messages_->setCursor(Qt::PointingHandCursor);
    // openInbox_ is set by now, either by the caller or by the default above, so the call can't
    // meet an empty function.
    connect(messages_, &QPushButton::clicked, this, [this] { openInbox_(); });
    column->addWidget(messages_, 0, Qt::AlignLeft);
    // Passing this as the receiver ends the connection with the section, even if others keep the
    // controller alive.
    connect(controller_.get(), &NotificationController::changed, this, &NotificationSettings::rebuild);
    // The first fill must come last, as it uses all the widgets made above.
    rebuild();
}

void NotificationSettings::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The theme's palette arrives when the section is placed under it, and with every theme change.
    if (controller_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)) rebuild();
}

// Gives the text of whichever end widget rebuild left visible. isVisibleTo is used because
// isVisible would be false until the window itself is shown.
QString NotificationSettings::trailingText() const {
    if (!controller_) return {};
    if (trailing_->isVisibleTo(this)) return trailing_->text();
    if (chip_->isVisibleTo(this)) return chip_->text();
    return action_->text();
}

void NotificationSettings::rebuild() {
    const NotificationController& c = *controller_;
    const QString text = palette().color(QPalette::WindowText).name();
    // A style sheet holds its colour as fixed text and doesn't follow the palette, so both sheets
    // are made again at each rebuild.
    chip_->setStyleSheet(kChip.arg(text));
    messages_->setStyleSheet(kOutlined.arg(text));
    const bool configured = c.configured();
    const bool authorized = c.permission() == QLatin1String("authorized");
    // The three conditions exclude each other and cover every case: not configured shows the text,
    // configured and authorized the chip, configured with any other permission the button.
    trailing_->setVisible(!configured);
    chip_->setVisible(configured && authorized);
    action_->setVisible(configured && !authorized);
    // Only the wording depends on "denied"; the click handler calls enable() in both cases.
    action_->setText(c.permission() == QLatin1String("denied") ? QStringLiteral("Open notification settings")
                                                              : QStringLiteral("Enable notifications"));
    // Disabled while a registration runs, so that a second press can't start another.
    action_->setEnabled(!c.registering());
    const auto count = c.messages().size();
    messages_->setText(count > 0 ? QStringLiteral("✉  Messages (%1)").arg(count) : QStringLiteral("✉  Messages"));
    // The accessible name leaves out the envelope sign, which a screen reader might otherwise read
    // aloud.
    messages_->setAccessibleName(count > 0 ? QStringLiteral("Messages (%1)").arg(count) : QStringLiteral("Messages"));
}

NotificationInbox::NotificationInbox(std::shared_ptr<NotificationController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setMaximumSize(520, 580);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addWidget(new DesktopDialogHeading(QStringLiteral("Messages"), this));
    body_ = new QWidget(this);
    // The body and its layout stay for the inbox's lifetime; rebuild replaces only what is inside
    // them.
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(body_, 1);
    check_ = new QPushButton(QStringLiteral("Check for messages"), this);
    check_->setStyleSheet(kText);
    check_->setCursor(Qt::PointingHandCursor);
    check_->setEnabled(controller_ != nullptr);
    connect(check_, &QPushButton::clicked, this, [this] {
        // An exception is dropped here. What the user sees of a failure is whatever
        // controller_->error() holds at the next rebuild.
        if (controller_) startUnawaited(controller_->sync(), [](std::exception_ptr) {});
    });
    column->addWidget(check_, 0, Qt::AlignRight);
    if (controller_) {
        connect(controller_.get(), &NotificationController::changed, this, &NotificationInbox::rebuild);
    }
    // Also needed without a controller, to put the empty text in place.
    rebuild();
}

// Empty while messages are listed, since rebuild sets text_ only for an error or an empty inbox.
QString NotificationInbox::bodyText() const { return text_ ? text_->text() : QString(); }

// Uses the same limits as setMaximumSize, so the hint never asks for more than the widget can
// take: a height of 700 becomes 580.
QSize NotificationInbox::sizeHint() const {
    const QSize hint = QWidget::sizeHint();
    return {std::min(hint.width(), 520), std::min(hint.height(), 580)};
}

// Discards the old content and builds it anew. The check button lies outside body_, so it survives
// a rebuild that its own click brings about.
void NotificationInbox::rebuild() {
    // takeAt hands over the layout item, and deleting that doesn't delete its widget, so both are
    // deleted.
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The label it pointed to may just have been deleted, so it is cleared before anything can
    // read it.
    text_ = nullptr;
    shownMessages_ = 0;
    // An error comes before the messages: while one is set, they are not listed even if there are
    // some.
    if (controller_ && controller_->error()) {
        text_ = label(*controller_->error(), 14, QFont::Normal, body_);
    } else if (!controller_ || controller_->messages().empty()) {
        text_ = label(QStringLiteral("You’re all caught up. Messages from Quorvane will appear here."), 14,
                      QFont::Normal, body_);
    }
    if (text_) {
        bodyLayout_->addWidget(text_);
        // The content's size has changed, so the surrounding layout must ask for the size hint
        // again.
        updateGeometry();
        return;
    }
    auto* scroll = new QScrollArea(body_);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the viewport's width, so long texts wrap and no horizontal bar is
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog's surface shows through.
    scroll->setAutoFillBackground(false);
    // The viewport is a widget of its own that would paint its background over the dialog's
    // surface.
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(10);
    bool first = true;
    for (const QVariantMap& message : controller_->messages()) {
        // Dividers go only between messages, so three messages get two.
        if (!first) {
            auto* divider = new QFrame(list);
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35);"));
            rows->addWidget(divider);
        }
        first = false;
        // A missing or non-text title or body shows as nothing rather than as a type's name.
        auto* title = label(textOf(message.value(QStringLiteral("title"))), 15, QFont::DemiBold, list);
        auto* body = label(textOf(message.value(QStringLiteral("body"))), 13, QFont::Normal, list);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        title->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addWidget(title);
        rows->addWidget(body);
        ++shownMessages_;
    }
    // Takes up spare height, so that a short list stays at the top instead of spreading out.
    rows->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget switched it on
    // Settles the list's size before its height is read. A list 200 high gets 200; one of 900 gets
    // 440 and scrolls. Of the inbox's 580, the margins and spacing take 64, which leaves 76 for
    // the heading and the button.
    list->adjustSize();
    // Only as tall as its content, up to the dialog's limit.
    scroll->setMinimumHeight(std::min(list->sizeHint().height(), 440));
    bodyLayout_->addWidget(scroll);
    updateGeometry();
}

// The controller is taken by value, so the coroutine and the builder each hold a share of it while
// the dialog is awaited. It may be null, which the inbox handles.
QCoro::Task<void> showNotificationInbox(QWidget* context, std::shared_ptr<NotificationController> controller) {
    // A local, not a temporary, in the awaited call (g++ 12 destroys those twice).
    const std::function<QWidget*()> builder = [controller] { return new NotificationInbox(controller); };
    co_await showDesktopDialogAny(context, builder);
}

}  // namespace vantlo
