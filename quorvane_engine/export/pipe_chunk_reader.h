#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/coroutine_waiters.h"
#include "quorvane_engine/export/unique_fd.h"

namespace quorvane {

// Reads fixed-size chunks (raw frames) from a pipe on a thread of its own and hands them to
// one consumer on the thread that made it. The thread reads ahead of the consumer by at most
// `readAhead` complete chunks (one by default) plus the one being read, so the child keeps
// writing while the consumer is busy, and a full hand-off holds the child back through the
// pipe. Chunks are read straight into the buffer the consumer gets: no copies.
class PipeChunkReader {
public:
    PipeChunkReader(UniqueFd readEnd, qsizetype chunkBytes);
    // Stops and joins the thread.
    ~PipeChunkReader();
    PipeChunkReader(const PipeChunkReader&) = delete;
    PipeChunkReader& operator=(const PipeChunkReader&) = delete;

    // Hand over a shorter last chunk at the end of the pipe too (audio samples), instead of
    // dropping it (frames). Set before start().
    void setKeepPartialTail(bool keep) { keepPartialTail_ = keep; }
    // Complete chunks that may wait for the consumer (at least 1). Set before start().
    void setReadAhead(int chunks) { readAhead_ = chunks < 1 ? 1 : chunks; }

    void start();
    // The next complete chunk; none at the end of the pipe (a trailing partial chunk is dropped
    // unless kept) or after stop(). Throws std::system_error on a read error.
    QCoro::Task<std::optional<QByteArray>> next();
    // Ends reading; a waiting next() answers none. Safe to call repeatedly.
    void stop();

    qsizetype chunkBytes() const { return chunkBytes_; }
    // Bytes this side holds now (the chunk being read and those waiting for the consumer).
    qsizetype heldBytes() const { return held_.load(); }
    // The most it ever held, and everything read from the pipe.
    qsizetype peakHeldBytes() const { return peakHeld_.load(); }
    qint64 bytesRead() const { return bytesRead_.load(); }
    // Bytes waiting in the pipe, not yet read.
    qsizetype queuedBytes() const;
    // Complete chunks handed over to the consumer's side so far.
    qint64 chunksReady() const { return chunksReady_.load(); }

private:
    void runThread();
    void notifyConsumer();

    UniqueFd fd_;
    UniqueFd stopEvent_;
    qsizetype chunkBytes_;
    bool keepPartialTail_ = false;
    std::size_t readAhead_ = 1;
    std::thread thread_;
    QObject context_;
    CoroutineWaiters waiters_;

    std::mutex mutex_;
    std::condition_variable slotFree_;
    std::deque<QByteArray> ready_;
    bool ended_ = false;
    bool stopped_ = false;
    int readError_ = 0;

    std::atomic<qsizetype> held_{0};
    std::atomic<qsizetype> peakHeld_{0};
    std::atomic<qint64> bytesRead_{0};
    std::atomic<qint64> chunksReady_{0};
};

}  // namespace quorvane
