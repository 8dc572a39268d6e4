/*
 * Runs the project controller's editing calls and pins down the state they leave and how many
 * commits they take to get there. A test builds a starting state, wraps it in a Fixture whose
 * listener records what is committed, runs an edit and compares. The count matters because some
 * edits are split into two or three commits, such as a zoom change followed by a padding raise,
 * while others must commit nothing on a bad index or an equal value. The larger tests are tables
 * of cases, and a new Fixture per case keeps one case's edits out of the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "quorvane_engine/state/editor_project_controller.h"

namespace quorvane {
namespace {

// The 65 in the padding expectations belongs to this size together with the subtle tilt, so
// recheck those numbers if it changes.
const QSizeF fullHd(1920, 1080);

// Takes an end but passes on a duration: zoom(2000, 3000) starts at 2000 ms and lasts 1000 ms.
// Rectangle and level are fixed, so the arguments vary only time and tilt.
ZoomRegion zoom(std::int64_t startMs, std::int64_t endMs, ZoomTiltStyle tilt = ZoomTiltStyle::flat) {
    return ZoomRegion(Rect::fromLTWH(0, 0, 100, 100), millis(startMs), millis(endMs - startMs), 2.0,
                      ZoomRegion::Options{.tilt = Tilt3D(tilt)});
}

// Starts from the default frame, whose name stays "Rounded" until the controller changes it; the
// padding test relies on that.
WindowFrame frameWithPadding(EdgeInsets padding) { return WindowFrame().copyWith({.padding = padding}); }

// The default padding of 200 is well above the 65 that a subtle tilt needs. Tests of the floor
// pass a lower padding or, with applyLook, let the template's frame replace it.
EditorProjectState projectWith(std::vector<ZoomRegion> zooms, EdgeInsets padding = EdgeInsets::all(200)) {
    return EditorProjectState::defaults().copyWith(
        {.windowFrame = frameWithPadding(padding), .zoomRegions = std::move(zooms)});
}

CaptionSegment caption(std::string id, std::int64_t start, std::int64_t end, std::string text) {
    return CaptionSegment(std::move(id), start, end, std::move(text));
}

// A controller that keeps every state it commits.
struct Fixture {
    // The listener captures this, so a Fixture must stay where it was built; a copy or move would
    // leave the callback writing to the old object. It is added in the body, when committed
    // already exists although it is declared after controller. The initial state is not recorded,
    // so a new Fixture counts 0 commits.
    explicit Fixture(EditorProjectState initial = EditorProjectState::defaults()) : controller(std::move(initial)) {
        controller.addListener([this](const auto& s) { committed.push_back(s); });
    }
    // The cast lets the count be compared with the tables' int values without mixing signed and
    // unsigned.
    int commits() const { return static_cast<int>(committed.size()); }
    const EditorProjectState& state() const { return controller.state(); }
    // Shows the first track only; a test about another track has to go through
    // timeline().zoomTracks().
    const std::vector<ZoomRegion>& zooms() const { return state().timeline().activeZoomRegions(); }
    EditorProjectController controller;
    // Index 0 is the first commit after construction, so this gives the states between the steps
    // of a split edit, which state() no longer shows.
    std::vector<EditorProjectController::StatePtr> committed;
};

// Adding a zoom is one commit; if its tilt needs more room than the padding gives, the padding
// goes up in another. A subtle tilt at full HD needs 65, so 40 becomes 65 in two commits, while 65
// is already enough and takes one. A flat tilt, a zero size and an invalid size lead to no raise,
// so 40 stays.
TEST(EditorProjectEditsTest, TiltedZoomRaisesTheFramePaddingToTheFloorInASecondCommit) {
    struct Case {
        const char* name;
        ZoomTiltStyle tilt;
        EdgeInsets padding;
        // Passed to addZoom for working out the floor. A default QSizeF is invalid, with -1 for
        // width and height, so it is a different case from 0 by 0.
        QSizeF size;
        int commits;
        EdgeInsets expectedPadding;
    };
    // In the last case only the left inset, 80, is above 65, and the 10s on the other sides cause
    // no raise. The check therefore reads the left side and not the smallest one.
    const Case cases[] = {
        {"low padding", ZoomTiltStyle::subtle, EdgeInsets::all(40), fullHd, 2, EdgeInsets::all(65)},
        {"at the floor", ZoomTiltStyle::subtle, EdgeInsets::all(65), fullHd, 1, EdgeInsets::all(65)},
        {"flat tilt", ZoomTiltStyle::flat, EdgeInsets::all(40), fullHd, 1, EdgeInsets::all(40)},
        {"zero size", ZoomTiltStyle::dramatic, EdgeInsets::all(40), QSizeF(0, 0), 1, EdgeInsets::all(40)},
        {"invalid size", ZoomTiltStyle::dramatic, EdgeInsets::all(40), QSizeF(), 1, EdgeInsets::all(40)},
        {"left side decides", ZoomTiltStyle::subtle, EdgeInsets{80, 10, 10, 10}, fullHd, 1, EdgeInsets{80, 10, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(projectWith({}, c.padding));
        const ZoomRegion region = zoom(1000, 2000, c.tilt);
        f.controller.addZoom(region, c.size);
        // Asserted, not just expected, because committed[0] is read next and would be out of range
        // without a commit.
        ASSERT_EQ(f.commits(), c.commits);
        // The first commit holds the zoom with the frame as it was.
        EXPECT_EQ(f.committed[0]->windowFrame().padding(), c.padding);
        ASSERT_EQ(f.zooms().size(), 1u);
        EXPECT_EQ(f.zooms()[0].id(), region.id());
        EXPECT_EQ(f.state().windowFrame().padding(), c.expectedPadding);
        // A second commit means the padding was raised, and with it the frame's name turns from
        // Rounded to Custom. Without a raise the name must not move.
        const bool raised = c.commits == 2;
        EXPECT_EQ(f.state().windowFrame().name(), raised ? "Custom" : "Rounded");
        // Only the name and the padding change.
        EXPECT_EQ(f.state().windowFrame().cornerRadius(), WindowFrame().cornerRadius());
    }
}

// Each edit starts from zooms ending at 1000 and 3000 ms with padding 40, too low for a tilt, so a
// tilted region given with a size takes a second commit and ends at 65. A valid index commits even
// when nothing differs, and an index outside the list changes and commits nothing. Regions are
// neither sorted nor refused for overlapping.
TEST(EditorProjectEditsTest, ZoomEditsAndTheirCommits) {
    struct Case {
        const char* name;
        // Some of the lambdas hold a and b by reference, so the cases must not outlive those two.
        std::function<void(EditorProjectController&)> edit;
        int commits;
        // Within a case the regions end at different times, so this list shows both which regions
        // remain and their order.
        std::vector<std::int64_t> endsMs;  // of the first zoom track afterwards
        EdgeInsets padding;
    };
    const ZoomRegion a = zoom(0, 1000);
    const ZoomRegion b = zoom(2000, 3000);
    // The first case adds 500 to 4000 ms, which overlaps both existing zooms, and it lands last
    // although it starts before b. The two tilted replaces differ only in the size: without it the
    // padding stays 40, with it the padding becomes 65.
    const Case cases[] = {
        {"add appends",
         [](auto& c) { c.addZoom(zoom(500, 4000), fullHd); },
         1,
         {1000, 3000, 4000},
         EdgeInsets::all(40)},
        {"update in place",
         [](auto& c) { c.updateZoomAt(0, zoom(100, 1500), fullHd); },
         1,
         {1500, 3000},
         EdgeInsets::all(40)},
        {"update with the same region commits",
         [&](auto& c) { c.updateZoomAt(1, b, fullHd); },
         1,
         {1000, 3000},
         EdgeInsets::all(40)},
        {"update tilted raises padding",
         [](auto& c) { c.updateZoomAt(1, zoom(2000, 3000, ZoomTiltStyle::subtle), fullHd); },
         2,
         {1000, 3000},
         EdgeInsets::all(65)},
        {"update outside", [&](auto& c) { c.updateZoomAt(2, a, fullHd); }, 0, {1000, 3000}, EdgeInsets::all(40)},
        {"remove", [](auto& c) { c.removeZoomAt(0); }, 1, {3000}, EdgeInsets::all(40)},
        {"remove outside", [](auto& c) { c.removeZoomAt(-1); }, 0, {1000, 3000}, EdgeInsets::all(40)},
        {"replace keeps the given order",
         [&](auto& c) {
             // The starts are 2000, 0 and 0 ms, so sorting by time would move b away from the
             // front. The expected ends 3000, 500, 1000 show that it stays there.
             c.replaceZoomRegions({b, zoom(0, 500), a});
         },
         1,
         {3000, 500, 1000},
         EdgeInsets::all(40)},
        {"replace tilted without a size",
         [](auto& c) { c.replaceZoomRegions({zoom(0, 500, ZoomTiltStyle::subtle)}); },
         1,
         {500},
         EdgeInsets::all(40)},
        {"replace tilted with a size",
         [](auto& c) { c.replaceZoomRegions({zoom(0, 500, ZoomTiltStyle::subtle)}, fullHd); },
         2,
         {500},
         EdgeInsets::all(65)},
        {"replace with nothing", [](auto& c) { c.replaceZoomRegions({}); }, 1, {}, EdgeInsets::all(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(projectWith({a, b}, EdgeInsets::all(40)));
        c.edit(f.controller);
        EXPECT_EQ(f.commits(), c.commits);
        std::vector<std::int64_t> ends;
        // endTime counts microseconds; the division brings it back to the table's milliseconds, so
        // 1500000 becomes 1500.
        for (const ZoomRegion& r : f.zooms()) ends.push_back(r.endTime().count() / 1000);
        EXPECT_EQ(ends, c.endsMs);
        EXPECT_EQ(f.state().windowFrame().padding(), c.padding);
    }
}

// Covers projects with no zoom track and with two. With none, addZoom has to create a track to
// hold the region. With two, removal by index works on the first, and the second keeps its region
// and its place.
TEST(EditorProjectEditsTest, ZoomEditsCreateTheFirstTrackAndLeaveOthersAlone) {
    const ZoomRegion other = zoom(5000, 6000);
    Fixture none(EditorProjectState::defaults().copyWith(
        {.timeline = Timeline::defaults().copyWith({.zoomTracks = std::vector<ZoomTrack>{}})}));
    none.controller.addZoom(zoom(0, 1000), fullHd);
    ASSERT_EQ(none.state().timeline().zoomTracks().size(), 1u);
    EXPECT_EQ(none.zooms().size(), 1u);

    Fixture two(EditorProjectState::defaults().copyWith(
        {.timeline = Timeline::defaults().copyWith(
             {.zoomTracks = std::vector{ZoomTrack({zoom(0, 1000)}), ZoomTrack({other})}})}));
    two.controller.removeZoomAt(0);
    // The emptied track itself is not removed, as the next check still finds the other one at
    // index 1.
    EXPECT_TRUE(two.zooms().empty());
    EXPECT_EQ(two.state().timeline().zoomTracks()[1].regions(), std::vector{other});
}

// The raise goes one way: 40 becomes 65 with the subtle zoom, and removing that zoom does not
// bring 40 back. The three commits are the add, the raise and the removal.
TEST(EditorProjectEditsTest, RemovingTheTiltedZoomKeepsTheRaisedPadding) {
    Fixture f(projectWith({}, EdgeInsets::all(40)));
    f.controller.addZoom(zoom(0, 1000, ZoomTiltStyle::subtle), fullHd);
    f.controller.removeZoomAt(0);
    EXPECT_EQ(f.commits(), 3);
    EXPECT_EQ(f.state().windowFrame().padding(), EdgeInsets::all(65));
}

// A look is a tilt and a movement, and applying it must change just these two in a region. The
// first region has its own rectangle, level and follow options, so a region rebuilt from scratch
// instead of copied would fail the checks below.
TEST(EditorProjectEditsTest, ApplyLookToAllZoomsKeepsEverythingButTiltAndMovement) {
    const ZoomLook look(Tilt3D(ZoomTiltStyle::dramatic), ZoomMovement(ZoomMovementKind::drift));
    const ZoomRegion a(Rect::fromLTWH(10, 20, 300, 200), millis(1000), millis(2000), 3.5,
                       ZoomRegion::Options{.followCursor = false, .followMode = FollowMode::bounded});
    const ZoomRegion b = zoom(4000, 5000);

    struct Case {
        const char* name;
        EdgeInsets padding;
        int commits;
    };
    // The dramatic tilt needs more than 10 but not more than 100, so only the second case takes
    // the extra padding commit.
    for (const Case& c : {Case{"padding high", EdgeInsets::all(100), 1}, Case{"padding low", EdgeInsets::all(10), 2}}) {
        SCOPED_TRACE(c.name);
        Fixture f(projectWith({a, b}, c.padding));
        f.controller.applyLookToAllZooms(look, fullHd);
        EXPECT_EQ(f.commits(), c.commits);
        // The regions and the default look change in the same commit.
        EXPECT_EQ(f.committed[0]->defaultZoomLook(), look);
        // Read from the first commit because with low padding the final state is the second one,
        // which would hide the two changes being split.
        EXPECT_EQ(ZoomLook::of(f.committed[0]->zoomRegions()[0]), look);
        ASSERT_EQ(f.zooms().size(), 2u);
        const ZoomRegion& r = f.zooms()[0];
        EXPECT_EQ(r.id(), a.id());
        EXPECT_EQ(r.rect(), a.rect());
        EXPECT_EQ(r.startTime(), a.startTime());
        EXPECT_EQ(r.duration(), a.duration());
        EXPECT_EQ(r.zoomLevel(), a.zoomLevel());
        EXPECT_FALSE(r.followCursor());
        EXPECT_EQ(r.followMode(), FollowMode::bounded);
        EXPECT_EQ(r.tilt(), look.tilt());
        EXPECT_EQ(r.movement(), look.movement());
        // Checking the second region as well catches a change that stops at index 0.
        EXPECT_EQ(f.zooms()[1].id(), b.id());
        EXPECT_EQ(ZoomLook::of(f.zooms()[1]), look);
    }

    // Always commits, and a project without a zoom track gets an empty one.
    Fixture empty(EditorProjectState::defaults().copyWith(
        {.timeline = Timeline::defaults().copyWith({.zoomTracks = std::vector<ZoomTrack>{}})}));
    empty.controller.applyLookToAllZooms(ZoomLook(), fullHd);
    EXPECT_EQ(empty.commits(), 1);
    ASSERT_EQ(empty.state().timeline().zoomTracks().size(), 1u);
    EXPECT_TRUE(empty.zooms().empty());
}

// Builds a template by way of a project, so fields not named here get the project defaults. The
// cursor size of 4.0 and the square aspect are read back later to show that more than the frame
// and the zoom look arrives.
EditorLook lookWithFrame(WindowFrame frame, ZoomLook zoomLook) {
    const EditorProjectState source =
        EditorProjectState::defaults().copyWith({.cursorSize = 4.0,
                                                 .cursorStyle = CursorStyle::dot,
                                                 .motionBlur = 0.7,
                                                 .outputAspect = OutputAspect::square1x1});
    return EditorLook::fromProject(source).copyWith({.windowFrame = std::move(frame), .defaultZoomLook = zoomLook});
}

// The device frame belongs to the project. applyLook takes name, padding and corner radius from
// the template but keeps the project's device id, colour and adjust flag, even when the project
// has no device. The template's tablet, silver and true differ from each expected value, so one
// that leaks through is caught.
TEST(EditorProjectEditsTest, ApplyLookKeepsTheProjectsDeviceFrame) {
    const WindowFrame templateFrame = WindowFrame().copyWith({.name = "Template",
                                                              .padding = EdgeInsets::all(120),
                                                              .cornerRadius = 4,
                                                              .deviceFrameId = "tablet",
                                                              .deviceFrameColor = "silver",
                                                              .deviceFrameAdjustSize = true});
    struct Case {
        const char* name;
        WindowFrame projectFrame;
        WindowFrame templateFrame;
        std::optional<std::string> id;
        std::optional<std::string> colour;
        bool adjust;
    };
    const WindowFrame withDevice =
        WindowFrame().copyWith({.deviceFrameId = "phone", .deviceFrameColor = "black", .deviceFrameAdjustSize = false});
    // The flag is set to false although there is no device, so that it differs from the template's
    // true and its origin can be told.
    const WindowFrame withoutDevice = WindowFrame().copyWith({.deviceFrameAdjustSize = false});
    const Case cases[] = {
        {"project device kept", withDevice, templateFrame, "phone", "black", false},
        {"project device kept against a plain template", withDevice, templateFrame.copyWith({.clearDeviceFrame = true}),
         "phone", "black", false},
        {"template device not added", withoutDevice, templateFrame, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(EditorProjectState::defaults().copyWith({.windowFrame = c.projectFrame}));
        // A flat zoom look asks for no padding, so the 120 checked below is the template's own.
        f.controller.applyLook(lookWithFrame(c.templateFrame, ZoomLook()), fullHd);
        const WindowFrame& frame = f.state().windowFrame();
        EXPECT_EQ(frame.deviceFrameId(), c.id);
        EXPECT_EQ(frame.deviceFrameColor(), c.colour);
        EXPECT_EQ(frame.deviceFrameAdjustSize(), c.adjust);
        EXPECT_EQ(frame.name(), "Template");
        EXPECT_EQ(frame.padding(), EdgeInsets::all(120));
        EXPECT_EQ(frame.cornerRadius(), 4);
    }
}

// With subtle zooms the floor is 65, so a template padding of 80 ends after two commits, and one
// of 10 goes on to a third that sets 65. The flat case still takes two, because the zoom step
// commits even when the zooms already have that look.
TEST(EditorProjectEditsTest, ApplyLookCommitsTheLookThenTheZoomLookThenThePaddingFloor) {
    const ZoomLook tilted(Tilt3D(ZoomTiltStyle::subtle), ZoomMovement());
    struct Case {
        const char* name;
        double templatePadding;
        ZoomLook zoomLook;
        int commits;
        double padding;
    };
    const Case cases[] = {
        {"flat zooms", 10, ZoomLook(), 2, 10},
        {"tilted zooms, padding enough", 80, tilted, 2, 80},
        {"tilted zooms, padding too small", 10, tilted, 3, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipSlice clip(millis(0), millis(9000));
        // The timeline given here replaces the one projectWith filled, so the zoom is listed again
        // in its track. The clip and the timeline scale are not part of a look; they are set here
        // to see that they come through unchanged.
        Fixture f(
            projectWith({zoom(0, 1000)})
                .copyWith({.timeline = Timeline::defaults().copyWith(
                               {.zoomTracks = std::vector{ZoomTrack({zoom(0, 1000)})}, .clips = std::vector{clip}}),
                           .timelineScale = 3.0}));
        // This frame and the project's both start from WindowFrame(), so their device fields
        // agree. Keeping the project's device then makes no difference, and the look read back
        // from the first commit can equal the whole template.
        const EditorLook look =
            lookWithFrame(WindowFrame().copyWith({.padding = EdgeInsets::all(c.templatePadding)}), c.zoomLook);
        f.controller.applyLook(look, fullHd);
        // The checks below read committed[1], so the test must stop here if there are fewer
        // commits than planned.
        ASSERT_EQ(f.commits(), c.commits);
        // First the look alone: its fields, the zooms as they were.
        EXPECT_EQ(EditorLook::fromProject(*f.committed[0]), look);
        EXPECT_EQ(ZoomLook::of(f.committed[0]->zoomRegions()[0]), ZoomLook());
        // Then every zoom takes the template's default look.
        EXPECT_EQ(ZoomLook::of(f.committed[1]->zoomRegions()[0]), c.zoomLook);
        // Read from the last state: in the third case the first commit still has the template's
        // 10, and the 65 comes with the third.
        EXPECT_EQ(f.state().windowFrame().padding(), EdgeInsets::all(c.padding));
        EXPECT_EQ(f.state().cursorSize(), 4.0);
        EXPECT_EQ(f.state().outputAspect(), OutputAspect::square1x1);
        EXPECT_EQ(f.state().timelineScale(), 3.0);
        EXPECT_EQ(f.state().timeline().clips().toVector(), std::vector{clip});
    }
}

// Camera edits by index follow the same rule as zoom edits, but take no size, and a successful one
// is a single commit. The ids show which regions remain and in what order. After the update at 0
// the id found there is the new region's, so the old id is not carried over.
TEST(EditorProjectEditsTest, CameraRegionEditsAndTheirCommits) {
    const CameraRegion a(millis(0), millis(1000), 0.2, 0.2, 0.3);
    const CameraRegion b(millis(2000), millis(1000), 0.8, 0.8, 0.3);
    const CameraRegion c(millis(5000), millis(1000), 0.5, 0.5, 0.3);
    struct Case {
        const char* name;
        std::function<void(EditorProjectController&)> edit;
        int commits;
        std::vector<std::int64_t> ids;
    };
    // With two regions, 2 is the first index past the end and -1 the last before the start, so
    // both edges of the range are tried.
    const Case cases[] = {
        {"add appends", [&](auto& ctl) { ctl.addCameraRegion(c); }, 1, {a.id(), b.id(), c.id()}},
        {"update", [&](auto& ctl) { ctl.updateCameraRegionAt(0, c); }, 1, {c.id(), b.id()}},
        {"update outside", [&](auto& ctl) { ctl.updateCameraRegionAt(2, c); }, 0, {a.id(), b.id()}},
        {"remove", [](auto& ctl) { ctl.removeCameraRegionAt(1); }, 1, {a.id()}},
        {"remove outside", [](auto& ctl) { ctl.removeCameraRegionAt(-1); }, 0, {a.id(), b.id()}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fixture f(EditorProjectState::defaults().copyWith({.cameraRegions = std::vector{a, b}}));
        k.edit(f.controller);
        EXPECT_EQ(f.commits(), k.commits);
        std::vector<std::int64_t> ids;
        for (const CameraRegion& r : f.state().cameraRegions()) ids.push_back(r.id());
        EXPECT_EQ(ids, k.ids);
    }

    Fixture none;
    // Makes sure that the default project has no camera track, so that the add below has to create
    // one.
    ASSERT_TRUE(none.state().timeline().cameraTracks().empty());
    none.controller.addCameraRegion(a);
    EXPECT_EQ(none.commits(), 1);
    EXPECT_EQ(none.state().cameraRegions().size(), 1u);
}

// replaceCaptionSegments creates a missing track, with mixed as its source, and commits even for
// equal segments. setCaptionSource is stricter: on an existing track it commits only a different
// source, and it leaves the segments as they are.
TEST(EditorProjectEditsTest, CaptionTrackAndSource) {
    Fixture f;
    ASSERT_EQ(f.state().timeline().activeCaptionTrack(), nullptr);
    const auto returned = f.controller.replaceCaptionSegments({caption("a", 0, 1000, "Hi")});
    // Compares pointers: the call returns the very state the controller now holds, so a caller
    // need not ask for it again.
    EXPECT_EQ(returned, f.controller.statePtr());
    EXPECT_EQ(f.state().captionSource(), CaptionAudioSource::mixed);
    f.controller.replaceCaptionSegments({caption("a", 0, 1000, "Hi")});  // always commits
    EXPECT_EQ(f.commits(), 2);

    f.controller.setCaptionSource(CaptionAudioSource::mixed);
    // Still 2, because the track already has this source. The same call on a project without a
    // track, further down, does commit.
    EXPECT_EQ(f.commits(), 2);
    f.controller.setCaptionSource(CaptionAudioSource::mic);
    EXPECT_EQ(f.commits(), 3);
    EXPECT_EQ(f.state().captionSource(), CaptionAudioSource::mic);
    EXPECT_EQ(f.state().captions().size(), 1u);

    // Without a track, even the default source creates one, with no segments.
    Fixture none;
    none.controller.setCaptionSource(CaptionAudioSource::mixed);
    EXPECT_EQ(none.commits(), 1);
    ASSERT_NE(none.state().timeline().activeCaptionTrack(), nullptr);
    EXPECT_TRUE(none.state().captions().empty());
}

// A merge keeps the first id and start, takes the next segment's end, and puts a space between the
// texts only if both have content. A split leaves the id and the whole text on the left part; the
// right part gets an empty text and an id made from the old one and the split time, so s2 split at
// 1500000 gives s2.s1500000.
TEST(EditorProjectEditsTest, CaptionSegmentEditsAndTheirCommits) {
    const std::vector<CaptionSegment> initial = {caption("s1", 0, 1000000, "Hello"),
                                                 caption("s2", 1000000, 2000000, "world"),
                                                 caption("s3", 2000000, 3000000, "")};
    struct Case {
        const char* name;
        std::function<void(EditorProjectController&)> edit;
        int commits;
        std::vector<CaptionSegment> expected;
    };
    // A split must fall strictly inside the segment: s2 runs from 1000000 to 2000000, and at
    // either end one part would have no length. Index 3 is refused although 2500000 lies inside
    // s3, so the index decides and not the time. A merge needs a following segment, so index 2 is
    // refused too.
    const Case cases[] = {
        {"text",
         [](auto& c) { c.updateCaptionTextAt(1, "there"); },
         1,
         {initial[0], caption("s2", 1000000, 2000000, "there"), initial[2]}},
        {"same text commits", [](auto& c) { c.updateCaptionTextAt(0, "Hello"); }, 1, initial},
        {"text outside", [](auto& c) { c.updateCaptionTextAt(3, "x"); }, 0, initial},
        {"remove", [](auto& c) { c.removeCaptionAt(0); }, 1, {initial[1], initial[2]}},
        {"remove outside", [](auto& c) { c.removeCaptionAt(-1); }, 0, initial},
        {"merge joins with one space",
         [](auto& c) { c.mergeCaptionWithNext(0); },
         1,
         {caption("s1", 0, 2000000, "Hello world"), initial[2]}},
        {"merge leaves an empty text out",
         [](auto& c) { c.mergeCaptionWithNext(1); },
         1,
         {initial[0], caption("s2", 1000000, 3000000, "world")}},
        {"merge the last", [](auto& c) { c.mergeCaptionWithNext(2); }, 0, initial},
        {"merge negative", [](auto& c) { c.mergeCaptionWithNext(-1); }, 0, initial},
        {"split",
         [](auto& c) { c.splitCaptionAt(1, 1500000); },
         1,
         {initial[0], caption("s2", 1000000, 1500000, "world"), caption("s2.s1500000", 1500000, 2000000, ""),
          initial[2]}},
        {"split at the start", [](auto& c) { c.splitCaptionAt(1, 1000000); }, 0, initial},
        {"split at the end", [](auto& c) { c.splitCaptionAt(1, 2000000); }, 0, initial},
        {"split outside", [](auto& c) { c.splitCaptionAt(3, 2500000); }, 0, initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source starts as system, not as the mixed that a new track gets, so an edit that
        // rebuilt the track instead of copying it would be noticed.
        Fixture f(EditorProjectState::defaults().copyWith(
            {.captionSegments = initial, .captionSource = CaptionAudioSource::system}));
        c.edit(f.controller);
        EXPECT_EQ(f.commits(), c.commits);
        EXPECT_EQ(f.state().captions(), c.expected);
        EXPECT_EQ(f.state().captionSource(), CaptionAudioSource::system);
    }

    Fixture empties(EditorProjectState::defaults().copyWith(
        {.captionSegments = std::vector{caption("a", 0, 1, ""), caption("b", 1, 2, "")}}));
    // With both texts empty the result is empty too, without a lone space. It runs from 0 to 2
    // under the first id.
    empties.controller.mergeCaptionWithNext(0);
    EXPECT_EQ(empties.state().captions(), std::vector{caption("a", 0, 2, "")});
}

// Music is compared by value, so a second object built from the same arguments is no change, and
// neither is clearing when nothing is set. Another volume for the same file is a change. The count
// goes 0, 1, 1, 2, 3.
TEST(EditorProjectEditsTest, SetMusicCommitsOnlyAChange) {
    const MusicTrack track("/music/a.m4a", "A");
    Fixture f;
    f.controller.setMusic(std::nullopt);
    EXPECT_EQ(f.commits(), 0);
    f.controller.setMusic(track);
    EXPECT_EQ(f.commits(), 1);
    f.controller.setMusic(MusicTrack("/music/a.m4a", "A"));
    EXPECT_EQ(f.commits(), 1);
    f.controller.setMusic(track.copyWith({.volume = 0.8}));
    EXPECT_EQ(f.commits(), 2);
    EXPECT_EQ(f.state().timeline().music()->volume(), 0.8);
    f.controller.setMusic(std::nullopt);
    EXPECT_EQ(f.commits(), 3);
    EXPECT_FALSE(f.state().timeline().music().has_value());
}

// Each setter is tried three ways on a default project: an equal value commits nothing, a new one
// commits once, and the new one again adds no commit. Values such as a corner radius of -3 or an
// opacity of 7.0 must arrive exactly as given, so limits have to be applied elsewhere if they are
// wanted.
TEST(EditorProjectEditsTest, LookSettersCommitOnlyAChangeAndClampNothing) {
    using C = EditorProjectController;
    const EditorProjectState d = EditorProjectState::defaults();
    struct Case {
        const char* name;
        std::function<void(C&)> setSame;  // a new object equal to the current value
        // Called twice in a row, so it has to build the same value both times, and one that
        // differs from the default.
        std::function<void(C&)> setNew;
        // Looks at a field that setNew sets. Comparing doubles exactly works here because the
        // value is stored unaltered.
        std::function<bool(const EditorProjectState&)> changed;
    };
    // Several setSame entries rebuild the object from the default's own parts, which tests
    // equality by content and not by identity. The lambdas hold d by reference, so it must outlive
    // the table.
    const Case cases[] = {
        {"windowFrame", [](C& c) { c.setWindowFrame(WindowFrame()); },
         [](C& c) { c.setWindowFrame(WindowFrame().copyWith({.cornerRadius = -3})); },
         [](const auto& s) { return s.windowFrame().cornerRadius() == -3; }},
        {"captionStyle", [](C& c) { c.setCaptionStyle(CaptionStyle()); },
         [](C& c) { c.setCaptionStyle(CaptionStyle().copyWith({.fontScale = 40.0})); },
         [](const auto& s) { return s.captionStyle().fontScale() == 40.0; }},
        {"keystrokeOverlay", [](C& c) { c.setKeystrokeOverlay(KeystrokeOverlaySettings()); },
         [](C& c) { c.setKeystrokeOverlay(KeystrokeOverlaySettings().copyWith({.labelScale = 99.0})); },
         [](const auto& s) { return s.keystrokeOverlay().labelScale() == 99.0; }},
        {"cameraSettings", [](C& c) { c.setCameraSettings(CameraSettings()); },
         [](C& c) { c.setCameraSettings(CameraSettings().copyWith({.opacity = 7.0})); },
         [](const auto& s) { return s.cameraSettings().opacity() == 7.0; }},
        {"cursorPostProcess", [](C& c) { c.setCursorPostProcess(CursorPostProcess()); },
         [](C& c) { c.setCursorPostProcess(CursorPostProcess().copyWith({.endFreezeMs = 99999})); },
         [](const auto& s) { return s.cursorPostProcess().endFreezeMs() == 99999; }},
        {"clickSpring",
         [&](C& c) { c.setClickSpring(ClickSpring(d.clickSpring().stiffness(), d.clickSpring().damping())); },
         [](C& c) { c.setClickSpring(ClickSpring(1.0, 9.0)); },
         [](const auto& s) { return s.clickSpring().damping() == 9.0; }},
        {"screenAnimationConfig",
         [&](C& c) { c.setScreenAnimationConfig(ScreenAnimationConfig(d.screenAnimationConfig().style())); },
         [](C& c) { c.setScreenAnimationConfig(ScreenAnimationConfig(ScreenAnimationStyle::focused)); },
         [](const auto& s) { return s.screenAnimationConfig().style() == ScreenAnimationStyle::focused; }},
        {"cursorAnimationConfig",
         [&](C& c) { c.setCursorAnimationConfig(CursorAnimationConfig(d.cursorAnimationConfig().style())); },
         [](C& c) { c.setCursorAnimationConfig(CursorAnimationConfig(CursorAnimationStyle::rapid)); },
         [](const auto& s) { return s.cursorAnimationConfig().style() == CursorAnimationStyle::rapid; }},
        {"cursorStyle", [&](C& c) { c.setCursorStyle(d.cursorStyle()); },
         [](C& c) { c.setCursorStyle(CursorStyle::bold); },
         [](const auto& s) { return s.cursorStyle() == CursorStyle::bold; }},
        {"cursorClickEffect", [&](C& c) { c.setCursorClickEffect(d.cursorClickEffect()); },
         [](C& c) { c.setCursorClickEffect(CursorClickEffect::none); },
         [](const auto& s) { return s.cursorClickEffect() == CursorClickEffect::none; }},
        {"hideCursorOverlay", [&](C& c) { c.setHideCursorOverlay(d.hideCursorOverlay()); },
         [](C& c) { c.setHideCursorOverlay(true); }, [](const auto& s) { return s.hideCursorOverlay(); }},
        {"outputAspect", [&](C& c) { c.setOutputAspect(d.outputAspect()); },
         [](C& c) { c.setOutputAspect(OutputAspect::vertical9x16); },
         [](const auto& s) { return s.outputAspect() == OutputAspect::vertical9x16; }},
        {"cursorSize", [&](C& c) { c.setCursorSize(d.cursorSize()); }, [](C& c) { c.setCursorSize(-50.0); },
         [](const auto& s) { return s.cursorSize() == -50.0; }},
        {"cursorShadow", [&](C& c) { c.setCursorShadow(d.cursorShadow()); }, [](C& c) { c.setCursorShadow(12.0); },
         [](const auto& s) { return s.cursorShadow() == 12.0; }},
        {"motionBlur", [&](C& c) { c.setMotionBlur(d.motionBlur()); }, [](C& c) { c.setMotionBlur(5.0); },
         [](const auto& s) { return s.motionBlur() == 5.0; }},
        {"cursorMovementBlur", [&](C& c) { c.setCursorMovementBlur(d.cursorMovementBlur()); },
         [](C& c) { c.setCursorMovementBlur(0.0); }, [](const auto& s) { return s.cursorMovementBlur() == 0.0; }},
        {"screenMovementBlur", [&](C& c) { c.setScreenMovementBlur(d.screenMovementBlur()); },
         [](C& c) { c.setScreenMovementBlur(3.0); }, [](const auto& s) { return s.screenMovementBlur() == 3.0; }},
        {"screenZoomBlur", [&](C& c) { c.setScreenZoomBlur(d.screenZoomBlur()); },
         [](C& c) { c.setScreenZoomBlur(3.0); }, [](const auto& s) { return s.screenZoomBlur() == 3.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(d);
        c.setSame(f.controller);
        EXPECT_EQ(f.commits(), 0);
        c.setNew(f.controller);
        EXPECT_EQ(f.commits(), 1);
        EXPECT_TRUE(c.changed(f.state()));
        c.setNew(f.controller);
        EXPECT_EQ(f.commits(), 1);
    }

    // A value that is not a number is never equal to the current one.
    Fixture nan;
    nan.controller.setCursorSize(std::numeric_limits<double>::quiet_NaN());
    // The state already holds a NaN here, and NaN != NaN, so this call counts as a change as well.
    nan.controller.setCursorSize(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.commits(), 2);
}

}  // namespace
}  // namespace quorvane
