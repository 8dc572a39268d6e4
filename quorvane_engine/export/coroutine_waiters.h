#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace quorvane {

// Coroutines of one thread parked until something they wait for may have changed. Woken
// coroutines re-check their condition; a wake with nobody waiting is simply lost, so callers
// check before they wait (both on the same thread, so nothing slips in between).
class CoroutineWaiters {
public:
    struct Awaiter {
        CoroutineWaiters* waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waiters->handles_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{this}; }

    // Resumes every parked coroutine. Touches nothing of this object after the first resume:
    // a resumed coroutine may destroy it.
    void wakeAll() {
        std::vector<std::coroutine_handle<>> handles = std::exchange(handles_, {});
        for (std::coroutine_handle<> handle : handles) {
            handle.resume();
        }
    }

    bool empty() const { return handles_.empty(); }

private:
    std::vector<std::coroutine_handle<>> handles_;
};

}  // namespace quorvane
