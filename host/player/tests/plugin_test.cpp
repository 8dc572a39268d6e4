/*
 * Drives the video player plugin through its message channels and checks that replies, player ids,
 * registered textures and channel handlers agree with one another. Each plugin test builds its own
 * Host, creates players from a sample clip, then sends messages by API and operation name or looks
 * into the registries directly. A successful reply is a one-element list holding the result, a
 * failed one a three-element list of code, message and null. Loading, first pictures and disposal
 * after a lost texture arrive through the event loop, so tests wait with waitUntil(),
 * initialized() or drain() before judging them. The codec test needs no Host.
 */
#include <gtest/gtest.h>

#include "host/player/player_messages.h"
#include "host/player/tests/player_fixture.h"
#include "toolkit/method_channel.h"

using namespace playertest;
using host::TexturePlayerIds;
using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;
using quorvane::testing::runTask;

namespace {

// Each operation has a channel of its own, so a handler left behind for an operation missing from
// this list would go unnoticed by servesPlayer().
const std::vector<std::string> kInstanceOperations = {"setLooping", "setVolume", "setPlaybackSpeed", "play",
                                                      "getPosition", "seekTo", "pause", "dispose"};

// True as soon as one operation has a handler. A false result therefore proves that every listed
// channel is gone, while a true one proves just that at least one is still served.
bool servesPlayer(const toolkit::BinaryMessenger& m, std::int64_t id) {
    return std::any_of(kInstanceOperations.begin(), kInstanceOperations.end(), [&](const std::string& op) {
        return m.hasMessageHandler(host::videoPlayerChannelName("VideoPlayerInstanceApi", op, std::to_string(id)));
    });
}

// Sends from the app side and blocks until the answer is in. An empty optional does not equal
// EncodableValue(), so the comparisons below need a real reply that carries null, not a missing
// one.
std::optional<EncodableValue> latency(Host& h, EncodableValue arguments) {
    const toolkit::MethodChannel sync(host::kVideoSyncChannel, h.app);
    return runTask(sync.invokeMethod("getDisplayLatencyMicros", std::move(arguments)));
}

EncodableValue playerIdArgument(std::int64_t id) { return EncodableMap{{EncodableValue("playerId"), EncodableValue(id)}}; }

}  // namespace

// Texture and platform-view players draw from one counter: the calls give 1, then 2, and after
// initialize has removed both players the next id is 3, not 1. A message still under way for an
// old id thus can't reach a newer player.
TEST(VideoPlayerPluginTest, IdsGrowAcrossBothPathsAndInitializeNeverResetsThem) {
    Host h;
    const TexturePlayerIds first = h.createTexture(Movies::get().clip);
    const std::int64_t second = h.createPlatformView(Movies::get().clip);
    EXPECT_EQ(first.playerId, 1);
    EXPECT_EQ(second, 2);
    EXPECT_TRUE(h.textures.contains(first.textureId));

    // Two players are alive at this point, so the zero count, the missing texture and the silent
    // channels below are the work of initialize.
    EXPECT_EQ(h.call("AVFoundationVideoPlayerApi", "initialize", {}), EncodableValue(EncodableList{EncodableValue()}));
    EXPECT_EQ(h.plugin->playerCount(), 0u);
    EXPECT_FALSE(h.textures.contains(first.textureId));
    EXPECT_FALSE(servesPlayer(h.host, 1));
    EXPECT_FALSE(servesPlayer(h.host, 2));

    EXPECT_EQ(h.createTexture(Movies::get().clip).playerId, 3);
}

// Two players of the same clip show that cleanup goes by player and not by media: after a is
// disposed, b keeps its texture and its channels.
TEST(VideoPlayerPluginTest, DisposeUnregistersItsOwnTextureAndChannelsOnly) {
    Host h;
    const TexturePlayerIds a = h.createTexture(Movies::get().clip);
    const TexturePlayerIds b = h.createTexture(Movies::get().clip);
    EXPECT_NE(a.textureId, b.textureId);
    // Without this check, the later EXPECT_FALSE for the same player would also pass if its
    // channels had never been registered.
    ASSERT_TRUE(servesPlayer(h.host, a.playerId));

    EXPECT_EQ(h.instance(a.playerId, "dispose"), EncodableValue(EncodableList{EncodableValue()}));
    EXPECT_FALSE(h.textures.contains(a.textureId));
    EXPECT_TRUE(h.textures.contains(b.textureId));
    EXPECT_FALSE(servesPlayer(h.host, a.playerId));
    EXPECT_TRUE(servesPlayer(h.host, b.playerId));
    EXPECT_EQ(h.player(a.playerId), nullptr);
    // A message on a disposed player's channel finds nobody.
    EXPECT_EQ(h.instance(a.playerId, "play"), EncodableValue("no reply"));
}

TEST(VideoPlayerPluginTest, AnUnregisteredTextureDisposesItsPlayerOnce) {
    Host h;
    const TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    // Held across the disposal, so that its state can still be read after the plugin has dropped
    // the player from its count.
    const auto player = h.player(ids.playerId);
    ASSERT_TRUE(h.textures.unregisterTexture(ids.textureId));
    // onTextureUnregistered() queues the disposal instead of running it inside
    // unregisterTexture(), so the event loop has to turn before disposed() becomes true.
    EXPECT_TRUE(waitUntil([&] { return player->disposed(); }));
    EXPECT_EQ(h.plugin->playerCount(), 0u);
    player->dispose();  // a second dispose does nothing
    EXPECT_TRUE(player->disposed());
}

TEST(VideoPlayerPluginTest, DisplayLatencyAnswersNullUnlessATexturePlayerPresentedAFrame) {
    Host h;
    const std::int64_t platformView = h.createPlatformView(Movies::get().clip);
    const TexturePlayerIds texture = h.createTexture(Movies::get().clip);
    // Both players are loaded before the null cases run, so a null can't be put down to media that
    // is still opening.
    ASSERT_TRUE(h.initialized(platformView));
    ASSERT_TRUE(h.initialized(texture.playerId));

    // Unusable arguments are answered with null just like a player without a latency; none of
    // these calls may raise an error. Id 99 is unknown because this Host has handed out two ids.
    // The last entry holds only while no picture has been pulled, so the table must run before the
    // wait for a frame below.
    const std::vector<std::pair<const char*, EncodableValue>> nulls = {
        {"a platform-view player", playerIdArgument(platformView)},
        {"an unknown id", playerIdArgument(99)},
        {"no arguments", EncodableValue()},
        {"no playerId", EncodableMap{{EncodableValue("other"), EncodableValue(1)}}},
        {"a texture player before its first frame", playerIdArgument(texture.playerId)},
    };
    for (const auto& [what, arguments] : nulls) {
        EXPECT_EQ(latency(h, arguments), EncodableValue()) << what;
    }

    // A non-null picture means that copyPixelBuffer() has handed one out and stored its time,
    // which is what displayLatencyMicros() needs to give a number.
    ASSERT_TRUE(waitUntil([&] { return !h.textures.frame(texture.textureId).isNull(); }));
    // Play is never sent, so the clock has not run ahead of the picture. A picture fetched
    // slightly ahead would also give 0, because latencyMicros() cuts negative differences off.
    EXPECT_EQ(latency(h, playerIdArgument(texture.playerId)), EncodableValue(std::int64_t{0}));

    const toolkit::MethodChannel sync(host::kVideoSyncChannel, h.app);
    EXPECT_THROW(runTask(sync.invokeMethod("somethingElse", {})), toolkit::MissingPluginException);
}

// Both creates fail before an id is taken, which the last line proves: the first player that works
// still gets id 1.
TEST(VideoPlayerPluginTest, AFailedCreateAnswersAnErrorAndGivesOutNoId) {
    Host h;
    for (const char* uri : {"", "file://%zz"}) {
        host::CreationOptions bad{uri, {}};
        const EncodableValue reply = h.call("AVFoundationVideoPlayerApi", "createForTextureView",
                                            EncodableList{toolkit::CustomEncodableValue(bad)});
        const EncodableList* list = reply.list();
        // Stops the test here on a reply of another shape, since the lines below index the list
        // without further checks.
        ASSERT_TRUE(list && list->size() == 3) << uri;
        EXPECT_EQ((*list)[0], EncodableValue(host::kVideoPlayerCreateErrorCode));
        EXPECT_TRUE((*list)[1].string() && !(*list)[1].string()->empty());
        EXPECT_TRUE((*list)[2].isNull());
    }
    EXPECT_EQ(h.createTexture(Movies::get().clip).playerId, 1);
}

TEST(VideoPlayerPluginTest, PlainOperationsAnswerNullAndAssetsResolveToFiles) {
    Host h;
    EXPECT_EQ(h.call("AVFoundationVideoPlayerApi", "setMixWithOthers", EncodableList{EncodableValue(true)}),
              EncodableValue(EncodableList{EncodableValue()}));
    // The expected value is the URL of the very file the fixture plays, so the lookup must give a
    // full file URL and not the asset name. The three lookups after it, for a missing file, a
    // package name and a path with parent steps, succeed with null instead of answering an error.
    EXPECT_EQ(h.call("AVFoundationVideoPlayerApi", "getAssetUrl",
                     EncodableList{EncodableValue("clip.mp4"), EncodableValue()}),
              EncodableValue(EncodableList{EncodableValue(Movies::url(Movies::get().clip).toStdString())}));
    EXPECT_EQ(h.call("AVFoundationVideoPlayerApi", "getAssetUrl",
                     EncodableList{EncodableValue("no/such.mp4"), EncodableValue()}),
              EncodableValue(EncodableList{EncodableValue()}));
    EXPECT_EQ(h.call("AVFoundationVideoPlayerApi", "getAssetUrl",
                     EncodableList{EncodableValue("clip.mp4"), EncodableValue("some_package")}),
              EncodableValue(EncodableList{EncodableValue()}));
    EXPECT_EQ(h.call("AVFoundationVideoPlayerApi", "getAssetUrl",
                     EncodableList{EncodableValue("../../etc/passwd"), EncodableValue()}),
              EncodableValue(EncodableList{EncodableValue()}));
}

TEST(VideoPlayerCodecTest, MessageTypesRoundTripAndOtherTypeBytesGoToTheStandardReader) {
    const auto& codec = host::VideoPlayerCodec::instance();
    const host::PlatformVideoViewCreationParams params{7};
    const host::CreationOptions options{"file:///tmp/a%20b.mp4",
                                        EncodableMap{{EncodableValue("Cookie"), EncodableValue("x=1")}}};
    // Two different numbers, so that fields swapped while writing or reading would break the
    // comparison.
    const TexturePlayerIds ids{5, 9};
    // The plain 3.5 sits behind three custom values: it comes back intact only if each of them
    // consumes exactly its own bytes.
    const EncodableValue message = EncodableList{toolkit::CustomEncodableValue(params),
                                                 toolkit::CustomEncodableValue(options),
                                                 toolkit::CustomEncodableValue(ids), EncodableValue(3.5)};
    const toolkit::ByteBuffer bytes = codec.encodeMessage(message);
    const EncodableValue back = codec.decodeMessage(bytes);
    // A reference into back, which has to stay alive for as long as list is used.
    const EncodableList& list = *back.list();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(*list[0].get<toolkit::CustomEncodableValue>().get<host::PlatformVideoViewCreationParams>(), params);
    EXPECT_EQ(*list[1].get<toolkit::CustomEncodableValue>().get<host::CreationOptions>(), options);
    EXPECT_EQ(*list[2].get<toolkit::CustomEncodableValue>().get<TexturePlayerIds>(), ids);
    EXPECT_EQ(list[3], EncodableValue(3.5));
    // The wire form: the type byte, then the fields as a plain list.
    EXPECT_EQ(codec.encodeMessage(toolkit::CustomEncodableValue(params)),
              (toolkit::ByteBuffer{129, 12, 1, 3, 7, 0, 0, 0}));

    // Null fields read as absent: 0 for integers.
    EXPECT_EQ(TexturePlayerIds::fromList({EncodableValue(), EncodableValue(4)}), (TexturePlayerIds{0, 4}));
    // Byte 132 is nobody's: the standard reader refuses it.
    EXPECT_THROW(codec.decodeMessage(toolkit::ByteBuffer{132, 12, 0}), toolkit::MessageCorruptedException);
    // A type byte of ours without its field list is corrupt, not a crash.
    EXPECT_THROW(codec.decodeMessage(toolkit::ByteBuffer{131, 3, 1, 0, 0, 0}), toolkit::MessageCorruptedException);
}

// Detaching must be silent towards the app: players end and their channels close, but no further
// event reaches a listener that is still subscribed.
TEST(VideoPlayerPluginTest, DetachDisposesEveryPlayerQuietlyAndStopsServingThePlugInsChannels) {
    Host h;
    const TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    EventLog log(h.app, ids.playerId);
    ASSERT_TRUE(h.initialized(ids.playerId));
    const auto player = h.player(ids.playerId);
    // Delivers the events already queued, so that the count taken next is a settled baseline and
    // late ones aren't blamed on detach().
    drain();
    const std::size_t before = log.events.size();

    h.plugin->detach();
    EXPECT_TRUE(player->disposed());
    EXPECT_FALSE(player->player()->hasItem());  // its threads have been joined
    EXPECT_EQ(h.plugin->playerCount(), 0u);
    EXPECT_FALSE(h.host.hasMessageHandler(
        host::videoPlayerChannelName("AVFoundationVideoPlayerApi", "createForTextureView")));
    // The sync channel is the exception: its handler stays in place after detach().
    EXPECT_TRUE(h.host.hasMessageHandler(host::kVideoSyncChannel));
    // Gives any event sent during detach() the chance to arrive; without it the equal counts would
    // prove nothing.
    drain();
    EXPECT_EQ(log.events.size(), before);
}
