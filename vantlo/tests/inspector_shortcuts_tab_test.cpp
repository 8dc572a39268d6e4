/*
 * Tests the shortcuts tab against the project it edits: each test builds a PanelRig around a
 * keystroke overlay, opens the tab, operates its controls and compares both the widgets and the
 * stored settings. Whether the recording has keystroke data and whether it comes from a device are
 * inputs of the rig, set before the tab is shown. They decide which controls exist or respond,
 * while the overlay settings decide which values and options appear.
 */
#include <QLabel>

#include <gtest/gtest.h>

#include "inspector_page_rig.h"
#include "vantlo/ui/widgets/inspector/tabs/shortcuts_tab.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::EditorProjectState;
using quorvane::KeystrokeOverlaySettings;
using quorvane::KeystrokePosition;

namespace {

// Everything except the overlay keeps the project's defaults, and a field left out of the braces
// keeps its own default.
EditorProjectState withOverlay(KeystrokeOverlaySettings::Fields fields) {
    return EditorProjectState().copyWith({.keystrokeOverlay = KeystrokeOverlaySettings(std::move(fields))});
}

// The flags are written to the rig first so that the tab is shown with them in place. The result
// may be null, which callers check before using it.
ShortcutsTab* showShortcutsTab(PanelRig& rig, bool hasData, bool device = false) {
    rig.args.hasKeystrokeData = hasData;
    rig.args.isDeviceRecording = device;
    rig.showTab(InspectorTab::shortcuts);
    return rig.tab<ShortcutsTab>();
}

// isVisibleTo() looks at the hidden flags between w and page, so the answer does not depend on the
// window being on screen.
bool shown(QWidget* w, QWidget* page) { return w->isVisibleTo(page); }

// Equal settings, the label size within what a slider position can hit.
bool sameSettings(const KeystrokeOverlaySettings& actual, const KeystrokeOverlaySettings& expected) {
    // The size may differ by less than 1e-9. Copying the expected size into the actual settings
    // then lets the remaining fields be compared exactly, including ones added to the settings'
    // comparison later.
    return std::abs(actual.labelScale() - expected.labelScale()) < 1e-9 &&
           actual.copyWith({.labelScale = expected.labelScale()}) == expected;
}

TEST(ShortcutsTab, TheSwitchTheOptionsAndTheTimelineButton) {
    struct Case {
        const char* what;
        bool hasData;
        KeystrokeOverlaySettings::Fields initial;
        std::function<void(ShortcutsTab*)> act;
        bool interactive, on, options;
        const char* subtitle;
        KeystrokeOverlaySettings::Fields after;
        const char* timelineText;
    };
    // The subtitle follows the presence of data and not the switch: the second case is switched on
    // and still shows the hint about missing data.
    const char* hint = "No keystroke data in this recording.";
    const char* showHint = "Show pressed shortcut labels in the video.";
    const Case cases[] = {
        {"no keystroke data, overlay off: only the heading and a disabled switch",
         false,
         {},
         [](ShortcutsTab* t) { tapSwitch(t->showToggle()); },
         false, false, false, hint,
         {},
         "Hide shortcuts timeline"},
        {"no keystroke data, overlay switched on by a template: the options stay usable",
         false,
         {.enabled = true},
         [](ShortcutsTab* t) {
             // This first tap must do nothing, because the switch is disabled without data; the
             // overlay is still enabled afterwards. The next two controls do write to the project.
             tapSwitch(t->showToggle());
             tapSwitch(t->singleKeyToggle());
             pressSliderAt(t->sizeSlider(), 1.5);
         },
         false, true, true, hint,
         {.enabled = true, .labelScale = 1.5, .showSingleKeyShortcuts = true},
         "Hide shortcuts timeline"},
        {"off hides the options, on brings back the earlier values",
         true,
         {.enabled = true, .labelScale = 1.4, .singleBox = true},
         [](ShortcutsTab* t) {
             // Switching off hides the options but keeps their values in the project, so the size
             // of 1.4 and the single box are there again after the second tap.
             tapSwitch(t->showToggle());
             EXPECT_FALSE(shown(t->optionsBlock(), t));
             tapSwitch(t->showToggle());
         },
         true, true, true, showHint,
         {.enabled = true, .labelScale = 1.4, .singleBox = true},
         "Hide shortcuts timeline"},
        {"a new project shows the lane once switched on; the button hides it",
         true,
         {},
         [](ShortcutsTab* t) {
             // Nothing here turned the lane on: showTimeline is on by default, which is why the
             // button offers to hide it as soon as the overlay is enabled.
             tapSwitch(t->showToggle());
             EXPECT_EQ(t->timelineButtonText(), QStringLiteral("Hide shortcuts timeline"));
             tap(t->timelineButton());
         },
         true, true, true, showHint,
         {.enabled = true, .showTimeline = false},
         "Show shortcuts timeline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelRig rig(withOverlay(c.initial));
        ShortcutsTab* tab = showShortcutsTab(rig, c.hasData);
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->heading()->text(), QStringLiteral("Shortcuts"));
        // The action runs before the checks, so the expected values describe the state after it.
        c.act(tab);
        EXPECT_EQ(tab->showToggle()->switchWidget()->interactive(), c.interactive);
        EXPECT_EQ(tab->showToggle()->value(), c.on);
        EXPECT_EQ(shown(tab->optionsBlock(), tab), c.options);
        ASSERT_TRUE(tab->showToggle()->subtitleLabel());
        EXPECT_EQ(tab->showToggle()->subtitleLabel()->text(), QString::fromUtf8(c.subtitle));
        // The tolerant comparison is needed for the case that sets the size through the slider,
        // where 1.5 comes from a pixel position.
        EXPECT_TRUE(sameSettings(rig.project().keystrokeOverlay(), KeystrokeOverlaySettings(c.after)));
        EXPECT_EQ(tab->timelineButtonText(), QString::fromUtf8(c.timelineText));
        EXPECT_EQ(tab->timelineButton()->accessibleName(), QString::fromUtf8(c.timelineText));
    }
}

TEST(ShortcutsTab, ResetOfTheLabelSizeKeepsEveryOtherSetting) {
    const KeystrokeOverlaySettings::Fields fields{.enabled = true,
                                                  .position = KeystrokePosition::bottomLeft,
                                                  .labelScale = 1.7,
                                                  .fadeSecs = 3.5,
                                                  .showSingleKeyShortcuts = true,
                                                  .showTimeline = false,
                                                  .singleBox = true,
                                                  .disabledKeys = {2'000'000, 5'500'000}};
    PanelRig rig(withOverlay(fields));
    ShortcutsTab* tab = showShortcutsTab(rig, true);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->sizeSlider()->valueText(), std::nullopt);
    // Reset is available because 1.7 differs from the default of 1.0, and it must be disabled
    // again once the size is back there.
    EXPECT_TRUE(tab->sizeSlider()->resetButton()->resetEnabled());
    // The picture is taken before the reset, so it shows the changed size.
    EXPECT_TRUE(rig.save(QStringLiteral("shortcuts_with_data.png")));
    tapReset(tab->sizeSlider());
    // Starting from a copy and changing one field makes the comparison fail if the reset touches
    // anything else, such as the disabled keys.
    KeystrokeOverlaySettings::Fields expected = fields;
    expected.labelScale = 1.0;
    EXPECT_EQ(rig.project().keystrokeOverlay(), KeystrokeOverlaySettings(expected));
    EXPECT_EQ(rig.project().keystrokeOverlay().disabledKeys(), fields.disabledKeys);
    EXPECT_EQ(rig.project().keystrokeOverlay().position(), KeystrokePosition::bottomLeft);
    EXPECT_FALSE(tab->sizeSlider()->resetButton()->resetEnabled());

    // Every change is one undoable step.
    rig.quiet();
    rig.history->undo();
    EXPECT_EQ(rig.project().keystrokeOverlay(), KeystrokeOverlaySettings(fields));
    // An exact comparison works here because the value comes back from the project and not from a
    // slider position.
    EXPECT_EQ(tab->sizeSlider()->value(), 1.7);
}

TEST(ShortcutsTab, PicturesWithoutDataAndOnADeviceRecording) {
    {
        PanelRig rig;
        ShortcutsTab* tab = showShortcutsTab(rig, false);
        ASSERT_TRUE(tab);
        EXPECT_TRUE(rig.save(QStringLiteral("shortcuts_without_data.png")));
    }
    PanelRig rig(withOverlay({.enabled = true}));
    ShortcutsTab* tab = showShortcutsTab(rig, true, true);
    // Being a device recording outweighs having data: both flags are true and the overlay is on,
    // yet the tab shows a placeholder and builds no toggles at all.
    ASSERT_TRUE(tab && tab->placeholder());
    EXPECT_FALSE(tab->showToggle());
    EXPECT_TRUE(tab->findChildren<InspectorToggle*>().isEmpty());
    EXPECT_TRUE(rig.save(QStringLiteral("shortcuts_device.png")));
}

}  // namespace
