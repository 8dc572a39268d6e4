/*
 * Checks that a page with a pop guard leaves the navigator when its guard agrees and stays when it
 * refuses, whichever way out is tried. The rig pushes the page over a plain home page through an
 * unawaited task, so the depth is 2 with the page and 1 without it. A test changes the guard's
 * answer and then reads the depth, the routes and the number of times the guard was asked.
 */
#include "vantlo/ui/root_navigator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "test_support/test_support.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/tests/key_presses.h"

namespace vantlo {
namespace {

QCoro::Task<void> pushRoute(RootNavigator* navigator, std::unique_ptr<Route> route) {
    co_await navigator->push(std::move(route));
}

// A navigator with a guarded page (and, when asked, a dialog over it).
struct GuardRig {
    QWidget window;
    RootNavigator* navigator = new RootNavigator(new QWidget, &window);
    QWidget* page = new QWidget;
    Route* pageRoute = nullptr;
    bool allow = false;
    int asked = 0;

    GuardRig() {
        window.resize(400, 300);
        navigator->resize(400, 300);
        auto route = Route::page(page);
        route->setPopGuard([this] {
            ++asked;
            return allow;
        });
        // Taken before the move, which leaves route empty. The navigator owns the route from then
        // on, so this pointer is good while the page is still there.
        pageRoute = route.get();
        startUnawaited(pushRoute(navigator, std::move(route)), loggingErrorSink());
    }
    // Compares addresses without touching the page, so it also works after the page has been
    // deleted.
    bool pageShown() const {
        for (const auto& r : navigator->routes()) {
            if (r->content() == page) return true;
        }
        return false;
    }
};

TEST(RootNavigatorPopGuard, EveryWayOutAsksTheGuardOnceAndObeysIt) {
    struct Way {
        const char* name;
        std::function<bool(GuardRig&)> pop;
    };
    const Way ways[] = {
        {"pop", [](GuardRig& r) { return r.navigator->pop(); }},
        {"popRouteOf", [](GuardRig& r) { return r.navigator->popRouteOf(r.page); }},
        {"removeRoute", [](GuardRig& r) { return r.navigator->removeRoute(r.pageRoute); }},
        {"Escape",
         [](GuardRig& r) {
             // The window must be shown and the page focused for the key to take its usual way. A
             // key press has no result of its own, so the routes are looked at instead.
             r.window.show();
             QApplication::setActiveWindow(&r.window);
             r.page->setFocus();
             testing::pressKey(r.page, Qt::Key_Escape);
             return !r.pageShown();
         }},
    };
    for (const Way& way : ways) {
        for (const bool allow : {false, true}) {
            // A new rig for each of the eight combinations, so that asked starts at zero and the
            // page is there again.
            GuardRig rig;
            rig.allow = allow;
            EXPECT_EQ(way.pop(rig), allow) << way.name;
            EXPECT_EQ(rig.asked, 1) << way.name;
            EXPECT_EQ(rig.pageShown(), !allow) << way.name;
            EXPECT_EQ(rig.navigator->depth(), allow ? 1u : 2u) << way.name;
        }
    }
}

TEST(RootNavigatorPopGuard, ARouteAboveAGuardedPageGoesFreelyAndAGuardMayPopLater) {
    GuardRig rig;
    auto* dialog = new QWidget;
    startUnawaited(pushRoute(rig.navigator, Route::dialog(dialog, Qt::black, 200)), loggingErrorSink());
    ASSERT_EQ(rig.navigator->depth(), 3u);
    EXPECT_TRUE(rig.navigator->pop());
    // The pop took the dialog on top, so the guard of the page below was not consulted.
    EXPECT_EQ(rig.asked, 0);
    // A refusing guard that takes its own way out: it pops once it allows.
    rig.pageRoute->setPopGuard([&rig] {
        ++rig.asked;
        if (!rig.allow) {
            // Queued, so the second pop starts after the guard has returned its refusal and the
            // first pop has ended, not inside it. That second pop asks the guard again, hence two
            // questions in all.
            QMetaObject::invokeMethod(rig.navigator, [&rig] {
                rig.allow = true;
                rig.navigator->popRouteOf(rig.page);
            }, Qt::QueuedConnection);
        }
        return rig.allow;
    });
    EXPECT_FALSE(rig.navigator->pop());
    EXPECT_TRUE(rig.pageShown());
    QApplication::processEvents();
    EXPECT_FALSE(rig.pageShown());
    EXPECT_EQ(rig.asked, 2);
    // The home page never goes, guard or not.
    EXPECT_FALSE(rig.navigator->pop());
}

}  // namespace
}  // namespace vantlo
