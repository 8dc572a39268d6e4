/*
 * Checks the rules behind the timeline's lanes: where cut markers, keystroke bars and the music
 * bar stand, and what clicks, drags, hovers and the cut tool do with them. Layout and drag
 * arithmetic is tested through free functions on tables of cases, and behaviour through a
 * TimelineHarness that sends pointer events and records the resulting calls, seeks and toggles.
 * Harness fields take effect on refresh, while controller edits arrive directly. Animations
 * advance with step or a fake clock, so a check has to wait long enough, or deliberately stop
 * halfway, to see the state it names.
 */
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QToolTip>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "timeline_test_support.h"
#include "vantlo/ui/widgets/timeline/cut_marker_strip.h"
#include "vantlo/ui/widgets/timeline/cut_overlay.h"
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"
#include "vantlo/ui/widgets/timeline/music_lane.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::Duration;
using quorvane::KeystrokeEvent;
using quorvane::KeystrokeOverlaySettings;
using quorvane::KeystrokeRecording;
using quorvane::millis;
using quorvane::MusicTrack;

namespace {

// A seam with no trimmed time, which makes it a plain split. The number serves both as the seam's
// index and as the end of its key, so keys stay distinct within a case.
CutMarkerItem seamAt(double x, int seam) {
    return {QStringLiteral("s") + QString::number(seam), x, Duration(0), CutMarkerKind::seam, seam};
}

// Takes seconds for readable cases and stores microseconds, so 1.4 becomes 1'400'000. The presses
// have to be given in time order.
KeystrokeRecording presses(std::vector<std::pair<double, std::string>> at) {
    std::vector<KeystrokeEvent> events;
    for (auto& [s, label] : at) events.emplace_back(static_cast<std::int64_t>(s * 1e6), label);
    return KeystrokeRecording(std::move(events));
}

// The overlay and its timeline lane are both on. The defaults hide single keys, fade after 2 s and
// hide no group. Entries in disabled are the first press times of groups, in microseconds.
KeystrokeOverlaySettings overlaySettings(bool singleKeys = false, double fade = 2.0,
                                         std::vector<std::int64_t> disabled = {}) {
    return KeystrokeOverlaySettings(KeystrokeOverlaySettings::Fields{.enabled = true,
                                                                      .fadeSecs = fade,
                                                                      .showSingleKeyShortcuts = singleKeys,
                                                                      .showTimeline = true,
                                                                      .disabledKeys = std::move(disabled)});
}

// Without endOverride the end follows from the start and the remaining source: start 5 and 20 s of
// source end at 25 s. With one, the track stops at that time.
MusicTrack track(double start, double trimStart, double sourceDuration, bool loop,
                 std::optional<double> endOverride = std::nullopt) {
    return MusicTrack("/tmp/bed.m4a", "Bed",
                      MusicTrack::Options{.sourceDuration = sourceDuration,
                                          .start = start,
                                          .trimStart = trimStart,
                                          .endOverride = endOverride,
                                          .loop = loop});
}

}  // namespace

// A marker is 36 px wide and centred on its seam, so 300 gives a left of 282. Markers that would
// overlap form a run centred on their mean: 100 and 110 average 105, the pair is 72 px wide, and
// the lefts are 69 and 105. Then the run is kept within 0 and contentEnd: seams at 990 and 995
// would reach 1028.5 and move back to 928 and 964.
TEST(CutMarkers, LayoutSeparatesCentresRunsAndKeepsEndsInside) {
    struct Case {
        const char* name;
        std::vector<CutMarkerItem> items;
        double contentEnd;
        std::vector<double> lefts;
    };
    const CutMarkerItem head{QStringLiteral("h"), 0, millis(2500), CutMarkerKind::startEdge, -1};
    const CutMarkerItem tail{QStringLiteral("t"), 50, millis(900), CutMarkerKind::endEdge, -1};
    const Case cases[] = {
        {"isolated seam centred", {seamAt(300, 0)}, 1000, {282}},
        {"two seams 10 px apart: a centred pair", {seamAt(100, 0), seamAt(110, 1)}, 1000, {69, 105}},
        {"three within 20 px: a row", {seamAt(100, 0), seamAt(110, 1), seamAt(120, 2)}, 1000, {56, 92, 128}},
        {"head marker at 0, not -18", {head}, 1000, {0}},
        {"trimmed tail stays inside a short content", {tail}, 50, {14}},
        {"crowd at the end is pushed back inside", {seamAt(990, 0), seamAt(995, 1)}, 1000, {928, 964}},
    };
    // The lefts are compared exactly, which works because the expected values are whole numbers or
    // halves that doubles hold without error.
    for (const Case& c : cases) {
        EXPECT_EQ(layoutCutMarkers(c.items, c.contentEnd), c.lefts) << c.name;
    }
    EXPECT_EQ(cutMarkerLabel(Duration(1'234'000)), "1.2s");
    // A very short trim still gets a label, even though it rounds to zero at one decimal. What
    // makes a marker a plain cut is a trimmed time of exactly zero.
    EXPECT_EQ(cutMarkerLabel(millis(40)), "0.0s");
    EXPECT_EQ(cutMarkerTooltip(Duration(0)), "Remove cut");
    EXPECT_EQ(cutMarkerTooltip(millis(1200)), "Restore 1.2s of trimmed content");
}

TEST(CutMarkers, MarkersOfTheEditOfferTheirActions) {
    // Head trimmed 2.5 s, a plain split at 4 s, a seam with 300 ms trimmed, tail trimmed.
    TimelineHarness h({trimmedSlice(0, 4000, 2500, 4000), trimmedSlice(4000, 7000, 4000, 6800),
                       trimmedSlice(7000, 12'000, 7100, 11'000)});
    // Lets the markers reach their resting places before rects and opacities are read.
    h.step(300);
    const auto markers = h.timeline->cutMarkers()->markers();
    // Fatal, because the checks below index up to markers[3].
    ASSERT_EQ(markers.size(), 4u);
    EXPECT_EQ(markers[0].item.key, "cut-marker-strip-start");
    EXPECT_EQ(markers[0].left, 0);
    EXPECT_EQ(markers[0].tooltip, "Restore 2.5s of trimmed content");
    EXPECT_EQ(markers[0].pin, QSizeF(34, 40));
    // The key holds the seam's source time, 4 s, although the trimmed head puts the seam at 1.5 s
    // on the timeline. A trim elsewhere thus moves the marker without turning it into another one.
    EXPECT_EQ(markers[1].item.key, "cut-marker-strip-seam-4000000");
    // Nothing is trimmed at this seam, so the marker offers to remove the cut and gets the smaller
    // pin. Its neighbours with trimmed time have the larger one.
    EXPECT_EQ(markers[1].tooltip, "Remove cut");
    EXPECT_EQ(markers[1].pin, QSizeF(22, 26));
    EXPECT_EQ(markers[2].item.trimmed, millis(300));  // 200 ms of tail plus 100 ms gap
    EXPECT_EQ(markers[3].item.key, "cut-marker-strip-end");
    const double contentEnd = h.timeline->contentWidth();
    // The last marker has to end within the content. The small tolerance absorbs rounding in the
    // sum.
    EXPECT_LE(markers[3].left + kCutMarkerWidth, contentEnd + 1e-9);
    EXPECT_EQ(markers[0].opacity, 1);

    Pointer ptr{h.timeline};
    for (int i = 0; i < 4; ++i) {
        // markerRect is in the strip's coordinates, and the 20 px shift brings it into those of
        // the timeline, where the pointer works.
        const QRectF r = h.timeline->cutMarkers()->markerRect(i).translated(0, 20);
        ptr.click(r.center());
    }
    // The kind of marker picks the action: a plain seam is merged, a trimmed one has its trims
    // cleared. The harness just records the calls, which is why the second seam is still number 1
    // after seam 0 was merged.
    EXPECT_EQ(h.calls, (std::vector<std::string>{"restoreHead", "mergeSeam 0", "clearSeamTrims 1", "restoreTail"}));

    // The tooltip names the action.
    QWidget* strip = h.timeline->cutMarkers();
    const QPoint at = h.timeline->cutMarkers()->markerRect(1).center().toPoint();
    // The event is sent straight to the strip, so no hover delay has to pass. It needs the same
    // point twice, in widget and in screen coordinates.
    QHelpEvent tip(QEvent::ToolTip, at, strip->mapToGlobal(at));
    QApplication::sendEvent(strip, &tip);
    EXPECT_EQ(QToolTip::text(), "Remove cut");
    // Tooltip text is shared by the whole application and would otherwise still be there for a
    // later test.
    QToolTip::hideText();
}

TEST(CutMarkers, ATrimDragDimsAllButItsEdgeAndMarkersFollowWithoutGliding) {
    TimelineHarness h({trimmedSlice(0, 3000, 0, 3000), trimmedSlice(3000, 6000, 3000, 6000),
                       trimmedSlice(6000, 10'000, 6500, 10'000)});
    h.step(300);
    const QRectF slice = h.timeline->clipLane()->sliceRect(2);
    const QPointF edge(slice.left() + 5, 27);
    press(h.timeline->clipLane(), edge);
    dragTo(h.timeline->clipLane(), edge + QPointF(6, 0));
    dragTo(h.timeline->clipLane(), edge + QPointF(40, 0));
    // Without a running trim drag the dimming checks below would test the resting state.
    ASSERT_TRUE(h.timeline->trimDragging());
    // Time for the fade to finish, so the opacities are at their end values of 1 and 0.2.
    h.step(200);
    for (const auto& m : h.timeline->cutMarkers()->markers()) {
        // Dragging the left edge of slice 2 edits the seam before it. Its key comes from the end
        // of the previous slice at 6000 ms, not from the trimmed start at 6500 ms.
        const bool active = m.item.key == "cut-marker-strip-seam-6000000";  // seam 1
        EXPECT_EQ(m.dimmed, !active) << m.item.key.toStdString();
        EXPECT_NEAR(m.opacity, active ? 1.0 : 0.2, 1e-9) << m.item.key.toStdString();
        EXPECT_EQ(m.shownLeft, m.left) << m.item.key.toStdString();  // no glide during the drag
    }
    release(h.timeline->clipLane(), edge + QPointF(40, 0));
    // The markers fade back in after the release, and full opacity is reached after this wait.
    h.step(200);
    for (const auto& m : h.timeline->cutMarkers()->markers()) {
        EXPECT_FALSE(m.dimmed);
        EXPECT_EQ(m.opacity, 1);
    }
}

TEST(CutTool, ClicksProposeWholeMillisecondsAndAltOverridesTheSnap) {
    // Pixels divided by pixels per second, rounded to a whole millisecond: 123.4 / 100 is 1.234 s,
    // and 123.46 / 100 = 1.2346 s becomes 1.235 s. A scale of zero or less gives no time at all.
    EXPECT_EQ(cutOverlayTimeAt(123.4, 100), Duration(1'234'000));
    EXPECT_EQ(cutOverlayTimeAt(123.46, 100), Duration(1'235'000));
    EXPECT_FALSE(cutOverlayTimeAt(50, 0));
    EXPECT_FALSE(cutOverlayTimeAt(50, -1));

    struct Case {
        const char* name;
        Qt::KeyboardModifiers mods;
        std::int64_t splitMs;
        std::size_t flashes;
    };
    // The content starts 20 px in and 10 s fill 1000 px, so a click at x 160 means 1.4 s. The
    // recorded click at 1.3 s is 10 px away and pulls the cut to itself with one flash. With Alt
    // the cut stays at 1.4 s and nothing flashes.
    for (const Case c : {Case{"snapped to the click", Qt::NoModifier, 1300, 1},
                         Case{"Alt: where clicked", Qt::AltModifier, 1400, 0}}) {
        TimelineHarness h({trimmedSlice(0, 10'000, 0, 10'000)});
        h.clickTimes = {millis(1300)};
        h.cutMode = true;
        h.refresh();
        ASSERT_TRUE(h.timeline->cutOverlay());
        // The system cursor is hidden over the overlay, where the cut line marks the place.
        EXPECT_EQ(h.timeline->cutOverlay()->cursor().shape(), Qt::BlankCursor);
        Pointer ptr{h.timeline};
        ptr.press(QPointF(160, 80), Qt::LeftButton, Qt::LeftButton, c.mods);
        ptr.release(QPointF(160, 80));
        const auto& clips = h.controller->state().timeline().clips();
        // Two slices mean that the cut happened, and the first one's trimEnd then tells where.
        ASSERT_EQ(clips.size(), 2u) << c.name;
        EXPECT_EQ(clips[0].trimEnd(), millis(c.splitMs)) << c.name;
        EXPECT_EQ(h.flashes.size(), c.flashes) << c.name;
        EXPECT_TRUE(h.cutMode) << c.name;  // a cut keeps the tool on
    }
}

TEST(CutTool, PointerLineEscapeAndTwoCuts) {
    TimelineHarness h({trimmedSlice(0, 10'000, 0, 10'000)});
    h.cutMode = true;
    h.refresh();
    CutOverlay* overlay = h.timeline->cutOverlay();
    ASSERT_TRUE(overlay);
    Pointer ptr{h.timeline};
    ptr.hover(QPointF(320, 80));
    // The cursor position is measured from the start of the content, 20 px into the timeline: 320
    // becomes 300.
    EXPECT_EQ(h.timeline->cutCursorX(), 300);
    ASSERT_TRUE(overlay->pointer());
    QEvent leave(QEvent::Leave);
    // A leave event has to be sent by hand. Both the line and the overlay's stored pointer must
    // go, or a line would stay behind where no pointer is.
    QApplication::sendEvent(overlay, &leave);
    EXPECT_FALSE(h.timeline->cutCursorX());
    EXPECT_FALSE(overlay->pointer());
    ptr.hover(QPointF(520, 80));
    EXPECT_EQ(h.timeline->cutCursorX(), 500);  // back at once, at the new place

    // The tool stays on after a cut, so the second click needs no new activation. The two cuts
    // fall at 3 s and 7 s and leave three slices.
    ptr.click(QPointF(320, 80));
    ptr.click(QPointF(720, 80));
    EXPECT_EQ(h.controller->state().timeline().clips().size(), 3u);

    // Escape right after the tool turned on, without a click.
    h.cutMode = false;
    h.refresh();
    QApplication::processEvents();
    h.cutMode = true;
    h.refresh();
    // Turning the tool off and on replaces the overlay, so the pointer obtained earlier must not
    // be used any more.
    overlay = h.timeline->cutOverlay();
    ASSERT_TRUE(overlay);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent directly to the overlay, so the result does not depend on which widget has the keyboard
    // focus.
    QApplication::sendEvent(overlay, &esc);
    EXPECT_TRUE(esc.isAccepted());
    EXPECT_EQ(h.calls.back(), "cutMode off");
    // The timeline lets go of the overlay at once, although the event being handled belongs to
    // that very widget.
    EXPECT_FALSE(h.timeline->cutOverlay());
    QApplication::processEvents();  // the overlay goes after the event that removed it
}

TEST(KeystrokeLane, GroupsWhatTheOverlayShows) {
    struct Case {
        const char* name;
        KeystrokeRecording keys;
        bool singleKeys;
        std::vector<ClipSlice> clips;
        std::vector<std::pair<std::string, int>> groups;
    };
    const std::string copy = "\u2318C";
    const std::string enter = "\u21A9";
    // The single key cases below mean nothing unless this glyph really counts as a single key.
    ASSERT_EQ(quorvane::keystrokeKindOf(enter), quorvane::KeystrokeKind::singleKey);
    // Equal presses join when each follows the previous one closely enough: 1.4 s joins and 1.6 s
    // does not. The gap is measured from the previous press, since 2.8 s still joins a group that
    // began at 0. An empty clip list means nothing is trimmed. The end of a slice counts as kept,
    // so a press exactly at trimEnd has a bar.
    const Case cases[] = {
        {"0, 1.4, 2.8 s: one group of 3", presses({{0, copy}, {1.4, copy}, {2.8, copy}}), false, {}, {{copy, 3}}},
        {"0 and 1.6 s: two groups", presses({{0, copy}, {1.6, copy}}), false, {}, {{copy, 1}, {copy, 1}}},
        {"typing between presses does not split them", presses({{0, copy}, {0.7, "a"}, {1.4, copy}}), false, {},
         {{copy, 2}}},
        {"single keys hidden by default", presses({{1, enter}}), false, {}, {}},
        {"single keys by setting", presses({{1, enter}}), true, {}, {{enter, 1}}},
        {"a press in trimmed material gives none", presses({{0.5, copy}}), false,
         {trimmedSlice(0, 5000, 1000, 5000)}, {}},
        {"a press at trimEnd gives one", presses({{5, copy}}), false, {trimmedSlice(0, 6000, 1000, 5000)},
         {{copy, 1}}},
    };
    for (const Case& c : cases) {
        const auto bars = keystrokeBarLayouts(c.keys, overlaySettings(c.singleKeys),
                                              quorvane::SourceOrderedClipList(c.clips), 50, 1000);
        std::vector<std::pair<std::string, int>> got;
        for (const auto& b : bars) got.emplace_back(b.group.label(), b.group.count());
        EXPECT_EQ(got, c.groups) << c.name;
    }
}

TEST(KeystrokeLane, BarsSpanUntilTheFadeFitBeforeTheNextAndGrowWhenHovered) {
    const std::string copy = "\u2318C";
    const std::string paste = "\u2318V";
    auto bars = keystrokeBarLayouts(presses({{10, copy}, {11, paste}}), overlaySettings(false, 2.0), {}, 50, 1000);
    // At 50 px/s the first bar starts at 500 and runs through the 2 s fade to 600, a full width of
    // 100. The next bar begins at 550, and a gap of 2 px leaves a fitted width of 48.
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].left, 500);
    EXPECT_EQ(bars[0].right, 600);
    EXPECT_EQ(bars[0].fittedWidth, 48);
    EXPECT_EQ(bars[0].fullWidth, 100);
    // Two groups 5 px apart: the first keeps 22 px and the second lies over it.
    bars = keystrokeBarLayouts(presses({{10, copy}, {10.1, paste}}), overlaySettings(), {}, 50, 1000);
    // Fitting before the next bar would leave 5 - 2 = 3 px, which is below the minimum of 22, so
    // the bars overlap.
    EXPECT_EQ(bars[0].fittedWidth, 22);
    EXPECT_EQ(bars[1].left, 505);
    // Past the content: pinned to its right edge, 22 px at least.
    bars = keystrokeBarLayouts(presses({{30, copy}}), overlaySettings(), {}, 50, 1000);
    // 30 s would be at 1500 px, beyond the content width of 1000.
    EXPECT_EQ(bars[0].left, 1000);
    EXPECT_EQ(bars[0].fullWidth, 22);

    // In the timeline (1000 px over 20 s: 50 px/s): hover widens the bar, a click toggles.
    TimelineHarness h({trimmedSlice(0, 20'000, 0, 20'000)});
    h.keystrokes = presses({{10, copy}, {11, paste}, {12.2, paste}});
    // The two pastes are 1.2 s apart and form one group, known by its first press at 11 s. That
    // single entry therefore hides both.
    h.overlay = overlaySettings(false, 2.0, {11'000'000});
    h.refresh();
    h.step(300);
    KeystrokeTimelineLane* lane = h.timeline->keystrokeLane();
    ASSERT_EQ(lane->bars().size(), 2u);
    EXPECT_TRUE(lane->bars()[0].enabled);
    EXPECT_FALSE(lane->bars()[1].enabled);
    const double laneTop = 162 + 6;
    // Shifts the bar from the lane's coordinates to the timeline's, as the pointer needs.
    const QRectF first = lane->barRect(0).translated(0, laneTop);
    EXPECT_EQ(first.width(), 48);
    Pointer ptr{h.timeline};
    ptr.hover(first.center());
    // The bar widens over a short animation, and its full width is reached within this wait.
    h.step(150);
    EXPECT_EQ(lane->barRect(0).width(), 100);
    // The hovered bar is painted last, so that its added length covers the neighbour instead of
    // disappearing under it.
    EXPECT_EQ(lane->paintOrder(), (std::vector<int>{1, 0}));
    ptr.click(first.center());
    EXPECT_EQ(h.toggled, std::vector<std::string>{"\u2318C x1"});
    // The bar takes the click for itself. Were it passed on, the playhead would jump as well.
    EXPECT_TRUE(h.seeks.empty());
}

TEST(KeystrokeLane, RestingPictureFollowsHoverScrollAndToggles) {
    // At rest the lane keeps where each bar's picture goes: each change must reach it.
    const std::string copy = "\u2318C";
    const std::string paste = "\u2318V";
    TimelineHarness h({trimmedSlice(0, 20'000, 0, 20'000)});
    h.keystrokes = presses({{10, copy}, {11, paste}, {12.2, paste}});
    h.overlay = overlaySettings(false, 2.0);
    h.refresh();
    h.step(300);
    KeystrokeTimelineLane* lane = h.timeline->keystrokeLane();
    const auto picture = [&] {
        QImage img(lane->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        // Calls the lane's own drawing directly, so the image depends on the lane's state and not
        // on whether a paint event has run yet.
        lane->render(p, lane->rect());
        return img;
    };
    // The reference for the whole test: after the hover and after the toggle the lane has to come
    // back to exactly these pixels.
    const QImage rest = picture();
    // Drawn again bar by bar while they move: the hovered bar grows.
    Pointer ptr{h.timeline};
    const QRectF first = lane->barRect(0).translated(0, 162 + 6);
    ptr.hover(first.center());
    // Short enough to catch the bar halfway. The next wait takes it to its full length, which
    // gives three different images.
    h.step(60);
    const QImage growing = picture();
    h.step(150);
    const QImage hovered = picture();
    EXPECT_NE(growing, rest);
    EXPECT_NE(hovered, growing);
    ptr.hover(QPointF(100, first.center().y()));  // an empty stretch of the lane
    h.step(200);
    // An exact match shows that no part of the grown bar is left behind in the kept picture.
    EXPECT_EQ(picture(), rest);
    // Hidden from the video: dim.
    h.overlay = overlaySettings(false, 2.0, {10'000'000});
    h.refresh();
    h.step(300);
    const QImage toggled = picture();
    EXPECT_NE(toggled, rest);
    h.overlay = overlaySettings(false, 2.0);
    h.refresh();
    h.step(300);
    // Enabling the group again has to undo the dimming completely, so a picture kept from the
    // hidden state would fail here.
    EXPECT_EQ(picture(), rest);
    // Scrolled: the same bars further left.
    h.scale = 2;
    h.refresh();
    h.step(300);
    // At scale 2 the content is about twice as wide as the view, so offsets of 200 and 300 are
    // both within reach.
    h.timeline->setScrollOffset(200);
    const double x = lane->barRect(0).left();
    const QImage scrolled = picture();
    h.timeline->setScrollOffset(300);
    EXPECT_EQ(lane->barRect(0).left(), x - 100);
    const QImage further = picture();
    // Scrolling by 100 px moves the picture left by 100 px. The strips that both images show must
    // match: the later one without its last 100 columns, the earlier one without its first 100.
    EXPECT_EQ(further.copy(0, 0, lane->width() - 100, lane->height()),
              scrolled.copy(100, 0, lane->width() - 100, lane->height()));
}

TEST(KeystrokeLane, ModifierGlyphsAreDrawnNotBoxes) {
    // A glyph the fonts lack is drawn as the same box as any other missing one.
    const auto draw = [](const QString& text) {
        // The image is just large enough for one 13 px glyph. Font, colour and position are fixed,
        // so two images differ only through the text.
        QImage img(40, 30, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        QPainter p(&img);
        QFont f = p.font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QPointF(4, 20), text);
        return img;
    };
    // U+E000 is a private use code point with no standard character, so it stands in for a glyph
    // the fonts do not have.
    const QImage missing = draw(QString(QChar(0xE000)));
    for (const char16_t glyph : {u'\u2303', u'\u2325', u'\u21E7', u'\u2318'}) {
        const QImage img = draw(QString(QChar(glyph)));
        EXPECT_NE(img, missing) << int(glyph);
        // An empty drawing would also differ from the box, so the comparison above is not enough
        // by itself.
        EXPECT_NE(img, draw(QString()));  // something was drawn at all
    }
}

TEST(MusicLane, DragResults) {
    struct Case {
        const char* name;
        MusicTrack track;
        MusicDragMode mode;
        double delta;
        double start;
        std::optional<double> endOverride;
    };
    const double D = 60;
    // A non-looping track with a 20 s segment at 5 s.
    const MusicTrack once = track(5, 0, 20, false);
    // Its 40 s of source would run to 45 s, and the override ends it at 30 s. The left edge cases
    // use that fixed end as their limit.
    const MusicTrack endsAt30 = track(5, 0, 40, false, 30.0);
    // A track keeps at least 0.2 s, hence the limits 60 - 0.2 = 59.8 and 30 - 0.2 = 29.8. A body
    // that does not loop has to fit whole: 60 - 20 = 40. The right edge ends at 25 - 10 = 15, and
    // past the natural end at 25 the override is dropped. For a segment of 0.1 s the earliest left
    // edge, 0, lies after the latest, -0.1, so the start stays.
    const Case cases[] = {
        {"looping body +10", track(0, 0, 20, true), MusicDragMode::body, 10, 10, std::nullopt},
        {"looping body stops at 59.8", track(0, 0, 20, true), MusicDragMode::body, 100, 59.8, std::nullopt},
        {"non-looping body +50 stops at 40", once, MusicDragMode::body, 50, 40, std::nullopt},
        {"right edge to 15", once, MusicDragMode::rightEdge, -10, 5, 15.0},
        {"right edge back past 25 clears", once, MusicDragMode::rightEdge, 30, 5, std::nullopt},
        {"left edge keeps the end as an override", endsAt30, MusicDragMode::leftEdge, 10, 15, 30.0},
        {"left edge from at most 29.8", endsAt30, MusicDragMode::leftEdge, 40, 29.8, 30.0},
        {"left edge from at least 30 - segment", endsAt30, MusicDragMode::leftEdge, -40, 0, 30.0},
        {"looping with an override moves with its length", track(0, 0, 20, true, 10.0), MusicDragMode::body, 5, 5,
         15.0},
        {"an empty edge range keeps the start", track(0, 0, 0.1, false), MusicDragMode::leftEdge, 5, 0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const double s0 = c.track.start();
        const double e0 = musicEffectiveEnd(c.track, D);
        // The result is computed from the start and end at the press plus the whole distance
        // dragged, not from the previous move. Dragging past a limit and back therefore loses
        // nothing.
        const MusicTrack r = musicDragResult(c.track, c.mode, s0, e0, c.delta, D);
        EXPECT_NEAR(r.start(), c.start, 1e-9) << c.name;
        // Fatal, because the value is read through the optional right after it.
        ASSERT_EQ(r.endOverride().has_value(), c.endOverride.has_value()) << c.name;
        if (c.endOverride) {
            EXPECT_NEAR(*r.endOverride(), *c.endOverride, 1e-9) << c.name;
        }
        // Nothing else of the track changes.
        EXPECT_EQ(r.copyWith({.start = c.track.start(), .endOverride = c.track.endOverride(),
                              .clearEndOverride = !c.track.endOverride()}),
                  c.track)
            << c.name;
    }
}

TEST(MusicLane, DragsWriteTheTrackOnceAtTheEnd) {
    // 60 s over 1000 px.
    TimelineHarness h({trimmedSlice(0, 60'000, 0, 60'000)});
    h.controller->setMusic(track(5, 0, 20, false));
    h.step(300);
    MusicLane* lane = h.timeline->musicLane();
    int writes = 0;
    // Added after the track was set, so the count begins at zero and covers just what the drags
    // write.
    h.controller->addListener([&](const auto&) { ++writes; });
    const double pps = h.timeline->timeAxisPps();
    const double top = h.timeline->musicTop().value() + 6;
    auto bar = lane->barRect();
    ASSERT_TRUE(bar);
    // The bar's left includes the 20 px margin before the content. At 1000 px for 60 s a second is
    // about 16.7 px wide.
    EXPECT_NEAR(bar->left() - 20, 5 * pps, 1e-9);
    EXPECT_NEAR(bar->width(), 20 * pps, 1e-9);
    const QPointF body = bar->center() + QPointF(0, top);

    // Released where it began: no write.
    Pointer ptr{h.timeline};
    ptr.press(body);
    ptr.move(body + QPointF(30, 0));
    ptr.move(body);
    ptr.release(body);
    EXPECT_EQ(writes, 0);
    // The press selects the music even though the drag came to nothing.
    EXPECT_EQ(h.calls.back(), "musicSelected");

    ptr.press(body);
    // The drag covers 10 s in two moves. The intermediate one would show up in the count if moves
    // wrote to the controller.
    ptr.move(body + QPointF(10 * pps / 2, 0));
    ptr.move(body + QPointF(10 * pps, 0));
    EXPECT_EQ(writes, 0);  // the drag copy is the lane's own
    EXPECT_NEAR(lane->dragCopy()->start(), 15, 1e-9);
    ptr.release(body + QPointF(10 * pps, 0));
    EXPECT_EQ(writes, 1);
    // Read again from the controller, to show that the released position arrived there and the
    // name survived.
    const auto music = h.controller->state().timeline().music();
    EXPECT_NEAR(music->start(), 15, 1e-9);
    EXPECT_EQ(music->name(), "Bed");
    EXPECT_TRUE(h.seeks.empty());

    // A short track is drawn 32 px wide; one starting at the end has no bar.
    h.controller->setMusic(track(10, 0, 0.5, false));
    // Half a second would be about 8 px, too narrow to grab. The target rect is read because the
    // drawn bar may still be gliding from its old place.
    EXPECT_EQ(lane->barTargetRect()->width(), 32);
    h.controller->setMusic(track(60, 0, 20, true));
    // The track starts where the video ends, so even a looping one has no time left to fill.
    EXPECT_FALSE(lane->barRect());
}

TEST(LaneGlides, PillsGlideAtRestAndJumpDuringTrimDragsAndPinches) {
    // Time stands still until the test advances it, which makes the halfway position of a glide
    // something that can be checked.
    auto clock = std::make_shared<FakeUiClock>();
    ZoomLane lane(nullptr, clock);
    lane.resize(1000, RegionLane::laneHeight + RegionLane::overhang);
    ZoomLane::Params p;
    p.duration = millis(10'000);
    p.axis = TimeAxis{100, 1000, 0};
    p.regions = {quorvane::ZoomRegion(quorvane::Rect::fromLTWH(0.1, 0.1, 0.5, 0.5), millis(1000), millis(2000), 2)};
    lane.setParams(p);
    EXPECT_EQ(lane.pillRect(0).left(), 100);  // a new pill stands at once
    // At 100 px/s the move from 1 s to 3 s takes the target from 100 to 300. The pill still stands
    // at 100 directly afterwards, because no time has passed.
    p.regions = {p.regions[0].copyWith({.startTime = millis(3000)})};
    lane.setParams(p);
    EXPECT_EQ(lane.pillRect(0).left(), 100);
    // Half of the 220 ms glide. An even glide would be at 200 here.
    clock->advance(std::chrono::milliseconds(110));
    const double mid = lane.pillRect(0).left();
    EXPECT_GT(mid, 200);  // ease-out: past half way at half time
    EXPECT_LT(mid, 300);
    clock->advance(std::chrono::milliseconds(110));
    EXPECT_EQ(lane.pillRect(0).left(), 300);
    // The first round is a trim drag on an interactive lane, the second a pinch with no trim drag,
    // so each condition is seen to stop the glide by itself.
    for (const bool trimDragging : {true, false}) {
        p.trimDragging = trimDragging;
        p.interactive = trimDragging;  // a pinch makes the lane not interactive
        p.regions = {p.regions[0].copyWith({.startTime = p.regions[0].startTime() + millis(1000)})};
        lane.setParams(p);
        // The clock has not moved since setParams, so the pill can match its target just by
        // jumping there.
        EXPECT_EQ(lane.pillRect(0), lane.pillTargetRect(0));
    }
}

TEST(LaneRepaints, PlayheadMovesRepaintNoNewLane) {
    TimelineHarness h({trimmedSlice(0, 4000, 500, 4000), trimmedSlice(4000, 10'000, 4000, 9000)});
    h.keystrokes = quorvane::KeystrokeRecording({KeystrokeEvent(2'000'000, "\u2318C")});
    h.keystrokeLane = true;
    h.refresh();
    h.controller->setMusic(track(1, 0, 20, true));
    // The window has to be visible, since hidden widgets receive no paint events and the counts
    // would stay at zero.
    h.host.show();
    QApplication::processEvents();
    h.step(400);
    // Finishes outstanding painting before the counts are taken, so that a late first paint is not
    // put down to the playhead.
    h.host.repaint();
    QApplication::processEvents();
    const int markers = h.timeline->cutMarkers()->renderCount();
    const int keys = h.timeline->keystrokeLane()->renderCount();
    const int music = h.timeline->musicLane()->renderCount();
    // A lane that had not been drawn yet would pass the equality checks below without proving
    // anything.
    ASSERT_GT(markers, 0);
    ASSERT_GT(keys, 0);
    ASSERT_GT(music, 0);
    // Twelve positions from 100 to 7800 ms, within the 8.5 s the two slices keep.
    for (int ms = 100; ms < 8000; ms += 700) {
        h.position.set(millis(ms));
        // Events are handled after each move. Otherwise the repaints could merge into one and hide
        // how often the lanes are drawn.
        QApplication::processEvents();
    }
    EXPECT_EQ(h.timeline->cutMarkers()->renderCount(), markers);
    EXPECT_EQ(h.timeline->keystrokeLane()->renderCount(), keys);
    EXPECT_EQ(h.timeline->musicLane()->renderCount(), music);
}
