/*
 * Exercises the editor's timeline: first the plain functions that turn time into pixels and back,
 * then the widget itself. The widget tests build a TimelineHarness from clip slices, change fields
 * such as scale or selected, and call refresh to hand them to the timeline. Input then arrives as
 * mouse and wheel events or direct calls, while step moves the animations on by a given number of
 * milliseconds. Results are read back as geometry, scroll offsets and the harness's records of
 * calls and flashes. The order matters: a field changed without refresh, or an animation read
 * without step, still shows the earlier state.
 */
#include <QApplication>
#include <QImage>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "quorvane_engine/timeline/edited_time.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"
#include "timeline_test_support.h"
#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::Duration;
using quorvane::millis;

namespace {

// The point lies 5 px inside the left edge, or 7 px inside the right one, in the clip lane's own
// coordinates. A slice from x 20 to 520 gives 25 and 513. The rectangle is read at call time, so
// ask again after anything that moves the slice.
QPointF handlePoint(EditorTimeline* t, int slice, TrimSide side) {
    const QRectF r = t->clipLane()->sliceRect(slice);
    return QPointF(side == TrimSide::left ? r.left() + 5 : r.right() - 2 - 5, 27);
}

// Starts a drag on an edge and brings the pointer back where it began, so that the trim
// proposed is the current one and the project does not change.
void startEdgeDrag(EditorTimeline* t, int slice, TrimSide side) {
    // The point is taken once, before the press, so both moves refer to the same spot even if the
    // layout shifts under the drag. The button is still down on return: the caller ends the drag.
    const QPointF at = handlePoint(t, slice, side);
    press(t->clipLane(), at);
    dragTo(t->clipLane(), at + QPointF(6, 0));
    dragTo(t->clipLane(), at);
}

}  // namespace

// Ten seconds over 1000 px give 100 px per second, and the scale multiplies that, so 8 gives 800.
// A duration or width that cannot be divided by gives 0 instead of infinity or NaN.
TEST(TimeAxis, MappingAndGuards) {
    EXPECT_DOUBLE_EQ(pixelsPerSecond(millis(10'000), 1000, 1), 100);
    EXPECT_DOUBLE_EQ(pixelsPerSecond(millis(10'000), 1000, 8), 800);
    EXPECT_EQ(pixelsPerSecond(Duration(999), 1000, 1), 0);  // under 1 ms
    EXPECT_EQ(pixelsPerSecond(millis(10), std::nan(""), 1), 0);
    // Microseconds below a whole millisecond are dropped before scaling: 1,234,999 becomes 1234 ms
    // and so 123.4 px, where the unrounded time would give 123.4999.
    EXPECT_DOUBLE_EQ(timeToX(Duration(1'234'999), 100), 123.4);  // whole milliseconds
    // The way back rounds to the nearest millisecond: 123.456 px at 100 px/s is 1234.56 ms, hence
    // 1235. Negative positions stay negative, as the next line shows; they are not clamped to 0.
    EXPECT_EQ(xToTime(123.456, 100), millis(1235));
    EXPECT_EQ(xToTime(-0.005, 1), millis(-5));
    EXPECT_EQ(xToTime(50, 0), Duration(0));
    EXPECT_EQ(xToTime(std::numeric_limits<double>::infinity(), 100), Duration(0));
    EXPECT_EQ(xToTime(std::nan(""), 100), Duration(0));
    // A value that no integer can hold comes back as an empty optional. Finite halves round away
    // from zero, so 2.5 gives 3 and -2.5 gives -3.
    EXPECT_FALSE(durationFromMicros(std::nan("")));
    EXPECT_FALSE(durationFromMicros(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ(*durationFromMicros(2.5), Duration(3));
    EXPECT_EQ(*durationFromMicros(-2.5), Duration(-3));
    EXPECT_EQ(effectiveSpeed(0), 1);
    EXPECT_EQ(effectiveSpeed(-2), 1);
    // The lower bound wins when the bounds are crossed. std::clamp would have undefined behaviour
    // with 10 as the low and 0 as the high end.
    EXPECT_EQ(clampRange(5, 10, 0), 10);  // empty range: no precondition broken
}

// The slices take their full source range first and the kept range second, in milliseconds. Here
// nothing is hidden, so 10 s fill the 1000 px left of a 1040 px viewport after 20 px on either
// side.
TEST(EditorTimeline, InsetsContentWidthAndScrollAtScaleOneAndEight) {
    TimelineHarness h({trimmedSlice(0, 5000, 0, 5000), trimmedSlice(5000, 10'000, 5000, 10'000)});
    EditorTimeline* t = h.timeline;
    EXPECT_EQ(t->viewportWidth(), 1040);
    EXPECT_EQ(t->contentWidth(), 1000);
    EXPECT_EQ(t->scrollLeftInset(), 20);
    EXPECT_EQ(t->scrollRightInset(), 20);
    EXPECT_EQ(t->maxScrollOffset(), 0);
    EXPECT_DOUBLE_EQ(t->timeAxisPps(), 100);
    // With the content exactly as wide as the usable space there is nowhere to scroll, so the
    // request is clamped to 0.
    t->setScrollOffset(300);
    EXPECT_EQ(t->scrollOffset(), 0);

    h.scale = 8;
    h.refresh();
    EXPECT_EQ(t->contentWidth(), 8000);
    EXPECT_DOUBLE_EQ(t->timeAxisPps(), 800);
    // 8000 px of content less the 1000 px in view leaves 7000 to scroll. The axis origin below is
    // the left inset minus the offset, 20 - 7000.
    EXPECT_EQ(t->maxScrollOffset(), 7000);
    t->setScrollOffset(1e9);
    EXPECT_EQ(t->scrollOffset(), 7000);
    EXPECT_EQ(t->timeAxis().originX, 20 - 7000);
    // NaN compares false with every bound, so a clamp alone would let it through; the offset must
    // keep its last value instead.
    t->setScrollOffset(std::nan(""));
    EXPECT_EQ(t->scrollOffset(), 7000);

    // A viewport under 40 px has no usable width; nothing divides by it.
    h.resize(30);
    EXPECT_EQ(t->contentWidth(), 0);
    EXPECT_EQ(t->timeAxisPps(), 0);
}

TEST(EditorTimeline, FirstSliceLeftEdgeOpensAPadOfItsGhostPlusTwenty) {
    struct Case {
        std::int64_t hiddenMs;
        double pad;
    };
    // The ghost is the hidden time in pixels, capped at 200. 3000 ms at 100 px/s would be 300, so
    // 200 + 20 = 220; 500 ms is 50, so 50 + 20 = 70.
    for (const Case c : {Case{3000, 220}, Case{500, 70}}) {
        // 10 s of edited time over 1000 px: 100 px/s.
        TimelineHarness h({trimmedSlice(0, 5000 + c.hiddenMs, c.hiddenMs, 5000 + c.hiddenMs),
                           trimmedSlice(6000 + c.hiddenMs, 11'000 + c.hiddenMs, 6000 + c.hiddenMs, 11'000 + c.hiddenMs)});
        EditorTimeline* t = h.timeline;
        ASSERT_DOUBLE_EQ(t->timeAxisPps(), 100);
        startEdgeDrag(t, 0, TrimSide::left);
        ASSERT_TRUE(t->trimDragging());
        // Half of the 220 ms opening shows half the pad; the second step completes it. The 1 px
        // tolerance is for the midpoint, while the end value is exact.
        h.step(110);
        EXPECT_NEAR(t->leftPadPx(), c.pad / 2, 1) << c.hiddenMs;
        h.step(110);
        EXPECT_DOUBLE_EQ(t->leftPadPx(), c.pad) << c.hiddenMs;
        EXPECT_DOUBLE_EQ(t->scrollLeftInset(), c.pad + 20);
        EXPECT_DOUBLE_EQ(t->rightPadPx(), 0);
        // The handle is looked up again because the pad has changed the layout since the drag
        // began. Letting go closes the pad over the same 220 ms.
        release(t->clipLane(), handlePoint(t, 0, TrimSide::left));
        EXPECT_FALSE(t->trimDragging());
        h.step(220);
        EXPECT_DOUBLE_EQ(t->leftPadPx(), 0);
    }
}

// The begin and finish callbacks belong to one edge, the right side of the last slice. Its pad
// opens to the right, so the view has to scroll along with it to keep the edge under the pointer.
TEST(EditorTimeline, FinalEndTrimOnlyForTheLastRightEdgeAndScrollsByThePad) {
    // 8 s at scale 8 over 1000 px: 1000 px/s; the last slice hides 2 s at its end (200 px cap).
    TimelineHarness h({trimmedSlice(0, 4000, 0, 4000), trimmedSlice(4000, 10'000, 4000, 8000)});
    h.scale = 8;
    h.refresh();
    EditorTimeline* t = h.timeline;
    ASSERT_DOUBLE_EQ(t->ghostPxForLastSlice(), 200);

    // The two edges that meet in the middle are tried first; neither may report a final-end trim.
    // The step after them lets their animations run out before offsets are measured.
    startEdgeDrag(t, 0, TrimSide::right);
    release(t->clipLane(), handlePoint(t, 0, TrimSide::right));
    startEdgeDrag(t, 1, TrimSide::left);
    release(t->clipLane(), handlePoint(t, 1, TrimSide::left));
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "beginFinalEndTrim"), 0);
    h.step(300);

    t->setScrollOffset(t->maxScrollOffset());
    const double start = t->scrollOffset();
    ASSERT_EQ(start, 7000);
    // The log is emptied so that front() below can only be a call made by this drag.
    h.calls.clear();
    startEdgeDrag(t, 1, TrimSide::right);
    EXPECT_EQ(h.calls.front(), "beginFinalEndTrim");
    h.step(110);
    // The offset grows with the pad, one pixel for one pixel: 110 halfway, then 200 + 20 = 220. It
    // goes past the 7000 that was the maximum before the pad opened.
    EXPECT_NEAR(t->scrollOffset(), start + 110, 1);
    h.step(120);
    EXPECT_DOUBLE_EQ(t->rightPadPx(), 220);
    EXPECT_DOUBLE_EQ(t->scrollOffset(), start + 220);
    release(t->clipLane(), handlePoint(t, 1, TrimSide::right));
    EXPECT_EQ(h.calls.back(), "finishFinalEndTrim");
    // Closing the pad takes its width off the offset again, so the view returns to where the drag
    // found it.
    h.step(300);
    EXPECT_DOUBLE_EQ(t->rightPadPx(), 0);
    EXPECT_DOUBLE_EQ(t->scrollOffset(), start);
}

// The heights add up lane by lane: 162 at first, 52 more with the camera (214), 42 with music
// (256) and 46 with keystrokes (302). A lane that is absent has no top at all, rather than a top
// of 0.
TEST(EditorTimeline, HeightsFollowTheLanes) {
    TimelineHarness h({trimmedSlice(0, 5000, 0, 5000)});
    EXPECT_EQ(h.timeline->timelineHeight(), 162);
    EXPECT_EQ(h.timeline->height(), 162);
    EXPECT_FALSE(h.timeline->keystrokeTop());
    EXPECT_FALSE(h.timeline->musicTop());
    h.hasCamera = true;
    h.refresh();
    EXPECT_EQ(h.timeline->timelineHeight(), 214);
    h.controller->setMusic(quorvane::MusicTrack("/tmp/none.m4a", "Bed"));
    EXPECT_EQ(h.timeline->timelineHeight(), 256);
    EXPECT_EQ(h.timeline->musicTop(), 214);

    // The keystroke lane unrolls over 260 ms: +46 x r.
    h.keystrokeLane = true;
    h.refresh();
    // The refresh starts the unrolling but adds no height yet; the lane grows as time is stepped.
    EXPECT_EQ(h.timeline->timelineHeight(), 256);
    h.step(130);
    const int mid = h.timeline->timelineHeight();
    EXPECT_GT(mid, 256);
    EXPECT_LT(mid, 256 + 46);
    EXPECT_EQ(h.timeline->keystrokeTop(), 214);
    // The graphics effect exists while the lane unrolls and is gone at the end, so the finished
    // lane is painted without it.
    EXPECT_TRUE(h.timeline->slot(EditorTimeline::Slot::keystrokeLane)->graphicsEffect());
    h.step(130);
    EXPECT_FALSE(h.timeline->slot(EditorTimeline::Slot::keystrokeLane)->graphicsEffect());
    EXPECT_EQ(h.timeline->timelineHeight(), 302);
    // The keystroke lane takes the place at 214 where music was and pushes music down by its 46
    // px. The zoom lane, ending at 116 + 46 = 162, lies above both and does not move.
    EXPECT_EQ(h.timeline->musicTop(), 260);
    EXPECT_EQ(h.timeline->slot(EditorTimeline::Slot::keystrokeLane)->height(), 46);
    EXPECT_EQ(h.timeline->slot(EditorTimeline::Slot::zoomLane)->geometry(), QRect(0, 116, 1040, 46));
}

// A cut first snaps to a nearby click and flashes there. If the slice refuses the snapped time,
// the raw time is tried without a flash; if that is refused too, neither the clips nor the
// selection change.
TEST(EditorTimeline, AttemptSplitSnapsFlashesAndRetriesRaw) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> clicksMs;
        std::optional<bool> snapping;  // none: no preference stored yet (on)
        std::int64_t cutMs;
        bool alt;
        bool splits;
        std::int64_t splitAtMs;
        std::vector<std::int64_t> flashMs;
    };
    // In the second row 120 ms snaps to the click at 50 ms, which is too close to the slice's
    // start, so the cut falls back to 120. The third row shows that 50 ms is refused as a raw time
    // as well.
    const Case cases[] = {
        {"snapped split flashes", {1300}, std::nullopt, 1400, false, true, 1300, {1300}},
        {"refused snapped cut retries raw without flash", {50}, std::nullopt, 120, false, true, 120, {}},
        {"refused raw cut changes nothing", {}, std::nullopt, 50, false, false, 0, {}},
        {"snapping off: raw", {1300}, false, 1400, false, true, 1400, {}},
        {"Alt: raw", {1300}, true, 1400, true, true, 1400, {}},
    };
    for (const Case& c : cases) {
        TimelineHarness h({trimmedSlice(0, 10'000, 0, 10'000)}, 1040, c.snapping);
        for (auto ms : c.clicksMs) h.clickTimes.push_back(millis(ms));
        // The slice is selected beforehand so that both outcomes can be told apart: a split clears
        // the selection, a refused cut leaves it at 0.
        h.selected = 0;
        h.refresh();
        EXPECT_EQ(h.timeline->attemptSplit(millis(c.cutMs), c.alt), c.splits) << c.name;
        const auto& clips = h.controller->state().timeline().clips();
        if (c.splits) {
            // This must stop the test when the count is wrong, because the next check reads
            // clips[0].
            ASSERT_EQ(clips.size(), 2u) << c.name;
            EXPECT_EQ(clips[0].trimEnd(), millis(c.splitAtMs)) << c.name;
            EXPECT_EQ(h.selected, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(clips.size(), 1u) << c.name;
            EXPECT_EQ(h.selected, 0) << c.name;
            EXPECT_TRUE(h.calls.empty()) << c.name;
        }
        std::vector<Duration> want;
        for (auto ms : c.flashMs) want.push_back(millis(ms));
        EXPECT_EQ(h.flashes, want) << c.name;
    }
}

TEST(EditorTimeline, AttemptSplitSnapsToActiveZoomEdges) {
    TimelineHarness h({trimmedSlice(0, 10'000, 0, 10'000)});
    quorvane::Json j = quorvane::Json::object();
    j["rect"] = {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 100}};
    j["startTimeMicros"] = 2'000'000;
    j["durationMicros"] = 3'000'000;
    j["zoomLevel"] = 2.0;
    h.controller->addZoom(quorvane::ZoomRegion::fromJson(j), QSizeF(1920, 1080));
    // The zoom runs from 2 s for 3 s, so it ends at 5 s, and a cut at 4.9 s lands there. No click
    // times were given, so the flash can only come from the zoom's edge.
    EXPECT_TRUE(h.timeline->attemptSplit(millis(4900), false));
    EXPECT_EQ(h.flashes, std::vector<Duration>{millis(5000)});
}

// Moving the playhead must not redraw the lanes under it, which would be costly with many slices.
// The render counters are compared before and after a run of position changes.
TEST(EditorTimeline, PlayheadMoveRepaintsNoLane) {
    std::vector<ClipSlice> clips;
    for (int i = 0; i < 20; ++i) clips.push_back(trimmedSlice(i * 1000, i * 1000 + 1000, i * 1000, i * 1000 + 900));
    TimelineHarness h(clips);
    h.host.show();
    QApplication::processEvents();
    h.step(300);  // bars settle after the first layout
    h.host.repaint();
    QApplication::processEvents();
    const int lane = h.timeline->clipLane()->renderCount();
    const int ruler = h.timeline->ruler()->renderCount();
    // The lane must have been drawn at least once, or equal counts afterwards would prove nothing.
    ASSERT_GT(lane, 0);
    for (int ms = 100; ms < 3000; ms += 450) {
        h.position.set(millis(ms));
        QApplication::processEvents();
    }
    // The last position is 2800 ms, out of 18 s of kept footage, so progress above 0.1 shows that
    // the playhead did move while the counters stood still.
    EXPECT_GT(h.timeline->playhead()->progress(), 0.1);
    EXPECT_EQ(h.timeline->clipLane()->renderCount(), lane);
    EXPECT_EQ(h.timeline->ruler()->renderCount(), ruler);
    // A real change of the lane does draw it again.
    h.selected = 3;
    h.refresh();
    QApplication::processEvents();
    EXPECT_GT(h.timeline->clipLane()->renderCount(), lane);
    // The sprite is made once per height and flash state.
    EXPECT_EQ(h.timeline->playhead()->spriteBuilds(), 1);
}

// The first slice is only half a second long so that its right edge, about 421 px wide at this
// scale, is in view at offset 0 for the real drag at the end.
TEST(EditorTimeline, EdgeAutoScrollStepsByThePointersDepthAndRestsWithIt) {
    TimelineHarness h({trimmedSlice(0, 500, 0, 500), trimmedSlice(1000, 4000, 1000, 4000),
                       trimmedSlice(4000, 7000, 4000, 7000), trimmedSlice(7000, 10'000, 7000, 10'000)});
    h.scale = 8;
    h.refresh();
    EditorTimeline* t = h.timeline;
    t->setScrollOffset(0);
    const double max = t->maxScrollOffset();
    // The pointer position is passed in global coordinates, so the viewport's right edge has to be
    // mapped there first.
    const double right = t->mapToGlobal(QPoint(0, 0)).x() + t->viewportWidth();
    t->followCursorAtViewportEdge(right - 100);  // outside the 64 px zone
    EXPECT_EQ(t->scrollOffset(), 0);
    // The step is the depth inside the 64 px zone: 10 px from the edge is 64 - 10 = 54. A second
    // call from the same place adds another 54.
    t->followCursorAtViewportEdge(right - 10);
    EXPECT_EQ(t->scrollOffset(), 54);
    t->followCursorAtViewportEdge(right - 10);
    EXPECT_EQ(t->scrollOffset(), 108);
    h.step(500);
    EXPECT_EQ(t->scrollOffset(), 108);  // no timer: a resting pointer scrolls nothing
    // A pointer far beyond the edge stops at the maximum offset, and NaN changes nothing.
    t->followCursorAtViewportEdge(right + 1e7);
    EXPECT_EQ(t->scrollOffset(), max);
    t->followCursorAtViewportEdge(std::nan(""));
    EXPECT_EQ(t->scrollOffset(), max);

    // Through a real drag of a middle edge: each update scrolls by 54 px.
    t->setScrollOffset(0);
    const QPointF at = handlePoint(t, 0, TrimSide::right);
    press(t->clipLane(), at);
    const QPointF nearEdge(t->viewportWidth() - 10, 27);
    dragTo(t->clipLane(), nearEdge);
    const double first = t->scrollOffset();
    EXPECT_EQ(first, 54);
    // The pointer has not moved, yet the new move event scrolls once more: the events drive the
    // scrolling, not the distance between them.
    dragTo(t->clipLane(), nearEdge);
    EXPECT_EQ(t->scrollOffset(), 108);
    release(t->clipLane(), nearEdge);
}

TEST(EditorTimeline, TrimDragEndsWhenTheWindowLosesThePointer) {
    TimelineHarness h({trimmedSlice(0, 5000, 1000, 5000), trimmedSlice(5000, 10'000, 5000, 10'000)});
    startEdgeDrag(h.timeline, 1, TrimSide::left);
    ASSERT_TRUE(h.timeline->trimDragging());
    QEvent deactivate(QEvent::WindowDeactivate);
    // The event goes straight to the lane and is handled before sendEvent returns, so no release
    // and no time step are needed for the drag to end.
    QApplication::sendEvent(h.timeline->clipLane(), &deactivate);
    EXPECT_FALSE(h.timeline->trimDragging());
    EXPECT_FALSE(h.timeline->clipLane()->draggedIndex());
}

TEST(EditorTimeline, StuckDragRecoversOnTheNextClick) {
    TimelineHarness h({trimmedSlice(0, 5000, 1000, 5000), trimmedSlice(5000, 10'000, 5000, 10'000)});
    EditorTimeline* t = h.timeline;
    startEdgeDrag(t, 1, TrimSide::left);
    h.step(300);  // lifted, at rest; the release never arrives
    ASSERT_TRUE(t->trimDragging());
    // The bar has to be fully lifted here, or finding it at 0 after the click would say nothing
    // about how it came down.
    ASSERT_EQ(t->clipLane()->bar(1).expandT(t->clipLane()->nowMs()), 1);
    const QPointF body = t->clipLane()->sliceRect(1).center();
    // The press lands on the middle of the slice, away from the handles, so it clears the old drag
    // without starting another. No time is stepped before the final check, so an animated return
    // would still read above 0.
    press(t->clipLane(), body);
    release(t->clipLane(), body);
    EXPECT_FALSE(t->trimDragging());
    EXPECT_EQ(t->clipLane()->bar(1).expandT(t->clipLane()->nowMs()), 0);  // at once, not animated
}

TEST(EditorTimeline, MouseDragsAndWheelScrollTouchAndTrackpadDoNot) {
    TimelineHarness h({trimmedSlice(0, 10'000, 0, 10'000)});
    h.scale = 4;
    h.refresh();
    EditorTimeline* t = h.timeline;
    // At scale 4 there are 3000 px to scroll, so 1000 leaves room both ways and no result below is
    // a clamped one.
    t->setScrollOffset(1000);
    // Free space below the clip lane: a mouse drag moves the content with the pointer.
    press(t, QPointF(500, 140));
    dragTo(t, QPointF(380, 140));
    EXPECT_EQ(t->scrollOffset(), 1120);
    release(t, QPointF(380, 140));
    // A touch-synthesised drag leaves the offset alone.
    const double before = t->scrollOffset();
    // The event source is what marks this drag as made from touch; position and buttons are those
    // of an ordinary left-button drag.
    QMouseEvent synthPress(QEvent::MouseButtonPress, QPointF(500, 140), QPointF(500, 140), t->mapToGlobal(QPointF(500, 140)),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, Qt::MouseEventSynthesizedBySystem);
    QApplication::sendEvent(t, &synthPress);
    QMouseEvent synthMove(QEvent::MouseMove, QPointF(300, 140), QPointF(300, 140), t->mapToGlobal(QPointF(300, 140)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier, Qt::MouseEventSynthesizedBySystem);
    QApplication::sendEvent(t, &synthMove);
    EXPECT_EQ(t->scrollOffset(), before);
    // A wheel notch scrolls; a trackpad's phased scroll is left to the gesture handling.
    QWheelEvent wheel(QPointF(500, 140), t->mapToGlobal(QPointF(500, 140)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(t, &wheel);
    EXPECT_EQ(t->scrollOffset(), before + 80);
    // The wheel delta is the same -120 that scrolled 80 px above. Only the pixel delta and the
    // scroll phase differ, which shows that phased events are left alone.
    QWheelEvent pan(QPointF(500, 140), t->mapToGlobal(QPointF(500, 140)), QPoint(0, -40), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(t, &pan);
    EXPECT_EQ(t->scrollOffset(), before + 80);
}

TEST(EditorTimeline, CutToolLaneFloatsAndSettlesNearThePointer) {
    TimelineHarness h({trimmedSlice(0, 10'000, 0, 10'000)});
    EXPECT_EQ(h.timeline->cutLaneOffset(), 0);
    auto p = h.params();
    p.cutMode = true;
    h.timeline->setParams(p);
    // isVisibleTo asks whether the overlay would show if the host did, so the check does not
    // depend on the window being on screen.
    EXPECT_TRUE(h.timeline->slot(EditorTimeline::Slot::cutOverlay)->isVisibleTo(&h.host));
    h.step(450);  // a quarter of the float: the bob is at its lowest
    EXPECT_NEAR(h.timeline->cutLaneOffset(), 2, 1e-6);
    // With the pointer near, the lane stops bobbing and settles at an offset of 3, which also
    // shows in its y position of 63.
    sendMouse(h.timeline, QEvent::MouseMove, QPointF(300, 80), Qt::NoButton);
    h.step(700);
    EXPECT_NEAR(h.timeline->cutLaneOffset(), 3, 1e-6);
    EXPECT_EQ(h.timeline->clipLane()->y(), 63);
}

TEST(EditorTimeline, ClosingDuringATrimDragIsSafe) {
    // The harness is held by pointer so that it can be destroyed in the middle of the test, while
    // the drag is active. Reaching the end without a crash is the whole check.
    auto h = std::make_unique<TimelineHarness>(
        std::vector<ClipSlice>{trimmedSlice(0, 5000, 1000, 5000), trimmedSlice(5000, 10'000, 5000, 10'000)});
    h->host.show();
    startEdgeDrag(h->timeline, 1, TrimSide::left);
    ASSERT_TRUE(h->timeline->trimDragging());
    h.reset();  // the window goes with the drag still running
    SUCCEED();
}
