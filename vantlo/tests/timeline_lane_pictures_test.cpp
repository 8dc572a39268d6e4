/*
 * Sets up timelines in chosen states and writes what they look like to PNG files meant for the
 * eye, with a few expectations on counts and heights. A test fills in the harness, moves the
 * pointer where a hover or a drag is wanted, and calls grab, which lets the animations finish and
 * fits the window to the timeline. It then hands the images to save, which stacks them on one
 * sheet. Pointer and button state has to be in place before grab and stay until it returns, since
 * that is what the picture shows.
 */
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "timeline_test_support.h"
#include "vantlo/ui/widgets/timeline/cut_marker_strip.h"
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"
#include "vantlo/ui/widgets/timeline/music_lane.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::Duration;
using quorvane::millis;

namespace {

// Shared by the harness, the resize in grab and the sheet in save, so a row fills the sheet from
// edge to edge without scaling.
constexpr int kWidth = 1200;

// The order matters: timelineHeight is read after the first wait, when opened lanes have reached
// their full height, and the second wait lets whatever the resize moved come to rest.
QImage grab(TimelineHarness& h) {
    h.step(400);  // reveals finish first: they set the height
    h.host.resize(kWidth, h.timeline->timelineHeight());
    h.timeline->setGeometry(0, 0, kWidth, h.timeline->timelineHeight());
    h.step(400);
    return h.host.grab().toImage();
}

// Stacks the rows from top to bottom with 8 px below each, the last included: two rows of 162 px
// give a sheet of 340 px. It returns void because the ASSERT macros need that. A failed one marks
// the test as failed and leaves just this function.
void save(const std::vector<QImage>& rows, const char* name) {
    int height = 0;
    for (const auto& r : rows) height += r.height() + 8;
    QImage out(kWidth, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(QColor(0x0c, 0x0c, 0x10));
    QPainter p(&out);
    int y = 0;
    for (const auto& r : rows) {
        p.drawImage(0, y, r);
        y += r.height() + 8;
    }
    // The painter has to let go of the image before the image is written.
    p.end();
    const QString dir = quorvane::testing::outputDir() + "/timeline";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(out.save(dir + "/" + name)) << name;
}

// A recording with one example of each case the lane draws differently. The copies are 1.2 s apart
// and join into a group of three, paste and shot are 80 ms apart and crowd each other, and the two
// hides form a group of two. In order the groups are copy, paste, shot, undo, tab and hide, so
// undo has index 3.
quorvane::KeystrokeRecording typingSession() {
    const std::string copy = "\u2318C", paste = "\u2318V", undo = "\u2318Z", tab = "\u2303\u21E5",
                      shot = "\u2318\u21E74", hide = "\u2325\u2318H";
    std::vector<quorvane::KeystrokeEvent> e;
    for (double t : {1.0, 2.2, 3.4}) e.emplace_back(static_cast<std::int64_t>(t * 1e6), copy);
    e.emplace_back(6'000'000, paste);
    e.emplace_back(6'080'000, shot);
    e.emplace_back(9'000'000, undo);
    e.emplace_back(10'000'000, tab);
    e.emplace_back(14'000'000, hide);
    e.emplace_back(14'800'000, hide);
    return quorvane::KeystrokeRecording(std::move(e));
}

}  // namespace

TEST(TimelineLanePictures, CutMarkersPlainTrimCrowdedAndDimmed) {
    // Head trimmed, a plain split, a trimmed seam, three seams crowded within 20 px, a tail.
    std::vector<ClipSlice> clips{trimmedSlice(0, 4000, 1200, 4000),        trimmedSlice(4000, 9000, 4000, 9000),
                                 trimmedSlice(9000, 14'000, 9400, 13'000), trimmedSlice(14'000, 14'100, 14'000, 14'100),
                                 trimmedSlice(14'100, 14'200, 14'100, 14'200), trimmedSlice(14'200, 20'000, 14'200, 19'000)};
    TimelineHarness h(clips, kWidth);
    const QImage plain = grab(h);
    const QRectF slice = h.timeline->clipLane()->sliceRect(2);
    // A point 5 px inside the third slice's left edge, where a press takes hold of the edge to
    // trim it.
    const QPointF edge(slice.left() + 5, 27);
    press(h.timeline->clipLane(), edge);
    dragTo(h.timeline->clipLane(), edge + QPointF(6, 0));
    dragTo(h.timeline->clipLane(), edge + QPointF(30, 0));
    // Taken with the button still down, because the markers are dimmed just while the trim drag
    // lasts. Releasing before this would give the plain look again.
    const QImage dimmed = grab(h);
    release(h.timeline->clipLane(), edge + QPointF(30, 0));
    save({plain, dimmed}, "timeline_lanes_cut_markers.png");
    // Six slices have five seams, and the trimmed head and trimmed tail add one marker each.
    EXPECT_EQ(h.timeline->cutMarkers()->markers().size(), 7u);
}

TEST(TimelineLanePictures, CutToolAndHoverLine) {
    TimelineHarness h({trimmedSlice(0, 12'000, 0, 12'000)}, kWidth);
    h.position.set(millis(2000));
    Pointer ptr{h.timeline};
    ptr.hover(QPointF(620, 140));
    const QImage hover = grab(h);
    h.cutMode = true;
    // The cut overlay is created on refresh, so the pointer has to move after it for the overlay
    // to receive the hover.
    h.refresh();
    h.step(400);
    ptr.hover(QPointF(420, 84));
    const QImage cut = grab(h);
    save({hover, cut}, "timeline_lanes_cut_tool_and_hover.png");
    // Confirms that the pointer was still over the overlay for the second picture, which would
    // otherwise lack the cut line.
    EXPECT_TRUE(h.timeline->cutCursorX());
}

TEST(TimelineLanePictures, KeystrokeGroupsCountedHiddenAndHovered) {
    TimelineHarness h({trimmedSlice(0, 16'000, 0, 16'000)}, kWidth);
    h.keystrokes = typingSession();
    // A group is hidden by the time of its first press in microseconds, so 9'000'000 hides the
    // undo at 9 s.
    h.overlay = quorvane::KeystrokeOverlaySettings(quorvane::KeystrokeOverlaySettings::Fields{
        .enabled = true, .fadeSecs = 1.5, .showTimeline = true, .disabledKeys = {9'000'000}});
    h.refresh();
    const QImage plain = grab(h);
    KeystrokeTimelineLane* lane = h.timeline->keystrokeLane();
    // Index 3 is hovered below and grows over index 4, so five bars have to exist.
    ASSERT_GE(lane->bars().size(), 5u);
    Pointer ptr{h.timeline};
    // The hidden group, hovered: it grows to its full length over the next one.
    ptr.hover(QPointF(lane->barRect(3).left() + 8, lane->barRect(3).center().y() + 162 + 6));
    const QImage hovered = grab(h);
    save({plain, hovered}, "timeline_lanes_keystrokes.png");
}

TEST(TimelineLanePictures, MusicBarSelectedMutedLooping) {
    std::vector<QImage> rows;
    struct Look {
        bool selected;
        bool muted;
        bool loop;
    };
    // The second row adds the selected look to the first and the fourth adds it to the third, so
    // each pair can be compared directly. Without the loop the track ends at 8 + 24 = 32 s of the
    // 60 s.
    for (const Look look : {Look{false, false, false}, Look{true, false, false}, Look{false, true, true},
                            Look{true, true, true}}) {
        // A new harness for each look keeps selection and hover from carrying over into the next
        // row.
        TimelineHarness h({trimmedSlice(0, 60'000, 0, 60'000)}, kWidth);
        h.controller->setMusic(quorvane::MusicTrack(
            "/tmp/bed.m4a", "Morning Drive",
            quorvane::MusicTrack::Options{.sourceDuration = 24, .start = 8, .muted = look.muted, .loop = look.loop}));
        h.musicSelected = look.selected;
        h.refresh();
        if (look.selected) {
            Pointer ptr{h.timeline};
            // barRect is in the lane's coordinates and the pointer works in the timeline's, hence
            // the shift by the lane's top plus 6 px. musicTop has a value here because the track
            // was set first.
            ptr.hover(h.timeline->musicLane()->barRect()->center() + QPointF(0, *h.timeline->musicTop() + 6));
        }
        rows.push_back(grab(h));
    }
    save(rows, "timeline_lanes_music.png");
}

TEST(TimelineLanePictures, EveryLaneTogether) {
    TimelineHarness h({trimmedSlice(0, 6000, 800, 6000), trimmedSlice(6000, 16'000, 6000, 15'000)}, kWidth);
    h.hasCamera = true;
    h.zoomRegions = {quorvane::ZoomRegion(quorvane::Rect::fromLTWH(0.1, 0.1, 0.5, 0.5), millis(2000), millis(3000),
                                          2, quorvane::ZoomRegion::Options{.enterDuration = millis(600),
                                                                           .exitDuration = millis(600)})};
    h.cameraRegions = {quorvane::CameraRegion(millis(7000), millis(4000), 0.8, 0.75, 0.2)};
    h.keystrokes = typingSession();
    h.keystrokeLane = true;
    h.refresh();
    // The track goes through the controller, whose changes reach the timeline by themselves. The
    // plain harness fields set above need refresh.
    h.controller->setMusic(quorvane::MusicTrack("/tmp/bed.m4a", "Lo-fi Focus", quorvane::MusicTrack::Options{
                                                                                   .sourceDuration = 30, .start = 1}));
    h.position.set(millis(4500));
    save({grab(h)}, "timeline_lanes_all.png");
    // Read after grab, because the lanes open with an animation and the sum of 302 px holds once
    // they are fully open.
    EXPECT_EQ(h.timeline->timelineHeight(), 162 + 52 + 46 + 42);
}
