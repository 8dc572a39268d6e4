/*
 * Drives the animation tab of the inspector through taps, drags and hover, and checks both the
 * widgets and the project state behind them. A gesture goes from a widget to the project
 * controller, and the tab then shows the state that results. Time is under the tests' control: the
 * undo history runs on a timer fired by hand, and the demo animations are moved to chosen points
 * instead of being waited for.
 */
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include "inspector_format_tab_support.h"
#include "quorvane_engine/state/editor_history_controller.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/tabs/animation_tab.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::CursorAnimationConfig;
using quorvane::CursorAnimationStyle;
using quorvane::ScreenAnimationConfig;
using quorvane::ScreenAnimationStyle;

namespace {

// Holds a new project, a page host and the tab. The controller is declared first because the tab
// is built from it in the constructor.
struct AnimationRig {
    std::shared_ptr<quorvane::EditorProjectController> controller =
        std::make_shared<quorvane::EditorProjectController>();
    PageHost host{900};
    AnimationTab* tab = nullptr;

    AnimationRig() { tab = host.hold(new AnimationTab(controller)); }
    const quorvane::EditorProjectState& state() const { return controller->state(); }
};

TEST(AnimationTab, TilesPickStylesAndTheCurrentOneChangesNothing) {
    AnimationRig rig;
    EXPECT_EQ(rig.tab->screenTiles()->tileCount(), 2);
    EXPECT_EQ(rig.tab->cursorTiles()->tileCount(), 4);
    EXPECT_TRUE(rig.tab->screenTiles()->tileAt(1)->selected());  // smooth by default
    EXPECT_TRUE(rig.tab->cursorTiles()->tileAt(0)->selected());
    EXPECT_EQ(rig.tab->screenTiles()->tileAt(0)->square()->width(), 84);
    EXPECT_EQ(rig.tab->cursorTiles()->tileAt(0)->square()->width(), 76);

    // The history owns the timer through the unique_ptr; this raw pointer is kept only to fire it
    // and is valid as long as the history lives.
    ManualTimer* quiet = new ManualTimer();
    quorvane::EditorHistoryController<quorvane::EditorProjectController> history(
        *rig.controller, std::unique_ptr<quorvane::OneShotTimer>(quiet));
    history.start();
    // The pointer itself is kept, not a copy of the state. Finding the same pointer later proves
    // that no new state was published, which comparing equal values could not.
    const auto before = rig.controller->statePtr();
    tap(rig.tab->screenTiles()->tileAt(1)->square());
    tap(rig.tab->cursorTiles()->tileAt(0)->square());
    EXPECT_EQ(rig.controller->statePtr(), before);
    // Firing the timer ends the quiet time after which the history records a step. With no change
    // made, there is still nothing to undo.
    quiet->fire();
    EXPECT_FALSE(history.canUndo());

    tap(rig.tab->screenTiles()->tileAt(0)->square());
    tap(rig.tab->cursorTiles()->tileAt(2)->square());
    EXPECT_EQ(rig.state().screenAnimationConfig(), ScreenAnimationConfig(ScreenAnimationStyle::focused));
    EXPECT_EQ(rig.state().cursorAnimationConfig(), CursorAnimationConfig(CursorAnimationStyle::rapid));
    EXPECT_TRUE(rig.tab->screenTiles()->tileAt(0)->selected());
    EXPECT_FALSE(rig.tab->screenTiles()->tileAt(1)->selected());
    EXPECT_TRUE(rig.tab->cursorTiles()->tileAt(2)->selected());
    // Both style changes came before this firing, and now the history has something to undo.
    quiet->fire();
    EXPECT_TRUE(history.canUndo());
}

// The slider can show less than the project may hold, so showing a value must not write the
// limited one back.
TEST(AnimationTab, BlurSlidersClampShowAndKeepStoredValues) {
    AnimationRig rig;
    rig.controller->setMotionBlur(0.7);
    rig.controller->setScreenZoomBlur(0.4);
    InspectorSlider* blur = rig.tab->motionBlurSlider();
    // The stored 0.7 lies past the slider's end and is drawn at 0.5, while the project still says
    // 0.7 until the user moves the thumb.
    EXPECT_DOUBLE_EQ(blur->value(), 0.5);
    EXPECT_DOUBLE_EQ(rig.state().motionBlur(), 0.7);
    EXPECT_TRUE(blur->resetButton()->resetEnabled());
    EXPECT_TRUE(blur->valueText()->startsWith(QStringLiteral("Adds cinematic trails")));
    EXPECT_FALSE(rig.tab->advanced()->expanded());
    EXPECT_EQ(rig.tab->screenZoomSlider()->valueText(), QStringLiteral("Caps radial blur from zoom ramps."));
    // A reset button is live only while its value differs from the default: 0.4 against 1.0 here,
    // while cursor movement has not been touched.
    EXPECT_TRUE(rig.tab->screenZoomSlider()->resetButton()->resetEnabled());
    EXPECT_FALSE(rig.tab->cursorMovementSlider()->resetButton()->resetEnabled());

    InspectorSliderTrack* track = blur->track();
    // The drag starts at 0.5, where the thumb is drawn, not at the stored 0.7. The tolerance of
    // 0.01 below allows for whole pixels.
    mouseDrag(track, QPointF(track->xForValue(0.5), 10), QPointF(track->xForValue(0.25), 10), 2);
    EXPECT_NEAR(rig.state().motionBlur(), 0.25, 0.01);
    tap(&blur->resetButton()->button());
    EXPECT_EQ(rig.state().motionBlur(), 0.0);
    EXPECT_FALSE(blur->resetButton()->resetEnabled());

    // The zoom slider sits in the collapsed advanced section, which has to be open and laid out
    // before its button can be tapped.
    rig.tab->advanced()->toggle();
    settle();
    tap(&rig.tab->screenZoomSlider()->resetButton()->button());
    EXPECT_EQ(rig.state().screenZoomBlur(), 1.0);
}

// Walks through all six tiles, two for the screen and four for the cursor, with the same steps: at
// rest, hovered, halfway, turning back, left.
TEST(AnimationTab, DemoRunsOnlyWhileHoveredAndLeavingResetsTheDot) {
    struct Case {
        bool screen;
        int index;
        int durationMs;
    };
    const Case cases[] = {{true, 0, 600}, {true, 1, 1500}, {false, 0, 1600},
                          {false, 1, 800}, {false, 2, 250}, {false, 3, 80}};
    AnimationRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.durationMs);
        AnimationDemoView* view = c.screen ? rig.tab->screenDemo(c.index) : rig.tab->cursorDemo(c.index);
        SpringHoverButton* square =
            (c.screen ? rig.tab->screenTiles() : rig.tab->cursorTiles())->tileAt(c.index)->square();
        EXPECT_EQ(view->durationMs(), c.durationMs);
        EXPECT_FALSE(view->running());
        square->pointerEnter(QPointF(10, 10));
        EXPECT_TRUE(view->running());
        // Seeking puts the animation at a given millisecond, so the 1600 ms demo takes no longer
        // to test than the 80 ms one.
        view->seekForTesting(c.durationMs / 2);
        EXPECT_GT(view->dotX(), 12);
        // The dot's centre keeps 12 pixels from either end of its track, at every style and
        // duration.
        EXPECT_LE(view->dotX(), view->width() - 12);
        // At the end of the way out the dot turns back, and keeps going.
        view->seekForTesting(c.durationMs);
        EXPECT_TRUE(view->running());
        EXPECT_EQ(view->controller()->direction(), QAbstractAnimation::Backward);
        square->pointerExit(QPointF(-5, -5));
        EXPECT_FALSE(view->running());
        // Leaving puts the demo back to its start and does not freeze it midway, so the next hover
        // begins from the left end.
        EXPECT_EQ(view->progress(), 0.0);
        EXPECT_EQ(view->dotX(), 12.0);
    }

    // Mid-demo picture of the smooth cursor tile, whose curve overshoots: the dot stays on the track.
    AnimationDemoView* smooth = rig.tab->cursorDemo(0);
    rig.tab->cursorTiles()->tileAt(0)->square()->pointerEnter(QPointF(10, 10));
    smooth->seekForTesting(700);
    // At 700 of 1600 ms the eased value is already above 1, which would carry the dot past the
    // end; its position is held at the width less 12.
    EXPECT_GT(smooth->eased(), 1.0);
    EXPECT_EQ(smooth->dotX(), smooth->width() - 12.0);
    rig.host.save(QStringLiteral("animation_demo_mid"));

    // A hidden tab runs no demo.
    rig.tab->hide();
    // The pointer never left the square, so hiding the tab alone has to stop the demo and put it
    // back.
    EXPECT_FALSE(smooth->running());
    EXPECT_EQ(smooth->progress(), 0.0);
}

}  // namespace
