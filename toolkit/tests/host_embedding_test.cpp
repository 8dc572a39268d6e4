/*
 * Checks the parts through which a host embeds native content: plain message channels, textures
 * shared by id, and widgets created by a registered factory. Message tests use a linked pair of
 * messengers and need the Qt event loop to run before an answer arrives. The texture and view
 * registries are called directly, with fakes that record what reached them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

#include "test_support/test_support.h"
#include "toolkit/basic_message_channel.h"
#include "toolkit/platform_view_registry.h"
#include "toolkit/texture_registry.h"

using namespace toolkit;
using quorvane::testing::runTask;

namespace {

// Joins the two messengers on construction, so a test can use either end at once.
struct Link {
    BinaryMessenger app;
    BinaryMessenger host;
    Link() { BinaryMessenger::link(app, host); }
};

// Runs several passes because handling a message can queue its reply as a further event.
void drainEvents() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Counts the registry's calls. Its image stays a null QImage until a test assigns one, so a fresh
// instance has no frame to show.
class FakeTexture : public Texture {
public:
    QImage copyPixelBuffer() override {
        ++copies;
        return image;
    }
    void onTextureUnregistered() override { ++unregistered; }
    QImage image;
    int copies = 0;
    int unregistered = 0;
};

}  // namespace

TEST(BasicMessageChannelTest, ValuesBothWaysWithAnswersLaterAndNoneWithoutAHandler) {
    Link link;
    const BasicMessageChannel hostSide("echo", link.host);
    const BasicMessageChannel appSide("echo", link.app);
    // Without a handler on the host side, the send completes with nullopt, which differs from an
    // answer holding a null value.
    EXPECT_EQ(runTask(appSide.send(EncodableValue(1))), std::nullopt);

    BasicMessageChannel::Reply later;
    hostSide.setMessageHandler([&](const EncodableValue& message, BasicMessageChannel::Reply reply) {
        if (message == EncodableValue("later")) {
            // Moving the reply out lets it be called after the handler has returned. The sender
            // stays suspended until then.
            later = std::move(reply);
            return;
        }
        reply(EncodableList{message, EncodableValue(true)});
    });
    EXPECT_EQ(runTask(appSide.send(EncodableValue("x"))),
              EncodableValue(EncodableList{EncodableValue("x"), EncodableValue(true)}));

    // The outer optional says whether the send has finished, the inner one whether it was
    // answered.
    std::optional<std::optional<EncodableValue>> answer;
    // The coroutine outlives this statement but the lambda object does not, so the channel and the
    // result are passed as parameters rather than captured. Both are references to locals that
    // outlive the suspended coroutine.
    auto pending = [](const BasicMessageChannel& channel,
                      std::optional<std::optional<EncodableValue>>& out) -> QCoro::Task<> {
        out = co_await channel.send(EncodableValue("later"));
    }(appSide, answer);
    drainEvents();
    ASSERT_TRUE(later);
    // The handler has run and kept the reply, yet the coroutine is still waiting.
    EXPECT_FALSE(answer);
    later(EncodableValue(42));
    later(EncodableValue(43));  // a message is answered once
    drainEvents();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, EncodableValue(42));

    hostSide.setMessageHandler({});
    EXPECT_FALSE(link.host.hasMessageHandler("echo"));
}

TEST(TextureRegistryTest, TexturesByIdWithTheirPaintersAndUnregistration) {
    TextureRegistry registry;
    auto a = std::make_shared<FakeTexture>();
    auto b = std::make_shared<FakeTexture>();
    // Only a gets an image. The empty texture b and the unknown id 99 both give a null frame.
    a->image = QImage(4, 2, QImage::Format_RGB32);
    const std::int64_t ida = registry.registerTexture(a);
    const std::int64_t idb = registry.registerTexture(b);
    EXPECT_EQ(ida, 1);
    EXPECT_EQ(idb, 2);
    EXPECT_EQ(registry.frame(ida).size(), QSize(4, 2));
    EXPECT_TRUE(registry.frame(idb).isNull());
    EXPECT_TRUE(registry.frame(99).isNull());

    int painted = 0;
    // Bound to one id: the new frame of idb leaves the count at 1, and unregistering ida raises it
    // to 2.
    const auto listener = registry.addFrameListener(ida, [&] { ++painted; });
    registry.textureFrameAvailable(ida);
    registry.textureFrameAvailable(idb);
    EXPECT_EQ(painted, 1);

    EXPECT_TRUE(registry.unregisterTexture(ida));
    // The second attempt finds nothing and returns false, and the texture is not told again.
    EXPECT_FALSE(registry.unregisterTexture(ida));
    EXPECT_EQ(a->unregistered, 1);
    EXPECT_EQ(painted, 2);  // its painter learns it shows nothing now
    EXPECT_TRUE(registry.frame(ida).isNull());
    registry.removeFrameListener(listener);

    // Ids are not reused; a texture that died is a null frame, not a crash.
    const std::int64_t idc = registry.registerTexture(std::make_shared<FakeTexture>());
    // The registry does not keep a texture alive. The only owner was the temporary argument, so
    // the id is valid while the object behind it is already gone.
    EXPECT_EQ(idc, 3);
    EXPECT_TRUE(registry.frame(idc).isNull());
}

TEST(PlatformViewRegistryTest, ViewsOfARegisteredTypeGetTheirArgumentsThroughTheFactorysCodec) {
    struct Factory : PlatformViewFactory {
        std::unique_ptr<QWidget> create(std::int64_t viewId, const EncodableValue& arguments) override {
            made.emplace_back(viewId, arguments);
            return nullptr;  // no widget needed to see the call
        }
        std::vector<std::pair<std::int64_t, EncodableValue>> made;
    };
    PlatformViewRegistry registry;
    auto factory = std::make_shared<Factory>();
    EXPECT_TRUE(registry.registerViewFactory("a/view", factory));
    // A type can be registered once; the first factory stays in place and receives the views
    // created below.
    EXPECT_FALSE(registry.registerViewFactory("a/view", std::make_shared<Factory>()));

    // Arguments travel as encoded bytes. Empty bytes decode to a null value, while an unknown view
    // type or unreadable bytes never reach the factory, so four calls make two views, with ids 0
    // and 1.
    const ByteBuffer args = StandardMessageCodec::instance().encodeMessage(EncodableValue("hello"));
    registry.createView("a/view", args);
    registry.createView("a/view", {});
    registry.createView("unknown/view", args);
    registry.createView("a/view", ByteBuffer{255});  // unreadable: refused
    ASSERT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(factory->made[0], std::make_pair(std::int64_t{0}, EncodableValue("hello")));
    EXPECT_EQ(factory->made[1], std::make_pair(std::int64_t{1}, EncodableValue()));
}
