/*
 * Runs a request to quit as a race between the application's answer and a 15-second timer, settled
 * by whichever comes first. saveBeforeExit holds the race, and requestQuit turns its outcome into
 * an end or a remembered refusal. onSignal looks at waiting_ and refused_ to choose between asking
 * and forcing.
 */
#include "host/quit_handler.h"

#include <QPointer>

#include <csignal>

namespace host {

struct QuitHandler::Request {
    bool done = false;
    std::function<void(bool)> completion;
    std::unique_ptr<quorvane::OneShotTimer> timer;
};

namespace {

// Detached: delivers the application's answer unless the time-out came first.
QCoro::Task<void> askAndDeliver(QuitHandler::Ask ask, std::weak_ptr<void> alive,
                                std::function<void(bool)> deliver) {
    bool ok = false;
    try {
        ok = co_await ask();
    } catch (...) {
        ok = false;
    }
    // The request is owned by requests_, so it is gone once it has been settled or the handler
    // destroyed. deliver uses the handler, and must not run then.
    if (!alive.expired()) {
        deliver(ok);
    }
}

}  // namespace

QuitHandler::QuitHandler(Ask ask, MakeTimer makeTimer, Finish finish, QObject* parent)
    : QObject(parent), ask_(std::move(ask)), makeTimer_(std::move(makeTimer)), finish_(std::move(finish)) {}

void QuitHandler::saveBeforeExit(std::function<void(bool)> completion) {
    if (!ask_) {
        completion(true);
        return;
    }
    auto request = std::make_shared<Request>();
    request->completion = std::move(completion);
    requests_.push_back(request);
    std::weak_ptr<Request> weak = request;
    auto deliver = [this, weak](bool ok) {
        const auto r = weak.lock();
        if (!r || r->done) {
            return;  // the other of answer and time-out came first
        }
        r->done = true;
        auto completion = std::move(r->completion);
        std::erase(requests_, r);
        completion(ok);
    };
    request->timer = makeTimer_();
    // Started before the question is put, because a QCoro task runs at once and may deliver its
    // answer before askAndDeliver returns.
    request->timer->start(kSaveTimeout, [deliver] { deliver(false); });
    askAndDeliver(ask_, request, deliver);
}

void QuitHandler::requestQuit() {
    if (finished_) {
        return;
    }
    ++waiting_;
    QPointer<QuitHandler> self(this);
    saveBeforeExit([self](bool ok) {
        if (!self) {
            return;
        }
        --self->waiting_;
        if (ok) {
            self->end(true);
        } else {
            // Stays set for good: after one time-out, a SIGTERM at any later time forces the end,
            // while requestQuit still asks anew.
            self->refused_ = true;
        }
    });
}

void QuitHandler::onSignal(int number) {
    if (finished_) {
        return;
    }
    if (number == SIGHUP && (waiting_ > 0 || refused_)) {
        return;
    }
    // A failing disk must not make the program unkillable.
    if (waiting_ > 0 || refused_) {
        end(false);
        return;
    }
    requestQuit();
}

void QuitHandler::end(bool clean) {
    if (finished_) {
        return;
    }
    // Set before finish_ runs, so that a quit or signal arriving from inside it returns early.
    finished_ = true;
    finish_(clean);
}

}  // namespace host
