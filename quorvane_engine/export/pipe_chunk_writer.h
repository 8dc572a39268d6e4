#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/coroutine_waiters.h"
#include "quorvane_engine/export/unique_fd.h"

namespace quorvane {

// Feeds a pipe (a child's standard input) from a thread of its own. A write completes when
// the pipe took the whole chunk, so a slow reader holds the writer back and at most one chunk
// waits here. A reader that went away makes writes answer false, never a SIGPIPE.
class PipeChunkWriter {
public:
    explicit PipeChunkWriter(UniqueFd writeEnd);
    // Closes the pipe and joins the thread; a pending chunk is dropped.
    ~PipeChunkWriter();
    PipeChunkWriter(const PipeChunkWriter&) = delete;
    PipeChunkWriter& operator=(const PipeChunkWriter&) = delete;

    // True when the pipe took every byte; false when it is closed or broken. One write at a
    // time. The chunk is shared, not copied.
    QCoro::Task<bool> write(QByteArray chunk);
    // Closes our end (the reader sees the end of its input); waits for a write in progress.
    QCoro::Task<void> close();
    // Abandons a write in progress (it answers false) and closes the pipe.
    void abort();

    bool closed() const { return closed_.load(); }
    // The error that broke the pipe (EPIPE when the reader left), 0 when none.
    int brokenError() const { return brokenError_.load(); }
    qsizetype pendingBytes() const { return pending_.load(); }
    qsizetype peakPendingBytes() const { return peakPending_.load(); }
    qint64 bytesWritten() const { return bytesWritten_.load(); }

private:
    void runThread();
    bool writeAll(const QByteArray& chunk);
    void notifyWriter();

    UniqueFd fd_;
    UniqueFd stopEvent_;
    std::thread thread_;
    QObject context_;
    CoroutineWaiters waiters_;

    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::optional<QByteArray> job_;
    std::optional<bool> jobResult_;
    bool closeRequested_ = false;
    bool stopped_ = false;
    bool threadDone_ = false;

    std::atomic<bool> closed_{false};
    std::atomic<int> brokenError_{0};
    std::atomic<qsizetype> pending_{0};
    std::atomic<qsizetype> peakPending_{0};
    std::atomic<qint64> bytesWritten_{0};
};

}  // namespace quorvane
