/*
 * Checks how a texture player judges the gaps between frame requests, and how far its clock runs
 * ahead of the picture shown. Time moves only when a test advances the Host's clock, and a new
 * display duration counts once the manual link fires, so the gaps are exact on any machine. The
 * pacing tests start from Playing, a player already past its first picture, then request textures
 * at chosen gaps.
 */
#include <gtest/gtest.h>

#include "host/player/tests/player_fixture.h"
#include "toolkit/method_channel.h"

using namespace playertest;
using namespace std::chrono_literals;
using host::TextureBasedVideoPlayer;
using toolkit::EncodableMap;
using toolkit::EncodableValue;
using quorvane::testing::runTask;

namespace {

// Counts the frame-interval warnings while alive.
class WarningCounter {
public:
    WarningCounter() {
        count() = 0;
        // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
        // counts through the static count(). Other messages are swallowed while it is installed.
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg && text.contains("unexpectedly short")) {
                ++count();
            }
        });
    }
    ~WarningCounter() { qInstallMessageHandler(previous_); }
    static int& count() {
        static int n = 0;
        return n;
    }

private:
    QtMessageHandler previous_;
};

struct Playing {
    Host h;
    host::TexturePlayerIds ids;
    TextureBasedVideoPlayer* player = nullptr;
    ManualDisplayLink* link = nullptr;

    // The first picture is waited for before "play", so the requests made by that polling come
    // before the ones a test counts.
    Playing() {
        ids = h.createTexture(Movies::get().clip);
        EXPECT_TRUE(h.initialized(ids.playerId));
        player = dynamic_cast<TextureBasedVideoPlayer*>(h.player(ids.playerId).get());
        link = h.links.back();
        EXPECT_TRUE(waitUntil([&] { return !h.textures.frame(ids.textureId).isNull(); }));
        h.instance(ids.playerId, "play");
        link->fire();  // the updater learns the display's frame duration
    }
    // Moves the clock, then requests the texture as a view would; the display link is not fired.
    void copyAfter(std::chrono::microseconds gap) {
        h.advance(gap);
        h.textures.frame(ids.textureId);
    }
};

}  // namespace

TEST(FramePacingTest, LatencyIsTheClockAheadOfThePresentedPictureNeverNegative) {
    struct Case {
        std::int64_t current, presented;
        std::optional<std::int64_t> latency;
    };
    // For example 5000000 - 4950000 = 50000, while 500000 - 1500000 is negative and becomes 0.
    // With either time missing there is no latency at all, which differs from 0.
    const std::vector<Case> cases = {
        {5000000, 4950000, 50000},  // 5 s against 4.95 s
        {500000, 1500000, 0},       // just after a backward seek
        {1000000, 1000000, 0},
        {1000000, host::kNoTime, std::nullopt},  // nothing presented yet
        {host::kNoTime, 0, std::nullopt},        // no item
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextureBasedVideoPlayer::latencyMicros(c.current, c.presented), c.latency) << c.current;
    }
}

TEST(FramePacingTest, LatencyOverTheChannelFollowsSeeksBeforeTheirPictureIsShown) {
    Host h;
    const host::TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    ASSERT_TRUE(h.initialized(ids.playerId));
    const toolkit::MethodChannel sync(host::kVideoSyncChannel, h.app);
    const EncodableValue arguments = EncodableMap{{EncodableValue("playerId"), EncodableValue(ids.playerId)}};
    h.instance(ids.playerId, "seekTo", EncodableValue(std::int64_t{1500}));
    // Taking the texture makes 1.5 s the presented time; the two later seeks take none, so they
    // are measured against it.
    h.textures.frame(ids.textureId);
    EXPECT_EQ(runTask(sync.invokeMethod("getDisplayLatencyMicros", arguments)), EncodableValue(std::int64_t{0}));
    h.instance(ids.playerId, "seekTo", EncodableValue(std::int64_t{500}));
    EXPECT_EQ(runTask(sync.invokeMethod("getDisplayLatencyMicros", arguments)), EncodableValue(std::int64_t{0}));
    h.instance(ids.playerId, "seekTo", EncodableValue(std::int64_t{2000}));
    EXPECT_EQ(runTask(sync.invokeMethod("getDisplayLatencyMicros", arguments)), EncodableValue(std::int64_t{500000}));  // 2 s against the 1.5 s still shown
}

TEST(FramePacingTest, FramesAskedForMuchFasterThanTheDisplayTurnSelfRefreshOffWithOneWarning) {
    struct Case {
        std::chrono::microseconds gap;
        bool tooFast;
    };
    const double frame = 1.0 / 60.0;
    // 8 ms is just under half of a 16.67 ms frame. The longest case advances 25 x 16.667 ms, about
    // 417 ms, so the 3 s clip is still playing at the end.
    for (const Case& c : {Case{100us, true}, Case{16667us, false}, Case{8000us, true}}) {
        Playing p;
        WarningCounter warnings;
        for (int i = 0; i < 25; ++i) {
            p.copyAfter(c.gap);
        }
        drain();
        EXPECT_EQ(WarningCounter::count(), c.tooFast ? 1 : 0) << c.gap.count();
        EXPECT_EQ(p.player->selfRefresh(), !c.tooFast) << c.gap.count();
        EXPECT_TRUE(p.player->isPlaying());
        EXPECT_TRUE(p.player->displayLinkRunning());
        EXPECT_DOUBLE_EQ(p.player->latestDuration(), frame);
    }
}

TEST(FramePacingTest, AChangeOfTheDisplaysFrameDurationByOnePercentRestartsTheWindow) {
    Playing p;
    const double d = 1.0 / 60.0;
    for (int i = 0; i < 5; ++i) {
        p.copyAfter(16667us);
    }
    EXPECT_EQ(p.player->framesCount(), 5);

    p.link->setDuration(d * 1.005);  // within 1 %: the same window
    p.link->fire();
    p.copyAfter(16667us);
    EXPECT_EQ(p.player->framesCount(), 6);

    // 2 % over the first duration and about 1.5 % over the second, so beyond 1 % of either.
    p.link->setDuration(d * 1.02);  // another display
    p.link->fire();
    p.copyAfter(16667us);
    // The copy just made is the first of the new window.
    EXPECT_EQ(p.player->framesCount(), 1);
    EXPECT_DOUBLE_EQ(p.player->latestDuration(), d * 1.02);
}
