#pragma once

#include <exception>
#include <functional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace vantlo {

// Where the failures of work that nobody awaits go (a palette write, a template selection):
// start-up passes the application's error handler; the default logs on zone platform.
using ErrorSink = std::function<void(std::exception_ptr)>;

ErrorSink loggingErrorSink();

// The words of a failure for logs and alerts: a platform error's own message (not the
// channel's wrapping of it), else what(), else "unknown error".
QString describeError(std::exception_ptr error);

// Runs the task to its end without a waiter; its failure goes to sink and never into the
// event loop.
void startUnawaited(QCoro::Task<void> task, ErrorSink sink);

}  // namespace vantlo
