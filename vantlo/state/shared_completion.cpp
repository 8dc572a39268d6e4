#include "vantlo/state/shared_completion.h"

#include <qcoro/qcorosignal.h>

namespace vantlo {

namespace {

// Runs detached: the caller keeps only the completion. (A free function: g++ 12
// mishandles lambda coroutines.)
QCoro::Task<void> watch(QCoro::Task<void> work, std::shared_ptr<SharedCompletion> completion) {
    std::exception_ptr error;
    try {
        co_await std::move(work);
    } catch (...) {
        error = std::current_exception();
    }
    completion->complete(error);
}

}  // namespace

std::shared_ptr<SharedCompletion> SharedCompletion::track(QCoro::Task<void> work) {
    auto completion = std::make_shared<SharedCompletion>();
    watch(std::move(work), completion);
    return completion;
}

std::shared_ptr<SharedCompletion> SharedCompletion::completed() {
    auto completion = std::make_shared<SharedCompletion>();
    completion->done_ = true;
    return completion;
}

std::shared_ptr<SharedCompletion> SharedCompletion::pending() { return std::make_shared<SharedCompletion>(); }

void SharedCompletion::complete(std::exception_ptr error) {
    if (done_) {
        return;
    }
    error_ = error;
    done_ = true;
    Q_EMIT finished();
}

QCoro::Task<void> SharedCompletion::wait() {
    // Keeps this object alive while the awaiter is suspended.
    const auto self = shared_from_this();
    if (!done_) {
        co_await qCoro(this, &SharedCompletion::finished);
    }
    if (error_) {
        std::rethrow_exception(error_);
    }
}

}  // namespace vantlo
