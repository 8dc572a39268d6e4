#include "vantlo/state/unawaited.h"

#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/platform_exception.h"

namespace vantlo {

namespace {

QCoro::Task<void> guard(QCoro::Task<void> task, ErrorSink sink) {
    try {
        co_await std::move(task);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            if (sink) {
                sink(error);
            }
        } catch (...) {
            // A sink that fails must not take the event loop down with it.
        }
    }
}

}  // namespace

QString describeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const toolkit::PlatformException& e) {
        return QString::fromStdString(e.message().value_or(e.code()));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

ErrorSink loggingErrorSink() {
    return [](std::exception_ptr error) {
        quorvane::AppLogger::platform().error(QStringLiteral("Unawaited operation failed"), describeError(error));
    };
}

void startUnawaited(QCoro::Task<void> task, ErrorSink sink) {
    // The guard's frame owns the task; it ends itself when the task ends.
    guard(std::move(task), std::move(sink));
}

}  // namespace vantlo
