#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/coroutine_waiters.h"
#include "quorvane_engine/export/unique_fd.h"

namespace quorvane {

// Feeds a pipe (a child's standard input) from a thread of its own. At most `queueDepth`
// chunks are in this writer at a time: a write returns once its chunk is queued with fewer
// than that many ahead of the pipe, so with the default depth of 1 it completes when the
// pipe took the whole chunk, and with a deeper queue the pipe is fed on while the caller is
// busy. A slow reader holds the writer back either way. An optional `prepare` step (a pixel
// format conversion) runs on a second thread of its own, one chunk ahead of the writing. A
// reader that went away makes writes answer false, never a SIGPIPE.
class PipeChunkWriter {
public:
    struct Options {
        int queueDepth = 1;
        std::function<QByteArray(const QByteArray&)> prepare;
    };

    explicit PipeChunkWriter(UniqueFd writeEnd);
    PipeChunkWriter(UniqueFd writeEnd, Options options);
    // Closes the pipe and joins the threads; pending chunks are dropped.
    ~PipeChunkWriter();
    PipeChunkWriter(const PipeChunkWriter&) = delete;
    PipeChunkWriter& operator=(const PipeChunkWriter&) = delete;

    // True when the chunk was taken (written, with the default depth); false when the pipe is
    // closed or broken, including by an earlier chunk. One write at a time. Shared, not copied.
    QCoro::Task<bool> write(QByteArray chunk);
    // Closes our end after every queued chunk was written (the reader then sees the end of
    // its input).
    QCoro::Task<void> close();
    // Abandons what is queued (a waiting write answers false) and closes the pipe.
    void abort();

    bool closed() const { return closed_.load(); }
    // The error that broke the pipe (EPIPE when the reader left), 0 when none.
    int brokenError() const { return brokenError_.load(); }
    // Bytes held here for the pipe (queued, prepared or being written), now and at most.
    qsizetype pendingBytes() const { return pending_.load(); }
    qsizetype peakPendingBytes() const { return peakPending_.load(); }
    qint64 bytesWritten() const { return bytesWritten_.load(); }
    // Milliseconds the prepare step ran, over all chunks.
    qint64 prepareMs() const { return prepareMicros_.load() / 1000; }

private:
    void runWriter();
    void runPreparer();
    bool writeAll(const QByteArray& chunk);
    void notifyWriter();
    void addPending(qsizetype bytes);

    UniqueFd fd_;
    UniqueFd stopEvent_;
    Options options_;
    std::thread thread_;
    std::thread prepareThread_;
    QObject context_;
    CoroutineWaiters waiters_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QByteArray> queue_;     // as written by the caller
    std::deque<QByteArray> prepared_;  // after the prepare step (at most one)
    std::uint64_t submitted_ = 0;
    std::uint64_t completed_ = 0;      // written, or dropped
    bool closeRequested_ = false;
    bool prepareDone_ = false;
    bool stopped_ = false;
    bool threadDone_ = false;

    std::atomic<bool> closed_{false};
    std::atomic<int> brokenError_{0};
    std::atomic<qsizetype> pending_{0};
    std::atomic<qsizetype> peakPending_{0};
    std::atomic<qint64> bytesWritten_{0};
    std::atomic<qint64> prepareMicros_{0};
};

}  // namespace quorvane
