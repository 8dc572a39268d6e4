/*
 * Checks the camera tab, whose controls write the project's camera settings through the controller
 * and follow changes made there. CameraRig applies the settings first and then makes the tab, so
 * each test begins on a known state. Taps and drags are checked against the controller, and the
 * value texts, enabled states and selected chips against the tab. The last test opens the tab
 * through a real panel, with and without a camera track.
 */
#include <gtest/gtest.h>

#include "inspector_format_tab_support.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/tabs/camera_tab.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::CameraSettings;
using quorvane::CameraShape;

namespace {

// Holds a controller and the tab made on it. The tab is created last, in the constructor's body,
// because the settings must be in the controller before the tab reads them.
struct CameraRig {
    std::shared_ptr<quorvane::EditorProjectController> controller;
    PageHost host{900};
    CameraTab* tab = nullptr;

    explicit CameraRig(CameraSettings::Options options = {}, bool hasCamera = true)
        : controller(std::make_shared<quorvane::EditorProjectController>()) {
        controller->setCameraSettings(CameraSettings(options));
        tab = host.hold(new CameraTab(hasCamera, controller));
    }
    const CameraSettings& settings() const { return controller->state().cameraSettings(); }
};

TEST(CameraTab, WithoutACameraTrackOnlyThePlaceholder) {
    // Hands over settings that differ from the defaults, and still no slider or toggle may be
    // built: the missing track decides.
    CameraRig rig({.enabled = false, .shape = CameraShape::square}, false);
    ASSERT_NE(rig.tab->placeholder(), nullptr);
    EXPECT_EQ(rig.tab->showToggle(), nullptr);
    EXPECT_EQ(rig.tab->findChildren<InspectorSlider*>().size(), 0);
    const auto labels = rig.tab->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QStringLiteral("No camera in this recording"); }));
    rig.host.save(QStringLiteral("camera_tab_no_camera"));
}

TEST(CameraTab, ValueTextsAndResets) {
    struct Case {
        const char* what;
        CameraSettings::Options options;
        QString roundness;
        bool roundnessActive;
        QString border;
        bool borderReset;
        QString opacity;
        bool opacityReset;
        int selectedShape;
    };
    // A circle shows a sentence instead of a percentage and its roundness slider is disabled,
    // whereas roundness 0 on another shape is a real value and stays editable. Border 2.6 rounds
    // to "3 px", and a border of zero width reads "No border" with nothing to reset.
    const Case cases[] = {
        {"default circle", {}, QStringLiteral("Circle is always fully round."), false, QStringLiteral("No border"),
         false, QStringLiteral("100%"), false, 0},
        {"square at 0.35, border 2.6",
         {.shape = CameraShape::square, .roundness = 0.35, .borderWidth = 2.6, .opacity = 0.5},
         QStringLiteral("35% corner radius"), true, QStringLiteral("3 px"), true, QStringLiteral("50%"), true, 1},
        {"original, square corners", {.shape = CameraShape::original, .roundness = 0.0, .opacity = 0.2},
         QStringLiteral("0% corner radius"), true, QStringLiteral("No border"), false, QStringLiteral("20%"), true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraRig rig(c.options);
        CameraTab* tab = rig.tab;
        EXPECT_EQ(tab->roundnessSlider()->valueText(), c.roundness);
        EXPECT_EQ(tab->roundnessSlider()->isEnabled(), c.roundnessActive);
        EXPECT_EQ(tab->borderWidthSlider()->valueText(), c.border);
        EXPECT_EQ(tab->borderWidthSlider()->resetButton()->resetEnabled(), c.borderReset);
        EXPECT_EQ(tab->opacitySlider()->valueText(), c.opacity);
        EXPECT_EQ(tab->opacitySlider()->resetButton()->resetEnabled(), c.opacityReset);
        // Checks all five chips, so a second chip left selected would fail too.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(tab->shapeChip(i)->selected(), i == c.selectedShape) << i;
        }
        EXPECT_EQ(tab->showToggle()->objectName(), QStringLiteral("camera-enable-toggle"));
        EXPECT_EQ(tab->mirrorToggle()->objectName(), QStringLiteral("camera-mirror-toggle"));
    }
}

TEST(CameraTab, CircleIgnoresRoundnessUntilTheShapeChanges) {
    // The circle stores 0.35 without using it; the value has to be there again once the shape
    // changes.
    CameraRig rig({.shape = CameraShape::circle, .roundness = 0.35});
    InspectorSliderTrack* track = rig.tab->roundnessSlider()->track();
    const auto before = rig.controller->statePtr();
    mouseDrag(track, QPointF(track->xForValue(0.35), 10), QPointF(track->xForValue(0.9), 10), 3);
    // Pointer equality shows that the drag on the disabled slider made no new state at all.
    EXPECT_EQ(rig.controller->statePtr(), before);
    rig.host.save(QStringLiteral("camera_tab_circle"));

    tap(rig.tab->shapeChip(1));
    EXPECT_EQ(rig.settings().shape(), CameraShape::square);
    EXPECT_EQ(rig.tab->roundnessSlider()->valueText(), QStringLiteral("35% corner radius"));
    // The same drag as before, now on a square, so the shape alone explains why it takes effect.
    // The 0.01 allowed below covers the pixel steps of the mouse.
    mouseDrag(track, QPointF(track->xForValue(0.35), 10), QPointF(track->xForValue(0.9), 10), 3);
    EXPECT_NEAR(rig.settings().roundness(), 0.9, 0.01);
    tap(&rig.tab->roundnessSlider()->resetButton()->button());
    EXPECT_EQ(rig.settings().roundness(), 1.0);
    rig.host.save(QStringLiteral("camera_tab_square"));
}

TEST(CameraTab, SwatchesTogglesAndOpacityFloor) {
    CameraRig rig({.shape = CameraShape::square, .roundness = 0.5, .borderWidth = 4, .borderColor = 0xFF6C63FF});
    CameraBorderColorRow* row = rig.tab->borderColorRow();
    EXPECT_EQ(row->color(), 0xFF6C63FFu);

    // The chosen swatch again: the controller keeps the same state, so no undo step.
    const auto before = rig.controller->statePtr();
    // Swatch 2 is the colour the rig was opened with.
    tap(row->swatch(2));
    EXPECT_EQ(rig.controller->statePtr(), before);
    tap(row->swatch(3));
    EXPECT_EQ(rig.settings().borderColor(), 0xFFE53935u);

    // A colour outside the six marks none.
    rig.controller->setCameraSettings(rig.settings().copyWith({.borderColor = 0xFF123456}));
    EXPECT_EQ(row->color(), 0xFF123456u);

    // Hidden bubble: every control stays usable.
    tap(rig.tab->showToggle()->switchWidget());
    EXPECT_FALSE(rig.settings().enabled());
    EXPECT_FALSE(rig.tab->showToggle()->value());
    // The list's type is spelled out because the widgets have different classes, and a plain
    // braced list of their pointers would have no common type to deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{rig.tab->roundnessSlider(), rig.tab->mirrorToggle(),
                                                      rig.tab->shadowToggle(), rig.tab->borderWidthSlider(),
                                                      rig.tab->opacitySlider(), rig.tab->shapeChip(2)}) {
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
    // Both settings are on by default, so one tap each turns them off, even while the bubble is
    // hidden.
    tap(rig.tab->mirrorToggle()->switchWidget());
    tap(rig.tab->shadowToggle()->switchWidget());
    EXPECT_FALSE(rig.settings().mirror());
    EXPECT_FALSE(rig.settings().shadow());

    InspectorSliderTrack* opacity = rig.tab->opacitySlider()->track();
    // Starts at full opacity and ends left of the track. The value stops at 0.2, so a drag cannot
    // make the bubble fully transparent.
    mouseDrag(opacity, QPointF(opacity->xForValue(1.0), 10), QPointF(-30, 10), 3);
    EXPECT_DOUBLE_EQ(rig.settings().opacity(), 0.2);
    EXPECT_EQ(rig.tab->opacitySlider()->valueText(), QStringLiteral("20%"));
}

}  // namespace

#include "vantlo/ui/widgets/inspector/tabs/animation_tab.h"
#include "vantlo/ui/widgets/inspector/tabs/device_tab.h"

namespace {

TEST(CameraTab, ThePanelShowsTheseTabsFromTheirFactories) {
    CameraPanelRig rig;
    // Set before show(), so the panel is built for a device recording and its device tab can be
    // opened below.
    rig.isDevice = true;
    rig.show();
    rig.panel->pressTab(InspectorTab::camera);
    EXPECT_NE(dynamic_cast<CameraTab*>(rig.panel->tabPage()), nullptr);
    rig.panel->pressTab(InspectorTab::device);
    EXPECT_NE(dynamic_cast<DeviceTab*>(rig.panel->tabPage()), nullptr);
    rig.panel->pressTab(InspectorTab::animation);
    EXPECT_NE(dynamic_cast<AnimationTab*>(rig.panel->tabPage()), nullptr);
    // Without a camera track the panel's camera tab is the placeholder.
    rig.hasCamera = false;
    rig.rebuild();
    rig.panel->pressTab(InspectorTab::camera);
    auto* tab = dynamic_cast<CameraTab*>(rig.panel->tabPage());
    ASSERT_NE(tab, nullptr);
    EXPECT_NE(tab->placeholder(), nullptr);
}

}  // namespace
