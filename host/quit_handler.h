#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/state/one_shot_timer.h"

namespace host {

// Every way of ending the program (close button, Alt+F4, the gear's quit, Ctrl+Q, logout,
// SIGTERM and SIGINT) comes here: it asks the application to finish pending project
// saves and quits only on a yes within 15 seconds.
class QuitHandler : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSaveTimeout{15000};

    // ask: the application's answer (throws or answers false when saving failed);
    // absent when there is nobody to ask. finish: ends the program; clean is false for a
    // forced end.
    using Ask = std::function<QCoro::Task<bool>()>;
    using MakeTimer = std::function<std::unique_ptr<quorvane::OneShotTimer>()>;
    using Finish = std::function<void(bool clean)>;

    QuitHandler(Ask ask, MakeTimer makeTimer, Finish finish, QObject* parent = nullptr);

    // Set once there is an application to ask.
    void setAsk(Ask ask) { ask_ = std::move(ask); }

    // Calls completion once: true when saved in time, false on any other outcome.
    void saveBeforeExit(std::function<void(bool)> completion);

    // A request to quit; each has its own question and time-out.
    void requestQuit();
    // SIGTERM, SIGINT or SIGHUP: the first asks as any request does; a SIGTERM or SIGINT
    // while a question is open or after a refusal quits at once. A hangup never forces:
    // the session manager sends it right after its SIGTERM, while the take is being saved.
    void onSignal(int number = SIGTERM);

    bool finished() const { return finished_; }
    int waiting() const { return waiting_; }
    bool refused() const { return refused_; }

private:
    struct Request;
    void end(bool clean);

    Ask ask_;
    MakeTimer makeTimer_;
    Finish finish_;
    std::vector<std::shared_ptr<Request>> requests_;
    int waiting_ = 0;
    bool refused_ = false;
    bool finished_ = false;
};

}  // namespace host
