#pragma once

#include <unistd.h>

#include <utility>

namespace quorvane {

// An owned file descriptor, closed once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A pipe whose two ends are closed on exec; the child process layer puts one end on the
// child's standard input or output. `bytes` asks the kernel for that capacity (best effort:
// the answer is kept in `capacity`).
struct MediaPipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
    int capacity = 0;

    static constexpr int kDefaultBytes = 1 << 20;
    // Throws std::system_error when no pipe can be made.
    static MediaPipe create(int bytes = kDefaultBytes);
};

}  // namespace quorvane
