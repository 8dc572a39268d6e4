// The first start as a person meets it: onboarding in the panel with the tour's clips playing
// in the real video player, the four pages stepped through with xdotool, and a second start
// that goes straight to the bar. Also the tour's clip player on the host's player in-process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <nlohmann/json.hpp>

#include "host/player/video_player_plugin.h"
#include "program_rig.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "test_support/test_support.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/platform_view_registry.h"
#include "toolkit/texture_registry.h"
#include "vantlo/ui/onboarding/movie_clip_player.h"
#include "vantlo/ui/onboarding/onboarding_media.h"
#include "quorvane_test_paths.h"

namespace host {
namespace {

using nlohmann::json;
using quorvane::testing::runTask;

using namespace host::testing;

// Pumps events until `done` holds or the failsafe passes.
bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > kWaitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QString sourceAsset(const QString& key) { return QStringLiteral(QUORVANE_SOURCE_DIR) + "/" + key; }

bool clipsMade() {
    for (const auto& f : vantlo::onboardingFeatures()) {
        if (!QFileInfo(sourceAsset(f.video)).isFile()) return false;
    }
    return true;
}

// ----------------------------------------------------------------- in process

TEST(OnboardingMedia, TheClipsArePlainSilentH264WithTheirIndexInFrontAndPosters) {
    if (!clipsMade() || !haveProgram("ffprobe")) GTEST_SKIP() << "the clips are made by the build; needs ffprobe";
    for (const auto& f : vantlo::onboardingFeatures()) {
        const QString clip = sourceAsset(f.video);
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", clip});
        ASSERT_TRUE(probe.waitForFinished(kWaitMs));
        const json info = json::parse(probe.readAllStandardOutput().toStdString(), nullptr, false);
        ASSERT_TRUE(info.contains("streams")) << clip.toStdString();
        ASSERT_EQ(info["streams"].size(), 1u) << "video only: " << clip.toStdString();
        const json& v = info["streams"][0];
        EXPECT_EQ(v.value("codec_name", ""), "h264");
        EXPECT_EQ(v.value("pix_fmt", ""), "yuv420p");
        EXPECT_EQ(v.value("width", 0), 960);
        EXPECT_EQ(v.value("height", 0), 600);
        EXPECT_EQ(v.value("r_frame_rate", ""), "24/1");
        EXPECT_NEAR(std::stod(info["format"].value("duration", "0")), 5.4, 0.05) << clip.toStdString();
        // +faststart: the index comes before the media data, so playback starts at once.
        QFile file(clip);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(1 << 16);
        const qsizetype moov = head.indexOf("moov");
        EXPECT_TRUE(moov >= 0 && (head.indexOf("mdat") < 0 || moov < head.indexOf("mdat"))) << clip.toStdString();

        const QImage poster(sourceAsset(f.poster));
        EXPECT_EQ(poster.size(), QSize(960, 600)) << f.poster.toStdString();
    }
    EXPECT_FALSE(QImage(sourceAsset("assets/onboarding/app_icon.png")).isNull());
}

TEST(OnboardingClipPlayer, PlaysAClipInTheHostPlayerAndDisposesIt) {
    if (!clipsMade()) GTEST_SKIP() << "the onboarding clips are made by the build";
    toolkit::BinaryMessenger app, hostEnd;
    toolkit::BinaryMessenger::link(app, hostEnd);
    toolkit::TextureRegistry textures;
    toolkit::PlatformViewRegistry views;
    VideoPlayerPluginOptions options;
    options.player.audioOutput = false;
    auto plugin = VideoPlayerPlugin::registerWith(hostEnd, textures, views, std::move(options));

    const QString clip = sourceAsset("assets/onboarding/beat-cursor.mp4");
    auto player = std::make_shared<vantlo::MovieClipPlayer>(app, clip, &textures);
    runTask(player->initialise());
    EXPECT_EQ(plugin->playerCount(), 1u);
    player->setLooping(true);
    player->setVolume(0);
    player->play();
    std::unique_ptr<QWidget> view(player->takeView());
    ASSERT_NE(view, nullptr);
    view->resize(320, 200);
    view->show();
    auto* cover = static_cast<vantlo::ClipCoverView*>(view.get());
    EXPECT_TRUE(pumpUntil([&] { return cover->framesPainted() >= 3; })) << "the clip's frames reach the view";
    const QImage shown = view->grab().toImage();
    EXPECT_FALSE(shown.isNull());
    player->dispose();
    EXPECT_TRUE(pumpUntil([&] { return plugin->playerCount() == 0; })) << "disposing lets the host's player go";

    // Disposed while the host still makes the player: it goes once it has an id.
    auto early = std::make_shared<vantlo::MovieClipPlayer>(app, clip, &textures);
    bool opened = false;
    auto opening = [](std::shared_ptr<vantlo::MovieClipPlayer> p, bool& flag) -> QCoro::Task<void> {
        co_await p->initialise();
        flag = true;
    }(early, opened);
    early->dispose();
    runTask(std::move(opening));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(pumpUntil([&] { return plugin->playerCount() == 0; }));
    EXPECT_EQ(early->takeView(), nullptr);
    plugin->detach();
}

// ----------------------------------------------------------------- under Xvfb

// The panel as it is on screen.
const QString kPanel = QStringLiteral("crop=1100:780:410:150");

TEST(OnboardingEndToEnd, FirstStartStepsThroughOnboardingAndTheSecondOpensTheBar) {
    if (!haveProgram("Xvfb") || !haveProgram("xdotool") || !haveProgram("ffmpeg")) {
        GTEST_SKIP() << "needs Xvfb, xdotool and ffmpeg";
    }
    if (!clipsMade()) GTEST_SKIP() << "the onboarding clips are made by the build";
    Xvfb x;
    ASSERT_TRUE(x.start());
    Program run;  // its home empty: a first start
    run.showOn(x);
    {
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.waitEvent("painted panel")) << "onboarding opens in the panel";

        json start = run.waitWidget({{"text", "Get started"}});
        ASSERT_FALSE(start.is_null());
        run.screenshot("onboarding-e2e-welcome.png", kPanel);
        run.click(start);

        // The tour: its clip plays in the real player (the first one, unless a slow start let
        // the tour move on).
        const json first = run.waitWidget({{"objectName", "onboardingVideo"}, {"where", {{"ready", true}}}, {"read", {"feature"}}});
        ASSERT_FALSE(first.is_null());
        ASSERT_FALSE(run.waitWidget({{"objectName", "clipView"}, {"where", {{"framesPainted", {{"atLeast", 6}}}}}})
                         .is_null())
            << "the clip's frames are on screen";
        const int shown = first["properties"].value("feature", 0);
        run.screenshot(QStringLiteral("onboarding-e2e-tour-%1.png").arg(vantlo::onboardingFeatures()[std::size_t(shown)].tab.toLower()), kPanel);
        const json tabs = run.findWidget({{"objectName", "featureTabs"}, {"read", {"chipCentres"}}});
        ASSERT_FALSE(tabs.is_null());
        const json chip = tabs["properties"]["chipCentres"][2];
        run.click(tabs["x"].get<int>() + int(chip[0].get<double>()), tabs["y"].get<int>() + int(chip[1].get<double>()));
        ASSERT_FALSE(run.waitWidget({{"objectName", "onboardingVideo"}, {"where", {{"feature", 2}, {"ready", true}}}})
                         .is_null())
            << "the Keystrokes chip starts its own clip";
        ASSERT_FALSE(run.waitWidget({{"objectName", "clipView"}, {"where", {{"framesPainted", {{"atLeast", 6}}}}}})
                         .is_null());
        run.screenshot("onboarding-e2e-tour-keystrokes.png", kPanel);
        json next = run.waitWidget({{"text", "Continue"}});
        ASSERT_FALSE(next.is_null());
        run.click(next);

        // Permissions: the screen is granted once the display opens, so Confirm is on.
        json confirm = run.waitWidget({{"text", "Confirm"}, {"where", {{"enabled", true}}}});
        ASSERT_FALSE(confirm.is_null());
        EXPECT_TRUE(run.findWidget({{"objectName", "onboardingVideo"}}).is_null()) << "no clip off the tour";
        run.screenshot("onboarding-e2e-permissions.png", kPanel);
        // Pressed through the driver, as a keyboard press would.
        EXPECT_TRUE(run.press({{"text", "Confirm"}}));

        json open = run.waitWidget({{"text", "Open recording bar"}});
        ASSERT_FALSE(open.is_null());
        run.screenshot("onboarding-e2e-ready.png", kPanel);
        run.click(open);
        ASSERT_TRUE(run.waitEvent("painted bar")) << "finishing gives the bar";
        EXPECT_TRUE(run.findWidget({{"objectName", "onboardingScreen"}}).is_null());
        ASSERT_TRUE(run.quit());
    }
    {
        QSettings conf(run.config(), QSettings::IniFormat);
        EXPECT_TRUE(conf.value("quorvane.onboarding_complete").toBool());
        EXPECT_FALSE(conf.contains("quorvane.onboarding_step")) << "completion removes the step";
    }
    {
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.waitEvent("painted bar")) << "a second start opens the bar";
        EXPECT_TRUE(run.findWidget({{"objectName", "onboardingScreen"}}).is_null());
        // Ctrl+, gives Settings in the panel; its back control gives the bar again.
        run.xdotool({"mousemove", "700", "50", "key", "ctrl+comma"});
        ASSERT_TRUE(run.waitEvent("painted panel"));
        run.screenshot("onboarding-e2e-settings.png", kPanel);
        run.click(438, 178);
        ASSERT_TRUE(run.waitEvent("painted bar"));
        ASSERT_TRUE(run.quit());
    }
    {
        // A start at the tour (a run that ended there), quit while its clip plays: the program
        // ends cleanly instead of hanging on the player it lets go of.
        {
            QSettings conf(run.config(), QSettings::IniFormat);
            conf.setValue("quorvane.onboarding_complete", false);
            conf.setValue("quorvane.onboarding_step", "features");
        }
        ASSERT_TRUE(run.start());
        ASSERT_FALSE(run.waitWidget({{"objectName", "clipView"}, {"where", {{"framesPainted", {{"atLeast", 3}}}}}})
                         .is_null())
            << "the tour opens with its clip playing";
        EXPECT_TRUE(run.quit());
    }
}

}  // namespace
}  // namespace host
