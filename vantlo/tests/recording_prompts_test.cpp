/*
 * Drives the recording toast, the wake modal and the prompts that raise them against a fake clock,
 * so a delay of seconds passes as soon as a test calls advance(). Root lends its navigator to
 * rootNavigatorKey and its clock to RecordingToast; both are shared by the whole process, so its
 * destructor takes them back. The prompts get callbacks that append to a call list, and the tests
 * compare that list with the widgets visible under the navigator. Where a step opens or closes
 * something later than the call itself, drain() comes before the check.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <QTemporaryDir>

#include "test_support/test_support.h"
#include "toolkit/provider_container.h"
#include "vantlo/services/recording_session_services.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/tests/fake_capture_platform.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/recording/recording_prompts.h"
#include "vantlo/ui/recording/recording_toast.h"
#include "vantlo/ui/recording/wake_modal.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/theme_scope.h"

using namespace vantlo;
using namespace std::chrono_literals;
using vantlo::testing::drain;
using vantlo::testing::FakeUiClock;

namespace {

// mkpath() also succeeds when the folder is already there, so each caller may ask for a path
// without preparing anything first.
QString picture(const QString& name) {
    const QString dir = quorvane::testing::outputDir() + QStringLiteral("/recording");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// A root navigator under the theme, attached as the application's one.
struct Root {
    // One clock serves both the toast's lifetime and the modal's countdown, so a single advance()
    // moves them together.
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    ThemeScope theme;
    // Declared after theme because its constructor takes the theme's address, and members are
    // initialised in the order of declaration.
    RootNavigator* navigator = new RootNavigator(new QWidget, &theme);
    std::vector<std::string> calls;

    // The theme has to be shown: isVisible() is false for a child of a hidden window, and modal()
    // and toasts() both filter on it. The default size leaves room for a toast inside the window;
    // a test that wants the floating form shrinks both widgets itself.
    explicit Root(QSize size = {720, 420}) {
        theme.resize(size);
        navigator->resize(size);
        theme.show();
        rootNavigatorKey.attach(navigator);
        RecordingToast::setClock(clock);
    }
    // The body runs before the members are destroyed, so both globals let go while the navigator
    // and the clock still exist, and the next test starts with neither set.
    ~Root() {
        RecordingToast::setClock(nullptr);
        rootNavigatorKey.attach(nullptr);
    }
    // The callbacks capture this, so the returned prompts must not be used after the Root is gone.
    // Each callback appends its name, which lets a test check the order and the number of calls at
    // once.
    RecordingPrompts prompts() {
        return {.pauseOrResume = [this] { calls.push_back("pauseOrResume"); },
                .stop = [this] { calls.push_back("stop"); },
                .clock = clock};
    }
    // The wake modal on screen; a closed one is hidden at once and deleted later.
    WakeModal* modal() const {
        for (auto* m : navigator->findChildren<WakeModal*>()) {
            if (m->isVisible()) return m;
        }
        return nullptr;
    }
    // Filters on visibility so that a toast already hidden but not yet deleted does not count as
    // shown.
    QStringList toasts() const {
        QStringList shown;
        for (auto* t : navigator->findChildren<RecordingToastView*>()) {
            if (t->isVisible()) shown << t->message();
        }
        return shown;
    }
    void save(const char* name) {
        drain();
        navigator->grab().save(picture(QLatin1String(name)));
    }
};

}  // namespace

TEST(RecordingToastTest, ANewToastReplacesTheShownOneAndLivesSixSecondsFromItsOwnStart) {
    Root root;
    RecordingToast::show(root.navigator, "You've been recording for 30 minutes");
    // No drain() is needed here: the toast is visible as soon as show() returns.
    EXPECT_EQ(root.toasts(), QStringList{"You've been recording for 30 minutes"});
    auto* first = RecordingToast::current();
    ASSERT_NE(first, nullptr);
    // Clicks pass through the toast to whatever lies beneath it.
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Centred, its surface 24 px above the bottom edge.
    const QRect g = first->geometry();
    // A tolerance of one pixel, because QRect::center() rounds when the width is even.
    EXPECT_NEAR(g.center().x(), root.navigator->width() / 2, 1);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a height of 420
    // the surface must end at 396, and the widget reaches kShadow + 2 pixels further down than its
    // surface.
    EXPECT_EQ(g.bottom() + 1 - RecordingToast::kShadow - 2, root.navigator->height() - 24);
    root.save("toast.png");

    // The first toast has 2 s left at this point. If its timer outlived the replacement, it would
    // fire at 6 s and take the second toast down after 2 s.
    root.clock->advance(4s);
    RecordingToast::show(root.navigator, "You've been recording for 60 minutes");
    drain();
    EXPECT_EQ(root.toasts(), QStringList{"You've been recording for 60 minutes"});
    root.clock->advance(5999ms);  // 10 s after the first: the second stays its full six
    EXPECT_EQ(root.toasts(), QStringList{"You've been recording for 60 minutes"});
    // Completes the second toast's six seconds: 5999 ms still shows it, 6000 ms does not.
    root.clock->advance(1ms);
    drain();
    EXPECT_TRUE(root.toasts().isEmpty());
    EXPECT_EQ(RecordingToast::current(), nullptr);

    // The pill's window is too small: the toast floats just under it, whole, and goes as
    // an overlay toast would.
    root.theme.resize(252, 52);
    // From here the navigator is 252 by 52, which selects the floating form at the next show().
    root.navigator->resize(252, 52);
    RecordingToast::show(root.navigator, "You've been recording for 30 minutes");
    drain();
    RecordingToastView* floating = RecordingToast::current();
    ASSERT_NE(floating, nullptr);
    EXPECT_TRUE(floating->isWindow());
    EXPECT_TRUE(floating->isVisible());
    // As a window of its own the toast takes its full size hint and is not clipped by the small
    // window above it.
    EXPECT_EQ(floating->size(), floating->sizeHint());
    const QRect pill = root.theme.frameGeometry();
    // pill.bottom() + 1 is the first row below the window frame, and the gap is counted from
    // there.
    EXPECT_EQ(floating->geometry().top(), pill.bottom() + 1 + RecordingToast::kFloatingGap);
    EXPECT_NEAR(floating->geometry().center().x(), pill.center().x(), 1);
    floating->grab().save(picture("toast_under_pill.png"));
    // A QPointer turns null when its object is deleted, so the checks below prove deletion and not
    // just hiding. No drain() stands between, so a floating toast must be deleted within the very
    // call that replaces or expires it.
    QPointer<RecordingToastView> gone(floating);
    RecordingToast::show(root.navigator, "You've been recording for 60 minutes");
    EXPECT_TRUE(gone.isNull()) << "replaced";
    gone = RecordingToast::current();
    root.clock->advance(6s);
    EXPECT_TRUE(gone.isNull());
}

// A word from the capture that does not end the take (clicks and keys that cannot be
// recorded on this desktop) is a toast of the bar; the take goes on.
TEST(RecordingToastTest, ACaptureNoticeIsAToastAndTheTakeGoesOn) {
    // Nothing below hands a navigator to the services; the notice finds its place on screen
    // through the key that Root attached.
    Root root;
    QTemporaryDir dir;
    vantlo::testing::FakeCapturePlatform platform;
    auto container = std::make_shared<toolkit::ProviderContainer>();
    RecordingSessionServices services;
    // The order matters: scan the support folder, install the providers into the container, start
    // the watchers, and then read the controller from that same container.
    quorvane::testing::runTask(services.scan(dir.filePath("support")));
    services.install(*container, platform);
    services.startWatchers(container, platform, rootRecordingInterface(nullptr));
    const auto controller = container->read(recordingControllerProvider);
    controller->selectSource("0", RecordingSource::screen);
    RecordingController::LiveStart start;
    start.saveFolder = dir.path();
    quorvane::testing::runTask(controller->startRecording(std::move(start)));
    // An assertion, since a notice without a running take would say nothing about the take going
    // on.
    ASSERT_EQ(controller->state().status(), RecordingStatus::recording);

    platform.notices.add("Clicks and keys are not recorded on this desktop.");
    drain();
    EXPECT_EQ(root.toasts(), QStringList{"Clicks and keys are not recorded on this desktop."});
    EXPECT_EQ(controller->state().status(), RecordingStatus::recording);
    // Disposed by hand while the platform and the temporary folder still exist.
    controller->dispose();
}

// The four modals share one clock and two counters, so the expected numbers add up: the first
// brings stops to 1, the second adds one primary action, the third brings stops to 2 and the
// fourth adds nothing.
TEST(WakeModalTest, CountsDownThenStopsOnceAndAPressedButtonCancelsTheAutoStop) {
    auto clock = std::make_shared<FakeUiClock>();
    ThemeScope theme;
    int stops = 0, primaries = 0;
    auto* modal = new WakeModal({.title = "Welcome back",
                                 .message = "Your recording was paused while the computer slept.",
                                 .primaryLabel = "Resume",
                                 .autoStopDelay = 10s,
                                 .primaryAction = [&] { ++primaries; },
                                 .stopAction = [&] { ++stops; }},
                                clock, &theme);
    theme.show();
    QStringList lines;
    // The text is read before each advance, so the list runs from 10s down to 1s, and the tenth
    // advance reaches the full delay and runs the stop action.
    for (int i = 0; i < 10; ++i) {
        lines << modal->countdownText();
        clock->advance(1s);
    }
    EXPECT_EQ(lines.front(), "Auto-stop in 10s");
    EXPECT_EQ(lines[1], "Auto-stop in 9s");
    EXPECT_EQ(lines.back(), "Auto-stop in 1s");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(modal->remainingSeconds(), 0);
    // At zero the countdown label disappears instead of showing "0s".
    EXPECT_FALSE(modal->findChild<QLabel*>("wakeModalCountdown")->isVisible());
    clock->advance(30s);
    EXPECT_EQ(stops, 1) << "the stop action runs once";

    // A second one, answered at 4 s: the auto-stop never fires, not even later.
    auto* answered = new WakeModal({.title = "Welcome back",
                                    .message = "m",
                                    .primaryLabel = "Resume",
                                    .autoStopDelay = 10s,
                                    .primaryAction = [&] { ++primaries; },
                                    .stopAction = [&] { ++stops; }},
                                   clock, &theme);
    clock->advance(4s);
    answered->primaryButton()->click();
    // Reaches 24 s after this modal opened, well past its delay of 10 s.
    clock->advance(20s);
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(stops, 1);
    // "Stop & save" pressed, then the delay passes: one stop only.
    auto* stopped = new WakeModal({.title = "t", .message = "m", .primaryLabel = "p", .autoStopDelay = 10s,
                                   .primaryAction = [&] { ++primaries; }, .stopAction = [&] { ++stops; }},
                                  clock, &theme);
    stopped->stopButton()->click();
    clock->advance(20s);
    // One more than before: the click counted, the elapsed delay did not.
    EXPECT_EQ(stops, 2);
    // Disposing cancels both timers.
    auto* disposed = new WakeModal({.title = "t", .message = "m", .primaryLabel = "p", .autoStopDelay = 10s,
                                    .primaryAction = [] {}, .stopAction = [&] { ++stops; }},
                                   clock, &theme);
    // Deleted directly, with no action taken, so cancelling the timers falls to the destructor.
    delete disposed;
    clock->advance(20s);
    EXPECT_EQ(stops, 2);
}

TEST(RecordingPromptsTest, WakeDialogResumesOrStopsAfterTenSecondsAndCannotBeDismissedByTheBarrier) {
    Root root;
    root.prompts().showWake();
    drain();
    WakeModal* modal = root.modal();
    ASSERT_NE(modal, nullptr);
    EXPECT_FALSE(root.navigator->top()->barrierDismissible());
    EXPECT_EQ(modal->findChild<QLabel*>()->text(), "Welcome back");
    EXPECT_EQ(modal->primaryButton()->text(), "Resume");
    root.clock->advance(3s);
    // 10 s less the 3 s just passed.
    EXPECT_EQ(modal->countdownText(), "Auto-stop in 7s");
    root.save("wake_modal_7s.png");
    root.clock->advance(1s);
    modal->primaryButton()->click();
    drain();
    EXPECT_EQ(root.calls, std::vector<std::string>{"pauseOrResume"});
    EXPECT_EQ(root.modal(), nullptr) << "closed by its action";
    // The click came at 4 s, so this runs past the moment at which the auto-stop would have fired.
    root.clock->advance(20s);
    EXPECT_EQ(root.calls, std::vector<std::string>{"pauseOrResume"});

    // Unanswered: closed and stopped once, when the ten seconds have passed.
    root.prompts().showWake();
    drain();
    // The clock already stands at 24 s from the first dialog, so the ten seconds are counted from
    // this dialog's own opening. At 9999 ms the list still holds just the earlier "pauseOrResume".
    root.clock->advance(9999ms);
    EXPECT_TRUE(root.calls.size() == 1);
    root.clock->advance(1ms);
    drain();
    EXPECT_EQ(root.calls, (std::vector<std::string>{"pauseOrResume", "stop"}));
    EXPECT_EQ(root.modal(), nullptr);
    // Depth 1 is the base page alone: the closed dialogs left no entry on the navigator.
    EXPECT_EQ(root.navigator->depth(), 1u);
}

TEST(RecordingPromptsTest, ThresholdsShowRemindersTheNinetyMinuteQuestionAndTheCap) {
    Root root;
    const RecordingPrompts prompts = root.prompts();
    prompts.onThreshold(ThresholdAction::toast30);
    EXPECT_EQ(root.toasts(), QStringList{"You've been recording for 30 minutes"});
    prompts.onThreshold(ThresholdAction::toast60);
    drain();
    EXPECT_EQ(root.toasts(), QStringList{"You've been recording for 60 minutes"});

    prompts.onThreshold(ThresholdAction::modal90);
    drain();
    ASSERT_NE(root.modal(), nullptr);
    // The ninety-minute question uses the same modal as the wake dialog, with another label and 30
    // s in place of 10.
    EXPECT_EQ(root.modal()->primaryButton()->text(), "Continue recording");
    EXPECT_EQ(root.modal()->countdownText(), "Auto-stop in 30s");
    root.save("ninety_minute_dialog.png");
    root.modal()->primaryButton()->click();
    drain();
    EXPECT_EQ(root.modal(), nullptr);
    EXPECT_TRUE(root.calls.empty()) << "continuing only closes the dialog";

    prompts.onThreshold(ThresholdAction::modal90);
    drain();
    root.clock->advance(30s);
    drain();
    EXPECT_EQ(root.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(root.modal(), nullptr);

    // The cap asks nothing: it runs the stop callback by itself and reports it in a toast, which
    // adds the second "stop".
    prompts.onThreshold(ThresholdAction::hardStop);
    drain();
    EXPECT_EQ(root.calls, (std::vector<std::string>{"stop", "stop"}));
    EXPECT_EQ(root.toasts(), QStringList{"Recording capped at 2 hours and saved"});

    // Without a root navigator nothing shows and nothing stops.
    rootNavigatorKey.attach(nullptr);
    prompts.onThreshold(ThresholdAction::hardStop);
    // The count stays at 2, one stop from the unanswered question and one from the cap.
    prompts.showWake();
    EXPECT_EQ(root.calls.size(), 2u);
}
