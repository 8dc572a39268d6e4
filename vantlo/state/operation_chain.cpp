/*
 * Links operations through futures: each turn waits on the previous turn's future and leaves its
 * own as the new tail.
 */
#include "vantlo/state/operation_chain.h"

namespace vantlo {

namespace {

std::shared_ptr<QPromise<void>> startedPromise() {
    // Finishing before deletion matters: a QPromise destroyed unfinished cancels its future
    // instead.
    auto finish = [](QPromise<void>* p) {
        p->finish();
        delete p;
    };
    std::shared_ptr<QPromise<void>> promise(new QPromise<void>(), finish);
    promise->start();
    return promise;
}

}  // namespace

OperationChain::OperationChain() {
    auto first = startedPromise();
    tail_ = first->future();
}  // first is finished here: the chain starts completed

OperationChain::Turn OperationChain::next() {
    Turn turn{tail_, startedPromise()};
    tail_ = turn.done->future();
    return turn;
}

}  // namespace vantlo
