/*
 * Checks that runTask returns a coroutine's value and rethrows its exception, whether the
 * coroutine finishes later or at once.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include "test_support/test_support.h"

namespace {

QCoro::Task<int> answerLater() {
    QTimer timer;
    timer.start(1);
    co_await timer;
    co_return 42;
}

QCoro::Task<int> failLater() {
    QTimer timer;
    timer.start(1);
    co_await timer;
    throw std::runtime_error("boom");
}

// The unreachable co_return makes this a coroutine, so the exception is stored in the task instead
// of escaping from the call itself.
QCoro::Task<void> failNow() {
    throw std::logic_error("at once");
    co_return;
}

}  // namespace

// The helper every asynchronous test uses must hand back values and failures alike.
TEST(RunTask, ReturnsValuesAndRethrowsFailures) {
    EXPECT_EQ(quorvane::testing::runTask(answerLater()), 42);
    EXPECT_THROW(quorvane::testing::runTask(failLater()), std::runtime_error);
    EXPECT_THROW(quorvane::testing::runTask(failNow()), std::logic_error);
}
