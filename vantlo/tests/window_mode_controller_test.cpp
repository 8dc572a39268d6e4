/*
 * Checks how the window's shape follows requests and open dialogs, and what is sent to the host
 * for it. In most tests a PanelModalRouteObserver turns route pushes and pops into panel holds on
 * a WindowModeController, which publishes its new mode and then calls a recording WindowChrome.
 * While a hold stands the window stays a panel; when the last one ends, the controller goes to the
 * shape last asked for. Releases may still be running when a call returns, so events are processed
 * before counts are compared. The last test puts the real channel-based chrome against a linked
 * host end.
 */
#include "vantlo/state/window_mode_controller.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include "quorvane_engine/utils/app_logger.h"
#include "test_support/test_support.h"
#include "toolkit/platform_exception.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/ui/panel_modal_route_observer.h"
#include "vantlo/ui/root_navigator.h"

namespace vantlo {
namespace {

using quorvane::testing::runTask;

// Records what reaches the host; "setMode" can fail or be held until released.
class RecordingChrome final : public WindowChrome {
public:
    // Filled before a reply is held or fails, so it lists attempts in order, not successes.
    std::vector<std::string> sent;
    bool failSetMode = false;
    bool holdReplies = false;
    // One entry for a held call, in call order; a test ends the wait with complete().
    std::vector<std::shared_ptr<SharedCompletion>> held;

    QCoro::Task<void> setMode(WindowMode mode) override {
        sent.push_back(windowModeNames.nameString(mode));
        // Both flags are read while the call runs: clearing holdReplies lets later calls through
        // but does not free one already waiting, and a held call looks at failSetMode only after
        // its release.
        if (holdReplies) {
            auto reply = SharedCompletion::pending();
            held.push_back(reply);
            co_await reply->wait();
        }
        if (failSetMode) {
            throw toolkit::PlatformException("GONE", std::string("window gone"));
        }
    }
    QCoro::Task<void> setBarSize(double, double) override { co_return; }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::nullopt; }
};

// Lets detached work (released holds) run to its end.
void settle() {
    // Several rounds, because a resumed coroutine may queue further work.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// The members build on one another in this order: the controller takes the chrome and the observer
// takes the controller.
struct Fixture {
    std::shared_ptr<RecordingChrome> chrome = std::make_shared<RecordingChrome>();
    std::shared_ptr<WindowModeController> modes = std::make_shared<WindowModeController>(chrome);
    PanelModalRouteObserver observer{modes};

    // The caller owns the route while the observer is handed only references and pointers to it,
    // so a test keeps it alive until the pop.
    std::unique_ptr<Route> dialog() { return Route::dialog(nullptr, QColor(0, 0, 0, 153), 520); }
};

TEST(WindowModeController, RequestsApplyAtOnceWithoutHoldsAndTheCurrentShapeSendsNothing) {
    Fixture f;
    std::vector<WindowMode> seen;
    f.modes->addListener([&seen](const auto& mode) { seen.push_back(*mode); });
    runTask(f.modes->showBar());
    // The bar is the starting shape, so asking for it sends nothing; likewise the second showPill
    // below.
    EXPECT_TRUE(f.chrome->sent.empty());
    runTask(f.modes->showPill());
    runTask(f.modes->showPill());
    runTask(f.modes->showPanel());
    EXPECT_EQ(f.chrome->sent, (std::vector<std::string>{"pill", "panel"}));
    EXPECT_EQ(seen, (std::vector<WindowMode>{WindowMode::pill, WindowMode::panel}));
}

TEST(WindowModeController, DialogHoldsFollowTheEdgeCases) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> run;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"showBar during a dialog is deferred and wins over the pill from before",
         [](Fixture& f) {
             // The push sends "panel" over the pill. showBar then only changes the shape to return
             // to, so the state stays panel and the pop sends "bar" instead of "pill".
             runTask(f.modes->showPill());
             auto d = f.dialog();
             f.observer.didPush(*d, nullptr);
             runTask(f.modes->showBar());
             EXPECT_EQ(f.modes->state(), WindowMode::panel);
             f.observer.didPop(*d, nullptr);
         },
         {"pill", "panel", "bar"}},
        {"two nested dialogs from the bar: one panel, then one bar",
         [](Fixture& f) {
             auto a = f.dialog();
             auto b = f.dialog();
             f.observer.didPush(*a, nullptr);
             f.observer.didPush(*b, a.get());
             EXPECT_EQ(f.modes->panelHoldCount(), 2);
             f.observer.didPop(*b, a.get());
             // The pop does not wait for the release, so the count is read only after events have
             // run.
             settle();
             EXPECT_EQ(f.modes->panelHoldCount(), 1);
             f.observer.didPop(*a, nullptr);
         },
         {"panel", "bar"}},
        {"a dialog opened in panel mode sends nothing at either end",
         [](Fixture& f) {
             runTask(f.modes->showPanel());
             // Drops the "panel" from the setup, leaving only what the dialog itself causes.
             f.chrome->sent.clear();
             auto d = f.dialog();
             f.observer.didPush(*d, nullptr);
             f.observer.didPop(*d, nullptr);
         },
         {}},
        {"a dialog replaced by another keeps the panel without a message",
         [](Fixture& f) {
             auto a = f.dialog();
             auto b = f.dialog();
             f.observer.didPush(*a, nullptr);
             // The hold has to pass from one route to the other without the window leaving the
             // panel; a gap with no hold would show up as an extra "bar" and "panel".
             f.observer.didReplace(b.get(), a.get());
             settle();
             EXPECT_EQ(f.modes->panelHoldCount(), 1);
             f.observer.didPop(*b, nullptr);
         },
         {"panel", "bar"}},
        {"pop-ups and pages take no hold",
         [](Fixture& f) {
             auto popup = Route::popup(nullptr, QPoint());
             auto page = Route::page(nullptr);
             f.observer.didPush(*popup, nullptr);
             f.observer.didPush(*page, nullptr);
             EXPECT_EQ(f.observer.heldRoutes(), 0u);
             f.observer.didPop(*popup, nullptr);
         },
         {}},
    };
    // A case gets a fresh Fixture, and besides its messages it must leave no hold and no
    // remembered route behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.run(f);
        settle();
        EXPECT_EQ(f.chrome->sent, c.expected);
        EXPECT_EQ(f.modes->panelHoldCount(), 0);
        EXPECT_EQ(f.observer.heldRoutes(), 0u);
    }
}

TEST(WindowModeController, ReleasingAHoldTwiceEndsItOnce) {
    Fixture f;
    auto outer = f.modes->holdPanelForModal();
    auto inner = f.modes->holdPanelForModal();
    // The window is already a panel for the second hold, so its switch has nothing left to wait
    // for.
    EXPECT_TRUE(inner->applyFuture()->isDone());
    runTask(inner->release());
    // If this counted again, the count would reach 0 and "bar" would be sent while the outer hold
    // still stands.
    runTask(inner->release());
    EXPECT_EQ(f.modes->panelHoldCount(), 1);
    EXPECT_EQ(f.modes->state(), WindowMode::panel);
    runTask(outer->release());
    EXPECT_EQ(f.chrome->sent, (std::vector<std::string>{"panel", "bar"}));
}

TEST(WindowModeController, TheCountDropsOnlyAfterTheSwitchToPanelHasAnswered) {
    Fixture f;
    f.chrome->holdReplies = true;
    auto hold = f.modes->holdPanelForModal();
    // Starts the release without waiting for it; it cannot finish yet, as the reply to "panel" is
    // held.
    auto release = SharedCompletion::track(hold->release());
    settle();
    // The host has not answered "panel" yet: the hold stands.
    EXPECT_EQ(f.modes->panelHoldCount(), 1);
    // Cleared before the reply is completed, because the release goes on to send "bar"; that call
    // would otherwise be held too and the release would not finish.
    f.chrome->holdReplies = false;
    f.chrome->held.front()->complete();
    settle();
    EXPECT_TRUE(release->isDone());
    EXPECT_EQ(f.modes->panelHoldCount(), 0);
    EXPECT_EQ(f.chrome->sent, (std::vector<std::string>{"panel", "bar"}));
}

TEST(WindowModeController, AFailedSwitchWhileOpeningADialogIsLoggedAndTheHoldStillEnds) {
    std::vector<quorvane::LogEvent> logged;
    // The listener is global to the process and refers to a local vector, so it has to be removed
    // before the test returns.
    quorvane::AppLogger::setListenerForTesting([&logged](const quorvane::LogEvent& e) { logged.push_back(e); });
    Fixture f;
    f.chrome->failSetMode = true;
    auto d = f.dialog();
    f.observer.didPush(*d, nullptr);
    settle();
    // The shape was published before the host failed.
    EXPECT_EQ(f.modes->state(), WindowMode::panel);
    // The switch back fails as well, yet the hold must still be counted down.
    f.observer.didPop(*d, nullptr);
    settle();
    // Removed ahead of the assertion below, which leaves the test at once when it fails.
    quorvane::AppLogger::setListenerForTesting({});
    EXPECT_EQ(f.modes->panelHoldCount(), 0);
    ASSERT_FALSE(logged.empty());
    // Only the first entry is checked, since the failing switch on the pop may log too.
    EXPECT_EQ(logged.front().zone, quorvane::LogZone::platform);
    EXPECT_EQ(logged.front().level, quorvane::LogLevel::warning);
    EXPECT_EQ(logged.front().message, QStringLiteral("Failed to expand window for modal"));
}

TEST(WindowModeController, TheChromeMustBeInjected) {
    toolkit::ProviderContainer container;
    try {
        // Building the controller reads the chrome's provider, which has no usable default, so the
        // failure surfaces here.
        container.read(windowModeControllerProvider);
        FAIL() << "expected a failure";
    } catch (const toolkit::ProviderNotOverriddenException& e) {
        EXPECT_STREQ(e.what(), "windowChromeProvider must be overridden in main()");
    }
    // The same container is used again: the failed read must not stick once the chrome is
    // supplied.
    container.override(windowChromeProvider, std::shared_ptr<WindowChrome>(std::make_shared<RecordingChrome>()));
    EXPECT_EQ(container.read(windowModeControllerProvider)->state(), WindowMode::bar);
}

TEST(MethodChannelWindowChrome, SpeaksTheWindowChannel) {
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    // Joins the two messengers, so what is sent at the app end reaches the handler set at the host
    // end.
    toolkit::BinaryMessenger::link(hostEnd, appEnd);
    std::vector<toolkit::MethodCall> calls;
    // The handler refers to this variable, so assigning to it later changes the next answer.
    toolkit::EncodableValue gearAnswer("recents");
    // This channel object is a temporary; the handler must stay with hostEnd after it is gone.
    toolkit::MethodChannel("quorvane/window", hostEnd)
        .setMethodCallHandler([&](toolkit::MethodCall call) -> QCoro::Task<toolkit::EncodableValue> {
            // Recorded before the refusal below, so the failing hideBar counts among the calls
            // too.
            calls.push_back(call);
            if (call.method == "hideBar") {
                throw toolkit::PlatformException("NOPE", std::string("refused"));
            }
            // The value is passed as a parameter, which lives in the coroutine's frame; a capture
            // would belong to the temporary lambda and could be gone when the coroutine resumes.
            return [](toolkit::EncodableValue v) -> QCoro::Task<toolkit::EncodableValue> { co_return v; }(
                call.method == "showGearMenu" ? gearAnswer : toolkit::EncodableValue());
        });
    MethodChannelWindowChrome chrome(appEnd);
    runTask(chrome.setMode(WindowMode::panel));
    runTask(chrome.setBarSize(800, 70));
    runTask(chrome.startWindowDrag());
    EXPECT_EQ(runTask(chrome.showGearMenu()), std::optional<std::string>("recents"));
    gearAnswer = toolkit::EncodableValue();
    // A null answer becomes nullopt rather than an empty string.
    EXPECT_EQ(runTask(chrome.showGearMenu()), std::nullopt);
    EXPECT_THROW(runTask(chrome.hideBar()), toolkit::PlatformException);

    // setMode, setBarSize, startWindowDrag, showGearMenu twice and hideBar make six.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].method, "setMode");
    EXPECT_EQ(calls[0].arguments, toolkit::EncodableValue(toolkit::EncodableMap{
                                      {toolkit::EncodableValue("mode"), toolkit::EncodableValue("panel")}}));
    // The sizes were given as whole numbers but travel as doubles, a type of their own in
    // EncodableValue.
    EXPECT_EQ(calls[1].arguments,
              toolkit::EncodableValue(toolkit::EncodableMap{{toolkit::EncodableValue("width"), toolkit::EncodableValue(800.0)},
                                                            {toolkit::EncodableValue("height"), toolkit::EncodableValue(70.0)}}));
    EXPECT_TRUE(calls[2].arguments.isNull());
}

}  // namespace
}  // namespace vantlo
