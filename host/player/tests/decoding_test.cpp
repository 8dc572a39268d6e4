// The player's own pipeline, without the plug-in around it: pictures decoded, converted on a
// thread of their own and handed to the GUI thread.
#include <gtest/gtest.h>

#include "host/player/libav_player.h"
#include "host/player/tests/player_fixture.h"

using namespace playertest;

namespace {

host::LibavPlayerOptions silent() {
    host::LibavPlayerOptions o;
    o.audioOutput = false;
    return o;
}

std::int64_t middleOf(int frame) { return (2 * frame + 1) * 1000000LL / 60; }  // 30 fps

}  // namespace

// No picture is lost, repeated or out of order on its way through the decoder's and the
// converter's queues. Every earlier picture is still held, as a view that keeps its pictures
// does, so the player's buffers run out and new ones are made on the way; the held ones
// still show their own pictures at the end.
TEST(PlayerPipelineTest, EveryPictureArrivesOnceAndInOrder) {
    struct Case {
        const char* name;
        QString path;
    };
    const std::vector<Case> cases = {{"upright", Movies::get().clip}, {"turned by its display matrix", Movies::get().rotated(90)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::LibavPlayer player(silent());
        player.open(Movies::url(c.path));
        std::vector<host::LibavPlayer::Frame> shown;
        for (int k = 0; k < Movies::kFrames; ++k) {
            host::LibavPlayer::Frame f;
            ASSERT_TRUE(waitUntil([&] {
                f = player.frameForItemTime(middleOf(k));
                return !f.image.isNull() && (shown.empty() || f.sequence != shown.back().sequence);
            })) << "picture " << k;
            EXPECT_EQ(Movies::frameNumber(f.image), k);
            shown.push_back(f);
        }
        for (int k = 0; k < Movies::kFrames; ++k) {
            EXPECT_EQ(Movies::frameNumber(shown[k].image), k) << "held picture " << k;
            EXPECT_EQ(shown[k].sequence, shown.front().sequence + static_cast<std::uint64_t>(k));
        }
        EXPECT_EQ(player.droppedFrames(), 0u);
    }
}

// Seeks made back to back while the queues are full (nobody takes pictures): each overtaken
// one answers once with false, the last once with true, and its picture is the one shown.
TEST(PlayerPipelineTest, OvertakenSeeksAnswerOnceAndTheLastShowsItsPicture) {
    host::LibavPlayer player(silent());
    player.open(Movies::url(Movies::get().clip));
    ASSERT_TRUE(waitUntil([&] { return !player.frameForItemTime(0).image.isNull(); }));
    // The decoder runs ahead until both queues are full.
    drain();
    struct Seek {
        std::int64_t target;
        int frame;  // shown when it is the last
    };
    const std::vector<Seek> seeks = {{2000000, 60}, {500000, 15}, {2950000, 88}, {1010000, 30}};
    std::vector<std::vector<bool>> answers(seeks.size());
    for (std::size_t i = 0; i < seeks.size(); ++i) {
        player.seek(seeks[i].target, [&answers, i](bool finished) { answers[i].push_back(finished); });
    }
    ASSERT_TRUE(waitUntil([&] { return !answers.back().empty(); }));
    drain();
    for (std::size_t i = 0; i + 1 < seeks.size(); ++i) {
        EXPECT_EQ(answers[i], std::vector<bool>{false}) << "seek " << i;
    }
    EXPECT_EQ(answers.back(), std::vector<bool>{true});
    const host::LibavPlayer::Frame f = player.frameForItemTime(seeks.back().target);
    ASSERT_FALSE(f.image.isNull());
    EXPECT_EQ(Movies::frameNumber(f.image), seeks.back().frame);
    // Playing on from there.
    ASSERT_TRUE(waitUntil([&] { return Movies::frameNumber(player.frameForItemTime(middleOf(40)).image) == 40; }));
}
