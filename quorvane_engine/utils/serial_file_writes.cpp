/*
 * Queues whole-file writes through a chain of futures: each write swaps its own unfinished future
 * into tail_, awaits the one it took out, then runs the writer on a worker thread. The worker
 * hands an exception back as a value, and the coroutine releases the queue before it logs and
 * rethrows.
 */
#include "quorvane_engine/utils/serial_file_writes.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <utility>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane {

// `error` must not be null, since rethrowing a null pointer is undefined.
QString describeException(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

SerialFileWrites::SerialFileWrites(FileWriter writer)
    : writer_(writer ? std::move(writer) : FileWriter(atomicWriteFile)), tail_(QtFuture::makeReadyFuture()) {}

QCoro::Task<void> SerialFileWrites::write(QString path, QByteArray bytes, QString failure) {
    // Cancelled when this coroutine is destroyed unfinished, which releases the next write too.
    QPromise<void> done;
    done.start();
    // Taken before the first suspension, so order of calls is order of writes: B, called while A
    // runs, awaits A's future.
    const QFuture<void> previous = std::exchange(tail_, done.future());
    // A local copy, as no member is touched once the coroutine has suspended.
    const FileWriter writer = writer_;
    co_await previous;

    QFuture<std::exception_ptr> writing = QtConcurrent::run([writer, path, bytes]() -> std::exception_ptr {
        try {
            writer(path, bytes);
            return nullptr;
        } catch (...) {
            // A write another store or process has in progress keeps its file.
            removeStaleTemporary(path);
            return std::current_exception();
        }
    });
    const std::exception_ptr error = co_await writing;
    done.finish();
    if (error) {
        AppLogger::zone(LogZone::ui).error(failure, describeException(error));
        std::rethrow_exception(error);
    }
}

}  // namespace quorvane
