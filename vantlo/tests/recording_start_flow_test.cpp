/*
 * Follows a recording from the shortcut or the router to the platform's live capture, and looks at
 * what the user gets on the way: the countdown, the pill with its clock, and the length kept with
 * the take. HotkeyRig feeds shortcut events in and remembers the countdown states that come out;
 * WindowRig puts the bar screen and the navigator on top of a flow rig. Tests move time by
 * advancing rig.clock and let queued work run with drain() or settle(), so expectations come after
 * those calls. A WindowRig refers to its flow rig and must be declared after it.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <functional>

#include "quorvane_engine/models/recording_metadata.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/tests/recording_flow_rig.h"
#include "vantlo/ui/recording_bar_screen.h"
#include "vantlo/ui/recording/recording_pill.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/ui/tips/tip_overlay.h"

using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::runTask;
using toolkit::EncodableMap;
using vantlo::testing::drain;
using vantlo::testing::RecordingFlowRig;
using vantlo::testing::settle;

namespace {

QString picture(const QString& name) { return quorvane::testing::outputDir() + "/" + name; }

// The flow rig with its shortcuts listened to.
struct HotkeyRig : RecordingFlowRig {
    QWidget view;
    std::unique_ptr<HotkeyController> hotkeys;
    std::vector<CountdownState> countdownSeen;

    // The controller needs the base rig's platform and router, so it is built in the body, and the
    // drain lets its set-up run before the first press. The listener stores a copy of each
    // countdown state for countdownShown().
    explicit HotkeyRig(Options options = {}) : RecordingFlowRig(options) {
        hotkeys = std::make_unique<HotkeyController>(*platform, *router, [this] { return ViewContext(&view); });
        drain();
        countdown().addListener([this](const auto& s) { countdownSeen.push_back(*s); });
    }
    // Ends the controller while the view its callback hands out, and the platform and router it
    // was given, still exist.
    ~HotkeyRig() { hotkeys.reset(); }
    // Sends the event a real shortcut would cause and drains, so the handler has already reacted,
    // or reached its next wait, when press() returns.
    void press(const char* action) {
        platform->hotkeys.add(EncodableMap{{"action", action}});
        drain();
    }
    // Searches the whole history, not the present state, so a countdown that began and was already
    // over still counts as shown.
    bool countdownShown() const {
        return std::ranges::any_of(countdownSeen, [](const CountdownState& s) { return s.active; });
    }
};

// The window's content as the program has it: the bar screen at the navigator's home,
// under a theme; the editor opener collects the paths.
struct WindowRig {
    RecordingFlowRig& flow;
    std::unique_ptr<ThemeScope> theme = std::make_unique<ThemeScope>();
    RootNavigator* navigator = nullptr;
    RecordingBarScreen* screen = nullptr;
    std::vector<QString> opened;

    // The platform instance, router source and editor opener are static, so they are set before
    // the screen is built, and two WindowRigs alive at once would replace each other's hooks.
    explicit WindowRig(RecordingFlowRig& rig) : flow(rig) {
        VantloPlatform::setInstance(rig.platform);
        RecordingBarScreen::setRouterSource([&rig] { return rig.router.get(); });
        RecordingBarScreen::setEditorOpener([this](QString path) { opened.push_back(path); });
        screen = new RecordingBarScreen(rig.modes(), [](const std::string&) {}, rig.container);
        navigator = new RootNavigator(screen, theme.get());
        theme->resize(900, 600);
        navigator->resize(900, 600);
        theme->show();
        drain();
    }
    // The widgets go first, while the hooks they may call are still in place; the hooks are then
    // cleared because they capture this rig and the flow rig by reference.
    ~WindowRig() {
        theme.reset();
        RecordingBarScreen::setRouterSource({});
        RecordingBarScreen::setEditorOpener({});
        VantloPlatform::setInstance(nullptr);
    }
    // Sizes the navigator by hand along with the theme around it, then drains so that layout and
    // visibility have settled before a test looks.
    void resize(QSize size) {
        theme->resize(size);
        navigator->resize(size);
        drain();
    }
};

// Wraps the push in a Task<void> that startUnawaited can take, dropping whatever the push gives
// back.
QCoro::Task<void> pushPage(RootNavigator* navigator, QWidget* page) { co_await navigator->push(Route::page(page)); }

}  // namespace

TEST(RecordingStartFlowTest, TheShortcutOnAFreshStartRecordsTheDisplayUnderThePointer) {
    HotkeyRig rig({.countdown = 3});
    // The display under the pointer is the answer for a rig without a chosen source, so the test
    // means nothing if one is already selected.
    ASSERT_FALSE(rig.controller->state().selectedSourceId());
    rig.press("start");
    EXPECT_TRUE(rig.countdown().state().active);
    rig.clock->advance(3s);
    ASSERT_TRUE(settle([&] { return rig.status() == RecordingStatus::recording; }));
    ASSERT_EQ(rig.platform->liveStarts.size(), 1u);
    const auto& request = rig.platform->liveStarts[0].request;
    EXPECT_EQ(request.source(), RecordingSource::screen);
    EXPECT_EQ(request.sourceId(), RecordingActionRouter::screenUnderPointer().toStdString());
    // Ties the id to a screen Qt itself reports, so the line above cannot pass by comparing two
    // equally wrong values.
    EXPECT_EQ(RecordingActionRouter::screenUnderPointer(), QGuiApplication::primaryScreen()->name());
    // A choice the user made stays the user's.
    rig.press("stop");
    ASSERT_TRUE(settle([&] { return rig.status() == RecordingStatus::completed; }));
    rig.controller->selectSource("0x3a00007", RecordingSource::window);
    // The wall time is separate from rig.clock and moves only by hand; without this the second
    // take would start at the same wall time as the first.
    rig.wallMs += 1000;
    rig.press("start");
    rig.clock->advance(3s);
    ASSERT_TRUE(settle([&] { return rig.status() == RecordingStatus::recording; }));
    EXPECT_EQ(rig.platform->liveStarts.back().request.sourceId(), "0x3a00007");
}

TEST(RecordingStartFlowTest, AShortcutStartThatCannotHappenShowsNoCountdown) {
    struct Case {
        const char* name;
        // Leaves the rig where a start cannot happen; returns the gate to open at the end.
        std::function<std::shared_ptr<SharedCompletion>(RecordingFlowRig&)> block;
        // Calls of startLiveRecording that block() itself causes; the shortcut must add none to
        // them.
        int startsBefore;
    };
    const Case cases[] = {
        {"a take being saved",
         [](RecordingFlowRig& rig) {
             // The stop hangs on stopGate, so the take is still being saved when the shortcut
             // arrives.
             rig.startScreen();
             rig.platform->stopGate = SharedCompletion::pending();
             startUnawaited(rig.controller->stopRecording(), loggingErrorSink());
             return rig.platform->stopGate;
         },
         1},
        {"a take still starting",
         [](RecordingFlowRig& rig) {
             // Started through the controller and not by the shortcut, so a countdown seen later
             // can come only from the press. The start hangs on startGate after the platform was
             // asked, hence one start before.
             rig.platform->startGate = SharedCompletion::pending();
             rig.controller->selectSource("HDMI-1", RecordingSource::screen);
             startUnawaited(rig.controller->startRecording({}), loggingErrorSink());
             return rig.platform->startGate;
         },
         1},
        {"no room in the save folder",
         [](RecordingFlowRig& rig) {
             // 1 << 20 is 1,048,576 bytes, or 1 MiB. Nothing waits in this case, so the gate
             // handed back is already complete.
             rig.freeBytes = 1 << 20;
             return SharedCompletion::completed();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HotkeyRig rig({.countdown = 3});
        const auto gate = c.block(rig);
        drain();
        rig.press("start");
        // Goes a second past the 3 s countdown, so a start that was merely put off would show up
        // in the count below.
        rig.clock->advance(4s);
        drain();
        EXPECT_FALSE(rig.countdownShown());
        EXPECT_EQ(rig.platform->count("startLiveRecording"), c.startsBefore);
        // The blocked take ends before the rig goes: nothing of it may outlive the controller.
        gate->complete();
        // A take whose start is pending still reports idle, so idle ends the wait only together
        // with canStart(). Reaching recording ends it too, and that take is stopped below.
        ASSERT_TRUE(settle([&] {
            const RecordingStatus s = rig.status();
            return s != RecordingStatus::processing && (s != RecordingStatus::idle || rig.controller->canStart());
        }));
        if (rig.status() == RecordingStatus::recording) runTask(rig.controller->stopRecording());
    }
}

TEST(RecordingStartFlowTest, ThePillAndItsClockWaitForTheFirstFrame) {
    RecordingFlowRig rig;
    WindowRig window(rig);
    rig.controller->selectSource("HDMI-1", RecordingSource::screen);
    // The plug-in answers once its first frame is in, 1.2 s after it was asked.
    rig.platform->startGate = SharedCompletion::pending();
    QWidget view;
    startUnawaited(rig.router->start(ViewContext(&view)), loggingErrorSink());
    drain();
    // The platform has been asked without any countdown, so what holds the pill back from here on
    // is the missing answer alone.
    ASSERT_EQ(rig.platform->count("startLiveRecording"), 1);
    rig.clock->advance(1200ms);
    drain();
    EXPECT_NE(rig.modes()->state(), WindowMode::pill);
    EXPECT_FALSE(window.screen->pill()->isVisibleTo(window.theme.get()));
    EXPECT_EQ(rig.status(), RecordingStatus::idle);
    rig.platform->startGate->complete();
    ASSERT_TRUE(settle([&] { return rig.modes()->state() == WindowMode::pill; }));
    EXPECT_TRUE(window.screen->pill()->isVisibleTo(window.theme.get()));
    EXPECT_EQ(window.screen->pill()->timeText(), "0:00");
    // The pill shows whole seconds, rounded down: 3.5 s reads 0:03, while the take's own length
    // keeps the half second.
    rig.clock->advance(3500ms);
    drain();
    EXPECT_EQ(window.screen->pill()->timeText(), "0:03");
    runTask(rig.controller->stopRecording());
    EXPECT_EQ(rig.controller->state().duration(), 3500ms) << "the 1.2 s before the first frame are not in the take";
}

TEST(RecordingStartFlowTest, TheMoviesOwnLengthIsTheTakesLength) {
    RecordingFlowRig rig;
    rig.startScreen();
    // The clock says 58.8 s and the movie 58.733333 s, far enough apart to tell which of the two
    // was stored.
    rig.clock->advance(58'800ms);
    // The plug-in measured the finished movie.
    rig.platform->stopAnswer = EncodableMap{{"durationMicros", std::int64_t{58'733'333}}};
    runTask(rig.controller->stopRecording());
    ASSERT_EQ(rig.status(), RecordingStatus::completed);
    EXPECT_EQ(runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie())).duration(),
              quorvane::Duration(58'733ms));  // kept to the millisecond
    EXPECT_EQ(rig.controller->state().duration(), 58'733'333us);
    // An answer without it (an older plug-in) keeps the clock's.
    rig.platform->stopAnswer = EncodableMap{{"durationMicros", std::int64_t{0}}};
    rig.wallMs += 1000;
    rig.startScreen();
    rig.clock->advance(2s);
    runTask(rig.controller->stopRecording());
    // Zero counts as no measurement, so the 2 s that passed on the clock are stored and not a
    // length of nothing.
    EXPECT_EQ(runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie())).duration(), quorvane::Duration(2s));
}

TEST(RecordingStartFlowTest, TheShortcutOverTheEditorTurnsTheWindowIntoTheRealPill) {
    HotkeyRig rig;
    // Declared after rig, so it is destroyed first and clears its hooks while the router they lead
    // to is alive.
    WindowRig window(rig);
    runTask(rig.modes()->showPanel());
    auto* editor = new QWidget;
    editor->setObjectName("editorStandIn");
    editor->setAutoFillBackground(true);
    QPalette red = editor->palette();
    red.setColor(QPalette::Window, Qt::red);
    editor->setPalette(red);
    startUnawaited(pushPage(window.navigator, editor), loggingErrorSink());
    drain();
    // One of the editor's tips, which floats over the navigator's pages.
    auto* tip = new TipOverlay(QRect(20, 20, 120, 30), "Ctrl+E to export", [] {}, false, window.navigator);
    // The tip's parent is the navigator and not the editor, so hiding the editor's page would not
    // hide it; it has to be hidden on its own.
    tip->show();
    drain();
    ASSERT_TRUE(editor->isVisibleTo(window.theme.get()));

    rig.press("start");
    ASSERT_TRUE(settle([&] { return rig.modes()->state() == WindowMode::pill; }));
    // Gives the content a pill's room, 252 by 52, where any leftover of the editor or the tip
    // would lie over the buttons.
    window.resize(QSize(252, 52));
    EXPECT_FALSE(editor->isVisibleTo(window.theme.get())) << "no piece of the editor in the pill";
    EXPECT_FALSE(tip->isVisibleTo(window.theme.get())) << "nothing over the pill's buttons";
    RecordingPill* pill = window.screen->pill();
    EXPECT_TRUE(pill->isVisibleTo(window.theme.get()));
    EXPECT_TRUE(pill->pauseButton()->isVisibleTo(window.theme.get()));
    EXPECT_TRUE(pill->finishButton()->isVisibleTo(window.theme.get()));
    rig.clock->advance(2s);
    drain();
    EXPECT_EQ(pill->timeText(), "0:02");
    const QImage shot = window.theme->grab().toImage();
    shot.save(picture("pill_over_editor.png"));
    // The editor is plain red, so a red middle pixel would mean it shows through even though
    // isVisibleTo() says it is hidden. Half the image's own size finds the middle at any screen
    // scale.
    EXPECT_NE(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::red));

    // Finish: the new take opens; the editor under it is back once the window is a panel.
    rig.press("stop");
    ASSERT_TRUE(settle([&] { return !window.opened.empty(); }));
    EXPECT_EQ(window.opened.back(), rig.movie());
    // The editor was never popped, only hidden, so going back to a panel must bring back the same
    // page and its tip.
    runTask(rig.modes()->showPanel());
    drain();
    EXPECT_TRUE(editor->isVisibleTo(window.theme.get()));
    EXPECT_TRUE(tip->isVisibleTo(window.theme.get()));
}
