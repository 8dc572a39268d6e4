/*
 * Drives SmoothPlayheadController without real time: a fake clock supplies the time, manual
 * tickers the frames and a fake player the reports. Between reports the playhead is extrapolated
 * as elapsed time multiplied by speed, and a report replaces it only when the two have drifted too
 * far apart. The tests follow that rule through pauses, seeks, forward snaps and speed changes.
 * Expected values rest on a player that starts at 1 s unless told otherwise and whose media ends
 * at 10 s.
 */
#include "vantlo/ui/screens/playback/smooth_playhead_controller.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantlo/tests/fake_editor_player.h"
#include "vantlo/tests/fake_ui_clock.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::runTask;
using testing::FakeEditorPlayer;
using testing::FakeUiClock;
using testing::ManualTickers;
using us = std::chrono::microseconds;

// The controller works with the player and tickers held here, so it is declared after them and
// destroyed before them.
struct Rig {
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    FakeEditorPlayer player;
    ManualTickers tickers;
    std::unique_ptr<SmoothPlayheadController> smooth;
    int notified = 0;

    // The player is set up before the controller exists, so the controller starts from this state.
    // The listener comes last, so notified leaves out anything sent during construction.
    explicit Rig(bool playing = true, us position = 1s) {
        player.change([&](auto& v) {
            v.isPlaying = playing;
            v.position = position;
        });
        smooth = std::make_unique<SmoothPlayheadController>(player, tickers.factory(), clock);
        smooth->addListener([this] { ++notified; });
    }
    void step(std::chrono::milliseconds ms) {
        // The clock moves before the tick, because the tick computes the position from the time it
        // finds.
        clock->advance(ms);
        tickers.tick();
    }
};

TEST(SmoothPlayhead, ExtrapolatesWithTheSpeedAndTicksOnlyWhilePlaying) {
    Rig rig;
    EXPECT_TRUE(rig.smooth->tickerActive());
    rig.player.change([](auto& v) { v.playbackSpeed = 2.0; });
    rig.step(100ms);
    // 1 s at the start plus 100 ms at double speed gives 1.2 s.
    EXPECT_EQ(rig.smooth->position(), us(1'200'000));
    const int before = rig.notified;
    rig.tickers.tick();  // no time passed: no notification for an unchanged value
    EXPECT_EQ(rig.notified, before);

    Rig paused(false);
    EXPECT_FALSE(paused.smooth->tickerActive());
}

// The tolerance is lopsided: a report ahead wins somewhere between 240 and 260 ms, one behind only
// between 0.9 and 1.1 s. Smaller differences leave the playhead where it was, so it does not
// jitter with each report.
TEST(SmoothPlayhead, DriftTable) {
    struct Case {
        const char* name;
        us offset;  // report minus extrapolation
        bool rebases;
    };
    for (const Case& c : {Case{"240 ms ahead", us(240'000), false}, Case{"260 ms ahead", us(260'000), true},
                          Case{"0.9 s behind", us(-900'000), false}, Case{"1.1 s behind", us(-1'100'000), true}}) {
        Rig rig;
        rig.step(500ms);  // extrapolated 1.5 s
        const us report = us(1'500'000) + c.offset;
        rig.player.report(report);
        // No time passes between report and tick, so the result is exactly one of the two values:
        // 1.76 s for the second case, but still 1.5 s for the first.
        rig.tickers.tick();
        EXPECT_EQ(rig.smooth->position(), c.rebases ? report : us(1'500'000)) << c.name;
    }
}

TEST(SmoothPlayhead, PauseNearTheEndShowsTheEndAndStaleReportsDoNotMoveItBack) {
    for (const auto [before, expectEnd] : {std::pair{80, true}, std::pair{120, false}}) {
        Rig rig(true, us(9'000'000));
        // Stops the given number of milliseconds before the end: 80 gives 9.92 s, which is shown
        // as 10 s, while 120 gives 9.88 s, which stays.
        rig.step(std::chrono::milliseconds(1000 - before));
        const us shown = rig.smooth->position();
        rig.player.change([&](auto& v) {
            v.isPlaying = false;
            v.position = us(9'850'000);  // the player's own, older position
        });
        EXPECT_EQ(rig.smooth->position(), expectEnd ? us(10'000'000) : shown) << before;
        rig.player.change([](auto& v) { v.volume = 0.5; });  // another report, same position
        EXPECT_EQ(rig.smooth->position(), expectEnd ? us(10'000'000) : shown) << before;
        EXPECT_FALSE(rig.smooth->tickerActive());
    }
}

TEST(SmoothPlayhead, SeekClampsShowsAtOnceAndOnlyTheNewestSeekResyncs) {
    Rig rig(false);
    runTask(rig.smooth->seekTo(us(20'000'000)));
    EXPECT_EQ(rig.player.seeks.back(), us(10'000'000));
    runTask(rig.smooth->seekTo(us(-5)));
    EXPECT_EQ(rig.player.seeks.back(), us(0));

    rig.player.holdSeeks = true;
    // The task runs up to the held seek at once and is awaited only after the release, which
    // leaves room to look at the position in between.
    auto first = rig.smooth->seekTo(us(2'000'000));
    EXPECT_EQ(rig.smooth->position(), us(2'000'000));
    auto second = rig.smooth->seekTo(us(3'000'000));
    EXPECT_EQ(rig.smooth->position(), us(3'000'000));
    // The two clamped seeks above count as well, so the second held one is number four.
    EXPECT_EQ(rig.smooth->seekGeneration(), 4);
    // By now a newer seek has been made, so the end of this one must not pull the playhead from 3
    // s back to 2 s.
    rig.player.releaseSeek();  // the first lands: the player reports 2 s
    runTask(std::move(first));
    EXPECT_EQ(rig.smooth->position(), us(3'000'000));
    rig.player.releaseSeek();
    runTask(std::move(second));
    EXPECT_EQ(rig.smooth->position(), us(3'000'000));
}

TEST(SmoothPlayhead, AFailingSeekResyncsWithThePlayerAndRethrows) {
    Rig rig(false, us(4'000'000));
    rig.player.failNextSeek = true;
    EXPECT_EQ(quorvane::testing::failureMessageOf(rig.smooth->seekTo(us(7'000'000))), "seek failed");
    // The target of 7 s is given up for the 4 s where the player still is, and the caller gets the
    // error as well.
    EXPECT_EQ(rig.smooth->position(), us(4'000'000));
}

TEST(SmoothPlayhead, SnapForwardOnlyMovesAheadAndHoldsOffEarlierReports) {
    Rig rig;
    // Half a second lies behind the current 1 s, so the call has no effect.
    rig.smooth->snapForward(us(500'000));
    EXPECT_EQ(rig.smooth->position(), us(1'000'000));
    rig.smooth->snapForward(us(5'000'000));
    EXPECT_EQ(rig.smooth->position(), us(5'000'000));
    rig.player.report(us(1'100'000));  // the player has not got there yet
    rig.step(16ms);
    // The report is 3.9 s behind, which would normally move the playhead back. After a snap it is
    // ignored and the 16 ms are added to 5 s.
    EXPECT_EQ(rig.smooth->position(), us(5'016'000));
    rig.player.report(us(5'020'000));
    rig.step(16ms);
    // This report is only 4 ms ahead, within the tolerance, so the playhead runs on from its own
    // 5.016 s.
    EXPECT_EQ(rig.smooth->position(), us(5'032'000));
}

TEST(SmoothPlayhead, SpeedChangeMidPlayContinuesFromThePlayhead) {
    Rig rig;
    rig.step(200ms);
    EXPECT_EQ(rig.smooth->position(), us(1'200'000));
    rig.player.change([](auto& v) { v.playbackSpeed = 3.0; });
    rig.step(100ms);
    // 1.2 s plus 100 ms at triple speed. Applying the new speed to the whole 300 ms since the
    // start would give 1.9 s and make the playhead jump.
    EXPECT_EQ(rig.smooth->position(), us(1'500'000));
    EXPECT_EQ(SmoothPlayheadController::resolvePausedPosition(us(9'950'000), us(10'000'000)), us(10'000'000));
    // With a length of zero there is no end to snap or clamp to, so the position comes back
    // unchanged.
    EXPECT_EQ(SmoothPlayheadController::resolvePausedPosition(us(12'000'000), us(0)), us(12'000'000));
}

}  // namespace
}  // namespace vantlo
