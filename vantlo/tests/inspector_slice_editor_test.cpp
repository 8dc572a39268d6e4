/*
 * Tests the page that edits one clip slice: its labels, what it shows for stored options, what
 * each control writes, and how it reacts when its slice is removed or missing. Most tests put
 * three slices into a PanelRig, select the middle one and compare the project's slices before and
 * after an action. The neighbours serve as a control, since an edit may change the selected slice
 * alone. The rig also logs callbacks, so the order of notices, project changes and closing can be
 * checked.
 */
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "inspector_page_rig.h"
#include "quorvane_engine/editor/speed_scale.h"
#include "vantlo/ui/widgets/inspector/contexts/slice_editor.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::ClipSlice;
using quorvane::SpeedScale;

namespace {

// The slices meet without gaps at 4 s and 8 s, and the options apply to index 1 alone, the slice
// the tests usually select.
std::vector<ClipSlice> threeSlices(ClipSlice::Options middle = {}) {
    return {ClipSlice(seconds(0), seconds(4)), ClipSlice(seconds(4), seconds(8), middle),
            ClipSlice(seconds(8), seconds(12))};
}

// A control scrolled out of sight still counts as shown, because hidden flags decide and not the
// scroll position.
bool shown(QWidget* w, QWidget* page) { return w->isVisibleTo(page); }

// Returns a list and not a single label, so a test notices when no chip or more than one is
// selected.
std::vector<QString> selectedChips(SliceEditor* page) {
    std::vector<QString> labels;
    for (std::size_t i = 0; i < SliceEditor::chipSpeeds.size(); ++i) {
        if (page->speedChip(int(i))->selected()) {
            labels.push_back(page->speedChip(int(i))->label());
        }
    }
    return labels;
}

TEST(SliceEditor, LabelsOfSpeedsTimesAndTrims) {
    // Trailing zeros are dropped, so 1 gives 1x and 1.10 would give 1.1x. Speeds with no chip of
    // their own, such as 1.1, need a label too.
    const std::pair<double, const char*> speeds[] = {{0.5, "0.5x"}, {1, "1x"},     {1.5, "1.5x"}, {16, "16x"},
                                                     {0.25, "0.25x"}, {1.1, "1.1x"}, {24, "24x"}};
    for (const auto& [speed, label] : speeds) {
        EXPECT_EQ(SliceEditor::speedLabel(speed), QString::fromUtf8(label)) << speed;
    }

    struct Case {
        double cutStart, cutEnd, trimStart, trimEnd;
        const char* subtitle;
    };
    // The times shown are the trimmed range, and the note is the cut length minus the trimmed
    // length: 3 to 12 is 9 s, 5 to 12 is 7 s, so 2 s are trimmed. Both ends count, as with 8.5 - 7
    // = 1.5. Without trimming, the note is left out.
    const Case cases[] = {
        {5, 12, 5, 12, "0:05 \u2013 0:12"},
        {3, 12, 5, 12, "0:05 \u2013 0:12  \u00b7  trimmed 2s"},
        {5, 13.5, 5, 12, "0:05 \u2013 0:12  \u00b7  trimmed 1.5s"},
        // Whole minutes are not limited to 59; seconds are truncated.
        {0, 3675.9, 75.9, 3675.9, "1:15 \u2013 61:15  \u00b7  trimmed 75.9s"},
        {0, 10, 1.2345, 10, "0:01 \u2013 0:10  \u00b7  trimmed 1.2s"},
    };
    for (const Case& c : cases) {
        const ClipSlice slice(seconds(c.cutStart), seconds(c.cutEnd),
                              {.trimStart = seconds(c.trimStart), .trimEnd = seconds(c.trimEnd)});
        EXPECT_EQ(SliceEditor::subtitleFor(slice), QString::fromUtf8(c.subtitle));
    }
}

TEST(SliceEditor, ShowsTheSelectedSliceFromTheProject) {
    struct Case {
        const char* what;
        ClipSlice::Options options;
        std::vector<QString> chips;
        bool speedReset;
        const char* finalSpeed;
        bool gainRows;
        const char* micText;
        const char* fadeIn;
        bool fadeInReset;
    };
    // A chip matches within a small tolerance: 1.0005 still selects 1x, 1.002 does not. Reset is
    // stricter and is offered for both, although both read 100%. The gain rows have a sharp limit:
    // they stay at exactly 4 and disappear at 4.01.
    const Case cases[] = {
        {"1.5x", {.playbackSpeed = 1.5}, {"1.5x"}, true, "Final speed: 150%", true, "100%", "0 ms", false},
        {"a stored 1.0005 selects 1x", {.playbackSpeed = 1.0005}, {"1x"}, true, "Final speed: 100%", true, "100%",
         "0 ms", false},
        {"1.002 selects no chip", {.playbackSpeed = 1.002}, {}, true, "Final speed: 100%", true, "100%", "0 ms",
         false},
        {"exactly 1: nothing to reset", {}, {"1x"}, false, "Final speed: 100%", true, "100%", "0 ms", false},
        {"4x keeps the gain rows", {.playbackSpeed = 4}, {"4x"}, true, "Final speed: 400%", true, "100%", "0 ms",
         false},
        {"4.01x is silent", {.playbackSpeed = 4.01}, {}, true, "Final speed: 401%", false, "100%", "0 ms", false},
        {"8x is silent", {.playbackSpeed = 8}, {"8x"}, true, "Final speed: 800%", false, "100%", "0 ms", false},
        {"750 ms fade, muted mic at 40 %",
         {.fadeIn = quorvane::millis(750), .micGainPercent = 40, .micMuted = true},
         {"1x"}, false, "Final speed: 100%", true, "Muted", "750 ms", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelRig rig(projectWithSlices(threeSlices(c.options)));
        rig.selectSlice(1);
        auto* page = rig.context<SliceEditor>();
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->showsSlice());
        EXPECT_EQ(page->subtitleLabel()->text(), QStringLiteral("0:04 \u2013 0:08"));
        // An empty expectation means that no chip may be selected, as for 1.002 and 4.01.
        EXPECT_EQ(selectedChips(page), c.chips);
        EXPECT_EQ(page->fineTuneSlider()->resetButton()->resetEnabled(), c.speedReset);
        EXPECT_EQ(page->fineTuneSlider()->valueText(), QString::fromUtf8(c.finalSpeed));
        EXPECT_EQ(shown(page->gainRows(), page), c.gainRows);
        // The note takes the place of the gain rows, so exactly one of the two is shown.
        EXPECT_EQ(shown(page->mutedNote(), page), !c.gainRows);
        EXPECT_EQ(page->mutedNote()->text(), QStringLiteral("Muted above 4x"));
        // The label is checked even when the rows are hidden: at 8x it still reads 100%, so a high
        // speed leaves the stored gain alone.
        EXPECT_EQ(page->micRow()->valueLabel()->text(), QString::fromUtf8(c.micText));
        EXPECT_EQ(page->fadeInSlider()->valueText(), QString::fromUtf8(c.fadeIn));
        EXPECT_EQ(page->fadeInSlider()->resetButton()->resetEnabled(), c.fadeInReset);
        EXPECT_TRUE(shown(page->removeButton(), page));
    }

    // A muted row's slider still shows and sets the gain.
    PanelRig rig(projectWithSlices(threeSlices({.micGainPercent = 40, .micMuted = true})));
    rig.selectSlice(1);
    auto* page = rig.context<SliceEditor>();
    EXPECT_EQ(page->micRow()->slider()->value(), 40);
    // 120.4 lies between two whole percents, so the stored 120 shows that the value is rounded and
    // not taken straight from the position.
    const QPointF at(page->micRow()->slider()->xForValue(120.4), 10);
    // Start and end are the same point, which makes the drag a press in place.
    mouseDrag(page->micRow()->slider(), at, at, 1);
    EXPECT_EQ(rig.slices()[1].micGainPercent(), 120) << "whole percent steps";
    EXPECT_TRUE(rig.slices()[1].micMuted());
    EXPECT_EQ(page->micRow()->valueLabel()->text(), QStringLiteral("Muted"));
}

TEST(SliceEditor, EveryEditIsOneControllerOperationUndoneThroughTheHistory) {
    using Check = std::function<bool(const ClipSlice&)>;
    struct Case {
        const char* what;
        std::function<void(SliceEditor*)> act;
        Check changed;
    };
    // Each entry pairs one action with the change it must cause in the middle slice. The slices
    // start at 1.5x with a 500 ms fade out, so that both resets have something to reset. Chip
    // index 3 is the 2x chip.
    const Case cases[] = {
        {"speed chip 2x", [](SliceEditor* p) { tap(p->speedChip(3)); },
         [](const ClipSlice& s) { return s.playbackSpeed() == 2.0; }},
        // Within 0.02 of the position of 2x the fine-tune lands exactly on 2.
        {"fine-tune near 2x snaps",
         [](SliceEditor* p) { pressSliderAt(p->fineTuneSlider(), SpeedScale::posFromSpeed(2) + 0.015); },
         [](const ClipSlice& s) { return s.playbackSpeed() == 2.0; }},
        {"fine-tune between stops",
         [](SliceEditor* p) { pressSliderAt(p->fineTuneSlider(), SpeedScale::posFromSpeed(3)); },
         [](const ClipSlice& s) { return std::abs(s.playbackSpeed() - 3) < 1e-9; }},
        {"fine-tune reset", [](SliceEditor* p) { tapReset(p->fineTuneSlider()); },
         [](const ClipSlice& s) { return s.playbackSpeed() == 1.0; }},
        {"mic mute", [](SliceEditor* p) { tap(p->micRow()->muteSwitch()); },
         [](const ClipSlice& s) { return s.micMuted(); }},
        {"system gain",
         [](SliceEditor* p) {
             // The target is worked out from the value through xForValue(), so the test does not
             // depend on the slider's width.
             const QPointF at(p->systemRow()->slider()->xForValue(150), 10);
             mouseDrag(p->systemRow()->slider(), at, at, 1);
         },
         [](const ClipSlice& s) { return s.systemGainPercent() == 150; }},
        {"system mute", [](SliceEditor* p) { tap(p->systemRow()->muteSwitch()); },
         [](const ClipSlice& s) { return s.systemMuted(); }},
        {"hide cursor", [](SliceEditor* p) { tapSwitch(p->hideCursorToggle()); },
         [](const ClipSlice& s) { return s.hideCursor(); }},
        {"disable smooth mouse", [](SliceEditor* p) { tapSwitch(p->smoothMouseToggle()); },
         [](const ClipSlice& s) { return s.disableSmoothMouse(); }},
        {"fade in 0.75 s", [](SliceEditor* p) { pressSliderAt(p->fadeInSlider(), 0.75); },
         [](const ClipSlice& s) { return s.fadeIn() == quorvane::millis(750); }},
        {"fade out reset", [](SliceEditor* p) { tapReset(p->fadeOutSlider()); },
         [](const ClipSlice& s) { return s.fadeOut().count() == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelRig rig(projectWithSlices(threeSlices({.playbackSpeed = 1.5, .fadeOut = quorvane::millis(500)})));
        rig.selectSlice(1);
        auto* page = rig.context<SliceEditor>();
        ASSERT_TRUE(page);
        // Kept as a full copy, for comparing the neighbours after the edit and the whole list
        // after the undo.
        const auto before = rig.slices();
        c.act(page);
        // Stops the test if nothing changed, since the undo check below would then prove nothing.
        ASSERT_TRUE(c.changed(rig.slices()[1]));
        EXPECT_EQ(rig.slices()[0], before[0]);
        EXPECT_EQ(rig.slices()[2], before[2]);
        // The same page object has to survive its own edit. Building a new one for every change
        // would lose its scroll position and any drag in progress.
        EXPECT_EQ(rig.context<SliceEditor>(), page) << "the page stays while its slice is shown";
        rig.quiet();
        rig.history->undo();
        // One undo must restore the complete list, which shows that the action was recorded as a
        // single step.
        EXPECT_EQ(rig.slices(), before);
    }
}

TEST(SliceEditor, RemovalTellsTheEditorThenRemovesThenCloses) {
    // One slice: nothing to remove.
    {
        PanelRig rig(projectWithSlices({ClipSlice(seconds(0), seconds(4))}));
        rig.selectSlice(0);
        auto* page = rig.context<SliceEditor>();
        ASSERT_TRUE(page);
        EXPECT_FALSE(shown(page->removeButton(), page));
        EXPECT_TRUE(rig.save(QStringLiteral("slice_one.png")));
    }
    PanelRig rig(projectWithSlices(threeSlices()));
    // Project changes go into the same log as the rig's callbacks, which makes their relative
    // order visible.
    rig.controller->addListener([&rig](const auto&) {
        rig.calls.push_back("project: " + std::to_string(rig.slices().size()) + " slices");
    });
    rig.selectSlice(1);
    auto* page = rig.context<SliceEditor>();
    ASSERT_TRUE(page);
    tap(page->removeButton());
    // The editor hears about the removal while three slices still exist, so index 1 still means
    // the slice being removed. The project changes next, and closing comes last.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"onRemoved 1 of 3", "project: 2 slices", "onClose"}));
    // The former third slice, starting at 8 s, has moved up to index 1.
    EXPECT_EQ(rig.slices()[1].cutStart(), seconds(8));
    settle();
    EXPECT_EQ(rig.panel->contextPage(), nullptr) << "back to the format tabs";
}

TEST(SliceEditor, AStaleIndexShowsNoSliceAndCloses) {
    PanelRig rig(projectWithSlices(threeSlices()));
    // Index 5 is past the end of three slices, so the page has to open without reading a slice.
    rig.selectSlice(5);
    auto* page = rig.context<SliceEditor>();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->showsSlice());
    EXPECT_TRUE(shown(page->missing(), page));
    EXPECT_FALSE(shown(page->scaffold(), page));
    auto* text = page->missing()->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("No slice selected"));
    EXPECT_EQ(page->missingCloseButton()->accessibleName(), QStringLiteral("Close"));
    tap(page->missingCloseButton());
    EXPECT_EQ(rig.calls, std::vector<std::string>{"onClose"});
    // Opening and closing the page with a bad index must leave the project as it was.
    EXPECT_EQ(rig.project(), projectWithSlices(threeSlices())) << "nothing written";

    // The slice vanishes through undo while shown: the page follows at once.
    rig.calls.clear();
    // Splitting the last slice at 10 s turns 8 to 12 into 8 to 10 and 10 to 12, and the new piece
    // gets index 3, which is selected next.
    rig.controller->splitSlice(2, seconds(10));
    rig.quiet();
    rig.selectSlice(3);
    page = rig.context<SliceEditor>();
    ASSERT_TRUE(page && page->showsSlice());
    EXPECT_EQ(page->subtitleLabel()->text(), QStringLiteral("0:10 \u2013 0:12"));
    // Undoing the split takes index 3 away while the page is showing it. There is no settle()
    // before the check, so the page has to update during the undo itself.
    rig.history->undo();
    EXPECT_FALSE(page->showsSlice());
    // The page switches to its empty state but does not ask to be closed; in the first half that
    // took a tap on the button.
    EXPECT_TRUE(rig.calls.empty());
}

TEST(SliceEditor, PicturesOfTwoSlicesAndOfEightTimes) {
    {
        // The second slice is cut from 3 to 12 s but trimmed to start at 5 s, so the picture
        // includes the trim note along with a speed, a fade and a muted mic.
        PanelRig rig(projectWithSlices({ClipSlice(seconds(0), seconds(4)),
                                        ClipSlice(seconds(3), seconds(12), {.trimStart = seconds(5),
                                                                            .trimEnd = seconds(12),
                                                                            .playbackSpeed = 1.5,
                                                                            .fadeIn = quorvane::millis(750),
                                                                            .micMuted = true})}));
        rig.selectSlice(1);
        EXPECT_TRUE(rig.save(QStringLiteral("slice_two.png")));
        // The hairline under the header shows only while the list is scrolled.
        auto* page = rig.context<SliceEditor>();
        ASSERT_TRUE(page);
        QScrollBar* bar = page->scrollArea()->verticalScrollBar();
        // The scroll checks need a page taller than its view. With a maximum of 1 or less,
        // setValue() would be clamped and could not tell the two states apart.
        ASSERT_GT(bar->maximum(), 1);
        EXPECT_FALSE(page->scrolled());
        bar->setValue(bar->maximum());
        EXPECT_TRUE(page->scrolled());
        // An offset of 1 px still counts as the top, so the line does not appear for a tiny shift.
        bar->setValue(1);
        EXPECT_FALSE(page->scrolled());
    }
    // At 8x the gain rows are replaced by the note, and this picture records that layout.
    PanelRig rig(projectWithSlices(threeSlices({.playbackSpeed = 8})));
    rig.selectSlice(1);
    EXPECT_TRUE(rig.save(QStringLiteral("slice_speed8.png")));
}

}  // namespace
