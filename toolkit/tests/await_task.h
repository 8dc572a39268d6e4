#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "test_support/test_support.h"

namespace toolkit::testing {

// runTask for tasks that may throw: QCoro's waitFor never returns when the awaited task
// ends with an exception, so the exception is caught inside a coroutine and rethrown here.
template <typename T>
T awaitTask(QCoro::Task<T>&& task) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto catching = [](QCoro::Task<T> inner) -> QCoro::Task<Outcome> {
        Outcome outcome;
        try {
            outcome.value.emplace(co_await std::move(inner));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_return outcome;
    };
    Outcome outcome = quorvane::testing::runTask(catching(std::move(task)));
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    return std::move(*outcome.value);
}

}  // namespace toolkit::testing
