#pragma once

#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/coroutine_waiters.h"

namespace quorvane {

// `add` on a queue that is closed, or that was closed while the add waited. Pipelines catch
// exactly this and stop without an error.
class BoundedAsyncQueueClosedError : public std::logic_error {
public:
    BoundedAsyncQueueClosedError() : std::logic_error("BoundedAsyncQueue.add after close") {}
};

// The hand-over between two stages of an export on the UI event loop: first in, first out,
// two places, so the slowest stage sets the pace and only a few frames are ever held. Items
// queued before `close` are still handed out; only an empty closed queue answers none.
template <typename T>
class BoundedAsyncQueue {
public:
    static constexpr std::size_t capacity = 2;

    BoundedAsyncQueue() = default;
    BoundedAsyncQueue(const BoundedAsyncQueue&) = delete;
    BoundedAsyncQueue& operator=(const BoundedAsyncQueue&) = delete;

    // Waits while full; throws BoundedAsyncQueueClosedError once closed.
    QCoro::Task<void> add(T item) {
        while (items_.size() >= capacity && !closed_) {
            co_await space_.wait();
        }
        if (closed_) {
            throw BoundedAsyncQueueClosedError();
        }
        items_.push_back(std::move(item));
        itemWaiters_.wakeAll();
    }

    // The oldest item; none once the queue is closed and drained.
    QCoro::Task<std::optional<T>> take() {
        while (items_.empty() && !closed_) {
            co_await itemWaiters_.wait();
        }
        if (items_.empty()) {
            co_return std::nullopt;
        }
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        space_.wakeAll();
        co_return item;
    }

    // Wakes every waiter of both kinds; later calls do nothing.
    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        itemWaiters_.wakeAll();
        space_.wakeAll();
    }

    bool isClosed() const { return closed_; }
    std::size_t size() const { return items_.size(); }

private:
    std::deque<T> items_;
    bool closed_ = false;
    CoroutineWaiters space_;
    CoroutineWaiters itemWaiters_;
};

}  // namespace quorvane
