#include "quorvane_engine/utils/atomic_write.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

void atomicWriteFile(const QString& path, const QByteArray& bytes) {
    const QString tmpPath = path + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmpPath);
    const QByteArray finalName = QFile::encodeName(path);

    auto fail = [&](const char* what) {
        const std::string reason = std::strerror(errno);
        ::unlink(tmpName.constData());
        throw AtomicWriteException(std::string(what) + " " + path.toStdString() + ": " + reason);
    };

    // Locked before it is truncated: a reader sweeping stale temporaries must not remove a
    // file being written. Should a sweep remove the name between our open and our lock,
    // the lock is on an orphan, and we open the name afresh.
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail("cannot create");
        }
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat opened {};
        struct stat named {};
        if (locked != 0 || ::fstat(fd, &opened) != 0 || ::stat(tmpName.constData(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fail("cannot lock");
    }
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        fail("cannot truncate");
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            fail("cannot write");
        }
        data += n;
        left -= n;
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        fail("cannot sync");
    }
    // Renamed while still locked, so that no sweep takes the finished file; the data is on
    // disk already, so closing cannot lose it.
    if (::rename(tmpName.constData(), finalName.constData()) != 0) {
        const int renameError = errno;
        ::close(fd);
        errno = renameError;
        fail("cannot replace");
    }
    ::close(fd);
}

bool removeStaleTemporary(const QString& path) {
    const QByteArray tmpName = QFile::encodeName(path + QStringLiteral(".tmp"));
    const int fd = ::open(tmpName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    bool removed = false;
    // A writer holds the lock until its rename has happened; without it the file is stale.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && ::lstat(tmpName.constData(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev) {
            removed = ::unlink(tmpName.constData()) == 0;
        }
    }
    ::close(fd);
    return removed;
}

}  // namespace quorvane
