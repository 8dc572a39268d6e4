/*
 * Checks the inspector page for one camera region: the 3x3 position grid, the header, the size
 * slider and the delete and close buttons. Most tests build the page alone and let a Recorder
 * collect what its callbacks hand over, so the page's region stays as it was given. The last test
 * puts the page in a real panel, where an edit travels through the owner to the controller and
 * returns to the same page. Positions are fractions of the canvas, and a region's size is a
 * fraction of the canvas width.
 */
#include <QLabel>

#include <gtest/gtest.h>

#include "inspector_format_tab_support.h"
#include "vantlo/ui/widgets/inspector/contexts/camera_context_inspector.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::CameraRegion;
using quorvane::CameraSettings;
using quorvane::CameraShape;
using quorvane::Duration;

namespace {

// Times are given in seconds and stored in microseconds, so the default 12.5 becomes 12500000. The
// id is fixed at 7, which lets a test see that an edit kept it.
CameraRegion regionAt(double x, double y, double size, double startS = 0, double lengthS = 12.5) {
    return CameraRegion(Duration(std::int64_t(startS * 1e6)), Duration(std::int64_t(lengthS * 1e6)), x, y, size, 7);
}

// Cells are numbered row by row: index = row * 3 + column, so 5 is the middle row's right cell.
// Several cells can be current at once when their anchors coincide.
std::vector<int> currentCells(const CameraContextInspector& page) {
    std::vector<int> cells;
    for (int i = 0; i < 9; ++i) {
        if (page.grid()->isCurrent(i)) {
            cells.push_back(i);
        }
    }
    return cells;
}

// The callbacks capture this, so a Recorder must stay in place and outlive the page; the tests
// declare it before the page or its host for that reason.
struct Recorder {
    std::vector<CameraRegion> changes;
    int deletes = 0;
    int closes = 0;

    CameraContextInspector::Params params(const CameraRegion& region, int number = 1) {
        CameraContextInspector::Params p;
        p.region = region;
        p.number = number;
        p.onChanged = [this](const CameraRegion& r) { changes.push_back(r); };
        p.onDelete = [this] { ++deletes; };
        p.onClose = [this] { ++closes; };
        p.canvasAspect = 16.0 / 9.0;
        // Plays a part for the original shape alone; the other shapes tested have an aspect of
        // their own.
        p.cameraAspect = 4.0 / 3.0;
        return p;
    }
};

TEST(CameraContextPage, AnchorsFollowShapeCanvasAndSize) {
    struct Case {
        const char* what;
        CameraShape shape;
        double cameraAspect;
        double size;
        std::array<double, 3> xs;
        std::array<double, 3> ys;
    };
    // Half the bubble's height as a fraction of the canvas height. Size 0.22 is a share of the
    // width, so its half, 0.11, grows by 16/9 to about 0.1956 for a round bubble.
    const double hh = 0.11 * 16.0 / 9.0;
    const double hhWide = 0.11;  // a 16:9 bubble on a 16:9 canvas
    // The outer anchors leave a gap of 0.06 to the canvas edge: 0.06 + 0.11 = 0.17 on the left and
    // 0.94 - 0.11 = 0.83 on the right. At size 1 the left anchor would be 0.56 and the right one
    // 0.44, past each other, so the axis falls back to 0.5.
    const Case cases[] = {
        {"circle 0.22", CameraShape::circle, 1.0, 0.22, {0.17, 0.5, 0.83}, {0.06 + hh, 0.5, 0.94 - hh}},
        {"horizontal 0.22", CameraShape::horizontal, 1.0, 0.22, {0.17, 0.5, 0.83}, {0.06 + hhWide, 0.5, 0.94 - hhWide}},
        {"original takes the camera's aspect", CameraShape::original, 16.0 / 9.0, 0.22, {0.17, 0.5, 0.83},
         {0.06 + hhWide, 0.5, 0.94 - hhWide}},
        {"original with no usable aspect counts as square", CameraShape::original, 0.0, 0.22, {0.17, 0.5, 0.83},
         {0.06 + hh, 0.5, 0.94 - hh}},
        {"size 1 collapses both axes", CameraShape::circle, 1.0, 1.0, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto anchors = CameraContextInspector::anchorsFor(c.shape, 16.0 / 9.0, c.cameraAspect, c.size);
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                EXPECT_NEAR(anchors[std::size_t(r * 3 + col)].x(), c.xs[std::size_t(col)], 1e-9);
                EXPECT_NEAR(anchors[std::size_t(r * 3 + col)].y(), c.ys[std::size_t(r)], 1e-9);
            }
        }
    }
    // Ties the formula to the rounded 0.2556 and 0.7444 that other tests here use as literals.
    EXPECT_NEAR(0.06 + hh, 0.2556, 1e-4);
    EXPECT_NEAR(0.94 - hh, 0.7444, 1e-4);
}

TEST(CameraContextPage, MarksTheCellsWhoseAnchorHoldsTheCentre) {
    struct Case {
        const char* what;
        CameraRegion region;
        std::vector<int> cells;
    };
    // The second region is 0.015 and 0.0144 away from the anchor (0.83, 0.7444), within 0.02 on
    // both axes. The third is close in x, but 0.82 is about 0.076 from the bottom row, so a match
    // on one axis is not enough.
    const Case cases[] = {
        {"top left", regionAt(0.17, 0.2556, 0.22), {0}},
        {"within 0.02 of the bottom right", regionAt(0.845, 0.73, 0.22), {8}},
        {"near but off every anchor", regionAt(0.82, 0.82, 0.22), {}},
        {"size 1 centred marks all nine", regionAt(0.5, 0.5, 1.0), {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec;
        CameraContextInspector page(rec.params(c.region), nullptr);
        EXPECT_EQ(currentCells(page), c.cells);
    }
}

TEST(CameraContextPage, HeaderTextsAndCallbacks) {
    Recorder rec;
    PageHost host;
    auto* page = host.hold(new CameraContextInspector(rec.params(regionAt(0.17, 0.2556, 0.22), 3), nullptr));
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Camera 3"));
    EXPECT_EQ(page->subtitleLabel()->text(), QStringLiteral("0:00 -> 0:12"));
    EXPECT_TRUE(page->helpLabel()->text().contains(QStringLiteral("(hold Alt for free placement)")));
    // The region ends at 65 + 15.5 = 80.5 seconds; the half second is dropped and the label ends
    // at 1:20.
    EXPECT_EQ(CameraContextInspector::rangeLabel(regionAt(0.5, 0.5, 0.2, 65, 15.5)), QStringLiteral("1:05 -> 1:20"));
    EXPECT_EQ(page->closeButton()->objectName(), QStringLiteral("camera-region-close"));
    EXPECT_EQ(page->closeButton()->tooltipText(), QStringLiteral("Close camera inspector"));
    host.save(QStringLiteral("camera_region_grid"));

    // A cell hands over a copy at its anchor: same id, start and length.
    tap(page->grid()->cell(2, 1));
    ASSERT_EQ(rec.changes.size(), 1u);
    EXPECT_EQ(rec.changes[0].id(), 7);
    EXPECT_DOUBLE_EQ(rec.changes[0].centerX(), 0.5);
    EXPECT_NEAR(rec.changes[0].centerY(), 0.7444, 1e-4);
    EXPECT_EQ(rec.changes[0].startTime(), Duration(0));
    EXPECT_EQ(rec.changes[0].duration(), regionAt(0, 0, 0.2).duration());
    EXPECT_DOUBLE_EQ(rec.changes[0].size(), 0.22);

    tap(page->deleteButton());
    tap(&page->closeButton()->button());
    EXPECT_EQ(rec.deletes, 1);
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(page->deleteButton()->objectName(), QStringLiteral("camera-region-delete"));
}

TEST(CameraContextPage, SizeSliderTextResetAndFloor) {
    struct Case {
        double size;
        QString text;
        bool canReset;
    };
    // 0.2200001 counts as the default 0.22, so a rounding error does not enable the reset, while
    // 0.23 does. A size of 0.03 lies below the slider's minimum but keeps its own text, 3%.
    const Case cases[] = {
        {0.22, QStringLiteral("22% of canvas width"), false},
        {0.2200001, QStringLiteral("22% of canvas width"), false},
        {0.23, QStringLiteral("23% of canvas width"), true},
        {0.03, QStringLiteral("3% of canvas width"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Recorder rec;
        PageHost host;
        auto* page = host.hold(new CameraContextInspector(rec.params(regionAt(0.5, 0.5, c.size)), nullptr));
        InspectorSlider* slider = page->sizeSlider();
        EXPECT_EQ(slider->labelText(), QStringLiteral("Size"));
        EXPECT_EQ(slider->valueText(), c.text);
        EXPECT_EQ(slider->resetButton()->resetEnabled(), c.canReset);
        EXPECT_DOUBLE_EQ(slider->track()->minimum(), 0.05);
        // Tapped in both cases: a disabled reset must report nothing, an enabled one exactly one
        // change.
        tap(&slider->resetButton()->button());
        if (c.canReset) {
            ASSERT_EQ(rec.changes.size(), 1u);
            EXPECT_EQ(rec.changes[0].size(), 0.22);
        } else {
            EXPECT_TRUE(rec.changes.empty());
        }
    }
    // The model's smallest size sits at the slider's minimum; a drag to the left end asks for 0.05.
    Recorder rec;
    PageHost host;
    auto* page = host.hold(new CameraContextInspector(rec.params(regionAt(0.5, 0.5, 0.03)), nullptr));
    InspectorSliderTrack* track = page->sizeSlider()->track();
    EXPECT_DOUBLE_EQ(track->xForValue(0.03), track->xForValue(0.05));
    // Ends left of the track, where the value stops at the minimum. The drag may report several
    // changes, so the last one is checked.
    mouseDrag(track, QPointF(track->xForValue(0.5), 10), QPointF(-40, 10), 4);
    ASSERT_FALSE(rec.changes.empty());
    EXPECT_DOUBLE_EQ(rec.changes.back().size(), 0.05);
}

TEST(CameraContextPage, InThePanelEditsGoThroughTheOwnerAndTheShapeMovesTheAnchors) {
    CameraPanelRig rig;
    // The y is the formula's exact top-row anchor for a circle, so the region starts on cell 0.
    rig.controller->addCameraRegion(regionAt(0.17, 0.06 + 0.11 * 16.0 / 9.0, 0.22));
    rig.selection = CameraSelected{0};
    rig.show();
    auto* page = dynamic_cast<CameraContextInspector*>(rig.panel->contextPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(currentCells(*page), std::vector<int>{0});

    // A horizontal bubble is less tall: the rows move, the region does not.
    const auto before = rig.controller->statePtr();
    // The top row moves from about 0.2556 to 0.17 while the region stays, which leaves it some
    // 0.086 off and no cell marked.
    rig.controller->setCameraSettings(rig.controller->state().cameraSettings().copyWith({.shape = CameraShape::horizontal}));
    EXPECT_EQ(rig.controller->state().cameraRegions(), before->cameraRegions());
    EXPECT_NEAR(page->grid()->anchors()[0].y(), 0.06 + 0.11, 1e-9);
    EXPECT_EQ(currentCells(*page), std::vector<int>{});

    // A cell edits the project through the editor's callback; the same page shows the result.
    tap(page->grid()->cell(1, 2));
    settle();
    // The same pointer shows that the page was updated in place by its own edit and not replaced.
    ASSERT_EQ(rig.panel->contextPage(), page);
    EXPECT_DOUBLE_EQ(rig.controller->state().cameraRegions()[0].centerX(), 0.83);
    EXPECT_DOUBLE_EQ(rig.controller->state().cameraRegions()[0].centerY(), 0.5);
    EXPECT_EQ(currentCells(*page), std::vector<int>{5});

    tap(page->deleteButton());
    settle();
    EXPECT_EQ(rig.deletes, 1);
    EXPECT_TRUE(rig.controller->state().cameraRegions().empty());
}

}  // namespace
