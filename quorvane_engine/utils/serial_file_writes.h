#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

namespace quorvane {

// The message of an exception: what() of a standard one, "unknown error" for anything else.
QString describeException(const std::exception_ptr& error);

// Whole-file writes of one store, one after another and off the UI thread. Each write waits
// for the previous one to end, whatever its outcome. The queue is kept on the calling thread:
// Qt 6.4 can run a QFuture::then continuation twice when it is attached while a worker
// finishes the future, so the worker's future is only awaited, never chained. A write whose
// coroutine is destroyed unfinished still releases the next one.
class SerialFileWrites {
public:
    using FileWriter = std::function<void(const QString& path, const QByteArray& bytes)>;

    // `writer` does one whole write (atomicWriteFile when empty).
    explicit SerialFileWrites(FileWriter writer = {});

    // Writes `bytes` to `path` on a worker once the earlier writes are over. A failure removes
    // the temporary file the writer left (before the next queued write can reuse the name), is
    // logged as `failure` with its reason, and is rethrown.
    QCoro::Task<void> write(QString path, QByteArray bytes, QString failure);

private:
    FileWriter writer_;
    // Completes when the last queued write is over. Made, finished and read only on the thread
    // that calls write, before a write first suspends.
    QFuture<void> tail_;
};

}  // namespace quorvane
