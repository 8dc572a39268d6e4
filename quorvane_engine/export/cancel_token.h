#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/coroutine_waiters.h"

namespace quorvane {

// What an export throws when it ends because its token was cancelled.
class ExportCancelledException : public std::exception {
public:
    const char* what() const noexcept override { return "ExportCancelledException: export was cancelled"; }
};

// Cooperative cancellation of one export or caption run: the user's Cancel completes it once;
// the work checks `isCancelled` at its checkpoints and reacts to `whenCancelled`. Reactions run
// on a later turn of the event loop, never inside `cancel`. Copies share one token.
class CancelToken {
public:
    CancelToken();

    void cancel();
    bool isCancelled() const { return state_->cancelled; }

    // Completes on the event loop turn after the first `cancel` (at once when already done).
    QCoro::Task<void> whenCancelled() const;
    // Runs `reaction` on that turn; on the next turn when the token was cancelled before.
    void onCancelled(std::function<void()> reaction) const;

private:
    struct State {
        bool cancelled = false;
        bool delivered = false;
        CoroutineWaiters waiters;
        std::vector<std::function<void()>> reactions;
    };
    static void deliver(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace quorvane
