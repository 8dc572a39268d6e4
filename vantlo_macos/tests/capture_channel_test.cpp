/*
 * Runs the channel-based platform against a fake plug-in in the same process. FakePlugin links two
 * messengers, so a call made on the app side arrives at the handler on the host side, and
 * FakeEvents plays the sending end of one event channel. runTask() drives a coroutine to its
 * result, whereas listens, cancels and event payloads show their effect only after pump(). The
 * tests cover registration, replies, arguments, shared streams and the event readers.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "quorvane_engine/models/keystroke_event.h"
#include "test_support/test_support.h"
#include "toolkit/event_channel.h"
#include "vantlo_macos/method_channel_vantlo_macos.h"
#include "vantlo_macos/vantlo_macos.h"
#include "vantlo_platform_interface/capture_map_reader.h"

using namespace vantlo;
using quorvane::testing::runTask;
using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

// The plug-in's end of the channels: records each call and answers from a table.
struct FakePlugin {
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger host;
    // Must be declared after host, which its initialiser uses. The name is spelled out, not taken
    // from the class constant, so a change to that constant makes these tests fail.
    toolkit::MethodChannel hostChannel{"com.quorvane.vantlo/recording", host};
    std::vector<std::pair<std::string, EncodableValue>> calls;
    std::map<std::string, EncodableValue> answers;

    FakePlugin() {
        toolkit::BinaryMessenger::link(app, host);
        // The handler captures this, so a FakePlugin has to stay where it was built.
        hostChannel.setMethodCallHandler([this](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
            calls.emplace_back(call.method, call.arguments);
            auto it = answers.find(call.method);
            // A method without an entry answers null, which the no-selection and null-result cases
            // below rely on.
            co_return it == answers.end() ? EncodableValue() : it->second;
        });
    }
};

// A producing event channel that counts listen and cancel requests.
struct FakeEvents {
    toolkit::EventChannel channel;
    // Null except between a listen and its cancel, so a test has to attach a listener and pump()
    // before it sends anything.
    std::shared_ptr<toolkit::EventSink> sink;
    int listens = 0;
    int cancels = 0;

    FakeEvents(const char* name, toolkit::BinaryMessenger& host) : channel(name, host) {
        channel.setStreamHandler({[this](const EncodableValue&, std::shared_ptr<toolkit::EventSink> s) {
                                      ++listens;
                                      sink = std::move(s);
                                  },
                                  [this](const EncodableValue&) {
                                      ++cancels;
                                      sink = nullptr;
                                  }});
    }
};

// Handling one message can post the next, so the queue is processed several times to let such
// chains run out.
void pump() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// The wire form of CameraConfig("cam", "Desk camera"), used both as an expected argument and as a
// reply.
EncodableMap cameraMap() { return EncodableMap{{"deviceUid", "cam"}, {"deviceLabel", "Desk camera"}}; }

// An exception_ptr cannot be inspected directly, so it is thrown again and caught. Something not
// derived from std::exception would leave this helper uncaught.
std::string messageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

}  // namespace

TEST(CaptureChannelTest, EveryOperationFailsBeforeRegistrationAndRegistrationInstallsTheChannel) {
    // The instance is shared by the whole process, so the test clears it at the start and again at
    // the end to stay independent of the others.
    VantloPlatform::setInstance(nullptr);
    try {
        VantloPlatform::instance();
        FAIL() << "expected the unimplemented error";
    } catch (const UnimplementedError& e) {
        EXPECT_STREQ(e.what(),
                     "VantloPlatform has not been implemented. Make sure to register a platform implementation.");
    }
    // An implementation that provides nothing names what is missing.
    VantloPlatform bare;
    EXPECT_THROW(runTask(bare.pauseRecording()), UnimplementedError);
    EXPECT_THROW(bare.cursorStream(), UnimplementedError);

    FakePlugin plugin;
    plugin.answers["getCameraPermission"] = "denied";
    VantloMacos::registerWith(plugin.app);
    VantloPlatform* first = &VantloPlatform::instance();
    EXPECT_NE(dynamic_cast<MethodChannelVantloMacos*>(first), nullptr);
    EXPECT_EQ(runTask(VantloPlatform::instance().getCameraPermission()), PermissionStatus::denied);
    VantloMacos::registerWith(plugin.app);
    // Registering again replaces the instance. From here on first serves only as an address, since
    // the object behind it may be gone.
    EXPECT_NE(&VantloPlatform::instance(), first);
    VantloPlatform::setInstance(nullptr);
}

TEST(CaptureChannelTest, StatusRepliesReadByExactName) {
    FakePlugin plugin;
    MethodChannelVantloMacos platform(plugin.app);
    // Names match exactly, case included: "Granted" falls back to notDetermined, just like an
    // empty or a null reply.
    const std::vector<std::pair<EncodableValue, PermissionStatus>> cases = {
        {EncodableValue(), PermissionStatus::notDetermined},     {"", PermissionStatus::notDetermined},
        {"Granted", PermissionStatus::notDetermined},            {"granted", PermissionStatus::granted},
        {"restricted", PermissionStatus::restricted},            {"unsupported", PermissionStatus::unsupported},
    };
    for (const auto& [reply, expected] : cases) {
        plugin.answers["getScreenRecordingPermission"] = reply;
        EXPECT_EQ(runTask(platform.getScreenRecordingPermission()), expected) << reply.typeName();
    }
    // A number is not an unknown name but a wrong type, so it throws instead of falling back.
    plugin.answers["requestMicrophonePermission"] = 1;
    EXPECT_THROW(runTask(platform.requestMicrophonePermission()), TypeError);
}

TEST(CaptureChannelTest, CallsSendTheirArgumentsAndRepliesAreRead) {
    FakePlugin plugin;
    MethodChannelVantloMacos platform(plugin.app);

    // The menu has three outcomes to tell apart, and the first is null: cancelled, with no config.
    plugin.answers["showCameraMenu"] = EncodableValue();
    const CameraMenuResult dismissed = runTask(platform.showCameraMenu(CameraConfig("cam", "Desk camera")));
    EXPECT_TRUE(dismissed.cancelled());
    EXPECT_FALSE(dismissed.config());
    EXPECT_EQ(plugin.calls.back().second, EncodableValue(cameraMap()));

    // The second outcome: not cancelled, yet without a config, which means that the choice was
    // cleared.
    plugin.answers["showCameraMenu"] = EncodableMap{{"cancelled", false}};
    const CameraMenuResult cleared = runTask(platform.showCameraMenu(std::nullopt));
    EXPECT_FALSE(cleared.cancelled());
    EXPECT_FALSE(cleared.config());
    EXPECT_TRUE(plugin.calls.back().second.isNull());

    // The third outcome: a config. With "cancelled" left out, the result counts as not cancelled.
    plugin.answers["showCameraMenu"] = EncodableMap{{"config", cameraMap()}};
    const CameraMenuResult chosen = runTask(platform.showCameraMenu(std::nullopt));
    EXPECT_FALSE(chosen.cancelled());
    EXPECT_EQ(chosen.config(), CameraConfig("cam", "Desk camera"));

    plugin.answers["showMicrophoneMenu"] = "not a map";
    EXPECT_THROW(runTask(platform.showMicrophoneMenu(std::nullopt)), TypeError);

    // The names differ by direction: a request for an area leaves as "screen", while "display" in
    // the reply is read as screen.
    plugin.answers["pickSource"] = EncodableMap{{"kind", "display"}, {"id", "7"}};
    const auto picked = runTask(platform.pickSource(RecordingSource::area));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->kind(), RecordingSource::screen);
    EXPECT_EQ(picked->id(), "7");
    EXPECT_EQ(plugin.calls.back().second, EncodableValue(EncodableMap{{"kind", "screen"}}));
    runTask(platform.pickSource(RecordingSource::window));
    EXPECT_EQ(plugin.calls.back().second, EncodableValue(EncodableMap{{"kind", "window"}}));

    // Fractions are cut toward zero: 10.7 becomes 10 and -3.2 becomes -3, where rounding down
    // would give -4. The missing width and height read as 0.
    plugin.answers["selectRegion"] = EncodableMap{{"displayId", "1"}, {"x", 10.7}, {"y", -3.2}};
    const auto area = runTask(platform.selectRegion());
    ASSERT_TRUE(area);
    EXPECT_EQ(std::tuple(area->x(), area->y(), area->width(), area->height()), std::tuple(10, -3, 0, 0));
    // With its entry gone, the fake answers null, as it does for showDeviceMenu, which had no
    // entry to begin with.
    plugin.answers.erase("selectRegion");
    EXPECT_FALSE(runTask(platform.selectRegion()));
    EXPECT_FALSE(runTask(platform.showDeviceMenu()));

    const RecordingSettings settings({.source = RecordingSource::area, .sourceId = "1"});
    runTask(platform.startLiveRecording(settings, "/tmp/r.mp4", RegionSelection("1", 5, 6, 300, 200)));
    // Starting from the settings' own map leaves only the four added entries to be checked here.
    EncodableMap expected = settings.toJson();
    expected.insertOrAssign("outputPath", "/tmp/r.mp4");
    expected.insertOrAssign("width", 1920);
    expected.insertOrAssign("height", 1080);
    expected.insertOrAssign("region", RegionSelection("1", 5, 6, 300, 200).toMap());
    EXPECT_EQ(plugin.calls.back(), std::pair(std::string("startLiveRecording"), EncodableValue(expected)));
    runTask(platform.startLiveRecording(settings, "/tmp/r.mp4"));
    // The key has to be absent, not present with a null value.
    EXPECT_FALSE(plugin.calls.back().second.map()->contains("region"));

    runTask(platform.startDeviceRecording("ipad", std::nullopt, "/tmp/d.mp4"));
    EXPECT_EQ(plugin.calls.back().second,
              EncodableValue(EncodableMap{{"deviceId", "ipad"},
                                          {"captureDeviceAudio", true},
                                          {"microphone", EncodableValue()},
                                          {"outputPath", "/tmp/d.mp4"}}));

    // A null result is a failure; a sparse one takes the defaults.
    try {
        // No answer has been set for this method yet, so the fake returns null.
        runTask(platform.stopLiveRecording());
        FAIL() << "expected a state error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "stopLiveRecording returned null");
    }
    // Everything else is left out: the width reads as 0 and the self-view position as 0.82. The
    // dropped frames sit at the top level of the reply but are read through perfStats().
    plugin.answers["stopLiveRecording"] = EncodableMap{{"outputPath", "/tmp/r.mp4"}, {"droppedFrames", 3}};
    const RecordingResult result = runTask(platform.stopLiveRecording());
    EXPECT_EQ(result.width(), 0);
    EXPECT_DOUBLE_EQ(result.cameraSelfViewX(), 0.82);
    EXPECT_EQ(result.perfStats().droppedFrames(), 3);

    // The calls without an answer go out by their names.
    plugin.calls.clear();
    runTask(platform.requestAccessibilityPermission());
    runTask(platform.pauseRecording());
    runTask(platform.resumeRecording());
    runTask(platform.startMicMonitor(MicrophoneConfig("m", "Mic")));
    runTask(platform.stopMicMonitor());
    runTask(platform.startSleepObserver());
    runTask(platform.registerRecordingHotkeys());
    runTask(platform.unregisterRecordingHotkeys());
    runTask(platform.showScreenRecordingPermissionGuide());
    runTask(platform.showAccessibilityPermissionGuide());
    std::vector<std::string> names;
    for (const auto& c : plugin.calls) {
        names.push_back(c.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"requestAccessibilityPermission", "pauseRecording", "resumeRecording",
                                               "startMicMonitor", "stopMicMonitor", "startSleepObserver",
                                               "registerRecordingHotkeys", "unregisterRecordingHotkeys",
                                               "showScreenRecordingPermissionGuide",
                                               "showAccessibilityPermissionGuide"}));
    // Index 3 is startMicMonitor in the list above.
    EXPECT_EQ(plugin.calls[3].second, EncodableValue(MicrophoneConfig("m", "Mic").toJson()));

    // A channel failure surfaces as the toolkit's exception.
    plugin.hostChannel.setMethodCallHandler([](toolkit::MethodCall) -> QCoro::Task<EncodableValue> {
        // The co_return after the throw is not reached, but it makes the lambda a coroutine, so
        // the exception travels inside the task instead of escaping from the handler call.
        throw toolkit::PlatformException("BUSY", std::string("A recording is already running"));
        co_return EncodableValue();
    });
    EXPECT_THROW(runTask(platform.startLiveRecording(settings, "/tmp/r.mp4")), toolkit::PlatformException);
}

TEST(CaptureChannelTest, StreamsAreBroadcastAndListenOnlyWhileSomebodyListens) {
    FakePlugin plugin;
    FakeEvents cursor("com.quorvane.vantlo/cursor", plugin.host);
    MethodChannelVantloMacos platform(plugin.app);

    std::vector<quorvane::CursorPosition> first;
    std::vector<quorvane::CursorPosition> second;
    std::vector<std::string> errors;
    // The two listeners come from separate cursorStream() calls, which shows that sharing happens
    // per channel and not per stream object.
    auto a = platform.cursorStream().listen([&](const quorvane::CursorPosition& p) { first.push_back(p); },
                                            [&](std::exception_ptr e) { errors.push_back(messageOf(e)); });
    auto b = platform.cursorStream().listen([&](const quorvane::CursorPosition& p) { second.push_back(p); });
    pump();
    // Two listeners, but only one listen request reached the plug-in.
    EXPECT_EQ(cursor.listens, 1);
    ASSERT_TRUE(cursor.sink);

    // The x value is an integer and the y value a double; both are accepted as numbers.
    cursor.sink->success(EncodableMap{{"x", 12}, {"y", 3.5}, {"timestampMicros", 40}, {"state", "iBeam"}});
    cursor.sink->success(EncodableMap{{"x", 1}, {"y", 2}});  // no time: an error event, the stream goes on
    cursor.sink->success(EncodableMap{
        {"x", 5.0}, {"y", 6.0}, {"timestampMicros", 50}, {"isClicked", true}, {"state", "somethingNew"}});
    pump();
    // Two of the three samples arrive. The check is an assertion because the lines below index
    // into the vector.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_DOUBLE_EQ(first[0].x(), 12.0);
    EXPECT_EQ(first[0].state(), quorvane::CursorState::iBeam);
    EXPECT_FALSE(first[0].isClicked());
    EXPECT_TRUE(first[1].isClicked());
    // The unknown name "somethingNew" is read as the arrow cursor.
    EXPECT_EQ(first[1].state(), quorvane::CursorState::arrow);
    // Only the first listener has an error handler, so the bad sample is counted once.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("timestampMicros"), std::string::npos);

    // Destroying a subscription and calling cancel() both detach a listener. The plug-in hears of
    // it only when the second of the two leaves, so the cancel count goes from 0 to 1 at b.
    a.reset();
    pump();
    EXPECT_EQ(cursor.cancels, 0);
    b->cancel();
    pump();
    EXPECT_EQ(cursor.cancels, 1);

    // Listening again asks the plug-in again.
    auto c = platform.cursorStream().listen([](const quorvane::CursorPosition&) {});
    pump();
    EXPECT_EQ(cursor.listens, 2);
}

TEST(CaptureChannelTest, EventPayloadsBecomeTheirValues) {
    // Text outside a map does not count as a message, so "disk gone" gives the fallback, while the
    // number 42 inside a map is turned into text.
    const std::vector<std::pair<EncodableValue, std::string>> errors = {
        {"disk gone", "Recording stopped unexpectedly."},
        {EncodableMap{{"message", 42}}, "42"},
        {EncodableMap{{"message", nullptr}}, "Recording stopped unexpectedly."},
        {EncodableMap{{"message", "Recording stopped: the disk is full."}}, "Recording stopped: the disk is full."},
    };
    for (const auto& [payload, text] : errors) {
        EXPECT_EQ(MethodChannelVantloMacos::recordingErrorFromEvent(payload), text);
    }

    // The label may be missing, but the time must be there and must be an integer, as the 9.5 case
    // shows.
    const auto key = MethodChannelVantloMacos::keystrokeFromEvent(EncodableMap{{"timestampMicros", 9}});
    EXPECT_EQ(key.label(), "");
    EXPECT_EQ(key.timestampMicros(), 9);
    EXPECT_THROW(MethodChannelVantloMacos::keystrokeFromEvent(EncodableMap{{"timestampMicros", 9.5}}), TypeError);
    // A numeric string is not parsed: "1" for x is refused.
    EXPECT_THROW(MethodChannelVantloMacos::cursorFromEvent(EncodableMap{{"x", "1"}, {"y", 1}, {"timestampMicros", 1}}),
                 TypeError);

    // Mic levels and the map streams refuse payloads of another kind as error events.
    FakePlugin plugin;
    FakeEvents mic("com.quorvane.vantlo/micLevel", plugin.host);
    FakeEvents hotkeys("com.quorvane.vantlo/hotkeys", plugin.host);
    MethodChannelVantloMacos platform(plugin.app);
    std::vector<double> levels;
    int micErrors = 0;
    auto m = platform.micLevelStream().listen([&](double v) { levels.push_back(v); },
                                              [&](std::exception_ptr) { ++micErrors; });
    std::vector<EncodableMap> actions;
    int hotkeyErrors = 0;
    auto h = platform.hotkeyEvents().listen([&](const EncodableMap& e) { actions.push_back(e); },
                                            [&](std::exception_ptr) { ++hotkeyErrors; });
    // Both sinks are null until the listen requests have been delivered.
    pump();
    mic.sink->success(0.25);
    mic.sink->success("loud");
    mic.sink->success(-1);
    hotkeys.sink->success(EncodableMap{{"action", "pauseToggle"}});
    hotkeys.sink->success(EncodableList{});
    hotkeys.sink->error("CONFLICT", std::string("taken"));
    pump();
    // The integer -1 arrives as -1.0, in order and unclamped; "loud" is the single error counted
    // below.
    EXPECT_EQ(levels, (std::vector<double>{0.25, -1.0}));
    EXPECT_EQ(micErrors, 1);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], (EncodableMap{{"action", "pauseToggle"}}));
    // The two errors have different sources: the empty list is refused by the reader, and CONFLICT
    // is sent by the plug-in itself. Both reach the same handler.
    EXPECT_EQ(hotkeyErrors, 2);
}
