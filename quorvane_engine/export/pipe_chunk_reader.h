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

// Reads fixed-size chunks (raw frames) from a pipe on a thread of its own and hands them to
// one consumer on the thread that made it. The thread reads a chunk only after the consumer
// took the previous one, so this side holds at most one chunk and the pipe's own buffer holds
// the child back. Chunks are read straight into the buffer the consumer gets: no copies.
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

    void start();
    // The next complete chunk; none at the end of the pipe (a trailing partial chunk is dropped
    // unless kept) or after stop(). Throws std::system_error on a read error.
    QCoro::Task<std::optional<QByteArray>> next();
    // Ends reading; a waiting next() answers none. Safe to call repeatedly.
    void stop();

    qsizetype chunkBytes() const { return chunkBytes_; }
    // Bytes this side holds now (the chunk being read or waiting for the consumer).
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
    std::thread thread_;
    QObject context_;
    CoroutineWaiters waiters_;

    std::mutex mutex_;
    std::condition_variable slotFree_;
    std::optional<QByteArray> slot_;
    bool ended_ = false;
    bool stopped_ = false;
    int readError_ = 0;

    std::atomic<qsizetype> held_{0};
    std::atomic<qsizetype> peakHeld_{0};
    std::atomic<qint64> bytesRead_{0};
    std::atomic<qint64> chunksReady_{0};
};

}  // namespace quorvane
