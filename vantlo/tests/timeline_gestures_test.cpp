/*
 * Sends made-up mouse, wheel and native gesture events to the timeline and checks the seeks, scale
 * requests, hover calls and scroll offsets that come of them. A test changes fields of the harness
 * and calls refresh() to hand them to the timeline, while step() moves time on for animations,
 * flings and pinches. Position changes and queued calls take effect in processEvents(), so the
 * checks come after it. Scale requests flow back into the harness, which is why h.scale changes
 * during a pinch without the test setting it.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTextStream>
#include <QWheelEvent>

#include <cmath>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "timeline_test_support.h"
#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::Duration;
using quorvane::millis;

namespace {

// 10 s over 1000 px of content (100 px/s at scale 1), 20 px insets: view x = 20 + 100 * s.
std::vector<ClipSlice> tenSeconds() { return {trimmedSlice(0, 10'000, 0, 10'000)}; }

// The position is in w's own coordinates. For a zoom, value is the change and not the factor, so
// 9.0 means ten times the size. The timestamps matter for pans, whose velocity is worked out from
// them.
void gesture(QWidget* w, Qt::NativeGestureType type, QPointF at, double value = 0, QPointF delta = {},
             int fingers = 2, quint64 timestampMs = 0) {
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), fingers, at, at, w->mapToGlobal(at), value,
                          delta);
    e.setTimestamp(timestampMs);
    QApplication::sendEvent(w, &e);
}

// An empty pixel delta stands for a notched mouse wheel, where an angle of 120 is one notch.
// Touchpads give pixel deltas and, in the phased case, a begin, updates and an end.
void wheel(QWidget* w, QPointF at, QPoint pixel, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier,
           Qt::ScrollPhase phase = Qt::NoScrollPhase, quint64 timestampMs = 0) {
    QWheelEvent e(at, w->mapToGlobal(at), pixel, angle, Qt::NoButton, mods, phase, false);
    e.setTimestamp(timestampMs);
    QApplication::sendEvent(w, &e);
}

quorvane::ZoomRegion zoom(std::int64_t startMs, std::int64_t durMs) {
    return quorvane::ZoomRegion(quorvane::Rect::fromLTWH(0.1, 0.1, 0.5, 0.5), millis(startMs), millis(durMs), 2,
                                quorvane::ZoomRegion::Options{.enterDuration = millis(300), .exitDuration = millis(300)});
}

// Where time t stands in the view.
double viewXOf(EditorTimeline* t, Duration time) { return t->timeAxis().xOf(time); }

}  // namespace

// The press at x 320 is at (320 - 20) / 100 = 3 s. The ruler seeks on the press itself; elsewhere
// the seek waits for the release, and a movement of more than 8 px cancels it.
TEST(TimelineSeeking, TapsSeekFromTheirPressUnlessTheyMovedOrLandOnTheRuler) {
    struct Case {
        const char* name;
        double y;
        double moveBy;  // before the release
        int seeksAtPress;
        int seeks;
    };
    const Case cases[] = {
        {"ruler seeks by itself", 19, 0, 1, 1},
        {"just below the ruler", 20, 0, 0, 1},
        {"zoom lane free space", 140, 0, 0, 1},
        {"moved 8 px still a tap", 140, 8, 0, 1},
        {"moved 9 px is no tap", 140, 9, 0, 0},
    };
    for (const Case& c : cases) {
        TimelineHarness h(tenSeconds());
        Pointer ptr{h.timeline};
        ptr.press(QPointF(320, c.y));
        EXPECT_EQ(h.seeks.size(), std::size_t(c.seeksAtPress)) << c.name;
        if (c.moveBy > 0) {
            ptr.move(QPointF(320 + c.moveBy, c.y));
        }
        ptr.release(QPointF(320 + c.moveBy, c.y));
        ASSERT_EQ(h.seeks.size(), std::size_t(c.seeks)) << c.name;
        if (c.seeks == 1 && c.seeksAtPress == 0) {
            // The tap that moved 8 px must also give 3000 ms and not 3080, since the release
            // position is not used.
            EXPECT_EQ(h.seeks.back(), millis(3000)) << c.name;  // where the press was
        }
        EXPECT_TRUE(h.keepSeeks.empty()) << c.name;
    }
}

// Only a left tap seeks. A right press during it cancels that tap, but the cancellation must not
// carry over to the next one.
TEST(TimelineSeeking, OtherButtonsAndASecondPointerDoNotSeek) {
    TimelineHarness h(tenSeconds());
    Pointer ptr{h.timeline};
    ptr.press(QPointF(320, 140), Qt::RightButton, Qt::RightButton);
    ptr.release(QPointF(320, 140), Qt::RightButton);
    EXPECT_TRUE(h.seeks.empty());
    // Left down, right down and up, left up: the tap was cancelled by the second pointer.
    ptr.press(QPointF(320, 140));
    ptr.send(QEvent::MouseButtonPress, QPointF(320, 140), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    ptr.release(QPointF(320, 140), Qt::RightButton, Qt::LeftButton);
    ptr.release(QPointF(320, 140));
    EXPECT_TRUE(h.seeks.empty());
    ptr.click(QPointF(320, 140));
    EXPECT_EQ(h.seeks, std::vector<Duration>{millis(3000)});
}

// The space from the keystroke lane's top at y 162 downwards takes no seeks, including the strip
// at 207 just before the music lane. One pixel higher, at 161, a click still seeks.
TEST(TimelineSeeking, KeystrokeAndMusicLanesWithTheGapsAboveThemDoNotSeek) {
    TimelineHarness h(tenSeconds());
    h.keystrokeLane = true;
    h.refresh();
    h.controller->setMusic(quorvane::MusicTrack("/tmp/none.m4a", "Bed"));
    h.step(300);
    ASSERT_EQ(h.timeline->keystrokeTop(), 162);
    ASSERT_EQ(h.timeline->musicTop(), 208);
    Pointer ptr{h.timeline};
    for (double y : {162.0, 170.0, 207.0, 208.0, 230.0}) {
        ptr.click(QPointF(320, y));
        EXPECT_TRUE(h.seeks.empty()) << y;
    }
    ptr.click(QPointF(320, 161));
    EXPECT_EQ(h.seeks.size(), 1u);
}

TEST(TimelineSeeking, UsesTheScrollOffsetOfThePress) {
    TimelineHarness h(tenSeconds());
    h.scale = 4;
    h.refresh();
    h.timeline->setScrollOffset(1000);
    Pointer ptr{h.timeline};
    ptr.press(QPointF(520, 140));
    // With the offset at the release, the result would be (520 + 2000 - 20) / 400 = 6.25 s instead
    // of 3.75 s.
    h.timeline->setScrollOffset(2000);  // momentum moved the view meanwhile
    ptr.release(QPointF(520, 140));
    EXPECT_EQ(h.seeks, std::vector<Duration>{millis(3750)});  // (520 + 1000 - 20) / 400
}

// A tap on the body of a zoom pill is reported through keepSeeks, and a tap on one of its handles
// is not reported at all. Neither may reach the plain seeks, nor may a trim drag.
TEST(TimelineSeeking, ZoomPillsKeepTheSelectionOrStopTheSeekAndTrimDragsNeverSeek) {
    TimelineHarness h({trimmedSlice(0, 5000, 1000, 5000), trimmedSlice(5000, 11'000, 5000, 11'000)});
    h.zoomRegions = {zoom(3000, 3000)};
    h.refresh();
    h.step(300);
    // The lane gives the pill in its own coordinates, but the pointer acts on the timeline, so the
    // rectangle is moved over.
    const QRectF pill =
        h.timeline->zoomLane()->pillRect(0).translated(h.timeline->zoomLane()->mapTo(h.timeline, QPoint(0, 0)));
    Pointer ptr{h.timeline};
    ptr.click(pill.center());
    EXPECT_TRUE(h.seeks.empty());
    ASSERT_EQ(h.keepSeeks.size(), 1u);
    EXPECT_EQ(h.keepSeeks[0], xToTime(pill.center().x() - 20, h.timeline->timeAxisPps()));
    ptr.click(QPointF(pill.left() + 4, pill.center().y()));  // the left handle
    ptr.click(QPointF(pill.right() - 4, pill.center().y()));
    EXPECT_TRUE(h.seeks.empty());
    EXPECT_EQ(h.keepSeeks.size(), 1u);

    // A trim drag that comes back to where it began has not moved, yet it never seeks.
    const QRectF slice = h.timeline->clipLane()->sliceRect(1);
    // This point, 5 px inside the second slice, is on its trim handle.
    const QPointF edge(slice.left() + 5, 27);
    press(h.timeline->clipLane(), edge);
    dragTo(h.timeline->clipLane(), edge + QPointF(6, 0));
    dragTo(h.timeline->clipLane(), edge);
    // Without this check the test could pass simply because no trim drag had begun.
    ASSERT_TRUE(h.timeline->trimDragging());
    release(h.timeline->clipLane(), edge);
    EXPECT_TRUE(h.seeks.empty());
}

// While playing, the view jumps once the playhead passes 80 % of its width, which puts the
// playhead at 20 %. At 4.1 s it is at 20 + 200 * 4.1 = 840, beyond 832, so the offset becomes 840
// - 208 = 632.
TEST(TimelineFollow, JumpsPastEightyPercentToTwentyUntilTheUserScrolls) {
    TimelineHarness h(tenSeconds());
    h.scale = 2;  // 200 px/s, 2000 px of content in a 1040 px view
    h.isPlaying = true;
    h.refresh();
    EditorTimeline* t = h.timeline;
    h.position.set(millis(4000));  // x 820: still inside 80 % (832)
    QApplication::processEvents();
    EXPECT_EQ(t->scrollOffset(), 0);
    h.position.set(millis(4100));  // x 840
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(t->scrollOffset(), 840 - 0.2 * 1040);
    // A wheel scroll during playback takes the view: no more following.
    wheel(t, QPointF(500, 140), QPoint(-30, 0), QPoint(-120, 0));
    const double scrolled = t->scrollOffset();
    EXPECT_TRUE(t->userScrolledDuringPlayback());
    h.position.set(millis(9000));
    QApplication::processEvents();
    EXPECT_EQ(t->scrollOffset(), scrolled);
    // Pause and play again: following resumes.
    h.isPlaying = false;
    // The pause needs a refresh of its own; without it the timeline would not see playback stop,
    // and the user's scroll would stay in force.
    h.refresh();
    h.isPlaying = true;
    h.refresh();
    h.position.set(millis(9100));
    QApplication::processEvents();
    // Putting 9.1 s at 20 % would need an offset of 1840 - 208 = 1632, which is past the end, so
    // the offset stops at its maximum.
    EXPECT_DOUBLE_EQ(t->scrollOffset(), t->maxScrollOffset());
    // At scale 1 nothing moves.
    h.scale = 1;
    h.refresh();
    h.position.set(millis(9500));
    QApplication::processEvents();
    // At scale 1 the 1000 px of content and both insets fill the 1040 px view exactly, which
    // leaves nothing to scroll.
    EXPECT_EQ(t->scrollOffset(), 0);
}

// At scale 4, 5 s lies at 20 + 400 * 5 = 2020 in the content, so keeping it at x 520 takes an
// offset of 1500. The anchor is cleared by a queued call, and a second refresh before that call
// must neither move the view nor clear twice.
TEST(TimelineScale, AnAnchorStaysInPlaceAndIsClearedOnceWithoutOneThePlayheadStays) {
    TimelineHarness h(tenSeconds());
    EditorTimeline* t = h.timeline;
    h.scale = 4;
    h.pendingAnchor = millis(5000);  // at x 520 before the change
    h.refresh();
    EXPECT_DOUBLE_EQ(viewXOf(t, millis(5000)), 520);
    h.refresh();  // applied again before the queued clearing runs
    QApplication::processEvents();
    EXPECT_EQ(h.anchorClears, 1);
    EXPECT_FALSE(h.pendingAnchor);
    EXPECT_DOUBLE_EQ(viewXOf(t, millis(5000)), 520);

    // With no anchor the playhead is the fixed point, even out of sight: 7 s is at x 1320, right
    // of the 1040 px view, and must still be there after the change.
    h.position.set(millis(7000));
    const double before = viewXOf(t, millis(7000));
    h.scale = 2.5;
    h.refresh();
    EXPECT_NEAR(viewXOf(t, millis(7000)), before, 1e-9);
    QApplication::processEvents();
    EXPECT_EQ(h.anchorClears, 1);
}

TEST(TimelinePinch, SettlesAtEightOneRequestPerTickAndFinishesAfterRelease) {
    TimelineHarness h(tenSeconds());
    EditorTimeline* t = h.timeline;
    QWidget* lane = t->zoomLane();
    const QPointF focal(520, 140);  // 5 s at scale 1
    // The gesture goes to the lane and not to the timeline, so the focal point is expressed in the
    // lane's coordinates.
    const QPointF onLane = lane->mapFrom(t, focal);
    gesture(lane, Qt::BeginNativeGesture, onLane);
    gesture(lane, Qt::ZoomNativeGesture, onLane, 9.0);  // the fingers spread to 10x
    EXPECT_TRUE(t->pinching());
    // The zoom pills do not react during the pinch; the check after the loop shows that they do
    // again once it is over.
    EXPECT_FALSE(t->zoomLane()->params().interactive);

    QFile csv(quorvane::testing::outputDir() + "/timeline/timeline_pinch.csv");
    ASSERT_TRUE(QDir().mkpath(quorvane::testing::outputDir() + "/timeline"));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream out(&csv);
    out << "tick,elapsed_ms,scale\n";
    double last = 1;
    double lastStep = 1e9;
    int ticks = 0;
    bool released = false;
    // The limit of 400 ticks turns a pinch that never settles into a failed check instead of an
    // endless loop.
    while (t->pinching() && ticks < 400) {
        const std::size_t before = h.scaleRequests.size();
        h.step(16);
        ++ticks;
        // However far the target is, one tick sends at most one scale request, and a tick may send
        // none.
        const std::size_t sent = h.scaleRequests.size() - before;
        ASSERT_LE(sent, 1u);
        if (sent == 0) {
            continue;
        }
        const double s = h.scaleRequests.back().first;
        out << ticks << "," << ticks * 16 << "," << s << "\n";
        EXPECT_LE(s, 8.0);
        // The scale eases towards 8 from below: it does not drop back or overshoot, and no step is
        // larger than the one before.
        EXPECT_GE(s, last);
        const double step = s - last;
        EXPECT_LE(step, lastStep + 1e-12);  // the steps shrink
        lastStep = step;
        last = s;
        // The anchor time stays under the fingers.
        EXPECT_NEAR(viewXOf(t, millis(5000)), 520, 0.6) << ticks;
        EXPECT_EQ(h.scaleRequests.back().second, millis(5000));
        // The fingers lift while the scale is still on its way. The pinch then counts as ending
        // but keeps running until it has settled, so the loop goes on.
        if (ticks == 10) {
            gesture(lane, Qt::EndNativeGesture, onLane);
            released = true;
            EXPECT_TRUE(t->pinchEnding());
        }
    }
    csv.close();
    // Proves that the pinch was still sending requests at tick 10; had it settled earlier, the
    // release would not have been tested.
    EXPECT_TRUE(released);
    EXPECT_FALSE(t->pinching());
    EXPECT_FALSE(t->pinchEnding());
    EXPECT_NEAR(h.scale, 8.0, 0.001);
    EXPECT_TRUE(t->zoomLane()->params().interactive);
    const std::size_t total = h.scaleRequests.size();
    h.step(16);
    h.step(16);
    EXPECT_EQ(h.scaleRequests.size(), total);  // stopped once settled
    EXPECT_EQ(t->scaleRequests(), static_cast<int>(total));
}

// A two-finger gesture with a zoom of only 0.001 counts as a pan and sends no scale requests.
// Fingers moving left raise the offset, so two pans of 30 px take it from 1000 to 1060.
TEST(TimelinePinch, PansWithoutZoomAndIgnoresSinglePointerUpdates) {
    TimelineHarness h(tenSeconds());
    h.scale = 4;
    h.refresh();
    EditorTimeline* t = h.timeline;
    t->setScrollOffset(1000);
    gesture(t, Qt::BeginNativeGesture, QPointF(500, 140));
    gesture(t, Qt::ZoomNativeGesture, QPointF(500, 140), 0.001);  // 1.001: no zoom in it
    gesture(t, Qt::PanNativeGesture, QPointF(500, 140), 0, QPointF(-30, 0), 2, 100);
    gesture(t, Qt::PanNativeGesture, QPointF(470, 140), 0, QPointF(-30, 0), 2, 110);
    gesture(t, Qt::PanNativeGesture, QPointF(470, 140), 0, QPointF(-30, 0), 1, 120);  // one finger: ignored
    EXPECT_DOUBLE_EQ(t->scrollOffset(), 1060);
    EXPECT_TRUE(t->trackpadPanning());
    EXPECT_DOUBLE_EQ(t->panVelocity(), 3000);  // 30 px in 10 ms
    EXPECT_FALSE(t->pinching());
    gesture(t, Qt::EndNativeGesture, QPointF(470, 140));
    EXPECT_FALSE(t->trackpadPanning());
    EXPECT_GT(t->flingVelocity(), 0);  // momentum in the pan's direction
    h.step(16);
    EXPECT_GT(t->scrollOffset(), 1060);
    h.step(500);
    EXPECT_TRUE(h.scaleRequests.empty());
    // A tap right after a pan that was still running is no seek.
    gesture(t, Qt::BeginNativeGesture, QPointF(500, 140));
    gesture(t, Qt::PanNativeGesture, QPointF(500, 140), 0, QPointF(-5, 0), 2, 200);
    Pointer ptr{t};
    ptr.click(QPointF(320, 140));
    EXPECT_TRUE(h.seeks.empty());
    gesture(t, Qt::EndNativeGesture, QPointF(500, 140));
}

// A wheel has no event for its end, so the pinch ends by itself after a rest. The factors
// multiply: 1.25 * 1.25 = 1.5625. The pointer at x 520 is on 5 s, which has to stay there.
TEST(TimelinePinch, CtrlWheelZoomsAboutThePointerAndEndsWhenTheWheelRests) {
    TimelineHarness h(tenSeconds());
    EditorTimeline* t = h.timeline;
    wheel(t, QPointF(520, 140), QPoint(), QPoint(0, 120), Qt::ControlModifier);
    wheel(t, QPointF(520, 140), QPoint(), QPoint(0, 120), Qt::ControlModifier);
    EXPECT_TRUE(t->pinching());
    for (int i = 0; i < 60 && t->pinching(); ++i) {
        h.step(16);  // the wheel rests after 200 ms: the approach finishes
    }
    EXPECT_FALSE(t->pinching());
    EXPECT_NEAR(h.scale, 1.5625, 0.001);  // two notches of 1.25
    EXPECT_NEAR(viewXOf(t, millis(5000)), 520, 0.6);
}

TEST(TimelineWheel, HorizontalAndShiftWheelsPanAndPhasedScrollsFling) {
    TimelineHarness h(tenSeconds());
    h.scale = 4;
    h.refresh();
    EditorTimeline* t = h.timeline;
    t->setScrollOffset(1000);
    // The pixel delta of 50 counts here, not the angle of 60.
    wheel(t, QPointF(500, 140), QPoint(-50, 0), QPoint(-60, 0));
    EXPECT_EQ(t->scrollOffset(), 1050);
    // There is no pixel delta, so the angle is used: one notch moves the view by 80 px, and Shift
    // turns it sideways.
    wheel(t, QPointF(500, 140), QPoint(), QPoint(0, -120), Qt::ShiftModifier);
    EXPECT_EQ(t->scrollOffset(), 1130);
    // A touchpad's vertical motion is left to the page.
    wheel(t, QPointF(500, 140), QPoint(0, -40), QPoint(0, -48));
    EXPECT_EQ(t->scrollOffset(), 1130);
    // With phases: the pan feeds its velocity and the end starts a fling.
    wheel(t, QPointF(500, 140), QPoint(), QPoint(), Qt::NoModifier, Qt::ScrollBegin, 1000);
    wheel(t, QPointF(500, 140), QPoint(-20, 0), QPoint(-24, 0), Qt::NoModifier, Qt::ScrollUpdate, 1010);
    wheel(t, QPointF(500, 140), QPoint(-20, 0), QPoint(-24, 0), Qt::NoModifier, Qt::ScrollUpdate, 1020);
    EXPECT_EQ(t->scrollOffset(), 1170);
    // The velocity comes from the event times, 20 px in 10 ms, and not from the fake clock.
    EXPECT_DOUBLE_EQ(t->panVelocity(), 2000);
    wheel(t, QPointF(500, 140), QPoint(), QPoint(), Qt::NoModifier, Qt::ScrollEnd, 1030);
    // The fling starts at the speed the pan had when it ended.
    EXPECT_DOUBLE_EQ(t->flingVelocity(), 2000);
    h.step(16);
    EXPECT_GT(t->scrollOffset(), 1170);
}

// Hovering reports a time when the position changes, and leaving reports one end however many
// leave events follow. At x 320 the progress is (320 - 20) / 1000 = 0.3, which is 3 s of the 10 s.
TEST(TimelineHover, MovesTheMarkerOnNewProgressCallsOnHoverOnNewPositionsAndEndsOnce) {
    TimelineHarness h(tenSeconds());
    EditorTimeline* t = h.timeline;
    Pointer ptr{t};
    ptr.hover(QPointF(320, 140));
    ASSERT_EQ(h.hovers, std::vector<Duration>{millis(3000)});
    EXPECT_DOUBLE_EQ(*t->playhead()->hoverProgress(), 0.3);
    const int changes = t->hoverChanges();
    // The pointer stays in place, so a hundred more events must cause neither a call nor a change
    // of the marker.
    for (int i = 0; i < 100; ++i) {
        ptr.hover(QPointF(320, 140));
    }
    EXPECT_EQ(h.hovers.size(), 1u);
    EXPECT_EQ(t->hoverChanges(), changes);
    ptr.hover(QPointF(320.4, 90));  // over a slice: a new position, round(duration x progress)
    // Progress (320.4 - 20) / 1000 = 0.3004 gives 3.004 s, or 3,004,000 µs, so fractions of a
    // pixel count.
    EXPECT_EQ(h.hovers.back(), Duration(3'004'000));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(t, &leave);
    QApplication::sendEvent(t, &leave);
    EXPECT_EQ(h.hoverEnds, 1);
    EXPECT_FALSE(t->playhead()->hoverProgress());

    // Puts the marker back first, so that starting playback has something to remove.
    ptr.hover(QPointF(420, 140));
    h.isPlaying = true;
    h.refresh();
    EXPECT_FALSE(t->playhead()->hoverProgress());  // dropped, without an end
    EXPECT_EQ(h.hoverEnds, 1);
    const std::size_t calls = h.hovers.size();
    // While playing, hovering makes no call and shows no marker.
    ptr.hover(QPointF(620, 140));
    EXPECT_EQ(h.hovers.size(), calls);
    EXPECT_FALSE(t->playhead()->hoverProgress());
}
