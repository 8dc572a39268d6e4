#pragma once

#include <QFuture>
#include <QPromise>

#include <memory>

namespace vantlo {

// Runs a store's operations strictly one after another on the UI thread: each starts
// when the one before it has finished, successfully or not. A failure reaches only the
// caller of the failed operation; it never blocks the next one.
//
//     OperationChain::Turn turn = chain_->next();
//     co_await turn.previous;
//     ... the operation ...      // the next operation starts when turn is destroyed
class OperationChain {
public:
    struct Turn {
        QFuture<void> previous;
        // Finished when the Turn goes, however the operation ended.
        std::shared_ptr<QPromise<void>> done;
    };

    OperationChain();

    // Call synchronously (before the first co_await of the operation), so that the
    // order of the calls is the order on disk.
    Turn next();

private:
    QFuture<void> tail_;
};

}  // namespace vantlo
