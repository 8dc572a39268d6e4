#pragma once

#include <exception>
#include <memory>

#include <QObject>

#include <qcoro/qcorotask.h>

namespace vantlo {

// The outcome of one started piece of work that several parties may await, each as often
// as it likes, before or after it ends; a failure reaches every awaiter.
class SharedCompletion : public QObject, public std::enable_shared_from_this<SharedCompletion> {
    Q_OBJECT
public:
    // Starts watching `work`, which has already started (tasks run until their first wait).
    static std::shared_ptr<SharedCompletion> track(QCoro::Task<void> work);
    static std::shared_ptr<SharedCompletion> completed();
    // Ended later by complete().
    static std::shared_ptr<SharedCompletion> pending();

    // Ends it now; a second call does nothing.
    void complete(std::exception_ptr error = nullptr);

    bool isDone() const { return done_; }
    std::exception_ptr error() const { return error_; }

    // Resolves when the work has ended; rethrows its failure.
    QCoro::Task<void> wait();

Q_SIGNALS:
    void finished();

private:
    bool done_ = false;
    std::exception_ptr error_;
};

}  // namespace vantlo
