/*
 * Checks the editor's rules as plain functions, without opening a screen: texts, the slider's
 * scale, selection changes, marker hits, keystroke groups, command states and transport times. The
 * selection events change an EditorViewState in place, so their test goes back to one full state
 * before an event. The index helpers take and return optional indices, which are empty when
 * nothing is selected. Times are microseconds, mostly worked out by hand from a few short regions
 * or slices.
 */
#include "vantlo/ui/screens/editor/editor_rules.h"

#include <gtest/gtest.h>

#include "vantlo/ui/screens/editor/editor_commands.h"
#include "vantlo/ui/screens/editor/transport_bar.h"

namespace vantlo::editor {
namespace {

using namespace std::chrono_literals;
using us = std::chrono::microseconds;

TEST(EditorTexts, PreciseDurationTruncatesToHundredths) {
    // Hundredths are cut off, not rounded: 59'999'000 stays at 59.99 instead of becoming a minute,
    // and 9'999 is still short of one hundredth. Minutes don't carry into hours, so 3725.999 s
    // reads 62:05.99.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0:00.00"},           {59'999'000, "0:59.99"},      {65'432'000, "1:05.43"},
        {3'725'999'000, "62:05.99"}, {60'000'000, "1:00.00"},  {9'999, "0:00.00"},
    };
    for (const auto& [micros, text] : cases) EXPECT_EQ(preciseDuration(us(micros)), QString::fromUtf8(text)) << micros;
}

TEST(EditorTexts, TitlePartsOfMoviePaths) {
    struct Case {
        const char* path;
        const char* base;
        const char* ext;
    };
    // The last dot splits off the extension, unless it is the first character of the name, which
    // makes .hidden all base.
    const Case cases[] = {
        {"/rec/demo.take2.mp4", "demo.take2", ".mp4"},
        {"/rec/.hidden", ".hidden", ""},
        {"/rec/noextension", "noextension", ""},
        {"plain.mov", "plain", ".mov"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto [base, ext] = titleParts(QString::fromUtf8(c.path));
        EXPECT_EQ(base, QString::fromUtf8(c.base)) << c.path;
        EXPECT_EQ(ext, QString::fromUtf8(c.ext)) << c.path;
    }
}

TEST(EditorTexts, AlertsInSingularAndPlural) {
    // The singular is for 1 alone; 0 takes the plural.
    EXPECT_EQ(restoredZoomsAlert(0), QStringLiteral("Restored 0 zoom ranges from cursor activity"));
    EXPECT_EQ(restoredZoomsAlert(1), QStringLiteral("Restored 1 zoom range from cursor activity"));
    EXPECT_EQ(restoredZoomsAlert(4), QStringLiteral("Restored 4 zoom ranges from cursor activity"));
    EXPECT_EQ(appliedToZoomsAlert(1), QStringLiteral("Applied to 1 zoom. New zooms will use this look."));
    EXPECT_EQ(appliedToZoomsAlert(0), QStringLiteral("Applied to 0 zooms. New zooms will use this look."));
    EXPECT_EQ(breathingRoomAlert(48), QStringLiteral("3D zoom needs breathing room \u2014 padding set to 48px"));
}

TEST(ScaleSlider, EndsMiddleAndTexts) {
    // Scales run from 1 to 8, and a larger one such as 20 is held at the right end. The middle is
    // the geometric mean, the square root of 8 or about 2.8284, so equal steps of the slider
    // multiply the scale by equal factors.
    EXPECT_DOUBLE_EQ(sliderPositionForScale(8), 1.0);
    EXPECT_DOUBLE_EQ(sliderPositionForScale(1), 0.0);
    EXPECT_DOUBLE_EQ(sliderPositionForScale(20), 1.0);
    EXPECT_NEAR(scaleForSliderPosition(0.5), 2.8284, 1e-4);
    EXPECT_EQ(scaleTooltip(scaleForSliderPosition(0.5)), QStringLiteral("2.8\u00D7"));
    EXPECT_EQ(scaleTooltip(2.5), QStringLiteral("2.5\u00D7"));
    EXPECT_EQ(rateLabel(1), QStringLiteral("1\u00D7"));
    EXPECT_EQ(rateLabel(1.5), QStringLiteral("1.5\u00D7"));
}

TEST(Selections, EventsAsATable) {
    // Everything is selected at once, so an event shows both what it clears and what it leaves
    // alone.
    EditorViewState all;
    all.selectedZoom = 1;
    all.selectedSlice = 2;
    all.selectedCamera = 0;
    all.musicSelected = true;

    auto s = all;
    // The result follows the selected zoom: true here, where it goes from 1 to none, and false
    // below, where zoom 1 is picked again.
    EXPECT_TRUE(tapSeek(s));
    EXPECT_EQ(s.selectedZoom, std::nullopt);
    EXPECT_EQ(s.selectedSlice, std::nullopt);
    EXPECT_EQ(s.selectedCamera, std::nullopt);
    EXPECT_FALSE(s.musicSelected);

    s = all;
    EXPECT_FALSE(selectZoom(s, 1));  // same index: the override stays
    EXPECT_EQ(s.selectedSlice, std::nullopt);
    s = all;
    EXPECT_TRUE(selectZoom(s, std::nullopt));
    EXPECT_EQ(s.selectedSlice, 2);  // clearing one leaves the others
    EXPECT_TRUE(s.musicSelected);

    s = all;
    // Comparing with a fresh state that has one field set proves that the other selections are
    // gone too.
    selectSlice(s, 0);
    EXPECT_EQ(s, (EditorViewState{.selectedSlice = 0}));
    s = all;
    selectCamera(s, 3);
    EXPECT_EQ(s, (EditorViewState{.selectedCamera = 3}));
    s = all;
    selectMusic(s);
    EXPECT_EQ(s, (EditorViewState{.musicSelected = true, .inspectorTab = InspectorTabId::audio}));

    // With several set, the slice wins over the camera and the camera over the zoom. Music alone
    // yields an empty selection.
    EXPECT_EQ(derivedSelection(all), (EditorSelection{EditorSelection::Kind::slice, 2}));
    EXPECT_EQ(derivedSelection({.selectedZoom = 1, .selectedCamera = 0}), (EditorSelection{EditorSelection::Kind::camera, 0}));
    EXPECT_EQ(derivedSelection({.selectedZoom = 1}), (EditorSelection{EditorSelection::Kind::zoom, 1}));
    EXPECT_EQ(derivedSelection({.musicSelected = true}), EditorSelection{});
}

TEST(Selections, ShiftsAfterRemovalAndMerge) {
    // Removing item 1 moves item 3 down to 2, empties a selection of item 1 itself and leaves item
    // 0 where it is.
    EXPECT_EQ(shiftedAfterRemoval(3, 1), 2);
    EXPECT_EQ(shiftedAfterRemoval(1, 1), std::nullopt);
    EXPECT_EQ(shiftedAfterRemoval(0, 1), 0);
    EXPECT_EQ(shiftedAfterRemoval(std::nullopt, 0), std::nullopt);
    // Slice 2, merge seam 1 → 1; merge seam 0 → 0; merge seam 3 leaves it.
    auto sel = shiftedAfterMerge(2, 1);
    EXPECT_EQ(sel, 1);
    sel = shiftedAfterMerge(sel, 0);
    EXPECT_EQ(sel, 0);
    EXPECT_EQ(shiftedAfterMerge(sel, 3), 0);
    // Seam 1 joins slices 1 and 2, so what lies behind it moves down by one and 5 becomes 4.
    EXPECT_EQ(shiftedAfterMerge(5, 1), 4);
    // A valid index runs from 0 to one less than the count.
    EXPECT_EQ(validIndex(2, 2), std::nullopt);
    EXPECT_EQ(validIndex(1, 2), 1);
    EXPECT_EQ(validIndex(-1, 2), std::nullopt);
}

// Takes milliseconds and stores microseconds. The area is the same for every region, since the
// tests using it turn on times.
quorvane::ZoomRegion zoom(std::int64_t startMs, std::int64_t durationMs) {
    return quorvane::ZoomRegion(quorvane::Rect::fromLTWH(0, 0, 100, 100), us(startMs * 1000), us(durationMs * 1000), 2.0);
}

TEST(ZoomMarker, TapsWithin500MsOfAStart) {
    const std::vector regions{zoom(1000, 2000), zoom(5000, 1000)};
    // The distance is taken to a region's start, before or after it, and must stay below 500 ms.
    // Region 1 starts at 5'000'000, so 5'499'000 is 499 ms away and hits, while 5'500'000 is
    // exactly 500 ms away and misses although it lies inside the region.
    EXPECT_EQ(zoomMarkerHit(regions, us(5'499'000)), 1);
    EXPECT_EQ(zoomMarkerHit(regions, us(5'500'000)), std::nullopt);
    EXPECT_EQ(zoomMarkerHit(regions, us(4'501'000)), 1);
    EXPECT_EQ(zoomMarkerHit(regions, us(1'000'000)), 0);
    EXPECT_EQ(zoomMarkerHit({}, us(0)), std::nullopt);
}

TEST(Reveal, SeeksIntoTheHoldOrTheMiddle) {
    const auto region = zoom(2000, 4000);  // ramps 500 + 500 ms at scale 1
    // A position already inside the region needs no seek, so the result is empty.
    EXPECT_EQ(revealTarget(region, us(3'000'000), 1.0), std::nullopt);
    EXPECT_EQ(revealTarget(region, us(6'000'000), 1.0), std::nullopt);  // end included
    // Without the two ramps the hold runs from 2.5 s to 5.5 s. The target lies 1.8 s into these 3
    // s, at 4.3 s.
    EXPECT_EQ(revealTarget(region, us(0), 1.0), us(2'000'000 + 500'000 + 1'800'000));
    // Ramps filling the whole region: its middle.
    const auto tight = zoom(2000, 600);
    // The region runs from 2.0 s to 2.6 s, which puts its middle at 2.3 s.
    EXPECT_EQ(revealTarget(tight, us(0), 1.7), us(2'300'000));
}

TEST(KeystrokeGroups, ToggleTwiceRestoresAndHiddenGroupShowsAgain) {
    const quorvane::KeystrokeRecording keys({quorvane::KeystrokeEvent(100, "⌘C"), quorvane::KeystrokeEvent(200, "⌘C"),
                                             quorvane::KeystrokeEvent(300, "⌘V"), quorvane::KeystrokeEvent(900, "⌘C")});
    // The group spans the presses at 100 and 200. The same keys at 900 lie outside it and must
    // keep their own state.
    const quorvane::KeystrokeGroup group("⌘C", 100, 200, 2);
    const std::vector<std::int64_t> before{900};
    const auto hidden = toggledDisabledKeys(keys, group, before);
    ASSERT_TRUE(hidden);
    // Hiding appends 100 and 200 behind the 900 already there; showing takes out just those two,
    // which gives the former list back.
    EXPECT_EQ(*hidden, (std::vector<std::int64_t>{900, 100, 200}));
    const auto shown = toggledDisabledKeys(keys, group, *hidden);
    EXPECT_EQ(*shown, before);
    // First press hidden, second not: the whole group is shown.
    EXPECT_EQ(*toggledDisabledKeys(keys, group, {100}), std::vector<std::int64_t>{});
    // A group that matches no press gives an empty optional, not an unchanged list.
    EXPECT_EQ(toggledDisabledKeys(keys, quorvane::KeystrokeGroup("⌘X", 0, 1000, 1), {}), std::nullopt);
}

TEST(CameraRegions, NewRegionTakesTheLastPlacement) {
    const auto fresh = newCameraRegion(1s, 3s, {});
    EXPECT_DOUBLE_EQ(fresh.centerX(), 0.82);
    EXPECT_DOUBLE_EQ(fresh.centerY(), 0.82);
    EXPECT_DOUBLE_EQ(fresh.size(), 0.22);
    // The arguments are start and end, so the duration is 3 s minus 1 s.
    EXPECT_EQ(fresh.duration(), us(2s));
    // Both regions cover the same time, so it is the order in the list that picks the second one's
    // placement.
    const std::vector existing{quorvane::CameraRegion(0s, 1s, 0.5, 0.5, 0.5), quorvane::CameraRegion(0s, 1s, 0.1, 0.2, 0.3)};
    const auto placed = newCameraRegion(1s, 3s, existing);
    EXPECT_DOUBLE_EQ(placed.centerX(), 0.1);
    EXPECT_DOUBLE_EQ(placed.centerY(), 0.2);
    EXPECT_DOUBLE_EQ(placed.size(), 0.3);
}

TEST(CommandPalette, GroupsAndEnablingAsATable) {
    struct Case {
        CommandInputs in;
        // Expected enabled states. Here exporting means that the Export command can be used, the
        // reverse of the input with the same name.
        bool remove, restore, exporting;
    };
    // Restoring needs a recorded press, metadata and a capture that is not from a device; the rows
    // take away one condition at a time.
    const Case cases[] = {
        {{}, false, false, true},
        {{.hasActiveZooms = true}, true, false, true},
        {{.cursorHasPress = true, .hasMetadata = true}, false, true, true},
        {{.cursorHasPress = true, .hasMetadata = true, .isDeviceCapture = true}, false, false, true},
        {{.cursorHasPress = true, .hasMetadata = false}, false, false, true},
        {{.exporting = true}, false, false, false},
    };
    for (const auto& c : cases) {
        const auto groups = buildCommandGroups(c.in);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0].title, QStringLiteral("Zoom"));
        EXPECT_EQ(groups[1].title, QStringLiteral("Export"));
        ASSERT_EQ(groups[0].commands.size(), 4u);
        EXPECT_EQ(groups[0].commands[0].label, QStringLiteral("Disable all zoom ranges"));
        EXPECT_FALSE(groups[0].commands[0].enabled);
        EXPECT_EQ(groups[0].commands[1].enabled, c.remove);
        EXPECT_EQ(groups[0].commands[2].label, QStringLiteral("Restore default zoom ranges"));
        EXPECT_EQ(groups[0].commands[2].enabled, c.restore);
        EXPECT_FALSE(groups[0].commands[3].enabled);
        EXPECT_EQ(groups[1].commands[0].label, QStringLiteral("Export\u2026"));
        EXPECT_EQ(groups[1].commands[0].enabled, c.exporting);
    }
}

TEST(TransportTimes, SourceTimesWithoutSlicesEditedWithThem) {
    const auto [cur, total] = TransportBar::times({}, us(2'500'000), us(9'000'000));
    EXPECT_EQ(cur, us(2'500'000));
    EXPECT_EQ(total, us(9'000'000));
    const quorvane::SourceOrderedClipList clips(
        {quorvane::ClipSlice(us(0), us(2'000'000)), quorvane::ClipSlice(us(4'000'000), us(6'000'000))});
    // The slices keep 0 to 2 s and 4 to 6 s, 4 s in total. Source time 5 s is 1 s into the second
    // slice, behind the 2 s of the first, which makes 3 s. The movie's own 9 s no longer count.
    const auto [c2, t2] = TransportBar::times(clips, us(5'000'000), us(9'000'000));
    EXPECT_EQ(c2, us(3'000'000));
    EXPECT_EQ(t2, us(4'000'000));
}

}  // namespace
}  // namespace vantlo::editor
