/*
 * Builds the settings page for the keystroke overlay, or just a placeholder for a device
 * recording. Each control sends a change of one field through edit() to the controller, and
 * refresh() copies the project's settings back into the controls, once at the end of construction
 * and again whenever the project watcher calls it. Without a controller, project() supplies
 * default settings and edit() does nothing, so the page still displays. The timeline button is
 * painted by hand from showTimeline_, which refresh() keeps in step with the project.
 */
#include "vantlo/ui/widgets/inspector/tabs/shortcuts_tab.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/widgets/inspector/inspector_page_parts.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::KeystrokeOverlaySettings;

namespace {

// The text names what a click will do, not the present state: a shown timeline gives "Hide
// shortcuts timeline".
QString timelineText(bool shown) {
    return shown ? QStringLiteral("Hide shortcuts timeline") : QStringLiteral("Show shortcuts timeline");
}

}  // namespace

ShortcutsTab::ShortcutsTab(bool hasKeystrokeData, bool isDeviceRecording,
                           std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("inspector.tab.shortcuts"));
    setAccessibleName(QStringLiteral("Shortcuts"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // This branch returns before the other controls exist, so their pointers stay null. refresh()
    // uses them unchecked, which is why neither it nor the project watcher may be started on this
    // path.
    if (isDeviceRecording) {
        placeholder_ = new InspectorPlaceholder(
            InspectorIcon::shortcuts, QStringLiteral("Not available for iPhone/iPad recordings"),
            QStringLiteral("Keyboard shortcut overlays need keystroke data, which is not captured when recording a "
                           "connected iPhone or iPad over USB."),
            this);
        outer->addWidget(placeholder_);
        return;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("shortcutsTab.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    auto* content = new QWidget();
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 24);
    column->setSpacing(12);
    // The layout is already on the content here, as QScrollArea requires. setWidget also turns the
    // content's background filling on, so switching it off has to come after this call.
    scroll->setWidget(content);
    // The panel's surface shows through.
    content->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    heading_ = new QLabel(QStringLiteral("Shortcuts"), content);
    heading_->setObjectName(QStringLiteral("inspector.pageTitle"));
    heading_->setFont(textFont(12, QFont::DemiBold));
    setTextColour(heading_, colour(kSecondaryGrey));
    column->addWidget(heading_);

    // Copied into each control's handler. The overlay settings are read when the handler runs, not
    // when the page is built, so fields changed elsewhere in the meantime keep their newer values.
    const auto change = [this](KeystrokeOverlaySettings::Changes changes) {
        edit([&](auto& c) { c.setKeystrokeOverlay(project().keystrokeOverlay().copyWith(changes)); });
    };
    // Without keystroke data the switch cannot be turned on, but an overlay switched on by a
    // look template still shows its options below.
    if (hasKeystrokeData) {
        show_ = new InspectorToggle(QStringLiteral("Show shortcuts"),
                                    QStringLiteral("Show pressed shortcut labels in the video."), std::nullopt,
                                    [change](bool on) { change({.enabled = on}); }, content);
    } else {
        show_ = new InspectorToggle(QStringLiteral("Show shortcuts"),
                                    QStringLiteral("No keystroke data in this recording."), std::nullopt, nullptr,
                                    content);
    }
    show_->setObjectName(QStringLiteral("shortcuts.show"));
    column->addWidget(show_);

    options_ = new QWidget(content);
    options_->setObjectName(QStringLiteral("shortcuts.options"));
    auto* v = new QVBoxLayout(options_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    // Labels scale from 0.6 to 2 times; the second handler resets them to 1.0.
    size_ = new InspectorSlider(
        QStringLiteral("Shortcut labels size"), 0.6, 2, [change](double s) { change({.labelScale = s}); },
        [change] { change({.labelScale = 1.0}); }, options_);
    size_->setObjectName(QStringLiteral("shortcuts.labelScale"));
    v->addWidget(size_);
    singleKey_ = new InspectorToggle(
        QStringLiteral("Show single key shortcuts"),
        QStringLiteral("By default, only 2+ keys shortcuts are shown. Enable this option to show single key "
                       "shortcuts (Space, Enter, arrows\u2026) as well."),
        std::nullopt, [change](bool on) { change({.showSingleKeyShortcuts = on}); }, options_);
    singleKey_->setObjectName(QStringLiteral("shortcuts.singleKey"));
    v->addWidget(singleKey_);
    oneAtATime_ = new InspectorToggle(
        QStringLiteral("Show one at a time"),
        QStringLiteral("Show only the latest shortcut instead of a stack. Repeats pulse the box and show a \u00d7N "
                       "count."),
        std::nullopt, [change](bool on) { change({.singleBox = on}); }, options_);
    oneAtATime_->setObjectName(QStringLiteral("shortcuts.oneAtATime"));
    v->addWidget(oneAtATime_);
    v->addWidget(new InspectorSectionDivider(options_));
    timeline_ = new SpringHoverButton(
        [this](QPainter& p, const QRectF& box) {
            // Runs at each paint and reads showTimeline_ at that moment, so a changed text needs
            // only an update() of the button.
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(colour(kGreyBorder), 1));
            p.setBrush(colour(kNeutralFill));
            // The half-pixel inset centres the 1-px border on whole pixels: at the button's height
            // of 40 the outline runs from 0.5 to 39.5 and isn't cut off at the edge.
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            const QString text = timelineText(showTimeline_);
            const QFont f = textFont(13, QFont::Medium);
            const double textWidth = QFontMetricsF(f).horizontalAdvance(text);
            // Centres the icon (16), the gap (8) and the text as one group. In a box 300 wide with
            // text of 160 the group is 184 wide, so the icon starts at 150 - 92 = 58, the text at
            // 82, and 58 remains on the right.
            const double x = box.center().x() - (16 + 8 + textWidth) / 2;
            paintInspectorIcon(p, InspectorIcon::commandKey, QRectF(x, box.center().y() - 8, 16, 16), Qt::white);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRectF(x + 24, box.top(), textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       text);
        },
        [change, this] { change({.showTimeline = !project().keystrokeOverlay().showTimeline()}); }, 10, options_);
    timeline_->setObjectName(QStringLiteral("shortcuts.timeline"));
    timeline_->setAccessibleName(timelineText(showTimeline_));
    timeline_->setFixedHeight(40);
    timeline_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timeline_->setCursor(Qt::PointingHandCursor);
    v->addWidget(timeline_);
    column->addWidget(options_);
    column->addStretch(1);

    // Filled in once before watching starts, since the controls were created without the project's
    // values.
    refresh();
    if (controller_) {
        watchProjectWhileAlive(controller_, this, [this] { refresh(); });
    }
}

ShortcutsTab::~ShortcutsTab() = default;

const quorvane::EditorProjectState& ShortcutsTab::project() const {
    // Static because a reference is returned: the default state has to outlive the call.
    static const quorvane::EditorProjectState defaults;
    return controller_ ? controller_->state() : defaults;
}

template <typename F>
void ShortcutsTab::edit(F&& operation) {
    // The local copy holds the controller until the operation ends, even if the edit causes this
    // tab to be destroyed.
    if (auto controller = controller_) {
        operation(*controller);
    }
}

QString ShortcutsTab::timelineButtonText() const { return timelineText(showTimeline_); }

void ShortcutsTab::refresh() {
    const KeystrokeOverlaySettings& k = project().keystrokeOverlay();
    show_->setValue(k.enabled());
    options_->setVisible(k.enabled());
    // The last argument is true while the scale differs from the reset value: 1.2 gives true, 1.0
    // false. The exact comparison works after a reset because the handler stores exactly 1.0.
    size_->set(k.labelScale(), std::nullopt, k.labelScale() != 1.0);
    singleKey_->setValue(k.showSingleKeyShortcuts());
    oneAtATime_->setValue(k.singleBox());
    // showTimeline_ starts as true and the constructor names the button to match, so a project
    // that shows the timeline needs nothing here on the first run.
    if (showTimeline_ != k.showTimeline()) {
        showTimeline_ = k.showTimeline();
        timeline_->setAccessibleName(timelineText(showTimeline_));
        timeline_->update();
    }
}

QWidget* makeShortcutsTabPage(const InspectorPageContext& context) {
    return new ShortcutsTab(context.args.hasKeystrokeData, context.args.isDeviceRecording,
                            context.services.controller);
}

}  // namespace vantlo
