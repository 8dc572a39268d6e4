/*
 * Shows the state of the capture permissions and leads the user to grant them. A fixed table gives
 * the rows; PermissionRowsView builds one widget for each entry from its current status and builds
 * them all anew when the permissions notify it. A row's action either asks directly or opens a
 * dialog around PermissionDeniedBody, which opens the settings, shows a guide where there is one
 * and then closes itself. The screen at the end wraps the same body for use as a whole page. The
 * asynchronous steps keep the shared permissions alive themselves and check through QPointer
 * whether their widget still exists.
 */
#include "vantlo/ui/permissions/permission_guidance.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/glyphs.h"

namespace vantlo {

using seam::PermissionKind;
using seam::PermissionStatus;

// The order here is the order on screen, and PermissionRowsView::row also relies on it: it finds
// an entry's index in this table and uses it in its own row list. The table is built on the first
// call and never changes, so the returned reference stays valid.
const std::vector<PermissionRowSpec>& permissionRows() {
    static const std::vector<PermissionRowSpec> rows{
        {PermissionKind::screenRecording, QStringLiteral("Screen Recording"),
         QStringLiteral("Required to capture your screen.")},
        {PermissionKind::camera, QStringLiteral("Camera"), QStringLiteral("Optional — for webcam / facecam.")},
        {PermissionKind::microphone, QStringLiteral("Microphone"), QStringLiteral("Optional — for voice narration.")},
        {PermissionKind::accessibility, QStringLiteral("Accessibility"),
         QStringLiteral("Optional — for cursor shape detection.")},
    };
    return rows;
}

// Screen recording keeps its Enable action even after a refusal, because that action leads to
// requestPermissionWithGuide, which opens the settings for this kind anyway. A denied camera gives
// openSettings, for example, while denied screen recording gives enable.
PermissionRowAction permissionRowAction(PermissionStatus status, bool screenRecordingRow) {
    switch (status) {
        case PermissionStatus::granted:
            return PermissionRowAction::granted;
        case PermissionStatus::notDetermined:
            return PermissionRowAction::enable;
        case PermissionStatus::denied:
        case PermissionStatus::restricted:
            return screenRecordingRow ? PermissionRowAction::enable : PermissionRowAction::openSettings;
        case PermissionStatus::unsupported:
            // Asking could change nothing where the computer has no such permission.
            return PermissionRowAction::notAvailable;
    }
    // Reached only by a value outside the enumerators; such a status offers no action.
    return PermissionRowAction::notAvailable;
}

// The purpose matters for screen recording alone; the other kinds have one wording each.
// permissionBody follows the same rule, so title and text agree when both get the same arguments.
QString permissionTitle(PermissionKind kind, ScreenRecordingPermissionPurpose purpose) {
    switch (kind) {
        case PermissionKind::screenRecording:
            return purpose == ScreenRecordingPermissionPurpose::systemAudio
                       ? QStringLiteral("Allow system audio recording")
                       : QStringLiteral("Screen Recording permission required");
        case PermissionKind::microphone:
            return QStringLiteral("Microphone permission required");
        case PermissionKind::accessibility:
            return QStringLiteral("Accessibility permission required");
        case PermissionKind::camera:
            return QStringLiteral("Camera permission required");
    }
    return {};
}

QString permissionBody(PermissionKind kind, ScreenRecordingPermissionPurpose purpose) {
    switch (kind) {
        case PermissionKind::screenRecording:
            return purpose == ScreenRecordingPermissionPurpose::systemAudio
                       ? QStringLiteral("Quorvane records system audio from the sound server's monitor of your "
                                        "output, together with the screen. Allow Quorvane to capture the screen in "
                                        "your desktop's settings.")
                       : QStringLiteral("Quorvane needs access to your screen to show available screens and "
                                        "windows. Allow screen capture for Quorvane in your desktop's settings.");
        case PermissionKind::microphone:
            return QStringLiteral("Quorvane needs Microphone access in your desktop's settings to record your voice.");
        case PermissionKind::accessibility:
            return QStringLiteral("Accessibility is optional. It lets Quorvane detect cursor shapes for richer "
                                  "recordings. Open your desktop's settings, find Quorvane under Accessibility and "
                                  "turn on its switch.");
        case PermissionKind::camera:
            // On Linux a camera is refused by its device node's permissions, not by a setting.
            return QStringLiteral("Quorvane needs access to the camera's device to record a webcam: add your user "
                                  "to the \"video\" group, then log out and in again.");
    }
    return {};
}

// The permissions come by value so that the coroutine frame keeps them alive across each
// suspension. An exception from openSettings or request passes on to the awaiting code; only a
// failure of the guide is swallowed. If the settings did not open, the guide is skipped and the
// task ends without an error.
QCoro::Task<void> requestPermissionWithGuide(std::shared_ptr<seam::Permissions> permissions, PermissionKind kind) {
    if (kind == PermissionKind::screenRecording) {
        const bool opened = co_await permissions->openSettings(kind);
        if (opened) {
            try {
                co_await permissions->showScreenRecordingGuide();
            } catch (...) {
                // The flow goes on as if the guide had been shown.
            }
        }
        co_return;
    }
    // The outcome is not read here: a row changes only when the permissions call the listener that
    // PermissionRowsView registered.
    co_await permissions->request(kind);
}

namespace {

const AppPalette& paletteFor(const QWidget*) { return AppPalette::of(PaletteId::midnight); }

// Draws each icon from lines in fractions of its box, so it scales with the tile. The painter's
// pen and brush are restored at the end for the caller.
void paintKindIcon(QPainter& p, PermissionKind kind, const QRectF& box, const QColor& colour) {
    p.save();
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // A 40 by 40 tile is inset by 7.2 at the sides and 8.8 above and below, which leaves 25.6 by
    // 22.4 for the icon.
    const QRectF b = box.adjusted(box.width() * 0.18, box.height() * 0.22, -box.width() * 0.18, -box.height() * 0.22);
    switch (kind) {
        case PermissionKind::screenRecording:  // a monitor
            p.drawRoundedRect(QRectF(b.left(), b.top(), b.width(), b.height() * 0.72), 2, 2);
            p.drawLine(QPointF(b.center().x(), b.top() + b.height() * 0.72), QPointF(b.center().x(), b.bottom()));
            p.drawLine(QPointF(b.left() + b.width() * 0.3, b.bottom()), QPointF(b.right() - b.width() * 0.3, b.bottom()));
            break;
        case PermissionKind::camera: {  // a video camera
            p.drawRoundedRect(QRectF(b.left(), b.top() + b.height() * 0.15, b.width() * 0.66, b.height() * 0.7), 2, 2);
            QPainterPath lens;
            // The body ends at 0.66 of the width and the lens starts at 0.70, so a narrow gap
            // keeps the two shapes apart.
            lens.moveTo(b.left() + b.width() * 0.7, b.center().y());
            lens.lineTo(b.right(), b.top() + b.height() * 0.2);
            lens.lineTo(b.right(), b.bottom() - b.height() * 0.2);
            lens.closeSubpath();
            p.drawPath(lens);
            break;
        }
        case PermissionKind::microphone: {
            const double w = b.width() * 0.36;
            p.drawRoundedRect(QRectF(b.center().x() - w / 2, b.top(), w, b.height() * 0.62), w / 2, w / 2);
            // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: starting
            // at 180 degrees and running for 180 draws the lower half. Its lowest point is at 0.2
            // + 0.6 = 0.8 of the height, where the stem below begins.
            p.drawArc(QRectF(b.center().x() - w, b.top() + b.height() * 0.2, 2 * w, b.height() * 0.6), 180 * 16, 180 * 16);
            p.drawLine(QPointF(b.center().x(), b.top() + b.height() * 0.8), QPointF(b.center().x(), b.bottom()));
            break;
        }
        case PermissionKind::accessibility:  // a keyboard
            p.drawRoundedRect(QRectF(b.left(), b.top() + b.height() * 0.15, b.width(), b.height() * 0.7), 2, 2);
            for (int i = 0; i < 4; ++i) {
                const double x = b.left() + b.width() * (0.2 + 0.2 * i);
                // The round cap of the pen turns each point into a small dot; the four sit at 0.2,
                // 0.4, 0.6 and 0.8 of the width.
                p.drawPoint(QPointF(x, b.top() + b.height() * 0.38));
            }
            p.drawLine(QPointF(b.left() + b.width() * 0.25, b.top() + b.height() * 0.62),
                       QPointF(b.right() - b.width() * 0.25, b.top() + b.height() * 0.62));
            break;
    }
    p.restore();
}

QPushButton* filledButton(const QString& text, bool tonal, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    const AppPalette& pal = AppPalette::of(PaletteId::midnight);
    button->setCursor(Qt::PointingHandCursor);
    // The tonal colour is written as #AARRGGBB so that its alpha reaches the style sheet; the
    // plain name() of the other branch gives #RRGGBB and would drop it.
    button->setStyleSheet(
        tonal ? QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:14px;padding:6px 16px;"
                               "font-weight:600;}")
                    .arg(qcolor(pal.accentMuted()).name(QColor::HexArgb))
              : QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:18px;padding:9px 18px;"
                               "font-weight:600;}")
                    .arg(qcolor(pal.accent()).name()));
    return button;
}

QPushButton* outlinedButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:white;border:1px solid "
                                         "rgba(255,255,255,70);border-radius:14px;padding:6px 14px;}"));
    return button;
}

}  // namespace

// The action is worked out once, from the status passed in, so a row never follows a later change:
// the view replaces it instead. Only the callback that belongs to the chosen action is kept.
PermissionStatusRow::PermissionStatusRow(const PermissionRowSpec& spec, PermissionStatus status,
                                         bool screenRecordingRow, std::function<void()> request,
                                         std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), spec_(spec), action_(permissionRowAction(status, screenRecordingRow)) {
    setMinimumHeight(64);
    auto* layout = new QHBoxLayout(this);
    // The left margin clears the icon tile that paintEvent draws: it starts at 12 and is 40 wide,
    // so it ends at 52 and leaves 12 before the text.
    layout->setContentsMargins(64, 10, 12, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(spec.label);
    title->setStyleSheet(QStringLiteral("color:white;font-weight:600;font-size:14px;"));
    auto* subtitle = new QLabel(spec.subtitle);
    subtitle->setStyleSheet(QStringLiteral("color:rgba(255,255,255,150);font-size:12px;"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    switch (action_) {
        case PermissionRowAction::granted: {
            // An empty widget that only reserves a place in the layout; paintEvent draws the check
            // mark at its geometry.
            trailing_ = new QWidget;
            trailing_->setFixedSize(26, 26);
            trailing_->setObjectName(QStringLiteral("grantedCheck"));
            break;
        }
        case PermissionRowAction::enable:
            button_ = filledButton(QStringLiteral("Enable"), true, this);
            request_ = std::move(request);
            // Calling an empty std::function would throw, so a row made without a callback has a
            // button that does nothing.
            connect(button_, &QPushButton::clicked, this, [this] { if (request_) request_(); });
            break;
        case PermissionRowAction::openSettings:
            button_ = outlinedButton(openSystemSettingsLabel, this);
            openSettings_ = std::move(openSettings);
            connect(button_, &QPushButton::clicked, this, [this] { if (openSettings_) openSettings_(); });
            break;
        case PermissionRowAction::notAvailable: {
            auto* label = new QLabel(notAvailableLabel);
            label->setStyleSheet(QStringLiteral("color:rgba(255,255,255,120);font-size:12px;"));
            trailing_ = label;
            break;
        }
    }
    // Each case above sets either the button or the trailing widget. Adding it to the layout also
    // gives a parent, and so an owner, to the widgets created without one.
    layout->addWidget(button_ ? static_cast<QWidget*>(button_) : trailing_);
}

void PermissionStatusRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& pal = paletteFor(this);
    // Centred vertically: at the minimum height of 64 the tile starts at (64 - 40) / 2 = 12, the
    // same as its distance from the left edge.
    const QRectF tile(12, (height() - 40) / 2.0, 40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(pal.surfaceElevated()));
    p.drawRoundedRect(tile, 10, 10);
    paintKindIcon(p, spec_.kind, tile, qcolor(pal.textPrimary()));
    if (action_ == PermissionRowAction::granted && trailing_) {
        // The geometry is in this row's coordinates, so the mark follows the layout when the row
        // is resized.
        paintGlyph(p, Glyph::checkCircle, QRectF(trailing_->geometry()), QColor(0x34, 0xC7, 0x59));
    }
}

PermissionRowsView::PermissionRowsView(std::shared_ptr<seam::Permissions> permissions, QWidget* parent)
    : QWidget(parent), permissions_(std::move(permissions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    rebuild();
    // The listener holds the view weakly, so a call that comes after the view has gone does
    // nothing. The returned handle is needed to unregister in the destructor.
    listener_ = permissions_->addListener([self = QPointer<PermissionRowsView>(this)] {
        if (self) {
            self->rebuild();
        }
    });
}

PermissionRowsView::~PermissionRowsView() {
    // Unregistering comes first so that no notification can rebuild the rows while they are being
    // deleted. The deletion goes through the child list and not rows_, because rows replaced by
    // rebuild may still be children waiting for their deferred deletion.
    permissions_->removeListener(listener_);
    // The rows' actions hold the permissions: they go while this view is still whole.
    qDeleteAll(findChildren<PermissionStatusRow*>(Qt::FindDirectChildrenOnly));
}

// Works only while rows_ and the table have the same order and length, which rebuild ensures.
// Returns null for a kind without a row. The pointer is good only until the next rebuild, so
// callers should not store it.
PermissionStatusRow* PermissionRowsView::row(PermissionKind kind) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (permissionRows()[i].kind == kind) {
            return rows_[i];
        }
    }
    return nullptr;
}

void PermissionRowsView::rebuild() {
    for (auto* row : rows_) {
        // Hiding takes the old row out of the layout at once. Its deletion waits for the event
        // loop, since a rebuild may be triggered from within the click of one of its own buttons.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    for (const PermissionRowSpec& spec : permissionRows()) {
        const PermissionKind kind = spec.kind;
        auto permissions = permissions_;
        // The request action captures the permissions and not the view, so it can finish after the
        // view has gone. The settings action needs the view as the dialog's context and therefore
        // checks it first. Both start tasks that nobody awaits, with their errors going to the
        // logging sink.
        auto* row = new PermissionStatusRow(
            spec, permissions_->status(kind), kind == PermissionKind::screenRecording,
            [permissions, kind] { startUnawaited(requestPermissionWithGuide(permissions, kind), loggingErrorSink()); },
            [permissions, kind, self = QPointer<PermissionRowsView>(this)] {
                if (self) {
                    startUnawaited(PermissionDeniedDialog::show(self, permissions, kind), loggingErrorSink());
                }
            },
            this);
        static_cast<QVBoxLayout*>(layout())->addWidget(row);
        rows_.push_back(row);
    }
    // Sent once the new rows are complete, so a receiver may call row() straight away. The
    // emission during construction reaches nobody, as no connection can exist yet.
    Q_EMIT statusesChanged();
}

PermissionDeniedBody::PermissionDeniedBody(std::shared_ptr<seam::Permissions> permissions, PermissionKind kind,
                                           ScreenRecordingPermissionPurpose purpose, QWidget* parent)
    : QWidget(parent), permissions_(std::move(permissions)), kind_(kind) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    layout->addWidget(new DesktopDialogHeading(permissionTitle(kind, purpose)));
    layout->addSpacing(12);
    auto* body = new QLabel(permissionBody(kind, purpose));
    body->setObjectName(QStringLiteral("permissionBody"));
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("color:rgba(255,255,255,200);font-size:13px;"));
    layout->addWidget(body);
    // Stays hidden, and takes no room in the layout, until openSettings fails; errorText relies on
    // that hidden flag.
    error_ = new QLabel;
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color:#FF6B6B;font-size:11px;margin-top:12px;"));
    error_->hide();
    layout->addWidget(error_);
    layout->addSpacing(24);
    open_ = filledButton(openSystemSettingsLabel, false, this);
    layout->addWidget(open_);
    layout->addSpacing(8);
    notNow_ = new QPushButton(QStringLiteral("Not now"), this);
    notNow_->setFlat(true);
    notNow_->setStyleSheet(QStringLiteral("QPushButton{color:rgba(255,255,255,170);border:none;padding:6px;}"));
    layout->addWidget(notNow_);
    // A click handler cannot await, so the task is started on its own and its errors go to the
    // logging sink.
    connect(open_, &QPushButton::clicked, this, [this] { startUnawaited(openSettings(), loggingErrorSink()); });
    // Queued: closing deletes the button whose click is still being delivered.
    connect(notNow_, &QPushButton::clicked, this, [this] { popRouteOf(this); }, Qt::QueuedConnection);
}

// isHidden looks at the label's own flag and not at whether it is on screen, so the text is
// reported even if the dialog around it has not been shown yet.
QString PermissionDeniedBody::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

// This widget can be deleted while the coroutine is suspended, for instance when the user chooses
// Not now. What is needed after an await is therefore copied into locals first, and members are
// reached only after a check of self.
QCoro::Task<void> PermissionDeniedBody::openSettings() {
    QPointer<PermissionDeniedBody> self(this);
    auto permissions = permissions_;
    const PermissionKind kind = kind_;
    bool opened = false;
    try {
        opened = co_await permissions->openSettings(kind);
    } catch (...) {
        // An exception counts as settings that did not open, so both cases show the same message.
        opened = false;
    }
    if (!self) {
        co_return;
    }
    // The body stays open with the message, so the user can try again or leave through Not now.
    if (!opened) {
        self->error_->setText(openSettingsFailedText);
        self->error_->show();
        co_return;
    }
    try {
        // Only these two kinds have a guide; camera and microphone go straight on to closing.
        if (kind == PermissionKind::screenRecording) {
            co_await permissions->showScreenRecordingGuide();
        } else if (kind == PermissionKind::accessibility) {
            co_await permissions->showAccessibilityGuide();
        }
    } catch (...) {
        // The flow goes on as if the guide had been shown.
    }
    if (self) {
        // Queued so that the coroutine is done with the widget before closing deletes it. The body
        // may also go between posting and delivery, hence the second check inside the lambda.
        QMetaObject::invokeMethod(self, [self] { if (self) popRouteOf(self); }, Qt::QueuedConnection);
    }
}

QCoro::Task<void> PermissionDeniedDialog::show(QWidget* context, std::shared_ptr<seam::Permissions> permissions,
                                               PermissionKind kind) {
    // The builder and the task are named: g++ 12 destroys a capturing temporary inside a
    // co_await expression twice, which released the permissions once too often.
    std::function<QWidget*()> body = [permissions, kind]() -> QWidget* {
        // The dialog always explains screen recording as screen capture; the system audio wording
        // needs a body made with that purpose, as PermissionDeniedScreen allows.
        return new PermissionDeniedBody(permissions, kind, ScreenRecordingPermissionPurpose::screenCapture);
    };
    auto shown = showDesktopDialogAny(context, std::move(body));
    co_await std::move(shown);
}

PermissionDeniedScreen::PermissionDeniedScreen(std::shared_ptr<seam::Permissions> permissions, PermissionKind kind,
                                               ScreenRecordingPermissionPurpose purpose, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    // Created without a parent: the body gets this screen as its parent when the row is added to
    // the outer layout below.
    body_ = new PermissionDeniedBody(std::move(permissions), kind, purpose);
    // A fixed width lets the wrapped explanation take the height it needs.
    body_->setFixedWidth(520);
    auto* row = new QHBoxLayout;
    // Equal stretches on both sides, and above and below, keep the body in the middle at any
    // larger window size.
    row->addStretch(1);
    row->addWidget(body_);
    row->addStretch(1);
    layout->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
}

}  // namespace vantlo
