/*
 * Builds the inspector panel inside the first page of a navigator, with file-backed stores in a
 * temporary folder and an undo history on a manual timer. Controller changes go through a listener
 * to rebuild(), which hands the panel fresh arguments; looks applied from the panel are recorded
 * first and then sent to the controller. Usage events and alerts are read from shared singletons,
 * which the constructor empties so that one test does not see another's. Two helpers pump the
 * event loop until a condition holds or a menu is open.
 */
#pragma once

// The side panel inside a window with a navigator for dialogs, and the stores the template
// row and the background tab read from the container: look templates, wallpaper favourites
// and an analytics service that sends nothing (events are read back from the breadcrumbs).

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <vector>

#include "inspector_test_support.h"
#include "store_test_support.h"
#include "quorvane_engine/utils/breadcrumbs.h"
#include "toolkit/provider_container.h"
#include "vantlo/analytics/analytics_queue_store.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/look_template_store.h"
#include "vantlo/state/wallpaper_favorites_controller.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/widgets/inspector/inspector_popover.h"

namespace vantlo::testing {

// Runs the event loop until `done` holds; the bound only keeps a broken test from hanging.
inline bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer bound;
    bound.start();
    while (!done()) {
        // Ten seconds, in milliseconds. Running out returns false rather than failing the test, so
        // a caller that cares must check the result.
        if (bound.elapsed() > 10000) {
            return false;
        }
        // processEvents alone does not deliver deferred deletions when no event loop is running,
        // so objects released with deleteLater() would linger and a condition waiting for them to
        // go would not come true.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct LookRigOptions {
    std::vector<quorvane::ZoomRegion> zooms;
    bool unwritableTemplates = false;
    std::vector<WallpaperRef> favorites;
    std::optional<quorvane::WindowFrame> frame;
};

struct LookRig {
    using History = quorvane::EditorHistoryController<quorvane::EditorProjectController>;

    // First member, hence destroyed last: the folder is removed after the stores that use it.
    QTemporaryDir dir;
    ThemeScope theme;
    RootNavigator* navigator = nullptr;
    toolkit::ProviderContainer container;
    std::shared_ptr<LookTemplateController> templates;
    std::shared_ptr<WallpaperFavoritesController> favorites;
    std::shared_ptr<quorvane::EditorProjectController> controller;
    // Declared after the controller it refers to, so it is destroyed first.
    std::unique_ptr<History> history;
    ManualTimer* quiet = nullptr;
    InspectorPanel* panel = nullptr;
    std::uint64_t listener = 0;
    QSizeF videoSize{1920, 1080};
    InspectorTab shownTab = InspectorTab::background;
    std::vector<quorvane::EditorLook> applied;

    explicit LookRig(LookRigOptions options = {}) : controller(std::make_shared<quorvane::EditorProjectController>()) {
        // This setting reaches beyond the rig, so the destructor turns motion back on.
        setInspectorMotionEnabled(false);
        quorvane::Breadcrumbs::instance().clearForTesting();
        AppAlertsController::instance().entries().publish({});
        QString support = dir.filePath(QStringLiteral("support"));
        if (options.unwritableTemplates) {
            // The support folder is a regular file: every template write fails.
            writeText(dir.filePath(QStringLiteral("blocker")), "x");
            support = dir.filePath(QStringLiteral("blocker/support"));
        }
        auto store = std::make_shared<LookTemplateStore>(support);
        // runTask finishes the load here, so the controller starts with the stored templates.
        templates = std::make_shared<LookTemplateController>(store, quorvane::testing::runTask(store->load()));
        favorites = std::make_shared<WallpaperFavoritesController>(
            std::make_shared<WallpaperFavoritesStore>(iniPrefs(dir.filePath(QStringLiteral("prefs.ini")))),
            options.favorites);
        container.override(lookTemplateControllerProvider, templates);
        container.override(wallpaperFavoritesProvider, favorites);
        container.override(analyticsServiceProvider,
                           std::make_shared<AnalyticsService>(
                               ServiceSettings{}, std::make_shared<AnalyticsQueueStore>(dir.filePath("queue.json")),
                               AnalyticsService::defaultSuperProperties(), false));
        // The opening frame and zooms are set before the history exists and before the listener is
        // added, so they count neither as edits to undo nor as reasons to rebuild a panel that is
        // still null.
        if (options.frame) {
            controller->setWindowFrame(*options.frame);
        }
        if (!options.zooms.empty()) {
            controller->replaceZoomRegions(std::move(options.zooms), videoSize);
        }
        auto timer = std::make_unique<ManualTimer>();
        quiet = timer.get();
        history = std::make_unique<History>(*controller, std::move(timer));
        history->start();

        auto* home = new QWidget();
        auto* homeLayout = new QHBoxLayout(home);
        homeLayout->setContentsMargins(0, 0, 0, 0);
        homeLayout->addStretch(1);
        navigator = new RootNavigator(home, &theme);
        auto* themeLayout = new QVBoxLayout(&theme);
        themeLayout->setContentsMargins(0, 0, 0, 0);
        themeLayout->addWidget(navigator);
        theme.resize(380, 860);
        InspectorPanelServices services;
        services.container = &container;
        services.controller = controller;
        panel = new InspectorPanel(std::move(services), home);
        homeLayout->addWidget(panel);
        // Added once the panel exists, because rebuild() dereferences it.
        listener = controller->addListener([this](const auto&) { rebuild(); });
        rebuild();
    }
    ~LookRig() {
        controller->removeListener(listener);
        setInspectorMotionEnabled(true);
    }

    void rebuild() {
        InspectorPanelArgs a;
        a.initialTab = shownTab;
        a.onTabChanged = [this](InspectorTab t) { shownTab = t; };
        a.zoomRegions = controller->state().zoomRegions();
        a.onCloseContext = [] {};
        a.canvasSize = videoSize;
        a.onApplyLook = [this](const quorvane::EditorLook& look) {
            // Recorded first, so the list is complete by the time the controller's notice rebuilds
            // the panel.
            applied.push_back(look);
            controller->applyLook(look, videoSize);
        };
        // Reads the project when called, not when the arguments were built.
        a.captureLook = [this] { return quorvane::EditorLook::fromProject(controller->state()); };
        panel->setArgs(std::move(a));
    }

    void show() {
        theme.show();
        settle();
    }

    // The usage events captured so far, as their breadcrumbs.
    static QStringList events() {
        QStringList out;
        for (const QString& crumb : quorvane::Breadcrumbs::instance().snapshot()) {
            if (crumb.startsWith(QStringLiteral("event:"))) {
                // Six is the length of the prefix, so "event:abc" gives "abc".
                out << crumb.mid(6);
            }
        }
        return out;
    }
    static QStringList alerts() {
        QStringList out;
        for (const AlertEntry& e : AppAlertsController::instance().list()) {
            out << e.message();
        }
        return out;
    }

    // The open dialog's content, or null.
    QWidget* dialog() const { return navigator->depth() > 1 ? navigator->top()->content() : nullptr; }

    QImage grabWindow() { return theme.grab().toImage(); }
};

// Waits for the newest open menu.
inline InspectorPopover* openMenu() {
    InspectorPopover* menu = nullptr;
    // A menu that is already closing is skipped, so opening one right after another does not
    // return the old one. If the bound runs out, the last value read is returned, which may be
    // null.
    waitUntil([&] {
        menu = InspectorPopover::newest();
        return menu != nullptr && !menu->closing();
    });
    return menu;
}

}  // namespace vantlo::testing
