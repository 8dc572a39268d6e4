/*
 * Builds the inspector page that shows and edits a project's cursor settings. On a device
 * recording the page is just a placeholder; otherwise build() creates the controls once and
 * refresh() fills them in. Data runs in a loop: a control's callback goes through edit() to the
 * controller, and a project change brings refresh() back to copy the state into the same widgets.
 * Two flags, the pointer switch and the expanded state of the advanced section, live in the tab
 * and not in the project, so their handlers call refresh() themselves. The two preview widgets
 * draw the tiles for the style and click effect rows.
 */
#include "vantlo/ui/widgets/inspector/tabs/cursor_tab.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "quorvane_engine/rendering/cursor_glyph_painter.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/ui/widgets/inspector/inspector_page_parts.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::ClickSpring;
using quorvane::CursorClickEffect;
using quorvane::CursorPostProcess;
using quorvane::CursorStyle;

namespace {

// refresh() puts this in front of the end freeze slider's value text. It is read with fromLatin1,
// so keep it to Latin-1 characters.
constexpr const char* kFreezeExplanation =
    "Near the end of the video, the last mouse movement often leads to clicking \"Stop Recording,\" which you "
    "might not want to be visible. Adjust how long before the end of the video the mouse cursor will stop moving.";

// A header row that toggles on a press anywhere in it.
class PressableHeader : public QWidget {
public:
    PressableHeader(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, not on press, and only while the pointer is still inside the row, so
    // dragging off the row before letting go cancels the toggle.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // Calls a local copy, so the callable outlives the call even if it ends up destroying
            // this header. Nothing touches the members afterwards.
            auto press = onPress_;
            press();
        }
    }

private:
    std::function<void()> onPress_;
};

// Fills the page with a vertical scroll area and returns the widget inside it. The caller gets
// that widget's layout through column, and build() later finds the same layout again through
// content->layout().
QWidget* scrollingColumn(QWidget* page, QVBoxLayout** column) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("cursorTab.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width. With the horizontal bar off, long labels have to
    // wrap, as there is no way to scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    auto* content = new QWidget();
    content->setAttribute(Qt::WA_TranslucentBackground);
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(20, 20, 20, 24);
    (*column)->setSpacing(12);
    // The scroll area takes ownership of content here, which is why it was created without a
    // parent. The layout must already be installed by now, and setWidget() switches
    // autoFillBackground on, so turning it off has to come after this call.
    scroll->setWidget(content);
    // The panel's surface shows through.
    content->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    return content;
}

}  // namespace

CursorStylePreview::CursorStylePreview(CursorStyle style, QWidget* parent) : QWidget(parent), style_(style) {
    setFixedSize(20, 24);
}

void CursorStylePreview::setStyle(CursorStyle style) {
    // Setting the same style again costs no repaint.
    if (style != style_) {
        style_ = style;
        update();
    }
}

// The dot is placed by the canvas centre, the other styles by a point near the top left corner. On
// the 20 x 24 canvas the dot goes to (10, 12) with size 0.75 * 20 = 15, and an arrow style goes to
// (3, 3.6) with size 0.75 * 24 = 18.
void CursorStylePreview::paint(QPainter& p, QSizeF size, CursorStyle style) {
    if (style == CursorStyle::dot) {
        quorvane::paintCursorGlyph(p, QPointF(size.width() / 2, size.height() / 2), style,
                                   0.75 * std::min(size.width(), size.height()));
    } else {
        quorvane::paintCursorGlyph(p, QPointF(0.15 * size.width(), 0.15 * size.height()), style,
                                   0.75 * size.height());
    }
}

void CursorStylePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The static paint() sets no render hints, so whoever calls it on another canvas has to turn
    // on antialiasing too.
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, size(), style_);
}

ClickEffectPreview::ClickEffectPreview(CursorClickEffect effect, QWidget* parent) : QWidget(parent), effect_(effect) {
    setFixedSize(36, 36);
}

void ClickEffectPreview::setEffect(CursorClickEffect effect) {
    if (effect != effect_) {
        effect_ = effect;
        update();
    }
}

// Scales with the shorter side, so the drawing stays round and centred on a canvas that is not
// square. At 36 x 36 the ring has radius 15.12 and its 2 wide pen reaches 16.12, inside the 18
// available; the glyph gets size 19.8.
void ClickEffectPreview::paint(QPainter& p, QSizeF size, CursorClickEffect effect) {
    const QPointF centre(size.width() / 2, size.height() / 2);
    const double shorter = std::min(size.width(), size.height());
    if (effect == CursorClickEffect::ripple) {
        // Save and restore keep the ring's pen and brush from reaching the glyph, which is drawn
        // afterwards so that it lies over the ring.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(white(0.45), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, 0.42 * shorter, 0.42 * shorter);
        p.restore();
    }
    quorvane::paintCursorGlyph(p, centre, CursorStyle::modernDark, 0.55 * shorter);
}

void ClickEffectPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, size(), effect_);
}

// The controller may be null: the page then shows default values and edits do nothing.
CursorTab::CursorTab(bool hideCursorSupported, bool isDeviceRecording,
                     std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent)
    : QWidget(parent), hideCursorSupported_(hideCursorSupported), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("inspector.tab.cursor"));
    setAccessibleName(QStringLiteral("Cursor"));
    // Returns before build(), so the control pointers stay null and the project is not watched.
    // refresh() relies on this and tests size_.
    if (isDeviceRecording) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        placeholder_ = new InspectorPlaceholder(
            InspectorIcon::mouse, QStringLiteral("Not available for iPhone/iPad recordings"),
            QStringLiteral("Cursor size, style, and click effects need cursor and click data, which is not "
                           "captured when recording a connected iPhone or iPad over USB."),
            this);
        column->addWidget(placeholder_);
        return;
    }
    QVBoxLayout* column = nullptr;
    QWidget* content = scrollingColumn(this, &column);
    build(content);
    // Fills the widgets once by hand, since the watch below is set up only when there is a
    // controller.
    refresh();
    if (controller_) {
        watchProjectWhileAlive(controller_, this, [this] { refresh(); });
    }
}

CursorTab::~CursorTab() = default;

// Without a controller this returns one default state shared by the tabs. It is static so that the
// returned reference stays valid after the call.
const quorvane::EditorProjectState& CursorTab::project() const {
    static const quorvane::EditorProjectState defaults;
    return controller_ ? controller_->state() : defaults;
}

// Runs the operation on the controller at once, or skips it when there is none. Because it runs
// before edit() returns, callers may capture locals by reference.
template <typename F>
void CursorTab::edit(F&& operation) {
    // The local shared pointer keeps the controller alive until the operation ends, even if the
    // operation leads to this tab being destroyed.
    if (auto controller = controller_) {
        operation(*controller);
    }
}

// Must run once, on a widget that already has its QVBoxLayout from scrollingColumn(), as the cast
// below is unchecked. No values are set here; refresh() has to follow. In each slider the first
// callback stores the given value and the second stores the matching default constant from the
// class.
void CursorTab::build(QWidget* content) {
    auto* column = static_cast<QVBoxLayout*>(content->layout());
    // The setter takes the whole settings object, so one change is applied to a copy of the
    // current settings. They are read when the edit happens, not when the tab is built, so an edit
    // does not bring back old values of the other fields. The callbacks hold copies of this
    // lambda, which lets them outlive build().
    const auto postProcess = [this](CursorPostProcess::Changes changes) {
        edit([&](auto& c) { c.setCursorPostProcess(project().cursorPostProcess().copyWith(changes)); });
    };

    // 1-2. Size and shadow.
    size_ = new InspectorSlider(
        QStringLiteral("Cursor size"), 0.5, 8, [this](double v) { edit([v](auto& c) { c.setCursorSize(v); }); },
        [this] { edit([](auto& c) { c.setCursorSize(defaultSize); }); }, content);
    size_->setObjectName(QStringLiteral("cursor.size"));
    column->addWidget(size_);
    shadow_ = new InspectorSlider(
        QStringLiteral("Cursor shadow"), 0, 1, [this](double v) { edit([v](auto& c) { c.setCursorShadow(v); }); },
        [this] { edit([](auto& c) { c.setCursorShadow(defaultShadow); }); }, content);
    shadow_->setObjectName(QStringLiteral("cursor.shadow"));
    column->addWidget(shadow_);

    // 3. Style.
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Cursor style"), content));
    // The null argument is the caption callback that the click effect row below fills in; the
    // styles go without captions.
    styles_ = new InspectorOptionRow<CursorStyle>(
        {CursorStyle::classic, CursorStyle::modernDark, CursorStyle::dot, CursorStyle::bold, CursorStyle::outlined},
        [](const CursorStyle& s) -> QWidget* { return new CursorStylePreview(s); }, nullptr, std::nullopt,
        [this](const CursorStyle& s) { edit([s](auto& c) { c.setCursorStyle(s); }); }, 64, content);
    styles_->setObjectName(QStringLiteral("cursor.styles"));
    column->addWidget(styles_);

    // 4. A switch of this view only.
    column->addWidget(new InspectorSectionDivider(content));
    alwaysPointer_ = new InspectorToggle(
        QStringLiteral("Always use pointer cursor"),
        QStringLiteral("Don't change cursor, even if selecting text, etc."), std::nullopt,
        [this](bool on) {
            alwaysUsePointer_ = on;
            // No project change follows from this switch, so nothing else would trigger the
            // refresh. A new tab starts with it off again.
            refresh();
        },
        content);
    alwaysPointer_->setObjectName(QStringLiteral("cursor.alwaysPointer"));
    column->addWidget(alwaysPointer_);

    // 5-7. Hiding and looping.
    column->addWidget(new InspectorSectionDivider(content));
    hideIdle_ = new InspectorToggle(QStringLiteral("Hide cursor if not moving"), std::nullopt, std::nullopt,
                                    [postProcess](bool on) { postProcess({.hideWhenIdle = on}); }, content);
    hideIdle_->setObjectName(QStringLiteral("cursor.hideWhenIdle"));
    column->addWidget(hideIdle_);
    loop_ = new InspectorToggle(
        QStringLiteral("Loop cursor position"),
        QStringLiteral("Near the end of the video, cursor will move back to its initial position"), std::nullopt,
        [postProcess](bool on) { postProcess({.loopPosition = on}); }, content);
    loop_->setObjectName(QStringLiteral("cursor.loopPosition"));
    column->addWidget(loop_);
    if (hideCursorSupported_) {
        hideCursor_ = new InspectorToggle(QStringLiteral("Hide cursor"), std::nullopt, InspectorIcon::eyeOff,
                                          [this](bool on) { edit([on](auto& c) { c.setHideCursorOverlay(on); }); },
                                          content);
    } else {
        // The toggle stays in the column with a reason as its description but gets no callback, so
        // it can make no edit. refresh() also holds it at off.
        hideCursor_ = new InspectorToggle(QStringLiteral("Hide cursor"),
                                          QStringLiteral("Available for recordings made with this version."),
                                          InspectorIcon::eyeOff, nullptr, content);
    }
    hideCursor_->setObjectName(QStringLiteral("cursor.hideCursor"));
    column->addWidget(hideCursor_);

    // 8. Click effect.
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Click effect"), content));
    column->addWidget(
        new InspectorSubLabel(QStringLiteral("A press animation always plays on click. Pick what else happens."),
                              content));
    // A further effect needs an entry in this list, its own caption below and a case in
    // ClickEffectPreview::paint().
    effects_ = new InspectorOptionRow<CursorClickEffect>(
        {CursorClickEffect::none, CursorClickEffect::ripple},
        [](const CursorClickEffect& e) -> QWidget* { return new ClickEffectPreview(e); },
        [](const CursorClickEffect& e) -> std::optional<QString> {
            // Anything other than none is captioned as the ripple.
            return e == CursorClickEffect::none ? QStringLiteral("None") : QStringLiteral("Ripple");
        },
        std::nullopt, [this](const CursorClickEffect& e) { edit([e](auto& c) { c.setCursorClickEffect(e); }); }, 64,
        content);
    effects_->setObjectName(QStringLiteral("cursor.clickEffects"));
    column->addWidget(effects_);

    // 9-11. The press spring.
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Springs"), content));
    column->addWidget(new InspectorSubLabel(
        QStringLiteral("Stiffness controls how fast each animation chases its target. Damping below 1.0 adds bounce; "
                       "1.0 settles cleanly."),
        content));
    // Works like postProcess: stiffness and damping are stored as one object, so changing one
    // starts from the current value of the other.
    const auto spring = [this](ClickSpring::Changes changes) {
        edit([&](auto& c) { c.setClickSpring(project().clickSpring().copyWith(changes)); });
    };
    stiffness_ = new InspectorSlider(
        QStringLiteral("Click stiffness"), 100, 1200, [spring](double v) { spring({.stiffness = v}); },
        [spring] { spring({.stiffness = defaultStiffness}); }, content);
    stiffness_->setObjectName(QStringLiteral("cursor.stiffness"));
    column->addWidget(stiffness_);
    damping_ = new InspectorSlider(
        QStringLiteral("Click damping"), 0.3, 1.4, [spring](double v) { spring({.damping = v}); },
        [spring] { spring({.damping = defaultDamping}); }, content);
    damping_->setObjectName(QStringLiteral("cursor.damping"));
    column->addWidget(damping_);

    // 12. Advanced.
    column->addWidget(new InspectorSectionDivider(content));
    // The row and the chevron button inside it both call toggleAdvanced(). A click must reach just
    // one of them, as two calls would cancel out.
    advancedHeader_ = new PressableHeader([this] { toggleAdvanced(); }, content);
    advancedHeader_->setObjectName(QStringLiteral("cursor.advancedHeader"));
    {
        auto* row = new QHBoxLayout(advancedHeader_);
        row->setContentsMargins(0, 0, 0, 0);
        auto* heading = new QLabel(QStringLiteral("Advanced"), advancedHeader_);
        heading->setFont(textFont(16, QFont::DemiBold));
        setTextColour(heading, Qt::white);
        // Lets clicks on the text go straight to the header, which checks the position against its
        // own rectangle.
        heading->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(heading, 1);
        // The initial icon and text match advancedExpanded_ starting as true. refresh() changes
        // them only when the icon differs, so the two starting values have to agree.
        advancedButton_ = new InspectorIconButton(InspectorIcon::chevronUp, QStringLiteral("Collapse"),
                                                  [this] { toggleAdvanced(); }, advancedHeader_, 28, 20,
                                                  SpringyTooltipPlacement::bottom);
        advancedButton_->setObjectName(QStringLiteral("cursor.advancedButton"));
        row->addWidget(advancedButton_);
    }
    column->addWidget(advancedHeader_);
    // The advanced controls share one container, so collapsing the section takes a single
    // setVisible() call.
    advancedBody_ = new QWidget(content);
    advancedBody_->setObjectName(QStringLiteral("cursor.advanced"));
    {
        auto* v = new QVBoxLayout(advancedBody_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        // The slider works in doubles but the setting is whole milliseconds. Rounding turns 499.6
        // into 500, where a plain cast would give 499.
        endFreeze_ = new InspectorSlider(
            QStringLiteral("Stop cursor movement at the end of the video"), 0, 2000,
            [postProcess](double v) { postProcess({.endFreezeMs = int(std::lround(v))}); },
            [postProcess] { postProcess({.endFreezeMs = defaultEndFreezeMs}); }, advancedBody_);
        endFreeze_->setObjectName(QStringLiteral("cursor.endFreeze"));
        // Too long for one line beside the rail.
        endFreeze_->labelWidget()->setWordWrap(true);
        v->addWidget(endFreeze_);
        removeShakes_ = new InspectorToggle(
            QStringLiteral("Remove cursor shakes"),
            QStringLiteral("If you use some accessibility apps that can control your mouse, it is possible those "
                           "apps will cause sudden, short movements of your mouse. This option allows trying to "
                           "detect and remove them."),
            std::nullopt, [postProcess](bool on) { postProcess({.removeShakes = on}); }, advancedBody_);
        removeShakes_->setObjectName(QStringLiteral("cursor.removeShakes"));
        v->addWidget(removeShakes_);
        // The threshold does not depend on the toggle above: it can be adjusted, and keeps its
        // value, while shake removal is off.
        shakeThreshold_ = new InspectorSlider(
            QStringLiteral("Remove cursor shakes threshold"), 5, 60,
            [postProcess](double v) { postProcess({.shakeThresholdPx = v}); },
            [postProcess] { postProcess({.shakeThresholdPx = defaultShakeThreshold}); }, advancedBody_);
        shakeThreshold_->setObjectName(QStringLiteral("cursor.shakeThreshold"));
        shakeThreshold_->labelWidget()->setWordWrap(true);
        v->addWidget(shakeThreshold_);
        optimizeChanges_ = new InspectorToggle(
            QStringLiteral("Optimize cursor changes"),
            QStringLiteral("Quorvane will try to minimize rapid cursor changes (eg when quickly moving over some "
                           "elements) when this option is enabled."),
            std::nullopt, [postProcess](bool on) { postProcess({.optimizeChanges = on}); }, advancedBody_);
        optimizeChanges_->setObjectName(QStringLiteral("cursor.optimizeChanges"));
        v->addWidget(optimizeChanges_);
    }
    column->addWidget(advancedBody_);
    // Takes up the spare height, so the controls stay packed at the top when the advanced section
    // is collapsed.
    column->addStretch(1);
}

void CursorTab::toggleAdvanced() {
    advancedExpanded_ = !advancedExpanded_;
    refresh();
}

// The one place where control values are set, whether after a project change or a change of view
// state. It sets every control each time and so needs no record of what changed.
void CursorTab::refresh() {
    // size_ stands for the whole set: build() creates all controls or none, and the lines below
    // use them unchecked.
    if (!size_) {
        return;
    }
    const quorvane::EditorProjectState& s = project();

    const double size = s.cursorSize();
    // The last argument tells whether the value differs from the default. The exact comparison
    // works because a reset stores the very same constant. It uses the unrounded value: 2.5 reads
    // 2.50 and counts as default, while 2.504 also reads 2.50 but counts as changed.
    size_->set(size, QString::number(size, 'f', 2) + QStringLiteral("\u00d7"), size != defaultSize);
    const double shadow = s.cursorShadow();
    // A shadow of 0.4 reads 40%. The word Off is for zero or less; a tiny value such as 0.004
    // reads 0%.
    shadow_->set(shadow, shadow > 0 ? QStringLiteral("%1%").arg(std::llround(shadow * 100)) : QStringLiteral("Off"),
                 shadow != defaultShadow);

    styles_->setSelected(s.cursorStyle());
    alwaysPointer_->setValue(alwaysUsePointer_);

    const CursorPostProcess& post = s.cursorPostProcess();
    hideIdle_->setValue(post.hideWhenIdle());
    loop_->setValue(post.loopPosition());
    // Without cursor samples the overlay cannot be hidden: the switch shows off.
    hideCursor_->setValue(hideCursorSupported_ && s.hideCursorOverlay());

    effects_->setSelected(s.cursorClickEffect());

    const ClickSpring& spring = s.clickSpring();
    // Only the text is rounded: 349.7 reads 350 but still counts as changed from the default.
    stiffness_->set(spring.stiffness(), QString::number(std::llround(spring.stiffness())),
                    spring.stiffness() != defaultStiffness);
    damping_->set(spring.damping(), QString::number(spring.damping(), 'f', 2), spring.damping() != defaultDamping);

    const InspectorIcon arrow = advancedExpanded_ ? InspectorIcon::chevronUp : InspectorIcon::chevronDown;
    // Skips the button when the arrow is already right, since refresh() runs on project changes
    // that have nothing to do with it. The text names what the next click will do, so an expanded
    // section says Collapse.
    if (advancedButton_->icon() != arrow) {
        advancedButton_->setIcon(arrow, advancedExpanded_ ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    }
    advancedBody_->setVisible(advancedExpanded_);
    const int freeze = post.endFreezeMs();
    // The explanation and the value share the slider's value text, on separate lines. A freeze of
    // 500 ends in a line reading 500 ms, and 0, the default, ends in Off.
    endFreeze_->set(freeze, QString::fromLatin1(kFreezeExplanation) + QLatin1Char('\n') +
                                (freeze == 0 ? QStringLiteral("Off") : QStringLiteral("%1 ms").arg(freeze)),
                    freeze != defaultEndFreezeMs);
    removeShakes_->setValue(post.removeShakes());
    // Shown without decimals while the setting keeps its fraction: 12.6 reads 13 px.
    shakeThreshold_->set(post.shakeThresholdPx(), QString::number(post.shakeThresholdPx(), 'f', 0) + QStringLiteral(" px"),
                         post.shakeThresholdPx() != defaultShakeThreshold);
    optimizeChanges_->setValue(post.optimizeChanges());
}

// The page is created without a parent, so the caller must put it into a widget tree or delete it.
// The tab shares ownership of the controller with the context.
QWidget* makeCursorTabPage(const InspectorPageContext& context) {
    return new CursorTab(context.args.hideCursorSupported, context.args.isDeviceRecording,
                         context.services.controller);
}

}  // namespace vantlo
