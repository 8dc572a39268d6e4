/*
 * Drives the zoom page of the inspector panel through an editor harness: regions go in, one is
 * selected, and the page's widgets are then read or clicked while the outcome is read back from
 * the harness's zoom list, edit counter and undo history. The first two tests compare what is
 * shown with the region's values, the third works through the controls and undoes everything, and
 * the last answers a still frame request after its page has closed. A page exists only once a
 * region is selected. Edits are expected to update that page in place, which is why pointers to it
 * and its sliders are kept across edits.
 */
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include "inspector_test_support.h"
#include "vantlo/ui/widgets/inspector/contexts/curve_editor.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_placement_picker.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::FollowMode;
using quorvane::Tilt3D;
using quorvane::ZoomMovement;
using quorvane::ZoomMovementKind;
using quorvane::ZoomRegion;
using quorvane::ZoomTiltStyle;

namespace {

// Asks whether the widget would be visible if the page were, so it gives the right answer in tests
// that never show the window, where isVisible() would be false throughout.
bool shown(QWidget* w, QWidget* page) { return w->isVisibleTo(page); }

// A chip that is selected but hidden is left out, so an empty result can mean either that nothing
// is selected or that the selected chip is not on show. Names come back in the order the chips
// were passed.
std::vector<QString> selectedChips(const std::vector<InspectorChip*>& chips, QWidget* page) {
    std::vector<QString> names;
    for (InspectorChip* chip : chips) {
        if (chip->selected() && shown(chip, page)) {
            names.push_back(chip->label());
        }
    }
    return names;
}

TEST(ZoomPage, SectionsAndChipsFollowTheRegion) {
    struct Case {
        const char* what;
        ZoomRegion::Options options;
        bool device;
        std::vector<QString> look;
        // Empty means that the whole follow block must be hidden; the chips themselves are then
        // not compared.
        std::vector<QString> follow;
        std::vector<QString> kind;
        bool placement, customMix, autoZoom, boundedChip, deadzone, lead, intensity;
        // Null skips the check of the description text, for the cases without following.
        const char* description;
    };
    const char* smartText = "Holds the frame steady, then anticipates deliberate cursor movement.";
    // Options a case leaves out keep the region's defaults. The drift case names no follow mode
    // and still expects Smart, for example. An empty look list goes together with customMix,
    // because a tilt and movement that match no look chip are labelled as a custom mix instead.
    const Case cases[] = {
        {"predictive reads as Smart", {.followMode = FollowMode::predictive}, false, {"Flat"}, {"Smart"}, {"None"},
         false, false, true, false, true, true, false, smartText},
        {"bounded keeps its legacy chip",
         {.followMode = FollowMode::bounded},
         false,
         {"Flat"},
         {"Bounded (Legacy)"},
         {"None"},
         false, false, true, true, true, false, false,
         "Original deadzone behavior retained for this project. Choose Smart to upgrade explicitly."},
        {"centered hides deadzone and lead", {.followMode = FollowMode::centered}, false, {"Flat"}, {"Centered"},
         {"None"}, false, false, true, false, false, false, false,
         "Continuously keeps the camera moving toward the cursor."},
        {"drift while following: no kind chip, intensity shown",
         {.movement = ZoomMovement(ZoomMovementKind::drift)},
         false, {}, {"Smart"}, {}, false, true, true, false, true, true, true, smartText},
        {"manual angle: custom mix",
         {.followCursor = false, .tilt = Tilt3D(ZoomTiltStyle::subtle, 5.0)},
         false, {}, {}, {"None"}, true, true, true, false, false, false, false, nullptr},
        {"device recording: placement with device hint, no following",
         {.tilt = Tilt3D(ZoomTiltStyle::subtle)},
         true, {"Classic"}, {}, {"None"}, true, false, false, false, false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorHarness editor({zoomAt(0, c.options)});
        // Set before the selection, since selecting is what brings up the page that depends on it.
        editor.isDevice = c.device;
        editor.select(0);
        ZoomContextInspector* page = editor.panel->zoomPage();
        ASSERT_TRUE(page);
        const auto& lookChips = page->lookChips();
        EXPECT_EQ(selectedChips({lookChips.begin(), lookChips.end()}, page),
                  std::vector<QString>(c.look.begin(), c.look.end()));
        if (!c.follow.empty()) {
            // Chip 0 stands for bounded, 1 for Smart and 2 for centered. A predictive region
            // selects chip 1, as it has no chip of its own.
            EXPECT_EQ(selectedChips({page->followChip(0), page->followChip(1), page->followChip(2)}, page),
                      std::vector<QString>(c.follow.begin(), c.follow.end()));
        }
        EXPECT_EQ(selectedChips({page->movementChip(0), page->movementChip(1), page->movementChip(2),
                                 page->movementChip(3)},
                                page),
                  std::vector<QString>(c.kind.begin(), c.kind.end()));
        EXPECT_EQ(shown(page->placementSection(), page), c.placement);
        EXPECT_EQ(shown(page->customMixLabel(), page), c.customMix);
        EXPECT_EQ(shown(page->autoZoomToggle(), page), c.autoZoom);
        EXPECT_EQ(shown(page->followBlock(), page), !c.follow.empty());
        EXPECT_EQ(shown(page->followChip(0), page), c.boundedChip);
        EXPECT_EQ(shown(page->deadzoneSlider(), page), c.deadzone);
        EXPECT_EQ(shown(page->leadSlider(), page), c.lead);
        EXPECT_EQ(shown(page->movementIntensityBlock(), page), c.intensity);
        if (c.description) {
            EXPECT_EQ(page->followDescription()->text(), QString::fromUtf8(c.description));
        }
        if (c.device) {
            EXPECT_TRUE(page->placementHint()->text().startsWith(QStringLiteral("Auto-zoom and cursor-follow")));
            EXPECT_FALSE(shown(page->movementChip(3), page)) << "drift only without following";
        }
    }

    // Choosing Smart on a bounded region leaves two follow chips.
    EditorHarness editor({zoomAt(0, {.followMode = FollowMode::bounded})});
    editor.select(0);
    ZoomContextInspector* page = editor.panel->zoomPage();
    // Smart replaces the bounded mode for good as far as this page goes: chip 0 is offered only
    // while the region is still bounded, so it disappears with this tap.
    tap(page->followChip(1));
    EXPECT_EQ(editor.zooms()[0].followMode(), FollowMode::smart);
    EXPECT_EQ(editor.panel->zoomPage(), page) << "updated in place";
    EXPECT_FALSE(shown(page->followChip(0), page));
    // A manual zoom with no known video size shows no placement.
    editor.videoSize = QSizeF(0, 1080);
    // Turning auto-zoom off would normally reveal the placement, as in the manual angle case
    // above. Here the width of 0 leaves no usable video size, so the section has to stay hidden
    // although the region no longer follows.
    tap(page->autoZoomToggle()->switchWidget());
    EXPECT_FALSE(editor.zooms()[0].followCursor());
    EXPECT_FALSE(shown(page->placementSection(), page));
}

TEST(ZoomPage, ResetEnablingRangeLabelAndStillSizes) {
    struct Reset {
        double level;
        double deadzone;
        bool levelReset;
        bool deadzoneReset;
    };
    // Reset compares with a tolerance. A deadzone of 0.8000005 still counts as the default and
    // leaves the button disabled, while 0.81 and a level of 2.05 are real changes and enable it.
    for (const Reset& r : {Reset{2.0, 0.8000005, false, false}, Reset{2.05, 0.81, true, true}}) {
        // The two times are start and length, so the region runs from 65.5 s to 75.5 s. The label
        // cuts both down to whole seconds, giving 1:05 and 1:15, where rounding up would give 1:06
        // and 1:16.
        auto region = ZoomRegion(quorvane::Rect::fromLTWH(0, 0, 960, 540), quorvane::millis(65'500),
                                 quorvane::millis(10'000), r.level, {.deadzoneRatio = r.deadzone});
        EditorHarness editor({region});
        editor.select(0);
        ZoomContextInspector* page = editor.panel->zoomPage();
        EXPECT_EQ(page->levelSlider()->resetButton()->resetEnabled(), r.levelReset) << r.level;
        EXPECT_EQ(page->deadzoneSlider()->resetButton()->resetEnabled(), r.deadzoneReset) << r.deadzone;
        EXPECT_EQ(page->subtitleLabel()->text(), QStringLiteral("1:05 \u2192 1:15"));
    }
    EXPECT_EQ(ZoomContextInspector::rangeLabel(zoomAt(0)), QStringLiteral("0:00 \u2192 0:04"));
    // The still is scaled so that its longer side is 640: 2560x1440 is divided by 4 to 640x360,
    // and the upright 1080x1920 by 3 to 360x640. The path and the time are passed through
    // unchanged.
    EXPECT_EQ(ZoomContextInspector::placementFrameKey(QStringLiteral("/m.mp4"), QSizeF(2560, 1440), 7),
              (StillFrameKey{QStringLiteral("/m.mp4"), 7, 640, 360}));
    EXPECT_EQ(ZoomContextInspector::placementFrameKey(QStringLiteral("/m.mp4"), QSizeF(1080, 1920), 7),
              (StillFrameKey{QStringLiteral("/m.mp4"), 7, 360, 640}));
    // Without a path, or with a side of 0, there is nothing to ask for and no key is made.
    EXPECT_FALSE(ZoomContextInspector::placementFrameKey(QString(), QSizeF(1080, 1920), 7));
    EXPECT_FALSE(ZoomContextInspector::placementFrameKey(QStringLiteral("/m.mp4"), QSizeF(1080, 0), 7));
}

TEST(ZoomPage, EveryControlIsOneUndoableEdit) {
    EditorHarness editor({zoomAt(0), zoomAt(6)});
    // The pointer positions below are computed from widget widths, which are settled by the layout
    // once the window is shown.
    editor.show();
    editor.select(0);
    ZoomContextInspector* page = editor.panel->zoomPage();
    // A copy of the starting list, compared with the result after all steps have been undone.
    const auto original = editor.zooms();
    int steps = 0;
    // Runs one user action and returns how many edits it made. It also counts the action as one
    // step, and the undo loop near the end relies on each step having left exactly one history
    // entry, however many edits it took.
    const auto act = [&](auto&& action) {
        const int before = editor.edits;
        action();
        editor.quiet();
        ++steps;
        return editor.edits - before;
    };
    // Reads the region afresh on each call, because an edit replaces what the harness holds.
    const auto region = [&] { return editor.zooms()[0]; };

    // A drag of the level: one edit per step; the slider under the pointer survives.
    InspectorSliderTrack* level = page->levelSlider()->track();
    // The thumb's centre travels from one radius inside the left edge to one radius inside the
    // right edge. This inset is the same for each slider, so it is reused below to hit the lowest
    // and highest values.
    const double left = InspectorSliderTrack::kThumbRadius;
    const double usable = level->width() - 2 * left;
    EXPECT_EQ(act([&] { mouseDrag(level, QPointF(left + usable * 0.3, 10), QPointF(left + usable * 0.5, 10), 4); }),
              5);
    // Had the page been rebuilt during the drag, the track holding the mouse would have been
    // replaced and the drag cut short.
    EXPECT_EQ(editor.panel->zoomPage()->levelSlider()->track(), level);
    EXPECT_NEAR(region().zoomLevel(), 3.0, 1e-9);
    EXPECT_EQ(page->levelSlider()->valueText(), QStringLiteral("3.0\u00d7"));
    EXPECT_EQ(act([&] { tap(&page->levelSlider()->resetButton()->button()); }), 1);
    EXPECT_EQ(region().zoomLevel(), 2.0);

    // Looks commit and reveal.
    EXPECT_GE(act([&] { tap(page->lookChips()[2]); }), 1);
    EXPECT_EQ(region().tilt(), Tilt3D(ZoomTiltStyle::subtle));
    EXPECT_EQ(region().movement().kind(), ZoomMovementKind::pushIn);
    EXPECT_EQ(editor.reveals, 1);
    act([&] { tap(page->tiltStyleChip(1)); });
    EXPECT_EQ(region().tilt().style(), ZoomTiltStyle::dramatic);
    act([&] { tap(page->movementIntensityChip(1)); });
    EXPECT_EQ(region().movement().intensity(), quorvane::ZoomMovementIntensity::dramatic);
    act([&] { tap(page->movementChip(2)); });
    EXPECT_EQ(region().movement().kind(), ZoomMovementKind::sweep);

    // Manual angles: the Advanced section, a drag, then Reset back to automatic.
    tap(page->advanced()->header(), QPoint(10, 10));
    settle();
    InspectorSliderTrack* tiltX = page->tiltXSlider()->track();
    // Start and end are the same point, the right end of the track, which is the largest angle of
    // 20 degrees.
    act([&] { mouseDrag(tiltX, QPointF(tiltX->width() - left, 10), QPointF(tiltX->width() - left, 10), 1); });
    EXPECT_NEAR(region().tilt().manualAngleX().value_or(0), 20.0, 1e-9);
    EXPECT_EQ(page->tiltXSlider()->valueText(), QStringLiteral("20\u00b0"));
    EXPECT_TRUE(page->lookChips()[1]->isVisibleTo(page));
    // The line before shows that the look chips are still visible, so an empty list here really
    // means that none is selected: a manual angle matches no look.
    EXPECT_TRUE(selectedChips({page->lookChips().begin(), page->lookChips().end()}, page).empty());
    // Reset removes the manual angle instead of setting it to 0, and the slider then reads Auto.
    act([&] { tap(&page->tiltXSlider()->resetButton()->button()); });
    EXPECT_FALSE(region().tilt().manualAngleX().has_value());
    EXPECT_EQ(page->tiltXSlider()->valueText(), QStringLiteral("Auto"));
    EXPECT_TRUE(page->advanced()->expanded()) << "view state survives updates in place";

    // Tilt off and on again: subtle with automatic angles.
    act([&] { mouseDrag(tiltX, QPointF(left, 10), QPointF(left, 10), 1); });
    act([&] { tap(page->tiltToggle()->switchWidget()); });
    EXPECT_EQ(region().tilt(), Tilt3D());
    act([&] { tap(page->tiltToggle()->switchWidget()); });
    EXPECT_EQ(region().tilt(), Tilt3D(ZoomTiltStyle::subtle));

    // Following.
    act([&] { tap(page->followChip(2)); });
    EXPECT_EQ(region().followMode(), FollowMode::centered);
    // Back to Smart, because the lead and deadzone sliders used next are hidden while the mode is
    // centered.
    act([&] { tap(page->followChip(1)); });
    InspectorSliderTrack* lead = page->leadSlider()->track();
    act([&] { mouseDrag(lead, QPointF(left, 10), QPointF(left, 10), 1); });
    EXPECT_EQ(region().predictiveWindow(), quorvane::millis(80));
    InspectorSliderTrack* duration = page->followDurationSlider()->track();
    act([&] { mouseDrag(duration, QPointF(duration->width() - left, 10), QPointF(duration->width() - left, 10), 1); });
    EXPECT_EQ(region().followDuration(), quorvane::millis(4000));
    act([&] { tap(&page->followDurationSlider()->resetButton()->button()); });
    EXPECT_EQ(region().followDuration(), quorvane::millis(850));
    InspectorSliderTrack* deadzone = page->deadzoneSlider()->track();
    act([&] { mouseDrag(deadzone, QPointF(left, 10), QPointF(left, 10), 1); });
    EXPECT_NEAR(region().deadzoneRatio(), 0.1, 1e-9);
    EXPECT_TRUE(page->deadzoneSlider()->valueText()->startsWith(QStringLiteral("10% of the visible viewport.")));

    // Curve override on and off.
    act([&] { tap(page->overrideToggle()->switchWidget()); });
    // Stops here if there is no curve, as the next line dereferences it.
    ASSERT_TRUE(region().rampCurveOverride());
    EXPECT_EQ(*region().rampCurveOverride(), quorvane::CubicBezierCurve(0.42, 0, 0.58, 1));
    ASSERT_TRUE(page->curveEditor());
    act([&] { tap(page->overrideToggle()->switchWidget()); });
    EXPECT_FALSE(region().rampCurveOverride());
    // The editor goes away once pending events have run, so the check has to wait for them.
    settle();
    EXPECT_FALSE(page->curveEditor());

    // Apply to all, then auto-zoom off: the placement appears.
    act([&] { tap(page->applyToAllButton()); });
    ASSERT_EQ(editor.appliedToAll.size(), 1u);
    // The second region is changed too, yet the whole application undoes as one step.
    EXPECT_EQ(editor.zooms()[1].tilt(), region().tilt());
    act([&] { tap(page->autoZoomToggle()->switchWidget()); });
    EXPECT_FALSE(region().followCursor());
    EXPECT_TRUE(shown(page->placementSection(), page));
    EXPECT_EQ(editor.panel->zoomPage(), page);

    // Every step undoes back to the start; redo brings one back.
    for (int i = 0; i < steps; ++i) {
        ASSERT_TRUE(editor.history->canUndo()) << i;
        editor.history->undo();
    }
    EXPECT_FALSE(editor.history->canUndo());
    EXPECT_EQ(editor.zooms(), original);
    // The page follows the history as well as the regions, still without being rebuilt.
    EXPECT_EQ(page->levelSlider()->value(), 2.0);
    EXPECT_FALSE(shown(page->placementSection(), page));

    // Delete removes the region and leaves the page.
    tap(page->deleteButton());
    settle();
    EXPECT_EQ(editor.zooms().size(), 1u);
    EXPECT_EQ(editor.panel->zoomPage(), nullptr);
    EXPECT_TRUE(editor.panel->rail());
}

TEST(ZoomPage, CloseButtonAndAStillThatArrivesAfterThePageWent) {
    EditorHarness editor({zoomAt(1, {.followCursor = false})});
    editor.recordingPath = QStringLiteral("/recordings/take.mp4");
    // A still source that answers only when the test says so.
    QTimer answer;
    // Fires once, and only after the test starts it, so the request stays open for as long as the
    // test wants.
    answer.setSingleShot(true);
    int answered = 0;
    InspectorPanel* panel = editor.panel;
    // A second panel with its own still source. The coroutine reaches the timer and the counter
    // through the lambda's captures when it resumes, so the panel given that lambda is deleted
    // only after the answer has come.
    auto* other = new InspectorPanel(InspectorPanelServices{.stillFrames = [&](StillFrameKey) -> QCoro::Task<QImage> {
        co_await qCoro(&answer, &QTimer::timeout);
        ++answered;
        co_return QImage(64, 36, QImage::Format_RGB32);
    }});
    // The parent owns the panel, which covers an early return from the assertion below.
    other->setParent(&editor.theme);
    editor.panel = other;
    editor.select(0);
    ASSERT_TRUE(other->zoomPage());
    // The frame is taken at the region's start, 1 s given in microseconds.
    EXPECT_EQ(other->zoomPage()->requestedFrame(),
              (StillFrameKey{editor.recordingPath, 1'000'000, 640, 360}));
    tap(&other->zoomPage()->closeButton()->button());
    EXPECT_EQ(editor.closes, 1);
    settle();
    EXPECT_EQ(other->zoomPage(), nullptr);
    // Started only now that the page is gone; the settle that follows lets the timer fire and the
    // waiting coroutine resume.
    answer.start(0);
    settle();
    EXPECT_EQ(answered, 1) << "the answer came and was dropped";
    // The harness gets its own panel back before the other is deleted, so that it is not left
    // pointing at a deleted one.
    editor.panel = panel;
    delete other;
}

}  // namespace
