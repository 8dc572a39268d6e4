// The tour's clips: which page keeps a player alive, and how a clip's frames fill its box.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "toolkit/binary_messenger.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/onboarding/movie_clip_player.h"
#include "vantlo/ui/onboarding/onboarding_screen.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;

namespace {

// Finishes every window request at once and without effect, so the real WindowModeController can
// run with no native window behind it.
class QuietChrome final : public WindowChrome {
public:
    QCoro::Task<void> setMode(WindowMode) override { co_return; }
    QCoro::Task<void> setBarSize(double, double) override { co_return; }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::nullopt; }
};

// A player whose opening the test ends by hand.
class HeldPlayer : public ClipPlayer {
public:
    explicit HeldPlayer(QString path) : path(std::move(path)) {}
    QString path;
    // initialise() waits on this until the test completes it, which makes the loading state last
    // as long as the test needs.
    std::shared_ptr<SharedCompletion> opened = SharedCompletion::pending();
    bool playing = false, disposed = false, looping = false;
    double volume = 1;
    QCoro::Task<void> initialise() override { co_await opened->wait(); }
    void setLooping(bool on) override { looping = on; }
    void setVolume(double v) override { volume = v; }
    void play() override { playing = true; }
    void dispose() override { disposed = true; }
    QWidget* takeView() override { return nullptr; }
};

// Builds the onboarding screen on inert services and keeps every player it asks for. The list
// shares ownership, so a disposed player can still be examined. screen is declared last and goes
// first, while the list its callback writes to still exists.
struct Tour {
    QTemporaryDir dir;
    std::vector<std::shared_ptr<HeldPlayer>> made;
    std::unique_ptr<OnboardingScreen> screen;

    explicit Tour(OnboardingStep step) {
        auto modes = std::make_shared<WindowModeController>(std::make_shared<QuietChrome>());
        screen = std::make_unique<OnboardingScreen>(
            OnboardingScreen::Deps{std::make_shared<OnboardingStore>(iniPrefs(dir.filePath("p.ini"))),
                                   std::make_shared<seam::InertPermissions>(), modes,
                                   std::make_shared<seam::TelemetryService>(), [] {},
                                   [this](const QString& path) {
                                       made.push_back(std::make_shared<HeldPlayer>(path));
                                       return made.back();
                                   }},
            step);
        screen->resize(1100, 780);
        screen->show();
        // Stopped before events are processed, so the outcome does not depend on how much time
        // passes.
        screen->setTickerRunning(false);
        QApplication::processEvents();
    }
    void next() {
        runTask(screen->next());
        QApplication::processEvents();
        screen->settle();
    }
    // Counts players not yet disposed; made itself does not shrink.
    std::size_t alive() const {
        return std::size_t(std::ranges::count_if(made, [](const auto& p) { return !p->disposed; }));
    }
};

// Follows the tour page by page and checks that at most one player is alive at each stop.
TEST(OnboardingClips, OnlyTheTourPagePlaysAndEachFeatureStartsItsOwnPlayer) {
    Tour t(OnboardingStep::welcome);
    EXPECT_TRUE(t.made.empty()) << "the Welcome page plays nothing";

    t.next();
    ASSERT_EQ(t.screen->page(), 1);
    ASSERT_EQ(t.made.size(), 1u);
    EXPECT_EQ(t.made[0]->path, "assets/onboarding/beat-zoom.mp4");
    // The player exists but has not finished opening, so the spinner stands in for the picture.
    EXPECT_TRUE(t.screen->currentVideo()->spinnerShown());
    t.made[0]->opened->complete();
    // Lets the screen's waiting code go on after the completion, which is what starts playback.
    QApplication::processEvents();
    EXPECT_TRUE(t.made[0]->playing);
    EXPECT_TRUE(t.made[0]->looping);
    EXPECT_EQ(t.made[0]->volume, 0.0) << "the clips are silent";
    EXPECT_TRUE(t.screen->currentVideo()->ready());

    // Another chip: a new player from the start; the old one goes.
    emit t.screen->featureTabs()->chipClicked(4);
    t.screen->settle();
    ASSERT_EQ(t.made.size(), 2u);
    EXPECT_EQ(t.made[1]->path, "assets/onboarding/beat-frames.mp4");
    EXPECT_TRUE(t.made[0]->disposed);
    EXPECT_EQ(t.alive(), 1u);

    // On to Permissions: no player is left, and none is made for the pages after.
    t.next();
    ASSERT_EQ(t.screen->page(), 2);
    EXPECT_EQ(t.alive(), 0u);
    // Compares against the count so far, because a player made and disposed in between would not
    // show in alive().
    const std::size_t count = t.made.size();
    t.next();
    EXPECT_EQ(t.screen->page(), 3);
    EXPECT_EQ(t.made.size(), count);
}

// Starting at this step must create the player without a page change, so next() is not called.
TEST(OnboardingClips, OpeningAtTheTourPlaysTheFirstFeatureAtOnce) {
    Tour t(OnboardingStep::features);
    ASSERT_EQ(t.alive(), 1u);
    EXPECT_EQ(t.made.back()->path, "assets/onboarding/beat-zoom.mp4");
}

TEST(OnboardingClips, CoverRectFillsTheBoxCentredAndCropped) {
    // The frame is scaled by the larger of the two ratios and centred. For 1920 by 1080 these are
    // 0.2917 and 0.3241; the second gives a width of 622.22, and (560 - 622.22) / 2 is -31.11. The
    // square is scaled to 560 by 560, and 20 + (350 - 560) / 2 is -85. An empty frame has no
    // ratio, so the box itself is returned.
    const struct {
        QSizeF frame;
        QRectF box, expected;
    } cases[] = {
        {{960, 600}, {0, 0, 560, 350}, {0, 0, 560, 350}},                 // same shape: exactly the box
        {{1920, 1080}, {0, 0, 560, 350}, {-31.1111, 0, 622.2222, 350}},   // wider: cropped left and right
        {{600, 600}, {10, 20, 560, 350}, {10, -85, 560, 560}},            // square: cropped top and bottom
        {{0, 0}, {0, 0, 560, 350}, {0, 0, 560, 350}},                     // no picture yet
    };
    for (const auto& c : cases) {
        // The expected values are rounded to four decimals, hence the tolerance below.
        const QRectF r = ClipCoverView::coverRect(c.frame, c.box);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-3) << c.frame.width();
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-3) << c.frame.width();
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-3) << c.frame.width();
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-3) << c.frame.width();
    }
}

TEST(OnboardingClips, AMissingClipFailsWithoutAskingTheHost) {
    toolkit::BinaryMessenger messenger;  // no host behind it: any call would go unanswered
    QTemporaryDir dir;
    // Tries no path at all and a path with no file behind it. The exception has to come before any
    // call to the host, as waiting for a reply would not end. After the failure there is no view,
    // and dispose() must still be possible.
    for (const QString& file : {QString(), dir.filePath("absent.mp4")}) {
        MovieClipPlayer player(messenger, file, nullptr);
        EXPECT_THROW(runTask(player.initialise()), std::runtime_error) << file.toStdString();
        EXPECT_EQ(player.takeView(), nullptr);
        player.dispose();
    }
}

}  // namespace
