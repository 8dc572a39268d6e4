/*
 * Runs the channel-backed platform object against a scripted peer. Two linked messengers carry
 * each call from the platform to a handler that records the method name and returns a prepared
 * value or throws. The cases separate an entry that is merely skipped from one that fails the
 * whole request, and an empty answer from an error.
 */
#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantlo_macos/method_channel_vantlo_macos.h"
#include "vantlo_platform_interface/capture_map_reader.h"

using namespace vantlo;
using toolkit::EncodableMap;
using toolkit::EncodableValue;
using quorvane::testing::runTask;

namespace {

// Members are built in declaration order, so host must come before hostChannel, which is
// constructed over it.
struct Plugin {
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger host;
    toolkit::MethodChannel hostChannel{"com.quorvane.vantlo/recording", host};
    std::vector<std::string> calls;
    Plugin() { toolkit::BinaryMessenger::link(app, host); }

    // The handler keeps its own copy of value, so it can answer repeated calls. It also holds
    // this, so the Plugin must stay in place while calls can arrive.
    void answer(EncodableValue value) {
        hostChannel.setMethodCallHandler([this, value](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
            calls.push_back(call.method);
            co_return value;
        });
    }
};

EncodableMap imageMap(double hot) {
    EncodableMap m;
    m.insertOrAssign("png", std::vector<std::uint8_t>(3, 7));
    m.insertOrAssign("hotX", hot);
    m.insertOrAssign("hotY", hot);
    m.insertOrAssign("imageWidth", 24);
    m.insertOrAssign("imageHeight", 24);
    m.insertOrAssign("pixelWidth", 48);
    m.insertOrAssign("pixelHeight", 48);
    return m;
}

}  // namespace

TEST(MethodChannelVantloMacosTest, AsksTheCaptureChannelForStockImages) {
    Plugin plugin;
    // The text under "skip" is not a map, which drops that entry without failing the call; hence
    // one image below, not two.
    plugin.answer(EncodableMap{{"pointingHand", imageMap(5)}, {"skip", "not a map"}});
    MethodChannelVantloMacos platform(plugin.app);
    const auto images = runTask(platform.getStockCursorImages());
    EXPECT_EQ(plugin.calls, std::vector<std::string>{"getStockCursorImages"});
    ASSERT_EQ(images.size(), 1u);
    EXPECT_DOUBLE_EQ(images.at("pointingHand").hotX(), 5.0);

    // A null answer counts as no images and is not an error.
    plugin.answer(EncodableValue());
    EXPECT_TRUE(runTask(platform.getStockCursorImages()).empty());
}

TEST(MethodChannelVantloMacosTest, ChannelErrorsAndMalformedEntriesFailTheRequest) {
    Plugin plugin;
    MethodChannelVantloMacos platform(plugin.app);
    // Nothing answers yet, as before the capture stand-in exists.
    EXPECT_THROW(runTask(platform.getStockCursorImages()), toolkit::MissingPluginException);

    EncodableMap broken = imageMap(1);
    // The text "48" is not taken as a number. One bad field inside a map fails the whole request,
    // although the "arrow" entry is well formed.
    broken.insertOrAssign("pixelWidth", "48");
    plugin.answer(EncodableMap{{"arrow", imageMap(1)}, {"iBeam", broken}});
    EXPECT_THROW(runTask(platform.getStockCursorImages()), TypeError);

    plugin.hostChannel.setMethodCallHandler([](toolkit::MethodCall) -> QCoro::Task<EncodableValue> {
        const std::string code = "UNAVAILABLE";
        throw toolkit::PlatformException(code);
        // Never reached, but co_return makes this lambda a coroutine. Without it the exception
        // would leave the handler call itself and not travel through the returned task.
        co_return EncodableValue();
    });
    EXPECT_THROW(runTask(platform.getStockCursorImages()), toolkit::PlatformException);
}
