/*
 * Runs a bounded queue of ints through adding, taking and closing, and a cancel token through
 * cancelling and its reactions. Steps that can finish go through runTask; an add or take that has
 * to wait is started in a recording coroutine, which reports through the caller's variables. It
 * holds those variables and the queue by reference, so they must outlive it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/frame_queue.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::runTask;

namespace {

// Free coroutines: they record what happened so the test can look between steps.
QCoro::Task<void> addRecording(BoundedAsyncQueue<int>& queue, int value, bool& added, std::string& error) {
    try {
        co_await queue.add(value);
        added = true;
    } catch (const BoundedAsyncQueueClosedError& e) {
        error = e.what();
    }
}

QCoro::Task<void> takeRecording(BoundedAsyncQueue<int>& queue, bool& done, std::optional<int>& item) {
    item = co_await queue.take();
    done = true;
}

}  // namespace

TEST(BoundedAsyncQueue, AThirdAddWaitsForATake) {
    BoundedAsyncQueue<int> queue;
    runTask(queue.add(1));
    runTask(queue.add(2));
    bool added = false;
    std::string error;
    // Two items fill the queue, so this call runs up to the co_await, stops there and returns with
    // added still false.
    auto third = addRecording(queue, 3, added, error);
    EXPECT_FALSE(added);
    // Taking 1 frees a place; the waiting add puts 3 behind 2 and finishes before the next check.
    EXPECT_EQ(runTask(queue.take()), 1);
    EXPECT_TRUE(added);
    EXPECT_EQ(runTask(queue.take()), 2);
    EXPECT_EQ(runTask(queue.take()), 3);
}

TEST(BoundedAsyncQueue, CloseWakesAWaitingAddWhichFailsButQueuedItemsDrain) {
    BoundedAsyncQueue<int> queue;
    runTask(queue.add(1));
    runTask(queue.add(2));
    bool added = false;
    std::string error;
    auto third = addRecording(queue, 3, added, error);
    queue.close();
    // A second close must change nothing.
    queue.close();
    EXPECT_FALSE(added);
    EXPECT_EQ(error, "BoundedAsyncQueue.add after close");
    EXPECT_EQ(runTask(queue.take()), 1);
    EXPECT_EQ(runTask(queue.take()), 2);
    EXPECT_EQ(runTask(queue.take()), std::nullopt);
    EXPECT_THROW(runTask(queue.add(4)), BoundedAsyncQueueClosedError);
}

TEST(BoundedAsyncQueue, CloseAnswersAWaitingTakeWithNone) {
    BoundedAsyncQueue<int> queue;
    bool done = false;
    // Starts as 7 so that an empty item proves the take has answered.
    std::optional<int> item = 7;
    auto take = takeRecording(queue, done, item);
    EXPECT_FALSE(done);
    queue.close();
    EXPECT_TRUE(done);
    EXPECT_EQ(item, std::nullopt);
}

TEST(CancelToken, CompletesOnceAndReactsAfterTheCurrentStep) {
    CancelToken token;
    // The copy shares its state with token: cancelling either one shows through both.
    CancelToken shared = token;
    int reactions = 0;
    token.onCancelled([&] { ++reactions; });
    EXPECT_FALSE(token.isCancelled());
    shared.cancel();
    EXPECT_TRUE(token.isCancelled());
    token.cancel();
    EXPECT_EQ(reactions, 0);  // not inside cancel
    // Gives the event loop its turn, where the reaction runs; two cancels still count once.
    runTask(token.whenCancelled());
    QCoreApplication::processEvents();
    EXPECT_EQ(reactions, 1);
    runTask(token.whenCancelled());  // already completed: returns at once
    EXPECT_EQ(reactions, 1);
    EXPECT_STREQ(ExportCancelledException().what(), "ExportCancelledException: export was cancelled");
}
