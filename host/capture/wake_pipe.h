#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace host {

// A reader thread's way out of poll(): the thread polls readEnd() beside its inputs, and
// wake() writes a byte so that a blocked poll returns. Both ends close with the object,
// after the owner has joined its thread.
class WakePipe {
public:
    WakePipe() = default;
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    ~WakePipe() {
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }

    bool open() { return ::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0; }
    int readEnd() const { return fds_[0]; }
    void wake() const {
        if (fds_[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const auto n = ::write(fds_[1], &byte, 1);
        }
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace host
