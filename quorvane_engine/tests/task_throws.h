#pragma once

#include <exception>
#include <utility>

#include <qcoro/qcorotask.h>

#include "test_support/test_support.h"

namespace quorvane::testing {

// Whether a task fails. runTask never returns when its task throws, so the failure is
// caught inside a coroutine instead.
template <typename T>
bool taskThrows(QCoro::Task<T> task) {
    auto probe = [](QCoro::Task<T> t) -> QCoro::Task<bool> {
        try {
            co_await std::move(t);
        } catch (const std::exception&) {
            co_return true;
        }
        co_return false;
    };
    return runTask(probe(std::move(task)));
}

}  // namespace quorvane::testing
