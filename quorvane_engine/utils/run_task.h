#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace quorvane {

namespace detail {

// QCoro's waitFor never returns when the awaited task throws, so the task is awaited
// inside a wrapper that keeps the exception for the caller. (A free function rather than
// a lambda: g++ 12 mishandles lambda coroutines built inside co_await expressions.)
template <typename T>
QCoro::Task<void> captureOutcome(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error) {
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<void> captureOutcome(QCoro::Task<void> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

}  // namespace detail

// Runs a coroutine to completion from code that is not one (a tool's main, a benchmark, a
// test), turning the calling thread's event loop until it ends; returns its value or
// rethrows what it threw. Needs a Qt application object for tasks that use Qt's event
// loop; never call it from inside a coroutine.
template <typename T>
T runTask(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::captureOutcome(std::move(task), error));
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        std::optional<T> value;
        QCoro::waitFor(detail::captureOutcome<T>(std::move(task), value, error));
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
}

}  // namespace quorvane
