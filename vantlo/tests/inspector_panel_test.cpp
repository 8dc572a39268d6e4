/*
 * Checks the inspector panel from outside: which page, rail button or empty body it shows for the
 * arguments it is given, and what it reports back. Tests change the panel's arguments or the
 * harness's fields, hand them over again, and then read the page and the rail. Two rules stand
 * out: the tab the user chose is remembered apart from the one shown, and a close request is
 * queued rather than sent from inside setArgs, so settle() must run before it can be counted. The
 * last test ties listening to the project to the life of the tab page.
 */
#include <QLabel>

#include <gtest/gtest.h>

#include "inspector_test_support.h"
#include "store_test_support.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/ui/animated_indicator_bar.h"
#include "vantlo/ui/tips/tip_anchor.h"
#include "vantlo/ui/tips/tip_overlay.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"
#include "vantlo/ui/widgets/inspector/inspector_icons.h"
#include "vantlo/ui/widgets/inspector/inspector_rail.h"

using namespace vantlo;
using namespace vantlo::testing;

namespace {

// A stand-in's title, else the label of the tab whose page this is (every tab page is named
// "inspector.tab.<name>").
QString pageTitle(QWidget* page) {
    // Tried in order: a heading label, the accessible name, then the tab whose object name
    // matches. A null page, or one that fits none of these, gives an empty string.
    auto* label = page ? page->findChild<QLabel*>(QStringLiteral("inspector.pageTitle")) : nullptr;
    if (label) return label->text();
    // A tab without a heading names itself for assistive tools.
    if (page && !page->accessibleName().isEmpty()) return page->accessibleName();
    for (InspectorTab tab : visibleInspectorTabs(true)) {
        const auto name = inspectorTabNames.name(tab);
        // The name is passed with its length, so it need not be null-terminated.
        if (page && page->objectName() == QStringLiteral("inspector.tab.") + QString::fromLatin1(name.data(), int(name.size()))) {
            return inspectorTabLabel(tab);
        }
    }
    return QString();
}

TEST(InspectorPanel, RailHasSevenOrEightTabsAndAStoredDeviceTabShowsBackground) {
    EXPECT_EQ(visibleInspectorTabs(false).size(), 7u);
    const auto device = visibleInspectorTabs(true);
    ASSERT_EQ(device.size(), 8u);
    EXPECT_EQ(device[1], InspectorTab::device);

    EditorHarness editor;
    editor.show();
    ASSERT_TRUE(editor.panel->rail());
    EXPECT_EQ(editor.panel->rail()->buttons().size(), 7u);
    EXPECT_EQ(editor.panel->rail()->buttonFor(InspectorTab::device), nullptr);

    // A device recording's panel: eight buttons, the device tab chosen in the rail.
    editor.isDevice = true;
    editor.rebuild();
    ASSERT_EQ(editor.panel->rail()->buttons().size(), 8u);
    editor.panel->pressTab(InspectorTab::device);
    EXPECT_EQ(pageTitle(editor.panel->tabPage()), QStringLiteral("Device"));

    // The same panel given an ordinary recording: background shown and highlighted; the
    // device tab comes back with the next device recording.
    editor.isDevice = false;
    editor.rebuild();
    // The choice is kept while something else is shown: selectedTab() stays on device and
    // effectiveTab() falls back to background. Overwriting the choice would lose the return to the
    // device tab checked below.
    EXPECT_EQ(editor.panel->selectedTab(), InspectorTab::device);
    EXPECT_EQ(editor.panel->effectiveTab(), InspectorTab::background);
    EXPECT_EQ(pageTitle(editor.panel->tabPage()), QStringLiteral("Background"));
    EXPECT_TRUE(editor.panel->rail()->buttonFor(InspectorTab::background)->selectedState());
    EXPECT_EQ(editor.panel->rail()->indicator()->selectedIndex(), 0);
    editor.isDevice = true;
    editor.rebuild();
    EXPECT_EQ(pageTitle(editor.panel->tabPage()), QStringLiteral("Device"));
}

TEST(InspectorPanel, RailPressesAndTheEditorsInitialTab) {
    EditorHarness editor;
    editor.show();
    std::vector<InspectorTab> changes;
    // A copy whose initial tab stays as it was while the rail moves on, which is what lets the
    // later setArgs calls compare an unchanged initial tab with a new one.
    InspectorPanelArgs args = editor.panel->args();
    args.onTabChanged = [&](InspectorTab t) { changes.push_back(t); };
    editor.panel->setArgs(args);

    // A real press on the cursor button, then on the selected one again.
    InspectorIconButton* cursor = editor.panel->rail()->buttonFor(InspectorTab::cursor);
    tap(&cursor->button());
    tap(&editor.panel->rail()->buttonFor(InspectorTab::cursor)->button());
    EXPECT_EQ(changes, (std::vector{InspectorTab::cursor, InspectorTab::cursor}));
    EXPECT_EQ(pageTitle(editor.panel->tabPage()), QStringLiteral("Cursor"));
    // Without the device tab, cursor is second in the rail, so its position is 1.
    EXPECT_EQ(editor.panel->rail()->indicator()->selectedIndex(), 1);

    // An unchanged initial tab keeps the rail's choice; a new one wins.
    editor.panel->setArgs(args);
    EXPECT_EQ(editor.panel->selectedTab(), InspectorTab::cursor);
    args.initialTab = InspectorTab::audio;
    editor.panel->setArgs(args);
    EXPECT_EQ(editor.panel->selectedTab(), InspectorTab::audio);
    EXPECT_EQ(pageTitle(editor.panel->tabPage()), QStringLiteral("Audio"));

    // Leaving and re-entering format mode keeps the chosen tab.
    editor.panel->pressTab(InspectorTab::captions);
    args = editor.panel->args();
    args.selection = SliceSelected{0};
    editor.panel->setArgs(args);
    EXPECT_EQ(editor.panel->rail(), nullptr);
    args.selection.reset();
    editor.panel->setArgs(args);
    EXPECT_EQ(pageTitle(editor.panel->tabPage()), QStringLiteral("Captions"));
}

TEST(InspectorPanel, AnInvalidIndexGivesAnEmptyBodyThenOneQueuedClose) {
    struct Case {
        const char* what;
        TimelineSelection selection;
    };
    // With three zooms the valid indexes are 0 to 2, so 5 lies past the end and -1 before the
    // start; index 0 fails for cameras because there are none.
    const Case cases[] = {
        {"zoom 5 of three", ZoomSelected{5}},
        {"negative zoom index", ZoomSelected{-1}},
        {"camera index without camera regions", CameraSelected{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorHarness editor({zoomAt(0), zoomAt(5), zoomAt(10)});
        editor.show();
        int closes = 0;
        InspectorPanelArgs args = editor.panel->args();
        args.onCloseContext = [&] { ++closes; };
        args.selection = c.selection;
        editor.panel->setArgs(args);
        // A second rebuild before the frame ends does not add a second close.
        editor.panel->setArgs(args);
        EXPECT_TRUE(editor.panel->bodyIsEmpty());
        EXPECT_EQ(editor.panel->body()->size(), QSize(0, 0));
        EXPECT_EQ(closes, 0) << "never from inside setArgs";
        // The close is delivered from the event loop; the second settle() then shows that no
        // further one was left waiting.
        settle();
        EXPECT_EQ(closes, 1);
        settle();
        EXPECT_EQ(closes, 1);
    }
}

TEST(InspectorPanel, ContextPagesNumberFromOneAndSelectionsCompareByKindAndIndex) {
    EditorHarness editor({zoomAt(0), zoomAt(5), zoomAt(10)});
    editor.controller->addCameraRegion(quorvane::CameraRegion(quorvane::millis(0), quorvane::millis(2000), 0.8, 0.8, 0.2));
    editor.selection = CameraSelected{0};
    editor.rebuild();
    ASSERT_TRUE(editor.panel->contextPage());
    // Index 0 is shown as number 1; likewise zoom index 2 becomes "Zoom 3" below.
    EXPECT_EQ(editor.panel->contextPage()->property("number").toInt(), 1);
    EXPECT_EQ(pageTitle(editor.panel->contextPage()), QStringLiteral("Camera 1"));

    editor.select(2);
    ASSERT_TRUE(editor.panel->zoomPage());
    EXPECT_EQ(editor.panel->zoomPage()->titleLabel()->text(), QStringLiteral("Zoom 3"));
    // The same zoom again is the same page, updated in place.
    ZoomContextInspector* page = editor.panel->zoomPage();
    editor.rebuild();
    EXPECT_EQ(editor.panel->zoomPage(), page);

    // The same index in another kind of selection is a different selection.
    EXPECT_EQ(TimelineSelection(ZoomSelected{2}), TimelineSelection(ZoomSelected{2}));
    EXPECT_NE(TimelineSelection(ZoomSelected{2}), TimelineSelection(CameraSelected{2}));
    EXPECT_NE(TimelineSelection(ZoomSelected{2}), TimelineSelection(ZoomSelected{3}));
}

TEST(InspectorPanel, PictureOfTheRailWithItsTip) {
    QTemporaryDir dir;
    toolkit::ProviderContainer container;
    auto tips = std::make_shared<TipsController>(
        std::make_shared<TipsStore>(iniPrefs(dir.filePath(QStringLiteral("prefs.ini")))));
    // Loaded before the panel is built, so the tip's stored state is ready when the rail asks for
    // it. The folder is new, so no earlier run has marked the tip as shown.
    quorvane::runTask(tips->load());
    container.override(tipsControllerProvider, tips);

    // Declared after the container, so the panel inside is destroyed before the container it
    // points to.
    ThemeScope theme;
    theme.resize(380, 760);
    auto* layout = new QVBoxLayout(&theme);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new InspectorPanel(InspectorPanelServices{.container = &container}, &theme);
    layout->addWidget(panel);
    InspectorPanelArgs args;
    args.isDeviceRecording = true;
    args.initialTab = InspectorTab::cursor;
    panel->setArgs(args);
    theme.show();
    settle();
    ASSERT_TRUE(panel->railTip());
    EXPECT_TRUE(panel->railTip()->overlay()) << "the inspector tip shows once over the rail";
    const QImage shot = theme.grab().toImage();
    EXPECT_TRUE(shot.save(inspectorOutputDir() + QStringLiteral("/rail.png")));
    // The tab page takes the width left of the 56-px rail and its divider.
    EXPECT_EQ(panel->width(), 380);
    // 380 - 1 - 56 - 1 leaves at least 322 px for the page.
    EXPECT_GE(panel->tabPage()->width(), 380 - 1 - 56 - 1);
    tips->release(TipId::editorInspector);
}

}  // namespace

namespace {

TEST(InspectorPanel, TabPagesListenToTheProjectOnlyWhileShown) {
    // Lives outside the inner scope, so it can still be asked for listeners once the theme and its
    // panel are gone.
    auto controller = std::make_shared<quorvane::EditorProjectController>();
    {
        ThemeScope theme;
        auto* panel = new InspectorPanel(InspectorPanelServices{.controller = controller}, &theme);
        InspectorPanelArgs args;
        // The zoom comes from the arguments, while the project itself has none. Without it,
        // selecting index 0 below would be invalid and give an empty body.
        args.zoomRegions = {zoomAt(0)};
        panel->setArgs(args);
        EXPECT_TRUE(controller->hasListeners());
        // Another tab, then a zoom page: the old tab page's listener goes with it.
        panel->pressTab(InspectorTab::audio);
        args.selection = ZoomSelected{0};
        panel->setArgs(args);
        settle();
        EXPECT_FALSE(controller->hasListeners());
        args.selection.reset();
        panel->setArgs(args);
        // Back on the tabs a page is listening again, so the scope ends with a listener for the
        // panel's destruction to remove.
        EXPECT_TRUE(controller->hasListeners());
    }
    settle();
    EXPECT_FALSE(controller->hasListeners());
}

}  // namespace
