/*
 * A reader thread fills one buffer at a time from the pipe and queues it under a mutex, while a
 * coroutine on the owner's thread takes buffers out. Three wake-ups link them: a condition
 * variable when a queue slot frees, an event descriptor that ends a blocking poll, and a queued Qt
 * call that resumes the coroutine. The thread leaves its loop at the end of the pipe, on a read
 * error or when stopped, and destruction waits for that.
 */
#include "quorvane_engine/export/pipe_chunk_reader.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quorvane {

PipeChunkReader::PipeChunkReader(UniqueFd readEnd, qsizetype chunkBytes)
    : fd_(std::move(readEnd)), stopEvent_(::eventfd(0, EFD_CLOEXEC)), chunkBytes_(chunkBytes) {
    if (!stopEvent_.valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

PipeChunkReader::~PipeChunkReader() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

qsizetype PipeChunkReader::queuedBytes() const {
    int queued = 0;
    return ::ioctl(fd_.get(), FIONREAD, &queued) == 0 ? queued : 0;
}

void PipeChunkReader::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { runThread(); });
    }
}

void PipeChunkReader::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    // The thread may be asleep in poll() or on slotFree_, so both are woken. The event is never
    // read back, so it stays signalled for a poll() that starts later.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stopEvent_.get(), &one, sizeof one);
    slotFree_.notify_all();
    notifyConsumer();
}

// The wake-up runs in the consumer's event loop, so it cannot slip in between the check in next()
// and the wait that follows it on the same thread.
void PipeChunkReader::notifyConsumer() {
    // The consumer's thread resumes its coroutine; a destroyed reader drops the event.
    QMetaObject::invokeMethod(&context_, [this] { waiters_.wakeAll(); }, Qt::QueuedConnection);
}

void PipeChunkReader::runThread() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            slotFree_.wait(lock, [this] { return stopped_ || ready_.size() < readAhead_; });
            if (stopped_) {
                return;
            }
        }
        QByteArray chunk(chunkBytes_, Qt::Uninitialized);
        // The whole buffer counts as held from its allocation; every way out below gives back the
        // part that is not queued.
        held_ += chunkBytes_;
        if (held_.load() > peakHeld_.load()) {
            peakHeld_ = held_.load();
        }
        qsizetype filled = 0;
        int error = 0;
        bool end = false;
        while (filled < chunkBytes_) {
            pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = errno;
                break;
            }
            // Tested before reading, so a stop wins even while the pipe still has data.
            if (fds[1].revents != 0) {
                held_ -= chunkBytes_;
                return;
            }
            const ssize_t n = ::read(fd_.get(), chunk.data() + filled, static_cast<size_t>(chunkBytes_ - filled));
            if (n > 0) {
                filled += n;
                bytesRead_ += n;
            } else if (n == 0) {
                end = true;
                break;
            } else if (errno != EINTR && errno != EAGAIN) {
                error = errno;
                break;
            }
        }
        // With 4096-byte chunks and 1000 bytes read at the end of the pipe, a kept tail is cut to
        // 1000 and held_ drops by 3096; a dropped one gives back all 4096. When the data ends
        // exactly on a chunk boundary, the end shows up in the next round, with nothing filled.
        std::unique_lock lock(mutex_);
        if (filled == chunkBytes_) {
            ready_.push_back(std::move(chunk));
            ++chunksReady_;
        } else if (end && filled > 0 && keepPartialTail_) {
            chunk.truncate(filled);
            held_ -= chunkBytes_ - filled;
            ready_.push_back(std::move(chunk));
            ++chunksReady_;
        } else {
            held_ -= chunkBytes_;
        }
        if (end || error != 0) {
            ended_ = true;
            readError_ = error;
        }
        const bool finished = ended_;
        lock.unlock();
        notifyConsumer();
        if (finished) {
            return;
        }
    }
}

QCoro::Task<std::optional<QByteArray>> PipeChunkReader::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Queued chunks go out before a stop, an error or the end is reported, so data read
            // ahead of a failure still reaches the consumer.
            if (!ready_.empty()) {
                std::optional<QByteArray> chunk(std::move(ready_.front()));
                ready_.pop_front();
                held_ -= chunk->size();
                slotFree_.notify_one();
                co_return chunk;
            }
            if (stopped_) {
                co_return std::nullopt;
            }
            if (ended_) {
                if (readError_ != 0) {
                    throw std::system_error(readError_, std::generic_category(), "reading a media pipe");
                }
                co_return std::nullopt;
            }
        }
        co_await waiters_.wait();
    }
}

}  // namespace quorvane
