/*
 * Builds the page that edits animation styles and motion blur, and plays a small moving-dot demo
 * on a style tile while it is hovered. Edits flow one way: a tile or slider callback writes to the
 * controller, and refresh copies the controller's state back into the widgets. The option tables
 * supply both the styles offered and the curve and duration of their demos, with tiles and demos
 * matched by position. build must run before refresh, which uses the widgets it creates. Without a
 * controller the page still builds, but its edits and refreshes do nothing.
 */
#include "vantlo/ui/widgets/inspector/tabs/animation_tab.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"
#include "vantlo/ui/widgets/inspector/tabs/tab_scroll_column.h"

namespace vantlo {

using namespace inspector;
using quorvane::CursorAnimationConfig;
using quorvane::CursorAnimationStyle;
using quorvane::ScreenAnimationConfig;
using quorvane::ScreenAnimationStyle;

namespace {

constexpr double kScreenTile = 84;
constexpr double kCursorTile = 76;

// A one-segment curve given by its two control points. The segment starts at (0, 0) and has to end
// at (1, 1) to cover the whole easing range.
QEasingCurve cubic(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// One tile's data. The duration is for a single pass of the demo, so there and back takes twice as
// long: 1500 ms means a 3000 ms cycle.
template <typename Style>
struct StyleOption {
    Style style;
    const char* label;
    AnimationDemoIcon icon;
    QEasingCurve curve;
    int durationMs;
};

// The order here sets the tile order and thereby the object names: animation.screen.0 is Focused
// and animation.screen.1 is Smooth.
std::array<StyleOption<ScreenAnimationStyle>, 2> screenOptions() {
    return {{
        {ScreenAnimationStyle::focused, "Focused", AnimationDemoIcon::target, cubic(0.2, 0, 0, 1), 600},
        {ScreenAnimationStyle::smooth, "Smooth", AnimationDemoIcon::timeline, cubic(0.65, 0, 0.35, 1), 1500},
    }};
}

std::array<StyleOption<CursorAnimationStyle>, 4> cursorOptions() {
    return {{
        {CursorAnimationStyle::smooth, "Smooth", AnimationDemoIcon::touchingHand, QEasingCurve(QEasingCurve::OutBack),
         1600},
        {CursorAnimationStyle::medium, "Medium", AnimationDemoIcon::swipingHand, QEasingCurve(QEasingCurve::OutCubic),
         800},
        {CursorAnimationStyle::rapid, "Rapid", AnimationDemoIcon::bolt, QEasingCurve(QEasingCurve::OutQuint), 250},
        {CursorAnimationStyle::none, "None", AnimationDemoIcon::arrow, QEasingCurve(QEasingCurve::Linear), 80},
    }};
}

void paintDemoIcon(QPainter& p, AnimationDemoIcon icon, const QRectF& b, const QColor& c) {
    // The glyphs are laid out on a 24-unit grid and scaled by the box width, so in the 22 px box
    // one unit is about 0.92 px and the pen about 1.65 px wide.
    const double u = b.width() / 24;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(c, 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF mid = b.center();
    switch (icon) {
        case AnimationDemoIcon::target:
            p.drawEllipse(mid, 8 * u, 8 * u);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(mid, 3 * u, 3 * u);
            break;
        case AnimationDemoIcon::timeline:
            p.drawLine(QPointF(b.left() + 2 * u, mid.y()), QPointF(b.right() - 2 * u, mid.y()));
            // Filling the three circles with the background tone hides the line that was drawn
            // through them first.
            p.setBrush(colour(kNeutralFill));
            for (double x : {4.0, 12.0, 20.0}) {
                p.drawEllipse(QPointF(b.left() + x * u, mid.y()), 2.4 * u, 2.4 * u);
            }
            break;
        case AnimationDemoIcon::touchingHand:
            // A fingertip's touch point with its ripple: reads better than a hand at 22 px.
            p.setBrush(c);
            p.drawEllipse(mid, 2.5 * u, 2.5 * u);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(mid, 6 * u, 6 * u);
            p.setPen(QPen(c, 1.4 * u, Qt::SolidLine, Qt::RoundCap));
            // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock.
            // These two cover 20 to 70 and 200 to 250 degrees, so they lie opposite each other.
            p.drawArc(QRectF(mid.x() - 10 * u, mid.y() - 10 * u, 20 * u, 20 * u), 20 * 16, 50 * 16);
            p.drawArc(QRectF(mid.x() - 10 * u, mid.y() - 10 * u, 20 * u, 20 * u), 200 * 16, 50 * 16);
            break;
        case AnimationDemoIcon::swipingHand: {
            // A swipe: a dot sliding right with speed lines behind it.
            p.setBrush(c);
            p.drawEllipse(QPointF(b.left() + 17 * u, mid.y()), 3 * u, 3 * u);
            p.drawLine(QPointF(b.left() + 3 * u, mid.y()), QPointF(b.left() + 11 * u, mid.y()));
            p.drawLine(QPointF(b.left() + 6 * u, mid.y() - 5 * u), QPointF(b.left() + 12 * u, mid.y() - 5 * u));
            p.drawLine(QPointF(b.left() + 6 * u, mid.y() + 5 * u), QPointF(b.left() + 12 * u, mid.y() + 5 * u));
            break;
        }
        case AnimationDemoIcon::bolt: {
            QPolygonF bolt;
            // drawPolygon joins the last point to the first, and with no brush set the shape stays
            // an outline.
            bolt << QPointF(b.left() + 13 * u, b.top() + 2 * u) << QPointF(b.left() + 5 * u, b.top() + 13 * u)
                 << QPointF(b.left() + 11 * u, b.top() + 13 * u) << QPointF(b.left() + 10 * u, b.top() + 22 * u)
                 << QPointF(b.left() + 19 * u, b.top() + 10 * u) << QPointF(b.left() + 13 * u, b.top() + 10 * u);
            p.drawPolygon(bolt);
            break;
        }
        case AnimationDemoIcon::arrow: {
            QPolygonF arrow;
            arrow << QPointF(b.left() + 6 * u, b.top() + 3 * u) << QPointF(b.left() + 6 * u, b.top() + 19 * u)
                  << QPointF(b.left() + 10 * u, b.top() + 15 * u) << QPointF(b.left() + 13 * u, b.top() + 21 * u)
                  << QPointF(b.left() + 15.5 * u, b.top() + 20 * u) << QPointF(b.left() + 12.5 * u, b.top() + 14 * u)
                  << QPointF(b.left() + 18 * u, b.top() + 14 * u);
            p.drawPolygon(arrow);
            break;
        }
    }
    p.restore();
}

}  // namespace

AnimationDemoView::AnimationDemoView(AnimationDemoIcon icon, QEasingCurve curve, int durationMs, int edge,
                                     QWidget* parent)
    : QWidget(parent), icon_(icon), curve_(std::move(curve)), durationMs_(durationMs) {
    setFixedSize(edge, edge);
    ctrl_ = new QVariantAnimation(this);
    // No easing curve is set on the animation, so it reports plain linear progress from 0 to 1;
    // the style's own curve is kept separately in curve_.
    ctrl_->setStartValue(0.0);
    ctrl_->setEndValue(1.0);
    ctrl_->setDuration(durationMs);
    connect(ctrl_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // A value reported after the hover has ended is dropped, so the dot stays at its start.
        if (hovering_) {
            setValue(v.toDouble());
        }
    });
    // Forward to 1, back to 0, for as long as the pointer rests on the tile.
    connect(ctrl_, &QVariantAnimation::finished, this, [this] {
        if (!hovering_) {
            return;
        }
        // Starting a stopped animation backwards begins at its end, so the dot turns round without
        // a jump.
        ctrl_->setDirection(ctrl_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                              : QAbstractAnimation::Forward);
        ctrl_->start();
    });
}

bool AnimationDemoView::running() const { return ctrl_->state() == QAbstractAnimation::Running; }

void AnimationDemoView::setHovering(bool hovering) {
    if (hovering == hovering_) {
        return;
    }
    // Changed before the animation is started or stopped, because both signal handlers read it: a
    // stop while leaving must not store a value or start another pass.
    hovering_ = hovering;
    if (hovering) {
        // The last hover may have ended on a backward pass, so the direction is set anew for the
        // dot to start from the left.
        ctrl_->setDirection(QAbstractAnimation::Forward);
        ctrl_->start();
    } else {
        ctrl_->stop();
        setValue(0);
    }
    // Needed even when the value did not change, since hovering switches the painting between the
    // icon and the dot.
    update();
}

void AnimationDemoView::setValue(double value) {
    const double before = eased();
    value_ = value;
    // The comparison uses eased values, so progress that leaves the eased position where it was
    // causes no repaint.
    if (eased() != before) {
        update();
    }
}

double AnimationDemoView::dotX() const {
    // OutBack runs past 1 before it settles, so the clamp keeps the dot on the line. On an 84 px
    // tile the centre moves between 12 and 72, and an eased value of 0.5 puts it at 42.
    return 12 + (width() - 24) * std::clamp(eased(), 0.0, 1.0);
}

void AnimationDemoView::seekForTesting(int ms) {
    // Seeking a stopped demo would have no hover to show, so the call does nothing then. While
    // running, the new time reaches the dot through valueChanged like a normal tick.
    if (running()) {
        ctrl_->setCurrentTime(ms);
    }
}

void AnimationDemoView::hideEvent(QHideEvent* event) {
    // A hidden tab runs no demo.
    setHovering(false);
    QWidget::hideEvent(event);
}

void AnimationDemoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!hovering_) {
        // The 22 px icon is centred: on an 84 px tile it starts at (84 - 22) / 2 = 31.
        paintDemoIcon(p, icon_, QRectF((width() - 22) / 2.0, (height() - 22) / 2.0, 22, 22), white(0.9));
        return;
    }
    const double h = height();
    p.setPen(QPen(white(0.18), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, h / 2), QPointF(width() - 12, h / 2));
    const QPointF dot(dotX(), h / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(kAccent));
    p.drawEllipse(dot, 6, 6);
    p.setPen(QPen(white(0.7), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(dot, 6, 6);
}

AnimationTab::AnimationTab(std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("inspector.tab.animation"));
    setAccessibleName(inspectorTabLabel(InspectorTab::animation));
    // The order matters: refresh fills widgets that build creates, and the watcher may call
    // refresh as soon as it is connected. The last call shows the current state without waiting
    // for a change.
    build();
    if (controller_) {
        watchProjectWhileAlive(controller_, this, [this] { refresh(); });
    }
    refresh();
}

AnimationTab::~AnimationTab() = default;

InspectorOptionRowBase* AnimationTab::screenTiles() const { return screenRow_; }
InspectorOptionRowBase* AnimationTab::cursorTiles() const { return cursorRow_; }

void AnimationTab::build() {
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = makeTabScrollColumn(this, &column);
    QWidget* content = scroll->widget();

    column->addWidget(new InspectorSectionLabel(QStringLiteral("Screen animation style"), content));
    const auto screens = screenOptions();
    std::vector<ScreenAnimationStyle> screenStyles;
    for (const auto& o : screens) {
        screenStyles.push_back(o.style);
    }
    // The factory is given a style but no position, so this counter picks both the option and the
    // demo slot. That holds as long as the row asks for one tile per style, in order. The lambdas
    // that refer to made, screens or cursors may run only while build does, as these are its
    // locals.
    int made = 0;
    screenRow_ = new InspectorOptionRow<ScreenAnimationStyle>(
        screenStyles,
        [this, &screens, &made](const ScreenAnimationStyle&) -> QWidget* {
            const auto& o = screens[std::size_t(made)];
            auto* view = new AnimationDemoView(o.icon, o.curve, o.durationMs, int(kScreenTile));
            screenDemos_[std::size_t(made++)] = view;
            return view;
        },
        [&screens](const ScreenAnimationStyle& s) -> std::optional<QString> {
            for (const auto& o : screens) {
                if (o.style == s) return QString::fromLatin1(o.label);
            }
            return std::nullopt;
        },
        std::nullopt,
        [this](const ScreenAnimationStyle& s) {
            // The tap writes the style to the controller; this tab sets the selected tile in
            // refresh, from the stored state.
            if (controller_) controller_->setScreenAnimationConfig(ScreenAnimationConfig(s));
        },
        kScreenTile, content);
    screenRow_->setObjectName(QStringLiteral("animation.screenTiles"));
    column->addWidget(screenRow_);

    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Cursor animation style"), content));
    const auto cursors = cursorOptions();
    std::vector<CursorAnimationStyle> cursorStyles;
    for (const auto& o : cursors) {
        cursorStyles.push_back(o.style);
    }
    // Restarted for the second row, so the first row must have made all its tiles by this point.
    made = 0;
    cursorRow_ = new InspectorOptionRow<CursorAnimationStyle>(
        cursorStyles,
        [this, &cursors, &made](const CursorAnimationStyle&) -> QWidget* {
            const auto& o = cursors[std::size_t(made)];
            auto* view = new AnimationDemoView(o.icon, o.curve, o.durationMs, int(kCursorTile));
            cursorDemos_[std::size_t(made++)] = view;
            return view;
        },
        [&cursors](const CursorAnimationStyle& s) -> std::optional<QString> {
            for (const auto& o : cursors) {
                if (o.style == s) return QString::fromLatin1(o.label);
            }
            return std::nullopt;
        },
        std::nullopt,
        [this](const CursorAnimationStyle& s) {
            if (controller_) controller_->setCursorAnimationConfig(CursorAnimationConfig(s));
        },
        kCursorTile, content);
    cursorRow_->setObjectName(QStringLiteral("animation.cursorTiles"));
    column->addWidget(cursorRow_);

    // The demo runs only while the pointer rests on its tile.
    for (int i = 0; i < screenRow_->tileCount(); ++i) {
        // The demo pointer is captured by value, unlike the references in the factories above,
        // because this callback is called long after build has returned. It relies on tile i
        // showing demo i.
        screenRow_->tileAt(i)->square()->setOnHoverChanged(
            [view = screenDemos_[std::size_t(i)]](bool h) { view->setHovering(h); });
        screenRow_->tileAt(i)->square()->setObjectName(QStringLiteral("animation.screen.%1").arg(i));
    }
    for (int i = 0; i < cursorRow_->tileCount(); ++i) {
        cursorRow_->tileAt(i)->square()->setOnHoverChanged(
            [view = cursorDemos_[std::size_t(i)]](bool h) { view->setHovering(h); });
        cursorRow_->tileAt(i)->square()->setObjectName(QStringLiteral("animation.cursor.%1").arg(i));
    }

    column->addWidget(new InspectorSectionDivider(content));
    // Reset writes 0 here, which means no blur, while the three caps below reset to 1, the top of
    // their range. The tests for canReset in refresh have to match these values.
    motionBlur_ = new InspectorSlider(
        QStringLiteral("Motion blur"), 0, 0.5,
        [this](double v) {
            if (controller_) controller_->setMotionBlur(v);
        },
        [this] {
            if (controller_) controller_->setMotionBlur(0);
        },
        content);
    motionBlur_->setObjectName(QStringLiteral("animation.motionBlur"));
    column->addWidget(motionBlur_);
    column->addSpacing(16);

    auto* advancedBody = new QWidget();
    auto* advancedColumn = new QVBoxLayout(advancedBody);
    advancedColumn->setContentsMargins(0, 0, 0, 0);
    advancedColumn->setSpacing(16);
    using Setter = void (quorvane::EditorProjectController::*)(double);
    // One helper makes the three cap sliders, which differ in label, object name and controller
    // setter. The slider callbacks copy the setter, since the helper's parameters are gone by the
    // time the user moves a thumb.
    auto capSlider = [this, advancedBody, advancedColumn](const QString& label, const QString& name, Setter setter) {
        auto* slider = new InspectorSlider(
            label, 0, 1,
            [this, setter](double v) {
                // shared_ptr has no ->* operator, so the member pointer is applied to the raw
                // pointer from get().
                if (controller_) (controller_.get()->*setter)(v);
            },
            [this, setter] {
                if (controller_) (controller_.get()->*setter)(1.0);
            },
            advancedBody);
        slider->setObjectName(name);
        advancedColumn->addWidget(slider);
        return slider;
    };
    cursorMovement_ = capSlider(QStringLiteral("Cursor movement"), QStringLiteral("animation.cursorMovement"),
                                &quorvane::EditorProjectController::setCursorMovementBlur);
    screenMovement_ = capSlider(QStringLiteral("Screen movement"), QStringLiteral("animation.screenMovement"),
                                &quorvane::EditorProjectController::setScreenMovementBlur);
    screenZoom_ = capSlider(QStringLiteral("Screen zoom"), QStringLiteral("animation.screenZoom"),
                            &quorvane::EditorProjectController::setScreenZoomBlur);
    advanced_ = new InspectorCollapsible(QStringLiteral("Advanced motion blur settings"), advancedBody, content);
    advanced_->setObjectName(QStringLiteral("animation.advanced"));
    column->addWidget(advanced_);
    // Takes up spare height at the bottom, so the controls stay together at the top of the page.
    column->addStretch(1);
}

// Copies state to the widgets and not back. InspectorSlider::set reports nothing, so a clamped
// value shown here does not overwrite the stored one.
void AnimationTab::refresh() {
    if (!controller_) {
        return;
    }
    const auto& s = controller_->state();
    screenRow_->setSelected(s.screenAnimationConfig().style());
    cursorRow_->setSelected(s.cursorAnimationConfig().style());
    // A stored value beyond the slider's range is shown at its end and kept until moved.
    motionBlur_->set(std::clamp(s.motionBlur(), 0.0, 0.5),
                     QStringLiteral("Adds cinematic trails while the cursor or editor camera moves. Motion already "
                                    "inside the recording is unchanged."),
                     s.motionBlur() != 0);
    // A stored cap of 1.4 is drawn at 1.0, yet Reset stays enabled because 1.4 != 1, so the user
    // can still bring it back to the default.
    cursorMovement_->set(std::clamp(s.cursorMovementBlur(), 0.0, 1.0), QStringLiteral("Caps blur from the cursor path."),
                         s.cursorMovementBlur() != 1);
    screenMovement_->set(std::clamp(s.screenMovementBlur(), 0.0, 1.0),
                         QStringLiteral("Caps blur from camera pan / focal movement."), s.screenMovementBlur() != 1);
    screenZoom_->set(std::clamp(s.screenZoomBlur(), 0.0, 1.0), QStringLiteral("Caps radial blur from zoom ramps."),
                     s.screenZoomBlur() != 1);
}

// The page is created without a parent, so the caller takes it over. A null controller is
// accepted, as the tab checks for it wherever it is used.
QWidget* makeAnimationTabPage(const InspectorPageContext& context) {
    return new AnimationTab(context.services.controller);
}

}  // namespace vantlo
