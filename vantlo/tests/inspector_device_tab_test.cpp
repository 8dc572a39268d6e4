/*
 * Drives the device-frame tab with synthetic taps and reads the outcome from two sides: the tab's
 * widgets and the window frame in the project controller. A small rig holds the tab alone, while
 * the whole inspector panel is used where a choice must outlive the page. The catalogue reaches
 * the tab through a coroutine loader, so a test decides whether it arrives at once, after a gate
 * opens, or as an exception. Entry order in the shared catalogue matters, because turning the
 * mockup on takes the first entry listed.
 */
#include <QLabel>

#include <gtest/gtest.h>

#include "inspector_format_tab_support.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/ui/screens/editor/editor_data_providers.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/tabs/device_tab.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::DeviceFrameCatalog;
using quorvane::WindowFrame;

namespace {

using Ids = std::vector<std::string>;

// The catalogue is captured in the closure, not in the coroutine frame. That holds even for a
// temporary closure, because QCoro tasks start eagerly and this body has nothing to wait for, so
// it has finished before the call returns.
DeviceTab::CatalogLoader loaderOf(std::shared_ptr<const DeviceFrameCatalog> catalog) {
    return [catalog]() -> QCoro::Task<std::shared_ptr<const DeviceFrameCatalog>> { co_return catalog; };
}

// The members are destroyed in reverse order, so the host and the tab inside it go before the
// picker and the controller the tab was given.
struct DeviceRig {
    std::shared_ptr<quorvane::EditorProjectController> controller =
        std::make_shared<quorvane::EditorProjectController>();
    std::shared_ptr<DeviceFramePickerFlexible> flexible = std::make_shared<DeviceFramePickerFlexible>();
    PageHost host;
    DeviceTab* tab = nullptr;

    explicit DeviceRig(QSizeF size, std::shared_ptr<const DeviceFrameCatalog> catalog = testCatalog()) {
        tab = host.hold(new DeviceTab({size, controller, flexible, loaderOf(std::move(catalog))}));
    }
    const WindowFrame& frame() const { return controller->state().windowFrame(); }
    // Chip 0 is the exact-size match and chip 1 the flexible one.
    void chooseMatching(bool flex) { tap(tab->matchingChips()->chipAt(flex ? 1 : 0)); }
};

TEST(DeviceTab, ListsTheEntriesMatchingTheRecording) {
    struct Case {
        const char* what;
        QSizeF size;
        bool flexible;
        Ids listed;
    };
    const Ids phones{"iphone-15-pro", "iphone-15-pro-max"};
    // Sizes are rounded to whole pixels before the exact comparison, in either orientation: 1179.4
    // becomes 1179 and matches, 1179.5 becomes 1180 and does not. Flexible goes by the ratio of
    // the sides instead: 2388 / 1668 is about 1.43 and 1600 / 1000 is 1.6, both tablets, while
    // 1920 / 1080 is about 1.78, a phone, and lists both phones whatever their pixel size.
    const Case cases[] = {
        {"portrait, perfect", {1179, 2556}, false, {"iphone-15-pro"}},
        {"landscape, perfect", {2556, 1179}, false, {"iphone-15-pro"}},
        {"fractions below a half round down", {1179.4, 2555.6}, false, {"iphone-15-pro"}},
        {"a half rounds up", {1178.5, 2556}, false, {"iphone-15-pro"}},
        {"a half rounds away from the screen", {1179.5, 2556}, false, {}},
        {"tablet 1668x2388", {1668, 2388}, true, {"ipad-pro-11"}},
        {"phone 1080x1920", {1080, 1920}, true, phones},
        {"ratio exactly 1.6 is a tablet", {1000, 1600}, true, {"ipad-pro-11"}},
        {"no size: every entry", {0, 0}, true, {"iphone-15-pro", "iphone-15-pro-max", "ipad-pro-11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(c.size);
        ASSERT_TRUE(rig.tab->catalogLoaded());
        if (c.flexible) {
            rig.chooseMatching(true);
        }
        EXPECT_EQ(rig.tab->listedEntryIds(), c.listed);
        // isVisibleTo asks whether the label would show if the tab did, so the answer does not
        // depend on the window.
        EXPECT_EQ(rig.tab->noMatchLabel()->isVisibleTo(rig.tab), c.listed.empty());
        EXPECT_EQ(rig.tab->matchingChips()->selectedIndex(), c.flexible ? 1 : 0);
    }
}

TEST(DeviceTab, MockupToggleChipsAndAdjustSize) {
    DeviceRig rig({1179, 2556});
    InspectorToggle* mockup = rig.tab->mockupToggle();
    EXPECT_FALSE(mockup->value());
    EXPECT_FALSE(rig.tab->adjustSizeToggle()->isVisibleTo(rig.tab));
    rig.host.save(QStringLiteral("device_perfect_off"));

    // On: the first listed entry and its first colour.
    tap(mockup->switchWidget());
    EXPECT_EQ(rig.frame().deviceFrameId(), "iphone-15-pro");
    EXPECT_EQ(rig.frame().deviceFrameColor(), "natural");
    EXPECT_TRUE(mockup->value());
    EXPECT_TRUE(rig.tab->adjustSizeToggle()->isVisibleTo(rig.tab));
    EXPECT_TRUE(rig.tab->colorChip("iphone-15-pro", "natural")->selected());

    tap(rig.tab->colorChip("iphone-15-pro", "black"));
    EXPECT_EQ(rig.frame().deviceFrameColor(), "black");
    EXPECT_TRUE(rig.tab->colorChip("iphone-15-pro", "black")->selected());
    EXPECT_FALSE(rig.tab->colorChip("iphone-15-pro", "natural")->selected());
    // Compared again after the adjust tap, which must not touch the frame's name.
    const std::string name = rig.frame().name();

    const bool adjust = rig.frame().deviceFrameAdjustSize();
    tap(rig.tab->adjustSizeToggle()->switchWidget());
    EXPECT_EQ(rig.frame().deviceFrameAdjustSize(), !adjust);
    EXPECT_EQ(rig.frame().name(), name);
    rig.host.save(QStringLiteral("device_perfect_on"));

    // Off clears the frame and its colour; the adjust flag stays for next time.
    tap(mockup->switchWidget());
    EXPECT_FALSE(rig.frame().deviceFrameId().has_value());
    EXPECT_FALSE(rig.frame().deviceFrameColor().has_value());
    EXPECT_EQ(rig.frame().deviceFrameAdjustSize(), !adjust);
    EXPECT_FALSE(rig.tab->adjustSizeToggle()->isVisibleTo(rig.tab));
    EXPECT_FALSE(rig.tab->colorChip("iphone-15-pro", "black")->selected());

    // On again: the first choice, not the previous one.
    tap(mockup->switchWidget());
    EXPECT_EQ(rig.frame().deviceFrameColor(), "natural");

    // A chip while off turns the mockup on.
    tap(mockup->switchWidget());
    tap(rig.tab->colorChip("iphone-15-pro", "black"));
    EXPECT_EQ(rig.frame().deviceFrameId(), "iphone-15-pro");
    EXPECT_TRUE(mockup->value());
}

TEST(DeviceTab, FirstFrameFallsBackToFlexibleAndDoesNothingWithoutOne) {
    struct Case {
        const char* what;
        QSizeF size;
        std::shared_ptr<const DeviceFrameCatalog> catalog;
        std::optional<std::string> id;
        std::optional<std::string> colour;
    };
    std::vector<quorvane::DeviceFrameEntry> bare{{"bare", "Bare", "phone", 1080, 1920, {}}};
    // At 1000x2000 no entry matches exactly, so the ratio 2.0 picks the phones and the first one
    // wins with its first colour. The entry without colours does match its recording exactly at
    // 1080x1920, yet the tap still leaves the frame unset.
    const Case cases[] = {
        {"no perfect match: first flexible", {1000, 2000}, testCatalog(), "iphone-15-pro", "natural"},
        {"empty catalogue", {1179, 2556}, std::make_shared<const DeviceFrameCatalog>(), std::nullopt, std::nullopt},
        {"first entry without colours", {1080, 1920}, std::make_shared<const DeviceFrameCatalog>(bare), std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(c.size, c.catalog);
        EXPECT_TRUE(rig.tab->content()->isVisibleTo(rig.tab));
        EXPECT_TRUE(rig.tab->mockupToggle()->isVisibleTo(rig.tab));
        EXPECT_EQ(rig.tab->matchingChips()->chipCount(), 2);
        const auto before = rig.controller->statePtr();
        tap(rig.tab->mockupToggle()->switchWidget());
        EXPECT_EQ(rig.frame().deviceFrameId(), c.id);
        EXPECT_EQ(rig.frame().deviceFrameColor(), c.colour);
        EXPECT_EQ(rig.tab->mockupToggle()->value(), c.id.has_value());
        if (!c.id) {
            // The same state object, not merely an equal one: a tap with nothing to choose must
            // not publish a change.
            EXPECT_EQ(rig.controller->statePtr(), before);
        }
    }
    DeviceRig rig({1000, 2000});
    EXPECT_TRUE(rig.tab->noMatchLabel()->isVisibleTo(rig.tab));
    EXPECT_EQ(rig.tab->noMatchLabel()->text(), QStringLiteral("No matching device frames."));
}

TEST(DeviceTab, EmptyWhileLoadingAndSafeWhenGoneBeforeTheCatalogue) {
    auto gate = SharedCompletion::pending();
    // The body reads no capture after the await, so it can resume even when the closure it was
    // called on is gone.
    auto loader = [gate]() -> QCoro::Task<std::shared_ptr<const DeviceFrameCatalog>> {
        co_await gate->wait();
        co_return testCatalog();
    };
    auto controller = std::make_shared<quorvane::EditorProjectController>();
    {
        PageHost host;
        auto* tab = host.hold(new DeviceTab({{1179, 2556}, controller, nullptr, loader}));
        // hold() has already settled the event loop, so the gate is what keeps the load back.
        EXPECT_FALSE(tab->catalogLoaded());
        EXPECT_FALSE(tab->content()->isVisibleTo(tab));
        // A second tab whose load is still pending when it goes.
        auto* gone = new DeviceTab({{1179, 2556}, controller, nullptr, loader});
        // This tab was not given to a host, so it is deleted by hand. The gate opens afterwards,
        // which makes the suspended load finish with its tab gone.
        delete gone;
        gate->complete();
        settle();
        EXPECT_TRUE(tab->catalogLoaded());
        EXPECT_TRUE(tab->content()->isVisibleTo(tab));
        EXPECT_EQ(tab->listedEntryIds(), Ids{"iphone-15-pro"});
    }
    // A failing load leaves the tab empty.
    auto failing = []() -> QCoro::Task<std::shared_ptr<const DeviceFrameCatalog>> {
        throw std::runtime_error("unreadable");
        // Not reached, but co_return makes the lambda a coroutine: the exception then ends up in
        // the returned task instead of leaving the call itself.
        co_return std::shared_ptr<const DeviceFrameCatalog>();
    };
    PageHost host;
    auto* tab = host.hold(new DeviceTab({{1179, 2556}, controller, nullptr, failing}));
    EXPECT_FALSE(tab->content()->isVisibleTo(tab));
}

TEST(DeviceTab, FlexibleStaysChosenForTheNextRecording) {
    CameraPanelRig rig;
    rig.container.override(editor::editorDataProvidersProvider,
                           std::make_shared<editor::EditorDataProviders>(editor::EditorDataProviders::Seams{
                               .loadCatalog = [] { return loaderOf(testCatalog())(); }}));
    rig.isDevice = true;
    rig.canvasSize = QSizeF(1179, 2556);
    rig.tab = InspectorTab::device;
    rig.show();
    auto* tab = dynamic_cast<DeviceTab*>(rig.panel->tabPage());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->listedEntryIds(), Ids{"iphone-15-pro"});
    tap(tab->matchingChips()->chipAt(1));
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(tab->listedEntryIds(), (Ids{"iphone-15-pro", "iphone-15-pro-max"}));
    settle();
    rig.theme.grab().toImage().save(inspectorOutputDir() + QStringLiteral("/device_flexible.png"));

    // Another recording, a tablet: its tab opens on Flexible.
    rig.panel->pressTab(InspectorTab::background);
    rig.canvasSize = QSizeF(1668, 2388);
    rig.rebuild();
    rig.panel->pressTab(InspectorTab::device);
    settle();
    tab = dynamic_cast<DeviceTab*>(rig.panel->tabPage());
    ASSERT_NE(tab, nullptr);
    // This index is the real proof of Flexible: the tablet is 1668x2388, so the exact match would
    // list the same single entry.
    EXPECT_EQ(tab->matchingChips()->selectedIndex(), 1);
    EXPECT_EQ(tab->listedEntryIds(), Ids{"ipad-pro-11"});
}

}  // namespace
