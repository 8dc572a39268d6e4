/*
 * Drives the host's main window the way the application does, by calls over linked messengers, and
 * checks what the window, quit handler, gear menu, clipboard and staging folders do in answer. The
 * window fixture holds both ends: calls made at the application's end block until the host has
 * answered, and an error answer comes out as an exception. For quitting the roles turn round: the
 * host asks and the test answers, with the fifteen second limit running on a fake clock. One test
 * puts the real application into the window in place of an empty widget.
 */
#include "host/main_window.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "host/device_channel.h"
#include "host/gear_menu.h"
#include "host/quit_handler.h"
#include "host/test_driver.h"
#include "test_support/test_support.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"
#include "vantlo/main.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/tests/fake_ui_clock.h"

namespace host {
namespace {

using quorvane::testing::runTask;

// Start-up over private folders, with onboarding already done: the bar is the home.
vantlo::StartupServices completedOnboarding() {
    // Static, so the folder lasts until the program ends: the services' functions use it long
    // after this one has returned.
    static QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("prefs.ini"));
    // The temporary QSettings writes the file when it is destroyed at the end of this statement,
    // so the services' own QSettings, opened later on the same path, finds the key.
    QSettings(ini, QSettings::IniFormat).setValue(vantlo::OnboardingStore::completeKey, true);
    vantlo::StartupServices services;
    services.supportFolder = [] { return folder.path(); };
    services.prefs = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
    services.loadShaders = []() -> QCoro::Task<void> { co_return; };
    services.startCursorImages = [] {};
    return services;
}
using toolkit::EncodableMap;
using toolkit::EncodableValue;

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
    EncodableMap m;
    for (const auto& [k, v] : entries) {
        m.insertOrAssign(EncodableValue(k), v);
    }
    return EncodableValue(std::move(m));
}

void turn() {
    // A fixed number of passes also suits checks that nothing happens, where there is no condition
    // for turnUntil to wait for.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

// Turns the event loop until `done` holds: each hop between the two ends of the channels
// and each deferred step takes a turn. Bounded by turns, not by time.
bool turnUntil(const std::function<bool()>& done) {
    // The condition is tested before each pass, so one that already holds costs no turn, and once
    // more after the loop, so that an effect of the last of the 500 passes still counts. It is
    // called many times over and must not have effects of its own.
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents();
    }
    return done();
}

// The program's window on linked messengers, the application's end in the test's hands.
struct WindowFixture {
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    std::shared_ptr<vantlo::testing::FakeUiClock> clock = std::make_shared<vantlo::testing::FakeUiClock>();
    // One entry for each time the window reports that it is done, with its clean flag. Comparing
    // the whole vector therefore checks how often as well as how.
    std::vector<bool> finished;
    // Declared last and so destroyed first: its callbacks reach the clock and the list of results
    // through the fixture.
    std::unique_ptr<MainWindow> window;

    // Without wake the window is left as built, for tests that must set something or listen before
    // it shows. The content function gets the application's end, so that a whole application can
    // be connected to it.
    explicit WindowFixture(bool wake = true, std::function<QWidget*(toolkit::BinaryMessenger&)> content = {}) {
        toolkit::BinaryMessenger::link(hostEnd, appEnd);
        window = std::make_unique<MainWindow>(
            hostEnd, [this] { return clock->makeTimer(); }, [this](bool clean) { finished.push_back(clean); });
        window->setContent(content ? content(appEnd) : new QWidget);
        if (wake) {
            window->wake();
        }
    }

    // Plays the application: makes one call and waits for the host's answer. What the host refuses
    // arrives here as an exception, MissingPluginException for a call it does not implement and
    // PlatformException for an error it reports.
    EncodableValue call(const char* channel, std::string method, EncodableValue arguments = {}) {
        return runTask(toolkit::MethodChannel(channel, appEnd).invokeMethod(std::move(method), std::move(arguments)));
    }
    EncodableValue window_(std::string method, EncodableValue arguments = {}) {
        return call("quorvane/window", std::move(method), std::move(arguments));
    }
    // The expected place of a floating window: 24 px below the top of the screen's free area,
    // centred with both halves rounded down separately, as the geometry is compared exactly.
    QRect topCentre(int w, int h) const {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        return QRect(area.x() + area.width() / 2 - w / 2, area.y() + 24, w, h);
    }
};

TEST(MainWindow, WindowChannelFollowsTheModeTable) {
    struct Case {
        const char* name;
        std::function<void(WindowFixture&)> run;
    };
    const std::vector<Case> cases{
        {"bar resize is clamped and keeps the left and top edges",
         [](WindowFixture& f) {
             f.window->move(f.window->pos() + QPoint(40, 30));
             const QPoint before = f.window->pos();
             f.window_("setBarSize", map({{"width", 2000.0}, {"height", 10.0}}));
             // The limits are 320 to 1400 across and 48 to 200 down: 2000 × 10 becomes 1400 × 48,
             // and 100 × 300 becomes 320 × 200. The second call also passes its width as an
             // integer, which has to be taken like a floating-point number.
             EXPECT_EQ(f.window->geometry(), QRect(before, QSize(1400, 48)));
             f.window_("setBarSize", map({{"width", 100}, {"height", 300.0}}));
             EXPECT_EQ(f.window->geometry(), QRect(before, QSize(320, 200)));
         }},
        {"bar resize outside bar mode answers nil and changes nothing",
         [](WindowFixture& f) {
             for (const char* mode : {"pill", "panel"}) {
                 f.window_("setMode", map({{"mode", mode}}));
                 const QRect before = f.window->geometry();
                 EXPECT_TRUE(f.window_("setBarSize", map({{"width", 900.0}, {"height", 90.0}})).isNull());
                 EXPECT_EQ(f.window->geometry(), before);
             }
         }},
        {"bar again puts a dragged bar back at the top centre",
         [](WindowFixture& f) {
             f.window->move(10, 300);
             f.window_("setMode", map({{"mode", "bar"}}));
             EXPECT_EQ(f.window->geometry(), f.topCentre(736, 68));
         }},
        {"an unknown mode is kept but changes nothing, and disables bar-only calls",
         [](WindowFixture& f) {
             const QRect before = f.window->geometry();
             EXPECT_TRUE(f.window_("setMode", map({{"mode", "floating"}})).isNull());
             // The unknown name is stored all the same, so the window is no longer in bar mode,
             // and that is why the two calls below do nothing.
             EXPECT_EQ(f.window->currentMode(), "floating");
             f.window_("setBarSize", map({{"width", 900.0}, {"height", 90.0}}));
             f.window_("hideBar");
             EXPECT_EQ(f.window->geometry(), before);
             EXPECT_FALSE(f.window->isMinimized());
             f.window_("setMode", map({{"mode", "bar"}}));
             f.window_("setBarSize", map({{"width", 900.0}, {"height", 90.0}}));
             EXPECT_EQ(f.window->size(), QSize(900, 90));
         }},
        {"malformed arguments are not implemented and change nothing",
         [](WindowFixture& f) {
             // Arguments of the wrong shape are answered like an unknown method, so the caller
             // sees MissingPluginException and not an error with a code. The cases are no map, a
             // mode that is not a string, a width that is not a number, a missing height and,
             // last, a method that does not exist.
             EXPECT_THROW(f.window_("setMode", EncodableValue("panel")), toolkit::MissingPluginException);
             EXPECT_THROW(f.window_("setMode", map({{"mode", 2}})), toolkit::MissingPluginException);
             EXPECT_THROW(f.window_("setBarSize", map({{"width", "wide"}, {"height", 60.0}})),
                          toolkit::MissingPluginException);
             EXPECT_THROW(f.window_("setBarSize", map({{"width", 600.0}})), toolkit::MissingPluginException);
             EXPECT_THROW(f.window_("resize"), toolkit::MissingPluginException);
             EXPECT_EQ(f.window->currentMode(), "bar");
             EXPECT_EQ(f.window->size(), QSize(736, 68));
         }},
        {"panel after bar: a normal resizable window, then back to the floating bar",
         [](WindowFixture& f) {
             EXPECT_TRUE(f.window->windowFlags() & Qt::FramelessWindowHint);
             EXPECT_TRUE(f.window->windowFlags() & Qt::WindowStaysOnTopHint);
             EXPECT_EQ(f.window->windowType(), Qt::Window) << "no tool window: a minimised bar must stay reachable";
             f.window_("setMode", map({{"mode", "panel"}}));
             EXPECT_FALSE(f.window->windowFlags() & Qt::FramelessWindowHint);
             EXPECT_FALSE(f.window->windowFlags() & Qt::WindowStaysOnTopHint);
             // The usual 1100 × 780 (at least 1000 × 780), no larger than the screen's free
             // area (where it lies is the table below's: this platform shifts framed windows).
             const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
             // boundedTo() takes the smaller value in each direction by itself: on a free area of
             // 800 × 800 the minimum would be 800 × 780.
             EXPECT_EQ(f.window->minimumSize(), QSize(1000, 780).boundedTo(area));
             EXPECT_EQ(f.window->size(), QSize(1100, 780).boundedTo(area));
             EXPECT_TRUE(f.window->mask().isEmpty());
             f.window_("setMode", map({{"mode", "pill"}}));
             EXPECT_EQ(f.window->geometry(), f.topCentre(252, 52));
             f.window_("setMode", map({{"mode", "bar"}}));
             EXPECT_TRUE(f.window->windowFlags() & Qt::FramelessWindowHint);
             // The panel's minimum has to be taken back, since with 1000 × 780 still in force the
             // bar could not shrink to 736 × 68.
             EXPECT_EQ(f.window->minimumSize(), QSize(1, 1));
             EXPECT_EQ(f.window->geometry(), f.topCentre(736, 68));
             EXPECT_TRUE(f.window->isVisible());
         }},
        {"hiding works in bar mode only",
         [](WindowFixture& f) {
             f.window_("setMode", map({{"mode", "pill"}}));
             f.window_("hideBar");
             EXPECT_FALSE(f.window->isMinimized());
             f.window_("setMode", map({{"mode", "bar"}}));
             f.window_("hideBar");
             EXPECT_TRUE(f.window->isMinimized());
         }},
        {"a hidden bar stays hidden in bar mode and comes back for the pill and the panel",
         [](WindowFixture& f) {
             // A take started by its shortcut must show its pill, and the editor after it.
             for (const char* mode : {"pill", "panel"}) {
                 // Needed for the second round, which begins in pill mode, where hideBar does
                 // nothing.
                 f.window_("setMode", map({{"mode", "bar"}}));
                 f.window_("hideBar");
                 ASSERT_TRUE(f.window->isMinimized());
                 f.window_("setMode", map({{"mode", "bar"}}));
                 EXPECT_TRUE(f.window->isMinimized()) << "the bar asked again";
                 f.window_("setMode", map({{"mode", mode}}));
                 EXPECT_FALSE(f.window->isMinimized()) << mode;
                 EXPECT_TRUE(f.window->isVisible()) << mode;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        EXPECT_EQ(f.window->geometry(), f.topCentre(736, 68));
        c.run(f);
    }
}

// For a screen of 1920 × 1080 the panel lies at (1920 - 1100) / 2 = 410 and (1080 - 780) / 2 =
// 150. A screen's own origin is added: 1920 + (1280 - 1100) / 2 = 2010.
TEST(MainWindow, ThePanelIsCentredInTheScreensFreeAreaAndNeverReachesPastIt) {
    const struct {
        const char* name;
        QRect area;
        // Where the area is smaller than 1100 × 780 the size gives way, so 1366 × 736 yields a
        // panel 736 high at the area's own top, 32.
        QRect panel;
    } cases[] = {
        {"a large screen: the usual size, centred", QRect(0, 0, 1920, 1080), QRect(410, 150, 1100, 780)},
        {"720 lines: as high as the screen", QRect(0, 0, 1280, 720), QRect(90, 0, 1100, 720)},
        {"a top bar of 32 px taken off", QRect(0, 32, 1366, 736), QRect(133, 32, 1100, 736)},
        {"smaller than the panel both ways", QRect(0, 0, 800, 600), QRect(0, 0, 800, 600)},
        {"a screen right of another", QRect(1920, 0, 1280, 1024), QRect(2010, 122, 1100, 780)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MainWindow::panelGeometry(c.area), c.panel);
        EXPECT_TRUE(c.area.contains(MainWindow::panelGeometry(c.area)));
    }
}

TEST(MainWindow, TranslucentFloatingModesAreCutToShapeWithoutACompositor) {
    // Built without waking, because the masks are switched on before the window first shows.
    WindowFixture f(false);
    f.window->setShapeMasks(true);
    f.window->wake();
    const QRegion mask = f.window->mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_TRUE(f.window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "corners are cut";
    // 368 is half the bar's width of 736, so the top edge belongs to the shape away from the
    // corners. The next point lies at half the height of 68, 18 px in from the left.
    EXPECT_TRUE(mask.contains(QPoint(368, 0)));
    EXPECT_TRUE(mask.contains(QPoint(18, 34)));
}

// Each mode's first frame is reported once the window shows it, whatever the content is:
// a page that fills the window with an opaque background (as the editor does) leaves the
// content itself nothing to paint.
TEST(MainWindow, EachModeReportsItsFirstFrameOnceWhateverCoversTheContent) {
    const struct {
        const char* name;
        bool opaquePage;
    } cases[] = {
        {"a bare content", false},
        {"an opaque page over all of the content", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f(false, [&c](toolkit::BinaryMessenger&) {
            auto* content = new QWidget;
            auto* layout = new QVBoxLayout(content);
            // Without margins the page covers the content completely, which leaves no strip for
            // the content itself to paint when the page is opaque.
            layout->setContentsMargins(0, 0, 0, 0);
            auto* page = new QWidget;
            page->setAutoFillBackground(c.opaquePage);
            layout->addWidget(page);
            return content;
        });
        QStringList painted;
        QObject::connect(f.window.get(), &MainWindow::modePainted, [&](const QString& mode) { painted << mode; });
        f.window->wake();
        // The list grows along with the modes applied and is compared as a whole, so a frame
        // reported twice or under another name fails.
        QStringList expected{"bar"};
        ASSERT_TRUE(turnUntil([&] { return painted == expected; })) << painted.join(", ").toStdString();
        // Applied again at the same place (the bar put back after a drag) it is shown again.
        for (const char* mode : {"pill", "panel", "panel", "bar", "bar"}) {
            f.window_("setMode", map({{"mode", mode}}));
            expected << mode;
            ASSERT_TRUE(turnUntil([&] { return painted == expected; })) << painted.join(", ").toStdString();
        }
        // The wait above stops as soon as the lists match. These further turns give a late second
        // report time to show up.
        turn();
        EXPECT_EQ(painted, expected) << "once per mode applied";
    }
}

TEST(MainWindow, AWindowThatIsGoneAnswersNil) {
    WindowFixture f;
    f.window.reset();
    // The handlers went with the window: calls are not answered at all.
    EXPECT_THROW(f.window_("setMode", map({{"mode", "panel"}})), toolkit::MissingPluginException);
}

// The application's end answering "saveBeforeExit" when the test says so.
struct SaveAnswers {
    std::vector<std::shared_ptr<vantlo::SharedCompletion>> pending;
    std::vector<EncodableValue> answers;
    int asked = 0;
    std::function<void()> throwInstead;

    void install(toolkit::BinaryMessenger& appEnd) {
        toolkit::MethodChannel("quorvane/project-saves", appEnd)
            .setMethodCallHandler([this](toolkit::MethodCall) { return answer(this); });
    }
    static QCoro::Task<EncodableValue> answer(SaveAnswers* self) {
        ++self->asked;
        // Each question waits on a completion of its own, so that two open questions can be
        // answered in any order.
        auto reply = vantlo::SharedCompletion::pending();
        self->pending.push_back(reply);
        // Fixed before the wait, because further questions may lengthen the vector meanwhile.
        const std::size_t index = self->pending.size() - 1;
        co_await reply->wait();
        co_return self->answers.at(index);
    }
    void reply(std::size_t index, EncodableValue value) {
        // Replies may come out of order: answering question 1 first makes room for two answers and
        // leaves the first one null. The larger size is kept, so a later reply to question 0 does
        // not cut off the other.
        answers.resize(std::max(answers.size(), index + 1));
        answers[index] = std::move(value);
        // The value is stored before this line, since completing lets the waiting coroutine go on
        // and read it.
        pending.at(index)->complete();
        turn();
    }
};

TEST(QuitHandler, SavingBeforeQuitOnTheFakeClock) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::function<void(WindowFixture&, SaveAnswers&)> run;
        // What the window must have reported by the end: empty if the program keeps running, true
        // for a quit with the saves done, false for one that did not wait for them.
        std::vector<bool> finished;
    };
    const std::vector<Case> cases{
        {"true after 2 seconds quits at once, cleanly",
         [](WindowFixture& f, SaveAnswers& a) {
             f.window->close();
             turn();
             f.clock->advance(milliseconds(2000));
             EXPECT_TRUE(f.finished.empty());
             a.reply(0, EncodableValue(true));
         },
         {true}},
        {"true after 20 seconds: cancelled at 15 and stays cancelled",
         [](WindowFixture& f, SaveAnswers& a) {
             f.window->close();
             turn();
             // One millisecond short of the 15 second limit and then exactly on it. The yes that
             // follows at 20 seconds comes too late to finish anything.
             f.clock->advance(milliseconds(14999));
             EXPECT_FALSE(f.window->quitHandler().refused());
             f.clock->advance(milliseconds(1));
             EXPECT_TRUE(f.window->quitHandler().refused());
             f.clock->advance(milliseconds(5000));
             a.reply(0, EncodableValue(true));
         },
         {}},
        {"false keeps the program running",
         [](WindowFixture& f, SaveAnswers& a) {
             f.window->close();
             turn();
             a.reply(0, EncodableValue(false));
             EXPECT_TRUE(f.window->quitHandler().refused());
         },
         {}},
        {"nil and a string count as false",
         [](WindowFixture& f, SaveAnswers& a) {
             // Two questions, so that both kinds of answer can be given: nil to the first, and to
             // the second a string, which is not taken as the boolean it spells.
             f.window->close();
             f.window->close();
             turn();
             a.reply(0, EncodableValue());
             a.reply(1, EncodableValue("true"));
         },
         {}},
        {"two close requests ask twice, each with its own time-out; the first yes ends it",
         [](WindowFixture& f, SaveAnswers& a) {
             f.window->close();
             turn();
             // The questions are asked at 0 and 10 seconds. At 15 the first one's time is up,
             // while the second has until 25, so its yes still quits.
             f.clock->advance(milliseconds(10000));
             f.window->close();
             turn();
             EXPECT_EQ(a.asked, 2);
             f.clock->advance(milliseconds(5000));  // the first times out
             EXPECT_TRUE(f.finished.empty());
             a.reply(1, EncodableValue(true));
         },
         {true}},
        {"a signal asks like any quit",
         [](WindowFixture& f, SaveAnswers& a) {
             f.window->quitHandler().onSignal();
             turn();
             a.reply(0, EncodableValue(true));
         },
         {true}},
        {"a second signal while waiting quits at once",
         [](WindowFixture& f, SaveAnswers&) {
             f.window->quitHandler().onSignal();
             turn();
             f.window->quitHandler().onSignal();
         },
         {false}},
        {"the session's hangup after its SIGTERM waits for the save, then quits cleanly",
         [](WindowFixture& f, SaveAnswers& a) {
             f.window->quitHandler().onSignal(SIGTERM);
             turn();
             // A hangup after SIGTERM does not count as the second signal of the case above, so
             // the first question stays open and its answer decides.
             f.window->quitHandler().onSignal(SIGHUP);
             turn();
             EXPECT_TRUE(f.finished.empty());
             a.reply(0, EncodableValue(true));
         },
         {true}},
        {"a signal after a refusal quits at once",
         [](WindowFixture& f, SaveAnswers& a) {
             f.window->close();
             turn();
             a.reply(0, EncodableValue(false));
             // No second question is put: after a no, the signal ends the program at once and not
             // cleanly.
             f.window->quitHandler().onSignal();
         },
         {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        SaveAnswers answers;
        answers.install(f.appEnd);
        c.run(f, answers);
        turn();
        EXPECT_EQ(f.finished, c.finished);
        EXPECT_EQ(f.window->quitHandler().finished(), !c.finished.empty());
    }
}

TEST(QuitHandler, ThrowingOrMissingAnswersAreNoAndNoChannelIsYes) {
    {
        WindowFixture f;
        toolkit::MethodChannel("quorvane/project-saves", f.appEnd)
            .setMethodCallHandler([](toolkit::MethodCall) -> QCoro::Task<EncodableValue> {
                // Without a co_return this handler is an ordinary function, so it throws while it
                // is being called and not from inside a task.
                throw toolkit::PlatformException("DISK", std::string("full"));
            });
        f.window->close();
        turn();
        EXPECT_TRUE(f.finished.empty());
        EXPECT_TRUE(f.window->quitHandler().refused());
    }
    {
        WindowFixture f;  // nobody answers on the channel: not implemented
        f.window->close();
        turn();
        EXPECT_TRUE(f.window->quitHandler().refused());
    }
    {
        WindowFixture f(false);  // never woke: no channel to ask
        std::optional<bool> answer;
        f.window->saveBeforeExit([&answer](bool ok) { answer = ok; });
        // Read without turning the loop: with nothing to ask, the callback runs before
        // saveBeforeExit() returns.
        EXPECT_EQ(answer, true);
    }
}

TEST(GearMenu, AnswersOnceWithTheChosenEntryOrNil) {
    WindowFixture f;
    struct Case {
        const char* name;
        std::function<void(QMenu*)> act;
        EncodableValue expected;
    };
    const std::vector<Case> cases{
        {"Escape", [](QMenu* m) { QTest::keyClick(m, Qt::Key_Escape); }, EncodableValue()},
        {"Down Down Return", [](QMenu* m) {
             QTest::keyClick(m, Qt::Key_Down);
             QTest::keyClick(m, Qt::Key_Down);
             QTest::keyClick(m, Qt::Key_Return);
         }, EncodableValue("settings")},
        {"a click on Quit Quorvane", [](QMenu* m) {
             for (QAction* a : m->actions()) {
                 if (a->data().toString() == "quit") {
                     QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(a).center());
                 }
             }
         }, EncodableValue("quit")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = vantlo::SharedCompletion::pending();
        // A start value that no case expects, so that a nil answer can be told from no answer.
        EncodableValue got("unanswered");
        // Started but not waited for: the answer comes when the menu closes, and the test must act
        // on the menu before that.
        [](toolkit::BinaryMessenger& appEnd, std::shared_ptr<vantlo::SharedCompletion> done,
           EncodableValue& out) -> QCoro::Task<void> {
            std::string method = "showGearMenu";
            out = co_await toolkit::MethodChannel("quorvane/window", appEnd).invokeMethod(std::move(method));
            done->complete();
        }(f.appEnd, answer, got);
        turn();
        ASSERT_NE(f.window->gearMenu(), nullptr);
        QMenu* menu = f.window->gearMenu()->menu();
        ASSERT_TRUE(menu->isVisible());
        QStringList titles;
        for (QAction* a : menu->actions()) {
            titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        }
        EXPECT_EQ(titles, (QStringList{"Recent recordings", "Settings", "-", "Quit Quorvane"}));
        EXPECT_FALSE(answer->isDone()) << "no answer while the menu is open";
        c.act(menu);
        turn();
        ASSERT_TRUE(answer->isDone());
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(f.finished.empty()) << "the host itself does not quit on an answer";
    }
}

TEST(Program, GearChoicesAndCtrlCommaReachTheApplicationAndQuitWaitsForItsSaves) {
    WindowFixture f(true, [](toolkit::BinaryMessenger& appEnd) { return quorvane::testing::runTask(vantlo::runApp(appEnd, completedOnboarding())).release(); });
    auto* root = qobject_cast<vantlo::RootView*>(f.window->content());
    ASSERT_NE(root, nullptr);
    // Opens the real menu with the gear button and clicks the entry whose data is the given id.
    // The ASSERT inside ends this function and not the test.
    const auto choose = [&f, root](const QString& id) {
        SCOPED_TRACE(id.toStdString());
        auto* gear = root->findChild<vantlo::SpringyIconButton*>("gearButton");
        QTest::mouseClick(&gear->button(), Qt::LeftButton, {}, QPoint(18, 18));
        ASSERT_TRUE(turnUntil([&f] { return f.window->gearMenu() && f.window->gearMenu()->menu()->isVisible(); }));
        QMenu* menu = f.window->gearMenu()->menu();
        for (QAction* a : menu->actions()) {
            if (a->data().toString() == id) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            }
        }
        turn();
    };
    choose("recents");
    EXPECT_TRUE(turnUntil([root] { return root->openPageKind() == vantlo::PageKind::recents; }));
    EXPECT_EQ(f.window->currentMode(), "panel");
    root->navigator().pop();
    EXPECT_TRUE(turnUntil([&f] { return f.window->currentMode() == "bar"; }));

    // Shortcuts go to the active window, so the window is made active before the key is sent.
    QApplication::setActiveWindow(f.window.get());
    QTest::keyClick(f.window.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(turnUntil([root] { return root->openPageKind() == vantlo::PageKind::settings; }));
    EXPECT_EQ(f.window->currentMode(), "panel");
    root->navigator().pop();
    EXPECT_TRUE(turnUntil([&f] { return f.window->currentMode() == "bar"; }));

    // Quit asks the application's pending saves: a failing one keeps the program running.
    auto failing = std::make_shared<const std::function<QCoro::Task<bool>()>>(
        [] { return []() -> QCoro::Task<bool> { co_return false; }(); });
    // The same pointer is kept for remove() below. The list is shared by the whole program, so the
    // failing save has to be taken out before quit can succeed here, and before another test
    // quits.
    vantlo::PendingProjectSaves::instance().add(failing);
    choose("quit");
    EXPECT_TRUE(turnUntil([&f] { return f.window->quitHandler().refused(); }));
    EXPECT_TRUE(f.finished.empty());
    vantlo::PendingProjectSaves::instance().remove(failing);
    choose("quit");
    EXPECT_TRUE(turnUntil([&f] { return !f.finished.empty(); }));
    EXPECT_EQ(f.finished, std::vector<bool>{true});
}

TEST(MainWindow, CtrlCommaSendsOneSettingsActionAndWaitsForNothing) {
    WindowFixture f;
    std::vector<toolkit::MethodCall> calls;
    toolkit::MethodChannel("quorvane/menu", f.appEnd)
        .setMethodCallHandler([&calls](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
            calls.push_back(call);
            return []() -> QCoro::Task<EncodableValue> { co_return EncodableValue(); }();
        });
    QApplication::setActiveWindow(f.window.get());
    QTest::keyClick(f.window.get(), Qt::Key_Comma, Qt::ControlModifier);
    turn();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "menuAction");
    EXPECT_EQ(calls[0].arguments, EncodableValue("settings"));
}

TEST(DeviceChannel, CopyFilePutsExactlyTheFileOnTheClipboard) {
    WindowFixture f;
    QTemporaryDir dir;
    const QString file = dir.filePath("export one.mp4");
    QFile(file).open(QIODevice::WriteOnly);
    QGuiApplication::clipboard()->setText("earlier text");

    EXPECT_TRUE(f.call("quorvane/device", "copyFile", EncodableValue(file.toStdString())).isNull());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The exact list also shows that the earlier text is gone from the clipboard and that no plain
    // text took its place.
    EXPECT_EQ(data->formats(), (QStringList{"text/uri-list", "x-special/gnome-copied-files"}));
    const QByteArray url = QUrl::fromLocalFile(file).toEncoded();
    EXPECT_TRUE(url.contains("export%20one.mp4"));
    // The two formats differ in their ends: a line of a URI list is closed by CR LF, while the
    // other format begins with the operation on a line of its own and has nothing after the URL.
    EXPECT_EQ(data->data("text/uri-list"), url + "\r\n");
    EXPECT_EQ(data->data("x-special/gnome-copied-files"), "copy\n" + url);

    // A folder is a file manager item too.
    EXPECT_TRUE(f.call("quorvane/device", "copyFile", EncodableValue(dir.path().toStdString())).isNull());
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("text/uri-list"),
              QUrl::fromLocalFile(dir.path()).toEncoded() + "\r\n");

    // A path that is not there, a number and a null get the same error, so a wrong argument is not
    // answered as unimplemented here.
    for (const EncodableValue& bad : {EncodableValue(dir.filePath("missing.mp4").toStdString()), EncodableValue(42),
                                      EncodableValue()}) {
        try {
            f.call("quorvane/device", "copyFile", bad);
            ADD_FAILURE() << "expected FILE_NOT_FOUND";
        } catch (const toolkit::PlatformException& e) {
            EXPECT_EQ(e.code(), "FILE_NOT_FOUND");
            EXPECT_EQ(e.message(), std::optional<std::string>("Export file is missing"));
            EXPECT_TRUE(e.details().isNull());
        }
    }
    // The clipboard kept the last good copy.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("text/uri-list"),
              QUrl::fromLocalFile(dir.path()).toEncoded() + "\r\n");
    EXPECT_THROW(f.call("quorvane/device", "paste"), toolkit::MissingPluginException);
}

TEST(SandboxFiles, StagingFoldersArePrivateAndNewEachTime) {
    WindowFixture f;
    QTemporaryDir dir;
    const std::string target = dir.filePath("out.mp4").toStdString();
    const EncodableValue first = f.call("quorvane/sandbox-files", "exportStagingDirectory", EncodableValue(target));
    const EncodableValue second = f.call("quorvane/sandbox-files", "exportStagingDirectory", EncodableValue(target));
    ASSERT_TRUE(first.string() && second.string());
    EXPECT_NE(*first.string(), *second.string());
    for (const EncodableValue* v : {&first, &second}) {
        const QFileInfo info(QString::fromStdString(*v->string()));
        EXPECT_EQ(info.absolutePath(), dir.path());
        EXPECT_TRUE(info.fileName().startsWith(".quorvane-staging-"));
        struct stat st {};
        ASSERT_EQ(::stat(v->string()->c_str(), &st), 0);
        // The mask drops the bits for the file type; 0700 leaves access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(f.call("quorvane/sandbox-files", "remember", EncodableValue(target)).isNull());
    EXPECT_THROW(f.call("quorvane/sandbox-files", "remember"), toolkit::MissingPluginException);
    try {
        f.call("quorvane/sandbox-files", "exportStagingDirectory", EncodableValue("/proc/no-such/out.mp4"));
        ADD_FAILURE() << "expected EXPORT_STAGING";
    } catch (const toolkit::PlatformException& e) {
        EXPECT_EQ(e.code(), "EXPORT_STAGING");
        EXPECT_EQ(e.message(), std::optional<std::string>("Choose the export file again to allow saving."));
    }
    f.window.reset();
    EXPECT_THROW(f.call("quorvane/sandbox-files", "remember", EncodableValue(target)), toolkit::MissingPluginException);
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// Just the folder that would hold the socket is judged: no socket exists in any of the cases, and
// the first is accepted all the same.
TEST(TestDriver, RunsOnlyFromAPrivateFolderOfThisUser) {
    QTemporaryDir dir;
    const QString own = dir.filePath("own");
    const QString open = dir.filePath("open");
    // mkpath() leaves the permissions to the umask, so they are set outright below: 0700 for the
    // one, 0755 for the other.
    QDir().mkpath(own);
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(own).constData(), 0700);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    // Points to the folder that is accepted by its own name, so a refusal can be due to nothing
    // but the link.
    QFile::link(own, dir.filePath("link"));
    struct Case {
        QString path;
        bool safe;
    };
    for (const Case& c : {Case{own + "/socket", true}, Case{open + "/socket", false},
                          Case{dir.filePath("link/socket"), false}, Case{dir.filePath("missing/socket"), false},
                          Case{QString(), false}}) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(TestDriver::safeSocketPath(c.path), c.safe);
    }
}

}  // namespace
}  // namespace host
