#include "quorvane_engine/export/pipe_chunk_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace quorvane {

PipeChunkWriter::PipeChunkWriter(UniqueFd writeEnd)
    : fd_(std::move(writeEnd)), stopEvent_(::eventfd(0, EFD_CLOEXEC)) {
    if (!stopEvent_.valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // Non-blocking, so that a stop can always interrupt a write waiting for room.
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { runThread(); });
}

PipeChunkWriter::~PipeChunkWriter() {
    abort();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PipeChunkWriter::notifyWriter() {
    QMetaObject::invokeMethod(&context_, [this] { waiters_.wakeAll(); }, Qt::QueuedConnection);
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
    jobReady_.notify_all();
}

bool PipeChunkWriter::writeAll(const QByteArray& chunk) {
    const char* data = chunk.constData();
    qsizetype left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_.get(), data, static_cast<size_t>(left));
        if (n > 0) {
            data += n;
            left -= n;
            pending_ = left;
            bytesWritten_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            brokenError_ = errno;
            if (errno == EPIPE) {
                // The SIGPIPE went to this thread, where it is blocked: take it off.
                sigset_t pipeSignal;
                sigemptyset(&pipeSignal);
                sigaddset(&pipeSignal, SIGPIPE);
                const timespec zero{};
                ::sigtimedwait(&pipeSignal, nullptr, &zero);
            }
            return false;
        }
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {stopEvent_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            brokenError_ = errno;
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
    }
    return true;
}

void PipeChunkWriter::runThread() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    bool broken = false;
    for (;;) {
        std::unique_lock lock(mutex_);
        jobReady_.wait(lock, [this] { return stopped_ || closeRequested_ || job_; });
        if (job_ && !stopped_) {
            QByteArray chunk = std::move(*job_);
            job_.reset();
            lock.unlock();
            const bool ok = !broken && writeAll(chunk);
            broken = broken || !ok;
            pending_ = 0;
            lock.lock();
            jobResult_ = ok;
            lock.unlock();
            notifyWriter();
            continue;
        }
        if (job_) {
            job_.reset();
            jobResult_ = false;
        }
        threadDone_ = true;
        lock.unlock();
        fd_.reset();
        closed_ = true;
        pending_ = 0;
        notifyWriter();
        return;
    }
}

QCoro::Task<bool> PipeChunkWriter::write(QByteArray chunk) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || closeRequested_ || threadDone_ || brokenError_.load() != 0) {
            co_return false;
        }
        if (job_ || jobResult_) {
            throw std::logic_error("PipeChunkWriter.write while another write is in progress");
        }
        pending_ = chunk.size();
        if (chunk.size() > peakPending_.load()) {
            peakPending_ = chunk.size();
        }
        job_ = std::move(chunk);
    }
    jobReady_.notify_one();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (jobResult_) {
                const bool ok = *std::exchange(jobResult_, std::nullopt);
                co_return ok;
            }
            if (threadDone_) {
                co_return false;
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
    jobReady_.notify_one();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (threadDone_) {
                co_return;
            }
        }
        co_await waiters_.wait();
    }
}

}  // namespace quorvane
