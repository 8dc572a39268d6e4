/*
 * Shows the row for look templates: a box with the selected template's name that opens a list to
 * choose from, and a small box that opens a menu of actions on that template. Both run as
 * coroutines that wait for the popover, then for a dialog where one is needed, then for the
 * controller to make the change. The row can be destroyed during any of these waits, so the
 * coroutines hold the controller themselves and check a QPointer before they use the row again. A
 * listener on the controller keeps the displayed name current.
 */
#include "vantlo/ui/widgets/inspector/templates/template_row.h"

#include <exception>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/json_util.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/widgets/inspector/inspector_icons.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_popover.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::Json;

namespace {

constexpr std::uint32_t kDeleteRed = 0xFFD32F2F;

const quorvane::ZoneLogger& uiLog() { return quorvane::AppLogger::zone(quorvane::LogZone::ui); }

QString quoted(const std::string& name) { return QStringLiteral("\"%1\"").arg(QString::fromStdString(name)); }

// Two stacked cards: the template glyph of the picker.
void paintTemplateIcon(QPainter& p, const QRectF& box, const QColor& ink) {
    // Sizes are fractions of the box's width, so the box is expected to be square. At 16 px the
    // front card starts at (1.28, 4.8) and measures 9.92 by 9.6.
    p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double w = box.width();
    p.drawRoundedRect(QRectF(box.left() + w * 0.08, box.top() + w * 0.3, w * 0.62, w * 0.6), 2, 2);
    // Nothing is filled, so the front card can't cover the back one; only the visible edges of the
    // back card are drawn. The line starts on the front card's top edge (0.3) and ends on its
    // right edge (0.08 + 0.62 = 0.7).
    p.drawPolyline(QPolygonF{QPointF(box.left() + w * 0.3, box.top() + w * 0.3),
                             QPointF(box.left() + w * 0.3, box.top() + w * 0.1),
                             QPointF(box.left() + w * 0.92, box.top() + w * 0.1),
                             QPointF(box.left() + w * 0.92, box.top() + w * 0.7),
                             QPointF(box.left() + w * 0.7, box.top() + w * 0.7)});
}

// `fill` counts only for a filled button; the plain one takes the accent colour for its text, so
// its callers pass 0.
QPushButton* dialogButton(const QString& text, bool filled, std::uint32_t fill, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    if (filled) {
        // QColor::name() gives #RRGGBB, so the alpha part of `fill` doesn't reach the style sheet.
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                             "border-radius: 8px; padding: 8px 18px; font-weight: 600; }")
                                  .arg(QColor::fromRgba(fill).name()));
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; "
                                             "border-radius: 8px; padding: 8px 14px; } "
                                             "QPushButton:hover { background: rgba(255, 255, 255, 0.08); }")
                                  .arg(QColor::fromRgba(kAccent).name()));
    }
    return button;
}

// A dialog's body: its title, the content, then Cancel and the primary action on the right.
QWidget* templateDialog(const QString& title, QWidget* content, QPushButton* cancel, QPushButton* primary,
                        QWidget* body) {
    // The content and both buttons arrive without a parent and are moved under `body`, which then
    // owns and deletes them.
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(16);
    auto* heading = new QLabel(title, body);
    heading->setFont(textFont(18, QFont::DemiBold));
    heading->setForegroundRole(QPalette::WindowText);
    heading->setAccessibleName(title);
    column->addWidget(heading);
    content->setParent(body);
    column->addWidget(content);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);
    cancel->setParent(body);
    primary->setParent(body);
    cancel->setObjectName(QStringLiteral("template-dialog-cancel"));
    primary->setObjectName(QStringLiteral("template-dialog-primary"));
    actions->addWidget(cancel);
    actions->addWidget(primary);
    column->addLayout(actions);
    return body;
}

}  // namespace

// Returns the trimmed name, or nothing when the dialog is cancelled or the name is blank: "  Warm
// " gives "Warm", and "   " gives nothing. The strings are taken by value because the coroutine
// goes on using them after its first suspension, when a caller's temporaries would be gone.
QCoro::Task<std::optional<QString>> promptForTemplateName(QWidget* context, QString buttonLabel, QString title,
                                                         QString initialText) {
    // Named tasks, never temporaries inside a co_await: g++ 12 destroys those twice.
    std::function<QWidget*()> builder = [=]() -> QWidget* {
        auto* body = new QWidget();
        body->setObjectName(QStringLiteral("templateNameDialog"));
        auto* field = new QLineEdit(initialText);
        field->setObjectName(QStringLiteral("template-name-field"));
        field->setPlaceholderText(QStringLiteral("Template name"));
        field->setFont(textFont(14));
        field->setMinimumHeight(36);
        field->setStyleSheet(QStringLiteral(
            "QLineEdit { color: white; background: #22222F; border: 1px solid #35354A; border-radius: 8px; "
            "padding: 0 10px; } QLineEdit:focus { border: 1px solid #6C63FF; }"));
        auto* cancel = dialogButton(QStringLiteral("Cancel"), false, 0, nullptr);
        auto* primary = dialogButton(buttonLabel, true, kAccent, nullptr);
        templateDialog(title, field, cancel, primary, body);
        // An empty field is submitted like any other text; the check after the wait turns it into
        // no name. Enter and the primary button share this path.
        auto submit = [body, field] { popRouteOf(body, field->text().trimmed()); };
        QObject::connect(field, &QLineEdit::returnPressed, body, submit);
        QObject::connect(primary, &QPushButton::clicked, body, submit);
        QObject::connect(cancel, &QPushButton::clicked, body, [body] { popRouteOf(body); });
        // The field isn't on screen yet while the builder runs, so focus is requested on the next
        // turn of the event loop. With the field as context, the timer is dropped if the dialog is
        // destroyed first.
        QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
        return body;
    };
    QCoro::Task<std::optional<QString>> shown = showDesktopDialog<QString>(context, builder);
    const std::optional<QString> text = co_await std::move(shown);
    if (!text || text->trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    co_return text->trimmed();
}

// True only after a click on Delete. Cancel answers false, and a dialog closed without an answer
// counts as false too.
QCoro::Task<bool> confirmTemplateDelete(QWidget* context, QString name) {
    std::function<QWidget*()> builder = [name]() -> QWidget* {
        auto* body = new QWidget();
        body->setObjectName(QStringLiteral("templateDeleteDialog"));
        auto* text = new QLabel(QStringLiteral("\"%1\" will be permanently removed. This can't be undone.").arg(name));
        text->setWordWrap(true);
        text->setFont(textFont(14));
        setTextColour(text, colour(kSecondaryGrey));
        auto* cancel = dialogButton(QStringLiteral("Cancel"), false, 0, nullptr);
        auto* primary = dialogButton(QStringLiteral("Delete"), true, kDeleteRed, nullptr);
        templateDialog(QStringLiteral("Delete this template?"), text, cancel, primary, body);
        QObject::connect(primary, &QPushButton::clicked, body, [body] { popRouteOf(body, true); });
        QObject::connect(cancel, &QPushButton::clicked, body, [body] { popRouteOf(body, false); });
        return body;
    };
    QCoro::Task<std::optional<bool>> shown = showDesktopDialog<bool>(context, builder);
    const std::optional<bool> answer = co_await std::move(shown);
    co_return answer.value_or(false);
}

TemplateRowBox::TemplateRowBox(TemplateRow* row, bool picker, QWidget* parent)
    : QWidget(parent), row_(row), picker_(picker) {
    setObjectName(picker ? QStringLiteral("template-select") : QStringLiteral("template-overflow"));
    // Only the height is fixed for the picker box, which the row's layout stretches; the actions
    // box is a 32-px square.
    setFixedHeight(32);
    if (!picker) {
        setFixedWidth(32);
        setAccessibleName(QStringLiteral("Template actions"));
    }
    setCursor(Qt::PointingHandCursor);
}

void TemplateRowBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(colour(kGreyBorder), 1));
    p.setBrush(colour(kNeutralFill));
    p.drawRoundedRect(box, 8, 8);
    if (!picker_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Three dots 5.5 px apart around the centre: in the 32-px box they sit at x = 10.5, 16 and
        // 21.5.
        for (int i = -1; i <= 1; ++i) {
            p.drawEllipse(QPointF(box.center().x() + i * 5.5, box.center().y()), 1.6, 1.6);
        }
        return;
    }
    paintTemplateIcon(p, QRectF(12, height() / 2.0 - 8, 16, 16), colour(kSecondaryGrey));
    const QFont font = textFont(13, QFont::Medium);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text starts after the margin, icon and gap (12 + 16 + 8 = 36) and leaves 34 px free for
    // the chevron. In a box 200 wide it spans 36 to 166 and the chevron begins at 172; a longer
    // name is elided.
    const QRectF text(12 + 16 + 8, 0, width() - (12 + 16 + 8) - 34, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(row_->selectedName(), Qt::ElideRight, text.width()));
    paintInspectorIcon(p, InspectorIcon::chevronDown, QRectF(width() - 12 - 16, height() / 2.0 - 8, 16, 16),
                       colour(kSecondaryGrey));
}

// A press of any other button clears the flag, so the release that follows doesn't count as a tap.
void TemplateRowBox::mousePressEvent(QMouseEvent* event) { pressed_ = event->button() == Qt::LeftButton; }

void TemplateRowBox::mouseReleaseEvent(QMouseEvent* event) {
    // A tap needs a left press and a left release within the box, so dragging off before letting
    // go cancels it.
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (!tap) {
        return;
    }
    if (picker_) {
        row_->openPicker();
    } else {
        row_->openActions();
    }
}

// `controller` must not be null, since the constructor already reads its state. Only the address
// of context.args is kept, so those arguments have to outlive the row; in return their callbacks
// are looked up when they are needed.
TemplateRow::TemplateRow(const InspectorPageContext& context, std::shared_ptr<LookTemplateController> controller,
                         QWidget* parent)
    : QWidget(parent),
      container_(context.services.container),
      args_(&context.args),
      controller_(std::move(controller)) {
    setObjectName(QStringLiteral("templateRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    picker_ = new TemplateRowBox(this, true, this);
    overflow_ = new TemplateRowBox(this, false, this);
    row->addWidget(picker_, 1);
    row->addWidget(overflow_);
    picker_->setAccessibleName(QStringLiteral("Look template: ") + selectedName());
    QPointer<TemplateRow> self(this);
    // The box reads the selected name while painting, so a repaint is enough to show a new one;
    // the accessible name is a stored copy and has to be set again.
    listener_ = controller_->addListener([self](const auto&) {
        if (self) {
            self->picker_->setAccessibleName(QStringLiteral("Look template: ") + self->selectedName());
            self->picker_->update();
        }
    });
}

// The controller is shared and may outlive the row, so the listener is taken off here.
TemplateRow::~TemplateRow() { controller_->removeListener(listener_); }

QString TemplateRow::selectedName() const { return QString::fromStdString(controller_->state().selected().name()); }

// A mouse handler can't await, so both coroutines are started and left to run. What they throw
// without catching goes to the logging sink, which is where a failed selection in choose() ends
// up.
void TemplateRow::openPicker() { startUnawaited(choose(), loggingErrorSink()); }
void TemplateRow::openActions() { startUnawaited(actions(), loggingErrorSink()); }

void TemplateRow::applyLook(const quorvane::EditorLook& look) const {
    if (args_->onApplyLook) {
        // Calls a copy of the callback, which stays valid even if applying the look replaces the
        // arguments or destroys the row.
        auto apply = args_->onApplyLook;
        apply(look);
    }
}

quorvane::EditorLook TemplateRow::captureLook() const {
    // Without a capture callback the default look is returned, and that is what Save and Update
    // then store.
    return args_->captureLook ? args_->captureLook() : quorvane::EditorLook::defaults();
}

QCoro::Task<void> TemplateRow::choose() {
    QPointer<TemplateRow> self(this);
    const std::shared_ptr<LookTemplateController> controller = controller_;
    // The state is copied, so the items and the ticked id come from the same moment.
    const LookTemplatesState state = controller->state();
    const std::string selectedId = state.selected().id();
    std::vector<InspectorPopoverItem<std::string>> items;
    for (const LookTemplate& t : state.templates) {
        items.push_back({t.id(), QString::fromStdString(t.name()), t.id() == selectedId});
    }
    QCoro::Task<std::optional<std::string>> menu = showInspectorPopover<std::string>(picker_, std::move(items), false, true);
    const std::optional<std::string> id = co_await std::move(menu);
    // No id means that the popover was closed without a choice. If the row is gone there is
    // nothing left to apply a look through, so the selection isn't changed either.
    if (!id || !self) {
        co_return;
    }
    // Selecting comes first because the look applied next is read from the controller's new
    // selection.
    controller->select(*id);
    // Choosing the template already selected applies its look again.
    self->applyLook(controller->state().selected().look());
}

QCoro::Task<void> TemplateRow::actions() {
    QPointer<TemplateRow> self(this);
    const std::shared_ptr<LookTemplateController> controller = controller_;
    // A copy made before the menu opens: the actions below concern this template even if the
    // selection changes while a dialog is open, and its name is still at hand after it has been
    // removed.
    const LookTemplate s = controller->state().selected();
    // The outcome is reported even when the row went meanwhile: the change was made.
    const toolkit::ProviderContainer* container = container_;
    // Captures the container and not the row, so it works after the row is gone. The container
    // isn't owned here and has to outlive the coroutine. Without one, nothing is recorded.
    auto capture = [container](const QString& event, const Json& properties) {
        if (container) {
            captureAnalytics(*container, event, properties);
        }
    };
    std::vector<InspectorPopoverItem<TemplateAction>> items;
    items.push_back({TemplateAction::saveNew, QStringLiteral("Save as new template\u2026")});
    // Built-in templates can't be updated, renamed or deleted, so they get two menu items and the
    // user's own templates five.
    if (!s.builtIn()) {
        items.push_back({TemplateAction::update, QStringLiteral("Update ") + quoted(s.name())});
    }
    items.push_back({TemplateAction::duplicate, QStringLiteral("Duplicate")});
    if (!s.builtIn()) {
        items.push_back({TemplateAction::rename, QStringLiteral("Rename\u2026")});
        items.push_back({TemplateAction::remove, QStringLiteral("Delete\u2026"), false, true, true});
    }
    QCoro::Task<std::optional<TemplateAction>> menu =
        showInspectorPopover<TemplateAction>(overflow_, std::move(items), true, false);
    const std::optional<TemplateAction> action = co_await std::move(menu);
    if (!action || !self) {
        co_return;
    }
    // Failures of the chosen action end in the alert below; those of the menu itself go to the
    // sink in openActions.
    try {
        switch (*action) {
            case TemplateAction::saveNew: {
                QCoro::Task<std::optional<QString>> prompt =
                    promptForTemplateName(self, QStringLiteral("Save"), QStringLiteral("Save as new template"));
                const std::optional<QString> name = co_await std::move(prompt);
                // The row is checked again after the dialog, because capturing the look needs it.
                // The look saved is therefore the one in place when the name is confirmed, not
                // when the menu was opened.
                if (!name || !self) {
                    co_return;
                }
                QCoro::Task<LookTemplate> saving = controller->saveNew(name->toStdString(), self->captureLook());
                const LookTemplate saved = co_await std::move(saving);
                capture(QStringLiteral("template_saved"), Json{{"kind", "new"}});
                AppAlerts::success(QStringLiteral("Saved as %1.").arg(quoted(saved.name())));
                break;
            }
            case TemplateAction::update: {
                // Nothing has suspended since the row was last checked, so it can still be used to
                // capture the look.
                QCoro::Task<void> updating = controller->update(s.id(), self->captureLook());
                co_await std::move(updating);
                capture(QStringLiteral("template_saved"), Json{{"kind", "update"}});
                AppAlerts::success(QStringLiteral("Template updated."));
                break;
            }
            case TemplateAction::duplicate: {
                QCoro::Task<std::optional<LookTemplate>> duplicating = controller->duplicate(s.id());
                const std::optional<LookTemplate> copy = co_await std::move(duplicating);
                // No copy means that there was nothing to duplicate, and the action ends without a
                // message.
                if (!copy) {
                    co_return;
                }
                // The look can be applied only through a row that still exists, but the copy has
                // been made in any case and is reported below.
                if (self) {
                    self->applyLook(copy->look());
                }
                AppAlerts::success(QStringLiteral("Duplicated as %1.").arg(quoted(copy->name())));
                break;
            }
            case TemplateAction::rename: {
                // The field starts with the current name. Cancelling or leaving it blank ends the
                // action without a change.
                QCoro::Task<std::optional<QString>> prompt = promptForTemplateName(
                    self, QStringLiteral("Rename"), QStringLiteral("Rename template"), QString::fromStdString(s.name()));
                const std::optional<QString> name = co_await std::move(prompt);
                if (!name || !self) {
                    co_return;
                }
                QCoro::Task<void> renaming = controller->rename(s.id(), name->toStdString());
                co_await std::move(renaming);
                break;
            }
            case TemplateAction::remove: {
                QCoro::Task<bool> confirmation = confirmTemplateDelete(self, QString::fromStdString(s.name()));
                const bool confirmed = co_await std::move(confirmation);
                // Deletion goes ahead only after a confirmed answer and while the row is still
                // there; otherwise the template is kept.
                if (!confirmed || !self) {
                    co_return;
                }
                QCoro::Task<void> removing = controller->remove(s.id());
                co_await std::move(removing);
                capture(QStringLiteral("template_deleted"), Json::object());
                AppAlerts::success(QStringLiteral("Deleted %1.").arg(quoted(s.name())));
                break;
            }
        }
    } catch (...) {
        // The change may be in memory but not on disk: say so rather than report success.
        uiLog().error(QStringLiteral("Look template action failed"), describeError(std::current_exception()));
        AppAlerts::error(errorMessage());
    }
}

QWidget* makeTemplateRow(const InspectorPageContext& context) {
    const toolkit::ProviderContainer* container = context.services.container;
    // Returns null when no template controller is available, so callers have to cope with there
    // being no row.
    if (container == nullptr || !container->has(lookTemplateControllerProvider)) {
        return nullptr;
    }
    return new TemplateRow(context, container->read(lookTemplateControllerProvider));
}

}  // namespace vantlo
