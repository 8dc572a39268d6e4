#pragma once

#include <QDir>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace quorvane::testing {

// Folder under the build tree where tests leave pictures and data for a reader to inspect.
inline QString outputDir() {
    const QString dir = QStringLiteral(QUORVANE_TEST_OUTPUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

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

// Runs a coroutine to completion on the test's event loop; rethrows what it threw.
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
