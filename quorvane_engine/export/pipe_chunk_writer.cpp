/*
 * Chunks pass from a coroutine on the owner's thread into a queue, through an optional conversion
 * thread, to a thread that writes them to a non-blocking pipe. One mutex and one condition
 * variable cover the queues and flags. Flow control rests on two counters: a submitted chunk is
 * later counted as completed, whether written or dropped, and the caller waits on the difference.
 * Closing lets the queues run empty first, while aborting drops them; both end with the writer
 * thread closing the pipe.
 */
#include "quorvane_engine/export/pipe_chunk_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace quorvane {

PipeChunkWriter::PipeChunkWriter(UniqueFd writeEnd) : PipeChunkWriter(std::move(writeEnd), Options{}) {}

PipeChunkWriter::PipeChunkWriter(UniqueFd writeEnd, Options options)
    : fd_(std::move(writeEnd)), stopEvent_(::eventfd(0, EFD_CLOEXEC)), options_(std::move(options)) {
    // Checked before a thread starts: the destructor does not run after a throwing constructor,
    // and destroying a joinable std::thread ends the program.
    if (!stopEvent_.valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    if (options_.queueDepth < 1) {
        options_.queueDepth = 1;
    }
    // Non-blocking, so that a stop can always interrupt a write waiting for room.
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
    if (options_.prepare) {
        prepareThread_ = std::thread([this] { runPreparer(); });
    } else {
        // With no conversion thread to report that it has finished, closing must not wait for one.
        prepareDone_ = true;
    }
    thread_ = std::thread([this] { runWriter(); });
}

PipeChunkWriter::~PipeChunkWriter() {
    abort();
    if (prepareThread_.joinable()) {
        prepareThread_.join();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PipeChunkWriter::notifyWriter() {
    QMetaObject::invokeMethod(&context_, [this] { waiters_.wakeAll(); }, Qt::QueuedConnection);
}

void PipeChunkWriter::addPending(qsizetype bytes) {
    const qsizetype now = pending_ += bytes;
    qsizetype peak = peakPending_.load();
    // The caller and the preparer can both raise the peak at once. A failed exchange reloads
    // `peak`, so the loop ends once this value is stored or a higher one is there.
    while (now > peak && !peakPending_.compare_exchange_weak(peak, now)) {
    }
}

void PipeChunkWriter::abort() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stopEvent_.get(), &one, sizeof one);
    // A waiting write() is not woken from here; the writer thread does that when it ends.
    changed_.notify_all();
}

bool PipeChunkWriter::writeAll(const QByteArray& chunk) {
    const char* data = chunk.constData();
    qsizetype left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_.get(), data, static_cast<size_t>(left));
        if (n > 0) {
            data += n;
            left -= n;
            // Counted down piece by piece, so a failure has just the rest to take off: if 4096 of
            // 10000 bytes went out, the failing branches subtract 5904.
            pending_ -= n;
            bytesWritten_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            // Set before runWriter() counts the chunk as completed, so a write() that sees the new
            // count also sees the error.
            brokenError_ = errno;
            if (errno == EPIPE) {
                // The SIGPIPE went to this thread, where it is blocked: take it off.
                sigset_t pipeSignal;
                sigemptyset(&pipeSignal);
                sigaddset(&pipeSignal, SIGPIPE);
                const timespec zero{};
                ::sigtimedwait(&pipeSignal, nullptr, &zero);
            }
            pending_ -= left;
            return false;
        }
        // The pipe is full: sleep until it has room or a stop comes. If the reader leaves
        // meanwhile, poll() returns and the next write reports the error.
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {stopEvent_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            brokenError_ = errno;
            pending_ -= left;
            return false;
        }
        if (fds[1].revents != 0) {
            pending_ -= left;
            return false;
        }
    }
    return true;
}

void PipeChunkWriter::runPreparer() {
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            // Waiting for an empty prepared_ keeps the conversion one chunk ahead. A close request
            // counts once queue_ is empty, so chunks accepted earlier are still converted.
            return stopped_ || (!queue_.empty() && prepared_.empty()) || (closeRequested_ && queue_.empty());
        });
        if (stopped_ || (closeRequested_ && queue_.empty())) {
            prepareDone_ = true;
            lock.unlock();
            changed_.notify_all();
            return;
        }
        QByteArray raw = std::move(queue_.front());
        queue_.pop_front();
        const bool broken = brokenError_.load() != 0;
        lock.unlock();
        QByteArray out;
        if (!broken) {
            QElapsedTimer timer;
            timer.start();
            out = options_.prepare(raw);
            prepareMicros_ += timer.nsecsElapsed() / 1000;
        }
        // Swaps the raw size for the converted one: 4000 bytes turned into 1500 change the total
        // by -2500. On a broken pipe `out` is empty, so the whole raw size comes off; the empty
        // chunk is still passed on to keep the completion count in step.
        addPending(out.size() - raw.size());
        raw = QByteArray();
        lock.lock();
        prepared_.push_back(std::move(out));
        lock.unlock();
        changed_.notify_all();
    }
}

void PipeChunkWriter::runWriter() {
    // The signal mask belongs to this thread alone, so a lost reader becomes an EPIPE error here
    // without changing how other threads handle SIGPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::deque<QByteArray>& source = options_.prepare ? prepared_ : queue_;
    bool broken = false;
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !source.empty() || (closeRequested_ && prepareDone_); });
        // Tested before the closing branch, so a close request first drains the source, while a
        // stop skips straight to dropping.
        if (!source.empty() && !stopped_) {
            QByteArray chunk = std::move(source.front());
            source.pop_front();
            lock.unlock();
            changed_.notify_all();  // room for the preparer
            // After a failure, later chunks are still taken and counted without touching the pipe,
            // so the preparer gets its room and the counters keep moving.
            if (broken) {
                pending_ -= chunk.size();
            } else {
                broken = !writeAll(chunk);
            }
            lock.lock();
            ++completed_;
            lock.unlock();
            notifyWriter();
            continue;
        }
        // Closing, or stopped: whatever is left is dropped.
        for (const QByteArray& left : queue_) {
            pending_ -= left.size();
        }
        for (const QByteArray& left : prepared_) {
            pending_ -= left.size();
        }
        queue_.clear();
        prepared_.clear();
        completed_ = submitted_;
        threadDone_ = true;
        lock.unlock();
        fd_.reset();
        closed_ = true;
        changed_.notify_all();
        notifyWriter();
        return;
    }
}

QCoro::Task<bool> PipeChunkWriter::write(QByteArray chunk) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || closeRequested_ || threadDone_ || brokenError_.load() != 0) {
            co_return false;
        }
        if (submitted_ - completed_ > std::uint64_t(options_.queueDepth)) {
            throw std::logic_error("PipeChunkWriter.write while another write is in progress");
        }
        addPending(chunk.size());
        queue_.push_back(std::move(chunk));
        ticket = ++submitted_;
    }
    changed_.notify_all();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Abandoned: the chunk being written when the stop came counts as completed
            // (dropped) before the writer thread ends, and must not pass for written.
            if (stopped_ || threadDone_ || brokenError_.load() != 0) {
                co_return false;
            }
            // With depth 2, a first chunk returns at once (1 - 0 < 2), while a second waits until
            // the first is completed (2 - 1 < 2). True can therefore mean queued rather than
            // written; a later failure shows in the next call.
            if (submitted_ - completed_ < std::uint64_t(options_.queueDepth) || completed_ >= ticket) {
                co_return true;
            }
        }
        co_await waiters_.wait();
    }
}

QCoro::Task<void> PipeChunkWriter::close() {
    {
        std::lock_guard lock(mutex_);
        closeRequested_ = true;
    }
    changed_.notify_all();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Also reached after an abort or a broken pipe, so returning does not prove that the
            // chunks were written.
            if (threadDone_) {
                co_return;
            }
        }
        co_await waiters_.wait();
    }
}

}  // namespace quorvane
