#pragma once

#include <QDir>
#include <QString>

#include <coroutine>
#include <exception>
#include <string>
#include <utility>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/run_task.h"

namespace quorvane::testing {

// Folder under the build tree where tests leave pictures and data for a reader to inspect.
QString outputDir();

// Runs a coroutine to completion on the test's event loop; rethrows what it threw.
using quorvane::runTask;

// A wait the test ends by hand: `co_await gate.wait()` parks one coroutine until `release()`
// (at once when the gate is already open).
struct Gate {
    bool open = false;
    std::coroutine_handle<> waiter;
    // Holds the gate by pointer: the coroutine machinery may copy what it awaits.
    struct Wait {
        Gate* gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }
    void release() {
        open = true;
        if (waiter) std::exchange(waiter, nullptr).resume();
    }
};

// The exception a task ends with, or null when it succeeds.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The message of the failure a task ends with, or "" when it succeeds.
template <typename T>
std::string failureMessageOf(QCoro::Task<T>&& task) {
    const std::exception_ptr error = failureOf(std::move(task));
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace quorvane::testing
