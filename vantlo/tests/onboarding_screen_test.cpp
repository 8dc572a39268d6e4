/*
 * Drives the first-run flow, its feature videos, the permission rows and explanations, and the
 * root view that picks onboarding or the bar. Small fakes stand in for the platform: they record
 * the calls made to them, and a test steers them through public fields and completions that it
 * releases by hand. Clicks start coroutines and queued work, so a test pumps the event loop before
 * it looks at the result. The screen's ticker is stopped, so tour time moves through tick(), and
 * settle() ends running transitions. Root joins two messenger ends, so a menu action reaches the
 * view as a channel message.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "toolkit/method_channel.h"
#include "toolkit/binary_messenger.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/onboarding/onboarding_screen.h"
#include "vantlo/ui/permissions/permission_guidance.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/theme_scope.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;
using seam::PermissionKind;
using seam::PermissionStatus;

namespace {

// The callers ignore the result of save(), so these pictures are for a person to look at and never
// decide a test.
QString picture(const char* name) { return quorvane::testing::outputDir() + "/" + name; }

// Holds the permission state in public fields: a test writes statuses and the opener's answer, and
// reads back calls. Whatever is not overridden here comes from InertPermissions.
class FakePermissions : public seam::InertPermissions {
public:
    // A kind with no entry reads as unsupported, so a fresh fake reports that for each kind until
    // a test sets one.
    std::map<PermissionKind, PermissionStatus> statuses;
    // The gate that openSettings() waits on. It starts completed, so the answer comes at once; a
    // test puts a pending one here to hold the answer back.
    std::shared_ptr<SharedCompletion> opener = SharedCompletion::completed();
    // Read after the gate opens, so the value at that moment is the answer, not the value when the
    // settings were asked for.
    bool opens = true;
    // Tests compare the whole list, order included, so they clear it before a step whose calls
    // they want to see alone.
    std::vector<QString> calls;
    // There is one slot: a second addListener() replaces the first listener, and removeListener()
    // empties the slot whatever id it is given.
    std::function<void()> listener;
    PermissionStatus status(PermissionKind k) const override {
        auto it = statuses.find(k);
        return it == statuses.end() ? PermissionStatus::unsupported : it->second;
    }
    // Grants straight away and notifies before the task ends, so the listener already sees the new
    // status when the caller resumes.
    QCoro::Task<void> request(PermissionKind k) override {
        calls.push_back("request");
        statuses[k] = PermissionStatus::granted;
        if (listener) listener();
        co_return;
    }
    QCoro::Task<bool> openSettings(PermissionKind) override {
        // Recorded before the wait, so the call is visible even while the answer is still held
        // back.
        calls.push_back("open");
        co_await opener->wait();
        co_return opens;
    }
    QCoro::Task<void> showScreenRecordingGuide() override {
        calls.push_back("screenGuide");
        co_return;
    }
    QCoro::Task<void> showAccessibilityGuide() override {
        calls.push_back("accessibilityGuide");
        co_return;
    }
    std::uint64_t addListener(std::function<void()> l) override {
        listener = std::move(l);
        return 1;
    }
    void removeListener(std::uint64_t) override { listener = nullptr; }
    // Plays a change made outside the application. The listener runs inside this call, so a test
    // can check a button right after it without pumping events; with no listener, just the map
    // changes.
    void set(PermissionKind k, PermissionStatus s) {
        statuses[k] = s;
        if (listener) listener();
    }
};

// Keeps the names of the modes it is told to show, in order, and lets the other window requests
// finish without effect.
class NullChrome final : public WindowChrome {
public:
    std::vector<std::string> sent;
    QCoro::Task<void> setMode(WindowMode mode) override {
        sent.push_back(windowModeNames.nameString(mode));
        co_return;
    }
    QCoro::Task<void> setBarSize(double, double) override { co_return; }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::nullopt; }
};

// Declaration order matters here: the store needs dir's path, modes needs chrome, and screen comes
// last so that it is destroyed first, while the objects it was given and the finished counter
// still exist.
struct Screen {
    QTemporaryDir dir;
    std::shared_ptr<OnboardingStore> store = std::make_shared<OnboardingStore>(iniPrefs(dir.filePath("p.ini")));
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<NullChrome> chrome = std::make_shared<NullChrome>();
    std::shared_ptr<WindowModeController> modes = std::make_shared<WindowModeController>(chrome);
    int finished = 0;
    // Left default-constructed, so the tour has no clip player and its videos fall back to the
    // poster.
    ClipPlayerFactory players;
    std::unique_ptr<OnboardingScreen> screen;

    void open(OnboardingStep step) {
        // The finish callback only counts, so a test can tell one completion from none or two.
        screen = std::make_unique<OnboardingScreen>(
            OnboardingScreen::Deps{store, permissions, modes, std::make_shared<seam::TelemetryService>(),
                                   [this] { ++finished; }, players},
            step);
        screen->setTickerRunning(false);
        screen->resize(1100, 780);
        screen->show();
        // Stopped on both sides of show(), so tick() stays the one source of tour time whether or
        // not showing the screen starts the ticker.
        screen->setTickerRunning(false);
        QApplication::processEvents();
    }
};

// Page numbers follow the order of the steps: 0 welcome, 1 features, 2 permissions, 3 ready.
TEST(Onboarding, OpensAtPermissionsAndConfirmNeedsScreenRecordingGranted) {
    Screen s;
    s.open(OnboardingStep::permissions);
    EXPECT_EQ(s.screen->page(), 2);
    EXPECT_FALSE(s.screen->welcomeBackgroundDrawn());
    EXPECT_EQ(s.screen->tour().value(), 0) << "the tour never ran";
    EXPECT_EQ(s.chrome->sent, std::vector<std::string>{"panel"}) << "the flow is shown in the panel";
    QPushButton* confirm = s.screen->primaryButton(2);
    for (PermissionStatus st : {PermissionStatus::denied, PermissionStatus::notDetermined, PermissionStatus::restricted,
                                PermissionStatus::unsupported}) {
        s.permissions->set(PermissionKind::screenRecording, st);
        // No events are pumped after set(), so the button has to follow the status from within the
        // listener.
        EXPECT_FALSE(confirm->isEnabled()) << int(st);
    }
    s.permissions->set(PermissionKind::screenRecording, PermissionStatus::granted);
    // Camera and microphone are deliberately left ungranted: they must not hold the confirm button
    // back.
    s.permissions->set(PermissionKind::camera, PermissionStatus::denied);
    s.permissions->set(PermissionKind::microphone, PermissionStatus::notDetermined);
    QApplication::processEvents();
    EXPECT_TRUE(confirm->isEnabled());
    s.screen->grab().save(picture("onboarding-permissions.png"));
    confirm->click();
    QApplication::processEvents();
    s.screen->settle();
    EXPECT_EQ(s.screen->page(), 3);
    // The step saved is the page moved to, not the one just confirmed, so a restart would resume
    // at ready.
    EXPECT_EQ(runTask(s.store->loadStep()), OnboardingStep::ready);
}

TEST(Onboarding, ReadyPlaysTheCheckAndOpenRecordingBarCompletes) {
    Screen s;
    s.open(OnboardingStep::ready);
    // Must be read before settle(), which runs the check to its end at 1.0.
    EXPECT_LT(s.screen->successCheckProgress(), 1.0) << "the check plays at once";
    s.screen->settle();
    EXPECT_EQ(s.screen->successCheckProgress(), 1.0);
    s.screen->grab().save(picture("onboarding-ready.png"));
    s.screen->primaryButton(3)->click();
    QApplication::processEvents();
    EXPECT_EQ(s.finished, 1);
    // Completion has to reach the store as well as the callback, or the next start would show
    // onboarding again.
    EXPECT_TRUE(runTask(s.store->load()));
}

TEST(Onboarding, WelcomeThroughTheTourWithPagesSaved) {
    Screen s;
    s.open(OnboardingStep::welcome);
    EXPECT_TRUE(s.screen->welcomeBackgroundDrawn());
    s.screen->grab().save(picture("onboarding-welcome.png"));
    s.screen->primaryButton(0)->click();
    QApplication::processEvents();
    s.screen->settle();
    EXPECT_EQ(s.screen->page(), 1);
    EXPECT_EQ(runTask(s.store->loadStep()), OnboardingStep::features);
    EXPECT_FALSE(s.screen->welcomeBackgroundDrawn());

    // The tour on a hand-driven ticker: 5.4 s per feature, Frames back to Zoom.
    TourProgress& tour = s.screen->tour();
    // Half of the 5400 ms that a feature lasts: 2700 / 5400 = 0.5.
    s.screen->tick(2700);
    EXPECT_DOUBLE_EQ(tour.value(), 0.5);
    // The second half fills the feature's time, and the tour moves from index 0 to 1 by itself.
    s.screen->tick(2700);
    EXPECT_EQ(tour.selected(), 1);
    // Ends the switch between the two features, so the picture taken next shows one settled block
    // at 2000 ms of tour time.
    s.screen->settle();
    s.screen->tick(2000);
    s.screen->grab().save(picture("onboarding-tour-cursor.png"));
    // Emits the tab strip's signal directly, which tests the screen's reaction without depending
    // on where the chip lies.
    emit s.screen->featureTabs()->chipClicked(3);
    EXPECT_EQ(tour.selected(), 3);
    EXPECT_EQ(tour.value(), 0) << "another chip starts its time from 0";
    s.screen->tick(1000);
    emit s.screen->featureTabs()->chipClicked(3);
    EXPECT_NEAR(tour.value(), 1000 / 5400.0, 1e-9) << "the selected chip changes nothing";
    // One tick crosses two boundaries. Feature 3 already has 1000 ms, so 4400 finish it, and the
    // other 5400 run through feature 4 and wrap round to 0. The remainder of a tick must therefore
    // carry over into the next feature.
    s.screen->tick(4400 + 5400);
    EXPECT_EQ(tour.selected(), 0) << "Frames gives way to Zoom";
    s.screen->settle();
    s.screen->tick(3000);
    s.screen->grab().save(picture("onboarding-tour-zoom.png"));
    ASSERT_NE(s.screen->currentVideo(), nullptr);
    EXPECT_TRUE(s.screen->currentVideo()->failed()) << "no clip player: the poster";
    EXPECT_FALSE(s.screen->currentVideo()->spinnerShown());

    // The chips follow the width.
    s.screen->resize(560, 780);
    QApplication::processEvents();
    // Read after the resize has been processed; the rectangles from the wider layout would not
    // show whether the strip fits 560 pixels.
    const auto& chips = s.screen->featureTabs()->chipRects();
    ASSERT_EQ(chips.size(), 5u);
    EXPECT_GE(chips.front().left(), 0);
    // The half pixel allows for chip edges that fall on fractions.
    EXPECT_LE(chips.back().right(), s.screen->featureTabs()->width() + 0.5);

    s.screen->primaryButton(1)->click();
    QApplication::processEvents();
    s.screen->settle();
    EXPECT_EQ(s.screen->page(), 2);
    // Taken after the page change has settled, so that the tick below is the only thing that could
    // still move it.
    const double frozen = tour.value();
    s.screen->tick(1000);
    EXPECT_EQ(tour.value(), frozen) << "leaving the page freezes the progress";
}

// A clip player whose opening the test controls: initialise() hangs until opened is completed,
// then returns or throws according to fails. The flags record what the view did to it.
class FakePlayer : public ClipPlayer {
public:
    std::shared_ptr<SharedCompletion> opened = SharedCompletion::pending();
    bool fails = false, playing = false, disposed = false;
    QCoro::Task<void> initialise() override {
        co_await opened->wait();
        // Thrown after the wait, so the failure arrives late, inside the view's suspended
        // coroutine, as it would for a clip that takes time to open.
        if (fails) throw std::runtime_error("no such clip");
    }
    void setLooping(bool) override {}
    void setVolume(double) override {}
    void play() override { playing = true; }
    void dispose() override { disposed = true; }
    // There is no widget to hand over, so the view has to cope with a player that shows nothing.
    QWidget* takeView() override { return nullptr; }
};

TEST(OnboardingVideo, MissingClipKeepsThePosterAndARemovedViewDisposesItsPlayer) {
    auto missing = std::make_shared<FakePlayer>();
    missing->fails = true;
    // The factory hands out the same player that the test keeps, so its flags can still be read
    // after the view is destroyed.
    auto video = std::make_unique<OnboardingVideo>(2, [missing](const QString&) { return missing; });
    EXPECT_TRUE(video->spinnerShown()) << "while the clip opens";
    missing->opened->complete();
    QApplication::processEvents();
    EXPECT_TRUE(video->failed());
    EXPECT_FALSE(video->spinnerShown());
    EXPECT_FALSE(missing->playing);

    auto slow = std::make_shared<FakePlayer>();
    video = std::make_unique<OnboardingVideo>(0, [slow](const QString&) { return slow; });
    // Destroys the view while its player is still opening; disposal has to happen now and not wait
    // for the opening to end.
    video.reset();
    EXPECT_TRUE(slow->disposed);
    // Wakes the coroutine that was waiting when the view went away. It must notice that and stop
    // before play(), or it would work on a destroyed view.
    slow->opened->complete();
    QApplication::processEvents();
    EXPECT_FALSE(slow->playing) << "no playback once the view is gone";

    // Writes one poster for each of the five features; nothing is checked here.
    for (int i = 0; i < 5; ++i) {
        drawFeaturePoster(i, QSize(960, 600)).save(picture(("onboarding-poster-" + std::to_string(i) + ".png").c_str()));
    }
}

TEST(PermissionGuidance, ActionPerStatusAndRow) {
    using A = PermissionRowAction;
    // The screen column is the result with true as the second argument, other with false. They
    // differ for denied and restricted: the screen recording row still offers enable there, while
    // the other rows send the user to the settings.
    const struct {
        PermissionStatus status;
        A screen, other;
    } cases[] = {{PermissionStatus::granted, A::granted, A::granted},
                 {PermissionStatus::denied, A::enable, A::openSettings},
                 {PermissionStatus::notDetermined, A::enable, A::enable},
                 {PermissionStatus::restricted, A::enable, A::openSettings},
                 {PermissionStatus::unsupported, A::notAvailable, A::notAvailable}};
    for (const auto& c : cases) {
        EXPECT_EQ(permissionRowAction(c.status, true), c.screen) << int(c.status);
        EXPECT_EQ(permissionRowAction(c.status, false), c.other) << int(c.status);
    }
}

TEST(PermissionGuidance, TextsPerKindAndPurposeSayWhatThisComputerDoes) {
    using P = ScreenRecordingPermissionPurpose;
    EXPECT_EQ(permissionTitle(PermissionKind::screenRecording, P::systemAudio), "Allow system audio recording");
    EXPECT_EQ(permissionTitle(PermissionKind::screenRecording, P::screenCapture), "Screen Recording permission required");
    // The purpose changes the wording for screen recording; a camera title stays the same even
    // when systemAudio is passed.
    EXPECT_EQ(permissionTitle(PermissionKind::camera, P::systemAudio), "Camera permission required");
    EXPECT_TRUE(permissionBody(PermissionKind::screenRecording, P::systemAudio).contains("sound server's monitor"));
    EXPECT_TRUE(permissionBody(PermissionKind::camera, P::screenCapture).contains("to record a webcam"));
    for (PermissionKind k : {PermissionKind::screenRecording, PermissionKind::microphone, PermissionKind::accessibility,
                             PermissionKind::camera}) {
        for (P p : {P::screenCapture, P::systemAudio}) {
            const QString body = permissionBody(k, p);
            // The match is case-sensitive, so "Mac" does not cover "macOS" and both are listed.
            // Four kinds, two purposes and five words make 40 checks.
            for (const char* foreign : {"macOS", "Mac", "System Settings", "quit and reopen", "iPhone"}) {
                EXPECT_FALSE(body.contains(foreign)) << body.toStdString();
            }
        }
    }
}

TEST(PermissionGuidance, RowsOpenerRefusedAndClosedBeforeTheAnswer) {
    auto* homePage = new QWidget;  // the navigator owns its home
    ThemeScope theme;  // dialogs take their look from it
    theme.resize(1100, 780);
    theme.show();
    // A reference to a heap object: theme is its parent and deletes it at the end of the test.
    auto& navigator = *new RootNavigator(homePage, &theme);
    navigator.resize(1100, 780);
    navigator.show();
    auto permissions = std::make_shared<FakePermissions>();
    // Filled in before the rows are built. Screen recording and camera are both denied on purpose,
    // because the same status leads to a direct enable in one row and to an explanation in the
    // other.
    permissions->statuses = {{PermissionKind::screenRecording, PermissionStatus::denied},
                             {PermissionKind::camera, PermissionStatus::denied},
                             {PermissionKind::microphone, PermissionStatus::notDetermined},
                             {PermissionKind::accessibility, PermissionStatus::granted}};
    rootNavigatorKey.attach(&navigator);  // the rows' dialogs go to the root navigator
    ThemeScope rowsTheme;
    auto* rows = new PermissionRowsView(permissions, &rowsTheme);
    rowsTheme.resize(720, 340);
    rows->setGeometry(10, 10, 700, 320);
    rowsTheme.show();
    QApplication::processEvents();
    rowsTheme.grab().save(picture("permission-rows.png"));

    // Screen Recording "Enable" opens the settings and the guide; no system request.
    rows->row(PermissionKind::screenRecording)->button()->click();
    QApplication::processEvents();
    // The opener comes before the guide, and the missing "request" shows that a denied screen
    // recording is not asked for again.
    EXPECT_EQ(permissions->calls, (std::vector<QString>{"open", "screenGuide"}));
    // Microphone "Enable" asks the system; the row turns into the check.
    permissions->calls.clear();
    rows->row(PermissionKind::microphone)->button()->click();
    QApplication::processEvents();
    EXPECT_EQ(permissions->calls, std::vector<QString>{"request"});
    // The fake's request() grants and notifies, and the row rereads its status from that; the test
    // does not refresh it.
    EXPECT_EQ(rows->row(PermissionKind::microphone)->action(), PermissionRowAction::granted);

    // The camera's explanation; the opener says no: the error line, still open.
    permissions->opens = false;
    // A denied camera opens an explanation on the root navigator instead of going straight to the
    // settings, so the depth grows from 1 to 2.
    rows->row(PermissionKind::camera)->button()->click();
    QApplication::processEvents();
    auto* body = navigator.findChild<PermissionDeniedBody*>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(navigator.depth(), 2u);
    body->openButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(body->errorText(), "Couldn't open the system settings. Open them from your desktop's menu.");
    // A refusal leaves the explanation in place, so the user can read the error and try again.
    EXPECT_EQ(navigator.depth(), 2u);
    navigator.grab().save(picture("permission-explanation-error.png"));

    // Closed while the opener still works: nothing more happens when it answers.
    permissions->opens = true;
    // A pending gate keeps the next openSettings() suspended, which gives the test time to close
    // the explanation in between.
    permissions->opener = SharedCompletion::pending();
    // Drops the earlier "open", so the final comparison counts the held-back call alone.
    permissions->calls.clear();
    body->openButton()->click();
    QApplication::processEvents();
    body->notNowButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(navigator.depth(), 1u);
    // Now the opener answers yes to an explanation that is gone. A late reaction would show up as
    // another recorded call or as one more pop from the navigator.
    permissions->opener->complete();
    QApplication::processEvents();
    EXPECT_EQ(permissions->calls, std::vector<QString>{"open"});
    EXPECT_EQ(navigator.depth(), 1u);
    // The key outlives this test, while the navigator is deleted with theme, so the key must let
    // go of it first.
    rootNavigatorKey.attach(nullptr);

}

TEST(PermissionGuidance, ExplanationPages) {
    auto permissions = std::make_shared<FakePermissions>();
    for (auto [kind, purpose, name] :
         {std::tuple{PermissionKind::screenRecording, ScreenRecordingPermissionPurpose::systemAudio, "screen-audio"},
          std::tuple{PermissionKind::accessibility, ScreenRecordingPermissionPurpose::screenCapture, "accessibility"}}) {
        ThemeScope scope;
        // Owned by scope, which ends with each turn of the loop, so the two pages never exist
        // together.
        auto& page = *new PermissionDeniedScreen(permissions, kind, purpose, &scope);
        page.resize(700, 420);
        // Grabbed without a dialog behind it, the page has to paint its own background; otherwise
        // the text would stand on whatever the default gives.
        page.setAutoFillBackground(true);
        page.setPalette(QPalette(QColor(0x15, 0x15, 0x1c)));
        page.grab().save(picture((std::string("permission-explanation-") + name + ".png").c_str()));
    }
}

}  // namespace

namespace {

// A complete root view on a fake chrome and a temporary store. The messenger ends are declared
// first so that they outlive the view, which is built on appEnd.
struct Root {
    toolkit::BinaryMessenger hostEnd, appEnd;
    QTemporaryDir dir;
    std::shared_ptr<NullChrome> chrome = std::make_shared<NullChrome>();
    std::unique_ptr<RootView> view;

    explicit Root(bool onboardingComplete) {
        // The ends are joined before the view is built, so messages from the host side have a way
        // through from the start.
        toolkit::BinaryMessenger::link(hostEnd, appEnd);
        auto startup = std::make_shared<StartupResult>();
        startup->container = std::make_shared<toolkit::ProviderContainer>();
        startup->container->override(windowChromeProvider, std::shared_ptr<WindowChrome>(chrome));
        startup->container->override(onboardingStoreProvider,
                                     std::make_shared<OnboardingStore>(iniPrefs(dir.filePath("p.ini"))));
        // The step is handed over here and not read from the store, whose file starts out empty.
        // That is why an unfinished flow opens on page 1.
        startup->onboarding = {onboardingComplete, OnboardingStep::features};
        view = std::make_unique<RootView>(startup, appEnd);
        view->resize(1100, 780);
        view->show();
        QApplication::processEvents();
    }
};

TEST(RootViewHome, OnboardingUntilCompleteThenTheBar) {
    Root fresh(false);
    ASSERT_NE(fresh.view->onboardingScreen(), nullptr);
    EXPECT_EQ(fresh.view->onboardingScreen()->page(), 1) << "resumes at the stored step";
    EXPECT_EQ(fresh.view->barScreenIfShown(), nullptr);
    fresh.view->onboardingScreen()->finish();
    QApplication::processEvents();
    EXPECT_NE(fresh.view->barScreenIfShown(), nullptr) << "finishing gives the bar";
    // Looks at the last mode alone: the flow has sent its own panel mode earlier.
    EXPECT_EQ(fresh.chrome->sent.back(), "bar");

    Root done(true);
    EXPECT_EQ(done.view->onboardingScreen(), nullptr);
    EXPECT_NE(done.view->barScreenIfShown(), nullptr);
}

TEST(RootViewMenu, SettingsFromTheBarOnceAndNothingDuringARequiredUpdate) {
    Root r(true);
    // Acts as the host: sends the action from the far end of the link, waits for the reply, then
    // pumps events so that the page can open or close.
    const auto menu = [&r](const char* action) {
        runTask(toolkit::MethodChannel("quorvane/menu", r.hostEnd).invokeMethod("menuAction", toolkit::EncodableValue(action)));
        QApplication::processEvents();
    };
    bool updatePending = true;
    // Captures the flag by reference and is asked again for later actions, so changing the
    // variable is enough to let the next one through.
    r.view->setRequiredUpdatePending([&updatePending] { return updatePending; });
    menu("settings");
    EXPECT_FALSE(r.view->openPageKind().has_value()) << "dropped while a required update waits";
    updatePending = false;
    menu("settings");
    EXPECT_EQ(r.view->openPageKind(), PageKind::settings);
    // Starting on the bar sends no mode, so opening the settings leaves exactly one entry.
    EXPECT_EQ(r.chrome->sent, std::vector<std::string>{"panel"});
    menu("settings");
    EXPECT_EQ(r.view->navigator().depth(), 2u) << "a second request is dropped";
    r.view->navigator().pop();
    QApplication::processEvents();
    // Closing the page restores the bar that was showing before it opened.
    EXPECT_EQ(r.chrome->sent, (std::vector<std::string>{"panel", "bar"}));
    EXPECT_FALSE(r.view->settingsBusy());

    // From the panel: the mode is left alone.
    runTask(r.view->modes().showPanel());
    // Forgets what showPanel() sent, so anything found at the end comes from opening or closing
    // the settings.
    r.chrome->sent.clear();
    menu("settings");
    r.view->navigator().pop();
    QApplication::processEvents();
    EXPECT_TRUE(r.chrome->sent.empty());
}

}  // namespace
