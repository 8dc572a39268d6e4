#include "quorvane_engine/export/unique_fd.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace quorvane {

MediaPipe MediaPipe::create(int bytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    MediaPipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1]), 0};
    if (bytes > 0) {
        // Above /proc/sys/fs/pipe-max-size an unprivileged caller gets EPERM; the default
        // size is kept then.
        ::fcntl(fds[1], F_SETPIPE_SZ, bytes);
    }
    pipe.capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
    return pipe;
}

}  // namespace quorvane
