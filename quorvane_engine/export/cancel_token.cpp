/*
 * Delivers one cancellation in two steps: cancel() sets the flag that isCancelled() reads and
 * queues deliver(), which runs the reactions and then wakes the coroutines parked in
 * whenCancelled(). The queued call holds the shared state, so it works even after the last token
 * is gone.
 */
#include "quorvane_engine/export/cancel_token.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quorvane {

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
    if (state_->cancelled) {
        return;
    }
    state_->cancelled = true;
    // Queued, so that whoever cancels finishes its own step before the reactions run.
    std::shared_ptr<State> state = state_;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [state] { deliver(state); }, Qt::QueuedConnection);
}

void CancelToken::deliver(const std::shared_ptr<State>& state) {
    state->delivered = true;
    std::vector<std::function<void()>> reactions = std::exchange(state->reactions, {});
    for (auto& reaction : reactions) {
        reaction();
    }
    state->waiters.wakeAll();
}

QCoro::Task<void> CancelToken::whenCancelled() const {
    std::shared_ptr<State> state = state_;
    if (!state->delivered) {
        co_await state->waiters.wait();
    }
}

void CancelToken::onCancelled(std::function<void()> reaction) const {
    if (state_->delivered) {
        std::shared_ptr<State> state = state_;
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(reaction), Qt::QueuedConnection);
        return;
    }
    // Between cancel() and deliver() a reaction still joins the list and runs with the pending
    // delivery.
    state_->reactions.push_back(std::move(reaction));
}

}  // namespace quorvane
