/*
 * Tests the cursor tab inside a full panel rig, where a control's edit travels through the
 * controller into the project and the tab then shows the new state. Most tests build a project,
 * open the tab, act on a control and read the result from the project rather than from the widget.
 * Undo is checked through the rig's history, and view-only state is checked by confirming that the
 * project state is not replaced. The last test needs no rig and paints the preview glyphs straight
 * into images.
 */
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include "inspector_page_rig.h"
#include "vantlo/ui/widgets/inspector/tabs/cursor_tab.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::ClickSpring;
using quorvane::CursorClickEffect;
using quorvane::CursorPostProcess;
using quorvane::CursorStyle;
using quorvane::EditorProjectState;

namespace {

// Both flags are written to the rig's arguments before the tab is opened, so call this once on a
// fresh rig. The returned pointer can be null if the current page is not a cursor tab, which is
// why several callers assert it before use.
CursorTab* showCursorTab(PanelRig& rig, bool hideCursorSupported = true, bool device = false) {
    rig.args.hideCursorSupported = hideCursorSupported;
    rig.args.isDeviceRecording = device;
    rig.showTab(InspectorTab::cursor);
    return rig.tab<CursorTab>();
}

TEST(CursorTab, ADeviceRecordingShowsOnlyThePlaceholder) {
    PanelRig rig;
    // Hiding the cursor is marked as supported here, so the placeholder can only come from the
    // device flag.
    CursorTab* tab = showCursorTab(rig, true, true);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(tab->placeholder());
    EXPECT_TRUE(tab->findChildren<InspectorSlider*>().isEmpty());
    EXPECT_TRUE(tab->findChildren<InspectorToggle*>().isEmpty());
    QStringList texts;
    // The placeholder may hold several labels, so their texts are gathered and searched instead of
    // relying on the order of the children.
    for (QLabel* label : tab->placeholder()->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Not available for iPhone/iPad recordings")));
    EXPECT_TRUE(rig.save(QStringLiteral("cursor_device.png")));
}

TEST(CursorTab, ValueTextsAndResetsFollowTheProject) {
    // Each case gives the changes to a default project, the text expected at each slider, and
    // whether the reset button of four of them is enabled. A reset is enabled only where the
    // stored value differs from the default.
    struct Case {
        const char* what;
        EditorProjectState::Changes changes;
        QString size, shadow, stiffness, damping, freeze, threshold;
        bool sizeReset, shadowReset, freezeReset, thresholdReset;
    };
    const QString defaults[] = {QStringLiteral("2.50\u00d7"), QStringLiteral("40%"), QStringLiteral("350"),
                                QStringLiteral("1.00"), QStringLiteral("Off"), QStringLiteral("20 px")};
    // The texts are rounded but the "Off" choice is made on the stored value: a shadow of 0.004 is
    // 0.4 percent and reads 0%, while exactly 0.0 reads Off. Likewise 3.456 reads 3.46, 612.6
    // reads 613 and 0.555 reads 0.56.
    const Case cases[] = {
        {"a new project: nothing to reset", {}, defaults[0], defaults[1], defaults[2], defaults[3], defaults[4],
         defaults[5], false, false, false, false},
        {"no shadow reads Off", {.cursorShadow = 0.0}, defaults[0], "Off", defaults[2], defaults[3], defaults[4],
         defaults[5], false, true, false, false},
        {"a tiny shadow reads 0%", {.cursorShadow = 0.004}, defaults[0], "0%", defaults[2], defaults[3],
         defaults[4], defaults[5], false, true, false, false},
        {"edited values",
         {.cursorSize = 3.456,
          .clickSpring = ClickSpring(612.6, 0.555),
          .cursorPostProcess = CursorPostProcess({.endFreezeMs = 750, .shakeThresholdPx = 80})},
         "3.46\u00d7", defaults[1], "613", "0.56", "750 ms", "80 px", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelRig rig(EditorProjectState().copyWith(c.changes));
        CursorTab* tab = showCursorTab(rig);
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->sizeSlider()->valueText(), c.size);
        EXPECT_EQ(tab->shadowSlider()->valueText(), c.shadow);
        EXPECT_EQ(tab->stiffnessSlider()->valueText(), c.stiffness);
        EXPECT_EQ(tab->dampingSlider()->valueText(), c.damping);
        // This must be an assertion that stops the test, because the next two lines dereference
        // the optional. The text has a hint first and the value after a line break, so both ends
        // are checked separately.
        ASSERT_TRUE(tab->endFreezeSlider()->valueText());
        EXPECT_TRUE(tab->endFreezeSlider()->valueText()->endsWith(QStringLiteral("\n") + c.freeze));
        EXPECT_TRUE(tab->endFreezeSlider()->valueText()->startsWith(QStringLiteral("Near the end of the video")));
        EXPECT_EQ(tab->shakeThresholdSlider()->valueText(), c.threshold);
        EXPECT_EQ(tab->sizeSlider()->resetButton()->resetEnabled(), c.sizeReset);
        EXPECT_EQ(tab->shadowSlider()->resetButton()->resetEnabled(), c.shadowReset);
        EXPECT_EQ(tab->endFreezeSlider()->resetButton()->resetEnabled(), c.freezeReset);
        EXPECT_EQ(tab->shakeThresholdSlider()->resetButton()->resetEnabled(), c.thresholdReset);
    }

    // A threshold past the slider's range sits at its end; the text keeps the stored value,
    // and the tab never writes the clamped value back.
    PanelRig rig(EditorProjectState().copyWith({.cursorPostProcess = CursorPostProcess({.shakeThresholdPx = 80})}));
    CursorTab* tab = showCursorTab(rig);
    InspectorSliderTrack* track = tab->shakeThresholdSlider()->track();
    // The slider's range ends at 60, so 80 and 60 are drawn at the same position. Comparing
    // positions rather than values shows the clamp is in the drawing alone.
    EXPECT_EQ(track->xForValue(track->value()), track->xForValue(60));
    EXPECT_EQ(rig.project().cursorPostProcess().shakeThresholdPx(), 80);
    // Tall enough to show the whole column.
    rig.theme.resize(380, 1750);
    settle();
    EXPECT_TRUE(rig.save(QStringLiteral("cursor_tab.png")));
}

// Every case runs on its own rig from the same start state: act performs the gesture and changed
// inspects the project afterwards. Comparing whole sub-objects also catches a control that
// disturbs a neighbouring field.
TEST(CursorTab, EachControlChangesOneFieldAndIsUndoable) {
    struct Case {
        const char* what;
        std::function<void(CursorTab*)> act;
        std::function<bool(const EditorProjectState&)> changed;
    };
    // The spring and post-process values differ from the defaults on purpose. If an edit rebuilt
    // one of these objects from defaults instead of copying it, the mass of 2.0 or the threshold
    // of 30 would be lost and a case would fail.
    const EditorProjectState start = EditorProjectState().copyWith(
        {.clickSpring = ClickSpring(500, 0.7, 2.0),
         .cursorPostProcess = CursorPostProcess({.endFreezeMs = 300, .removeShakes = true, .shakeThresholdPx = 30})});
    const CursorPostProcess& post = start.cursorPostProcess();
    // The shadow case first moves the slider to 0.9, because the shadow starts at its default and
    // its reset button would be inert. The lambdas capture post by value, so each one holds its
    // own copy of the starting settings.
    const Case cases[] = {
        {"size", [](CursorTab* t) { pressSliderAt(t->sizeSlider(), 4); },
         [](const EditorProjectState& s) { return std::abs(s.cursorSize() - 4) < 1e-9; }},
        {"shadow reset to 0.4", [](CursorTab* t) { pressSliderAt(t->shadowSlider(), 0.9); tapReset(t->shadowSlider()); },
         [](const EditorProjectState& s) { return s.cursorShadow() == 0.4; }},
        {"style tile", [](CursorTab* t) { tap(t->styleRow()->tileAt(3)->square()); },
         [](const EditorProjectState& s) { return s.cursorStyle() == CursorStyle::bold; }},
        {"ripple tile", [](CursorTab* t) { tap(t->clickEffectRow()->tileAt(1)->square()); },
         [](const EditorProjectState& s) { return s.cursorClickEffect() == CursorClickEffect::ripple; }},
        {"hide cursor", [](CursorTab* t) { tapSwitch(t->hideCursorToggle()); },
         [](const EditorProjectState& s) { return s.hideCursorOverlay(); }},
        {"hide when idle", [](CursorTab* t) { tapSwitch(t->hideIdleToggle()); },
         [post](const EditorProjectState& s) {
             return s.cursorPostProcess() == post.copyWith({.hideWhenIdle = true});
         }},
        {"loop", [](CursorTab* t) { tapSwitch(t->loopToggle()); },
         [post](const EditorProjectState& s) {
             // Equality with a copy that differs in one field proves two things at once: the
             // switch took effect and the other settings kept their starting values.
             return s.cursorPostProcess() == post.copyWith({.loopPosition = true});
         }},
        {"remove shakes off", [](CursorTab* t) { tapSwitch(t->removeShakesToggle()); },
         [post](const EditorProjectState& s) {
             return s.cursorPostProcess() == post.copyWith({.removeShakes = false});
         }},
        {"optimize changes", [](CursorTab* t) { tapSwitch(t->optimizeChangesToggle()); },
         [post](const EditorProjectState& s) {
             return s.cursorPostProcess() == post.copyWith({.optimizeChanges = true});
         }},
        // The stored end freeze is a whole number of milliseconds.
        {"end freeze", [](CursorTab* t) { pressSliderAt(t->endFreezeSlider(), 1234.6); },
         [post](const EditorProjectState& s) {
             // 1234.6 is rounded to the nearest millisecond, giving 1235; cutting off the fraction
             // would give 1234.
             return s.cursorPostProcess() == post.copyWith({.endFreezeMs = 1235});
         }},
        {"end freeze reset", [](CursorTab* t) { tapReset(t->endFreezeSlider()); },
         [post](const EditorProjectState& s) { return s.cursorPostProcess() == post.copyWith({.endFreezeMs = 0}); }},
        {"threshold", [](CursorTab* t) { pressSliderAt(t->shakeThresholdSlider(), 45); },
         [post](const EditorProjectState& s) {
             // The value comes from a pointer position on the track, so it is compared with a
             // small tolerance. Shake removal must stay on while its threshold is edited.
             return std::abs(s.cursorPostProcess().shakeThresholdPx() - 45) < 1e-9 &&
                    s.cursorPostProcess().removeShakes();
         }},
        {"damping keeps stiffness and mass", [](CursorTab* t) { pressSliderAt(t->dampingSlider(), 1.2); },
         [](const EditorProjectState& s) {
             // Stiffness and mass are compared exactly because they are carried over untouched,
             // while damping is computed from the pointer position.
             return s.clickSpring().stiffness() == 500 && s.clickSpring().mass() == 2.0 &&
                    std::abs(s.clickSpring().damping() - 1.2) < 1e-9;
         }},
        {"stiffness reset keeps damping", [](CursorTab* t) { tapReset(t->stiffnessSlider()); },
         [](const EditorProjectState& s) { return s.clickSpring() == ClickSpring(350, 0.7, 2.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelRig rig(start);
        CursorTab* tab = showCursorTab(rig);
        ASSERT_TRUE(tab);
        c.act(tab);
        EXPECT_TRUE(c.changed(rig.project()));
        rig.quiet();
        // One undo has to lead back to the start, even for the shadow case, whose press and reset
        // are two edits in a row.
        rig.history->undo();
        EXPECT_EQ(rig.project(), start);
    }
}

TEST(CursorTab, HideCursorNeedsCursorSamples) {
    for (const bool supported : {false, true}) {
        SCOPED_TRACE(supported ? "supported" : "unsupported");
        // The project stores the cursor as hidden in both runs, so the unsupported run shows that
        // the switch reads off despite a stored true.
        PanelRig rig(EditorProjectState().copyWith({.hideCursorOverlay = true}));
        CursorTab* tab = showCursorTab(rig, supported);
        InspectorToggle* toggle = tab->hideCursorToggle();
        EXPECT_EQ(toggle->value(), supported);
        EXPECT_EQ(toggle->switchWidget()->interactive(), supported);
        // The subtitle exists only to explain why the switch is unavailable, so a supported toggle
        // has no such label at all.
        EXPECT_EQ(toggle->subtitleLabel() != nullptr, !supported);
        if (!supported) {
            EXPECT_EQ(toggle->subtitleLabel()->text(), QStringLiteral("Available for recordings made with this version."));
        }
        tapSwitch(toggle);
        // The tap turns the stored true into false when supported and leaves it true when not, so
        // the expected value is the opposite of the flag.
        EXPECT_EQ(rig.project().hideCursorOverlay(), !supported) << "only a supported switch changes the project";
    }
}

TEST(CursorTab, ViewStateLivesOnlyAsLongAsTheTab) {
    PanelRig rig;
    CursorTab* tab = showCursorTab(rig);
    EXPECT_TRUE(tab->advancedExpanded());
    EXPECT_EQ(tab->advancedButton()->tooltipText(), QStringLiteral("Collapse"));

    // A tap anywhere on the header collapses; the pointer switch changes nothing stored.
    tap(tab->advancedHeader(), QPoint(4, tab->advancedHeader()->height() / 2));
    EXPECT_FALSE(tab->advancedExpanded());
    // isVisibleTo asks whether the body would show if the tab were shown, so the result rests on
    // the collapse state and not on the window.
    EXPECT_FALSE(tab->advancedBody()->isVisibleTo(tab));
    EXPECT_EQ(tab->advancedButton()->tooltipText(), QStringLiteral("Expand"));
    tap(&tab->advancedButton()->button());
    EXPECT_TRUE(tab->advancedExpanded());
    // The section is left collapsed and the pointer switch is then turned on, so a tab that kept
    // its old view state would be noticed after the round trip below.
    tap(tab->advancedHeader(), QPoint(4, tab->advancedHeader()->height() / 2));
    const auto before = rig.controller->statePtr();
    tapSwitch(tab->alwaysPointerToggle());
    EXPECT_TRUE(tab->alwaysPointerToggle()->value());
    // The pointers are compared, not the contents: the same pointer means that not even an equal
    // new state was put in place.
    EXPECT_EQ(rig.controller->statePtr(), before);

    // Another tab and back: a new cursor tab, expanded, pointer switch off.
    rig.panel->pressTab(InspectorTab::audio);
    rig.panel->pressTab(InspectorTab::cursor);
    settle();
    // The tab is looked up again because switching away ends the life of the old one, so the
    // earlier pointer must not be used from here on.
    CursorTab* again = rig.tab<CursorTab>();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->advancedExpanded());
    EXPECT_TRUE(again->advancedBody()->isVisibleTo(again));
    EXPECT_FALSE(again->alwaysPointerToggle()->value());
}

TEST(CursorTab, PreviewsDrawTheirGlyphs) {
    // Every style and both effects put ink on their canvas; the ripple adds its ring.
    const auto inked = [](const QImage& image) {
        // Counts pixels with any opacity at all, so antialiased edges count as ink too.
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                n += qAlpha(image.pixel(x, y)) > 0;
            }
        }
        return n;
    };
    for (CursorStyle style :
         {CursorStyle::classic, CursorStyle::modernDark, CursorStyle::dot, CursorStyle::bold, CursorStyle::outlined}) {
        QImage image(20, 24, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so without this fill leftover memory could be
        // counted as ink.
        image.fill(Qt::transparent);
        QPainter p(&image);
        CursorStylePreview::paint(p, image.size(), style);
        p.end();
        EXPECT_GT(inked(image), 20) << int(style);
    }
    int counts[2] = {};
    for (CursorClickEffect effect : {CursorClickEffect::none, CursorClickEffect::ripple}) {
        // With a side of 36 the centre is at 18 and the ring reaches 0.42 * 36 = 15.12 pixels from
        // it, up to about y = 2.88. That is why the pixel at (18, 3) tells the ripple from the
        // plain glyph.
        QImage image(36, 36, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        ClickEffectPreview::paint(p, image.size(), effect);
        // Painting is ended before the pixels are read, since the painter would otherwise stay
        // active on the image until the end of the scope.
        p.end();
        // The enum value is the array index, so the two effects must keep the values 0 and 1, with
        // the ripple as 1.
        counts[int(effect)] = inked(image);
        // The ripple's ring reaches out to 0.42 of the side; the glyph alone does not.
        EXPECT_EQ(qAlpha(image.pixel(18, 3)) > 0, effect == CursorClickEffect::ripple);
    }
    EXPECT_GT(counts[1], counts[0]);
}

}  // namespace
