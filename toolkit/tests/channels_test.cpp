/*
 * Exercises messengers and the method and event channels on top of them, with both ends living in
 * one process. A linked pair of messengers stands for the app and the host; tests install handlers
 * on one end and send from the other. Delivery is queued on the Qt event loop, so results show up
 * only after the loop has run, either through drainEvents or while runTask waits for a coroutine.
 */
#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/test_support.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QCoreApplication>
#include <QEventLoop>

using namespace toolkit;
using quorvane::testing::runTask;
using quorvane::testing::runTask;

namespace {

// Two messengers joined so that what one sends reaches the other's handlers. Both members are
// constructed before the constructor body links them.
struct Link {
    BinaryMessenger app;
    BinaryMessenger host;
    Link() { BinaryMessenger::link(app, host); }
};

// Lets queued deliveries run.
void drainEvents() {
    // Handling one delivery may queue another, such as the reply to a message, so a single pass
    // may not be enough. The fixed count keeps the loop finite.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// A coroutine that finishes without suspending, which gives a handler something to co_await before
// it answers.
QCoro::Task<EncodableValue> answerWith(EncodableValue value) { co_return value; }

}  // namespace

// The handler appends 9 to the message, so {1, 2} comes back as {1, 2, 9}. Replies are collected
// in a vector so that a second one would show up in its size.
TEST(BinaryMessengerTest, DeliversAsynchronouslyAndRepliesOnce) {
    Link link;
    int handled = 0;
    link.host.setMessageHandler("echo", [&](const ByteBuffer& message, BinaryReply reply) {
        ++handled;
        ByteBuffer answer = message;
        answer.push_back(9);
        reply(answer);
        reply(ByteBuffer{1});  // ignored: a message is answered once
    });
    std::vector<std::optional<ByteBuffer>> replies;
    link.app.send("echo", ByteBuffer{1, 2}, [&](std::optional<ByteBuffer> r) { replies.push_back(r); });
    EXPECT_EQ(handled, 0);  // never re-enters the sender
    drainEvents();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (ByteBuffer{1, 2, 9}));
}

// Having no handler, a handler that drops its reply and one that throws look the same to the
// sender: the send completes with nullopt instead of hanging or throwing.
TEST(BinaryMessengerTest, UnhandledMessagesGetNoAnswer) {
    Link link;
    BinaryMessenger alone;
    link.host.setMessageHandler("drops", [](const ByteBuffer&, BinaryReply) {});
    link.host.setMessageHandler("throws", [](const ByteBuffer&, BinaryReply) { throw std::runtime_error("boom"); });
    for (const char* channel : {"nobody", "drops", "throws"}) {
        EXPECT_EQ(runTask(link.app.send(channel, ByteBuffer{0})), std::nullopt) << channel;
    }
    // This messenger was not linked to a peer, and its send still completes.
    EXPECT_EQ(runTask(alone.send("x", ByteBuffer{0})), std::nullopt);
    // Setting an empty handler removes the registered one.
    link.host.setMessageHandler("drops", {});
    EXPECT_FALSE(link.host.hasMessageHandler("drops"));
}

TEST(MethodChannelTest, CallsAnswerValuesErrorsAndNotImplemented) {
    Link link;
    const MethodChannel hostSide("com.example/test", link.host);
    const MethodChannel appSide("com.example/test", link.app);
    // The method name picks one outcome each: a value, a PlatformException, some other exception,
    // or a missing method. The lambda captures nothing, so the coroutine does not depend on the
    // lambda object staying alive across its co_await.
    hostSide.setMethodCallHandler([](MethodCall call) -> QCoro::Task<EncodableValue> {
        if (call.method == "echo") {
            EncodableMap answer;
            answer.insertOrAssign(std::string("got"), call.arguments);
            co_return co_await answerWith(std::move(answer));
        }
        if (call.method == "fail") {
            // No braced lists here: g++ 12 rejects initializer lists inside coroutines.
            const std::string code = "UNAVAILABLE", message = "capture is off";
            EncodableList details(1, EncodableValue(1));
            throw PlatformException(code, message, details);
        }
        if (call.method == "crash") {
            const std::string message = "bad state";
            throw std::runtime_error(message);
        }
        const std::string message = "no";
        throw MissingPluginException(message);
    });

    const EncodableValue nested = EncodableList{EncodableMap{{"k", std::vector<double>{1.5}}}, std::int64_t{-5}};
    EXPECT_EQ(runTask(appSide.invokeMethod("echo", nested)), EncodableValue(EncodableMap{{"got", nested}}));

    try {
        runTask(appSide.invokeMethod("fail"));
        // Reached only if the call returned normally, which would otherwise let the test pass
        // without checking the exception.
        ADD_FAILURE();
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "UNAVAILABLE");
        EXPECT_EQ(e.message(), std::optional<std::string>("capture is off"));
        EXPECT_EQ(e.details(), EncodableValue(EncodableList{1}));
    }
    try {
        runTask(appSide.invokeMethod("crash"));
        ADD_FAILURE();
    } catch (const PlatformException& e) {
        // An exception that is not a PlatformException still reaches the caller as one, with the
        // code "error" and its what() text as the message.
        EXPECT_EQ(e.code(), "error");
        EXPECT_EQ(e.message(), std::optional<std::string>("bad state"));
    }
    // A MissingPluginException thrown by the handler reaches the caller as the same type, just as
    // when no handler is set at all, which is checked next.
    EXPECT_THROW(runTask(appSide.invokeMethod("other")), MissingPluginException);

    hostSide.setMethodCallHandler({});
    EXPECT_THROW(runTask(appSide.invokeMethod("echo")), MissingPluginException);
}

TEST(MethodChannelTest, UnreadableBytesNeverCrashEitherEnd) {
    Link link;
    const MethodChannel hostSide("c", link.host);
    // The bytes sent below announce a string of nine bytes but hold only one, so decoding the call
    // fails before the handler could set this.
    bool called = false;
    hostSide.setMethodCallHandler([&](MethodCall) -> QCoro::Task<EncodableValue> {
        called = true;
        co_return EncodableValue();
    });
    // A garbled call is answered "not implemented" without reaching the handler.
    EXPECT_EQ(runTask(link.app.send("c", ByteBuffer{7, 9, 'x'})), std::nullopt);
    EXPECT_FALSE(called);

    // A garbled answer surfaces as an error to the caller.
    link.host.setMessageHandler("d", [](const ByteBuffer&, BinaryReply reply) { reply(ByteBuffer{0, 99}); });
    // The answer {0, 99} starts like a success envelope, but 99 is no known type byte, so decoding
    // the result throws in the caller's task.
    EXPECT_THROW(runTask(MethodChannel("d", link.app).invokeMethod("m")), MessageCorruptedException);
}

// A service may keep its channel past the messenger (a timer firing during shutdown): the
// call then fails as unanswered instead of touching the dead messenger.
TEST(MethodChannelTest, AChannelOutlivingItsMessengerAnswersNothing) {
    // Held by pointer so that it can be destroyed while the channel still exists.
    auto messenger = std::make_unique<BinaryMessenger>();
    const MethodChannel channel("c", *messenger);
    messenger.reset();
    EXPECT_THROW(runTask(channel.invokeMethod("m")), MissingPluginException);
    // Setting and clearing a handler with the messenger gone has no visible result; both calls
    // just have to return.
    channel.setMethodCallHandler([](MethodCall) -> QCoro::Task<EncodableValue> { co_return EncodableValue(); });
    channel.setMethodCallHandler({});
}

// Follows one subscription from listen to cancel, then a second one to the end of the stream. The
// producer keeps the latest sink, so the test can send events from outside the handler.
TEST(EventChannelTest, StreamsEventsErrorsAndEndUntilCancelled) {
    Link link;
    const EventChannel producer("com.example/events", link.host);
    std::shared_ptr<EventSink> sink;
    std::vector<EncodableValue> listenArguments;
    int cancels = 0;
    producer.setStreamHandler({
        .onListen =
            [&](const EncodableValue& arguments, std::shared_ptr<EventSink> s) {
                listenArguments.push_back(arguments);
                sink = std::move(s);
                // Sent while onListen is still running. The listener must receive this event too,
                // ahead of those sent later.
                sink->success("first");
            },
        .onCancel = [&](const EncodableValue&) { ++cancels; },
    });

    std::vector<EncodableValue> events;
    std::vector<std::string> errors;
    int done = 0;
    // The EventChannel is a temporary that is gone after this statement, so the subscription has
    // to work without it.
    auto subscription = EventChannel("com.example/events", link.app)
                            .listen(
                                EncodableMap{{"x", 1}}, [&](const EncodableValue& e) { events.push_back(e); },
                                [&](const std::exception& e) { errors.push_back(e.what()); }, [&] { ++done; });
    // The listen request is itself a queued message, so the sink is not set until the loop has
    // run.
    drainEvents();
    ASSERT_TRUE(sink);
    EXPECT_EQ(listenArguments, std::vector<EncodableValue>{EncodableValue(EncodableMap{{"x", 1}})});
    sink->success(EncodableMap{{"x", 1.5}});
    sink->error("BAD_SAMPLE", "late");
    drainEvents();
    EXPECT_EQ(events, (std::vector<EncodableValue>{"first", EncodableValue(EncodableMap{{"x", 1.5}})}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("BAD_SAMPLE"), std::string::npos);

    // Dropping the subscription is what cancels it. The producer hears of it once the loop runs,
    // and from then on its old sink is inactive and sends nothing.
    subscription.reset();
    drainEvents();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(sink->isActive());
    sink->success("after cancel");
    drainEvents();
    EXPECT_EQ(events.size(), 2u);
    // Cancelling is not the end of the stream, so the done callback has not run.
    EXPECT_EQ(done, 0);

    // A second listener gets the end of the stream.
    std::vector<EncodableValue> second;
    // Listening again runs onListen a second time, which replaces the stored sink and sends
    // "first" again. The error callback is left empty here.
    auto again = EventChannel("com.example/events", link.app)
                     .listen({}, [&](const EncodableValue& e) { second.push_back(e); }, {}, [&] { ++done; });
    drainEvents();
    sink->endOfStream();
    drainEvents();
    EXPECT_EQ(second, std::vector<EncodableValue>{"first"});
    EXPECT_EQ(done, 1);
}

// With nobody handling the channel, the failed listen goes to the error callback, and its text
// names the channel.
TEST(EventChannelTest, ListeningWithoutAProducerReportsAnError) {
    Link link;
    std::vector<std::string> errors;
    auto subscription = EventChannel("nobody", link.app)
                            .listen({}, [](const EncodableValue&) {},
                                    [&](const std::exception& e) { errors.push_back(e.what()); });
    drainEvents();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("nobody"), std::string::npos);
}
