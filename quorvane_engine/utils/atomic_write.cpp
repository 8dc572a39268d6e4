#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

// Clears the way for a new temporary: a link or any other non-file is removed (unlink never
// follows a link); a file is removed once no write holds its lock, i.e. when it is the
// remains of a killed write, or right after a live write of the same path has renamed it
// (then the name is gone or new, and nothing is removed). Returns false with errno set
// when the name cannot be cleared.
bool clearTemporaryName(const QByteArray& tmpName) {
    struct stat named {};
    if (::lstat(tmpName.constData(), &named) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(named.st_mode)) {
        return ::unlink(tmpName.constData()) == 0 || errno == ENOENT;
    }
    const int fd = ::open(tmpName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT || errno == ELOOP;  // gone meanwhile, or swapped: look again
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat opened {};
    if (locked == 0 && ::fstat(fd, &opened) == 0 && ::lstat(tmpName.constData(), &named) == 0 &&
        sameFile(opened, named)) {
        ::unlink(tmpName.constData());
    }
    ::close(fd);
    return true;
}

// fsync of an open file or folder, again when a signal cuts it short.
int fsyncRetryingOnSignal(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

void fsyncFolderOfFile(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        fsyncRetryingOnSignal(dirFd);
        ::close(dirFd);
    }
}

void writeThroughTemporary(const QString& path, const QByteArray& bytes, bool privateFile, bool synced = true) {
    const QString tmpPath = path + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmpPath);
    const QByteArray finalName = QFile::encodeName(path);

    auto fail = [&](const char* what, bool removeTemporary) {
        const std::string reason = std::strerror(errno);
        if (removeTemporary) {
            ::unlink(tmpName.constData());
        }
        throw AtomicWriteException(std::string(what) + " " + path.toStdString() + ": " + reason);
    };

    mode_t mode = privateFile ? 0600 : 0644;
    bool keepMode = false;
    if (struct stat existing {}; !privateFile && ::lstat(finalName.constData(), &existing) == 0 &&
                                 S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 0777;
        keepMode = true;
    }

    // Created here and nowhere else: O_EXCL with O_NOFOLLOW refuses whatever already has
    // the name, a planted link included, so the bytes never land in another file. Locked
    // before anything is written: a reader sweeping stale temporaries must not remove a
    // file being written. Should a sweep remove the name between our open and our lock,
    // the lock is on an orphan, and we start afresh.
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST) {
                fail("cannot create", false);
            }
            if (!clearTemporaryName(tmpName)) {
                fail("cannot remove the old temporary of", false);
            }
            continue;
        }
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat opened {};
        struct stat named {};
        if (locked != 0 || ::fstat(fd, &opened) != 0 || ::lstat(tmpName.constData(), &named) != 0 ||
            !sameFile(opened, named)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        errno = EBUSY;
        fail("cannot create", false);
    }
    // The umask may have taken bits the replaced file had; a private file is 0600 whatever
    // the umask says.
    if ((privateFile || keepMode) && ::fchmod(fd, mode) != 0) {
        ::close(fd);
        fail("cannot set the permissions of", true);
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
            fail("cannot write", true);
        }
        data += n;
        left -= n;
    }
    if (synced && fsyncRetryingOnSignal(fd) != 0) {
        ::close(fd);
        fail("cannot sync", true);
    }
    // Renamed while still locked, so that no sweep takes the finished file; the data is
    // written (to the disk, or to the page cache a crash of the program leaves intact), so
    // closing cannot lose it.
    if (::rename(tmpName.constData(), finalName.constData()) != 0) {
        const int renameError = errno;
        ::close(fd);
        errno = renameError;
        fail("cannot replace", true);
    }
    ::close(fd);
    // The rename itself reaches the disk with its folder.
    if (synced) {
        fsyncFolderOfFile(path);
    }
}

}  // namespace

void atomicWriteFile(const QString& path, const QByteArray& bytes) { writeThroughTemporary(path, bytes, false); }

void atomicWriteFileSyncingLater(const QString& path, const QByteArray& bytes) {
    writeThroughTemporary(path, bytes, false, false);
}

void syncToDisk(const QStringList& paths) {
    std::string firstFailure;
    QStringList folders;
    for (const QString& path : paths) {
        const QByteArray name = QFile::encodeName(path);
        // Read-only is enough to sync; O_NOFOLLOW: a link planted in a file's place is not followed.
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno != ENOENT && firstFailure.empty()) {
                firstFailure = "cannot open " + path.toStdString() + ": " + std::strerror(errno);
            }
            continue;
        }
        if (fsyncRetryingOnSignal(fd) != 0 && firstFailure.empty()) {
            firstFailure = "cannot sync " + path.toStdString() + ": " + std::strerror(errno);
        }
        ::close(fd);
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    for (const QString& folder : folders) {
        const QByteArray name = QFile::encodeName(folder);
        const int dirFd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0 || fsyncRetryingOnSignal(dirFd) != 0) {
            if (firstFailure.empty()) {
                firstFailure = "cannot sync the folder " + folder.toStdString() + ": " + std::strerror(errno);
            }
        }
        if (dirFd >= 0) {
            ::close(dirFd);
        }
    }
    if (!firstFailure.empty()) {
        throw AtomicWriteException(firstFailure);
    }
}

void atomicWritePrivateFile(const QString& path, const QByteArray& bytes) {
    makePrivateFolder(QFileInfo(path).absolutePath());
    writeThroughTemporary(path, bytes, true);
}

void atomicWritePrivateFileSyncingLater(const QString& path, const QByteArray& bytes) {
    makePrivateFolder(QFileInfo(path).absolutePath());
    writeThroughTemporary(path, bytes, true, false);
}

void makePrivateFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        throw AtomicWriteException("cannot create the folder " + folder.toStdString());
    }
    const QByteArray name = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        throw AtomicWriteException("cannot look at the folder " + folder.toStdString() + ": " + std::strerror(errno));
    }
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), info.st_mode & 0700) != 0) {
        throw AtomicWriteException("cannot make the folder " + folder.toStdString() + " private: " +
                                   std::strerror(errno));
    }
}

bool removeStaleTemporary(const QString& path) {
    const QByteArray tmpName = QFile::encodeName(path + QStringLiteral(".tmp"));
    const int fd = ::open(tmpName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    bool removed = false;
    // A writer holds the lock until its rename has happened; without it the file is stale.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::lstat(tmpName.constData(), &named) == 0 &&
            sameFile(opened, named)) {
            removed = ::unlink(tmpName.constData()) == 0;
        }
    }
    ::close(fd);
    return removed;
}

}  // namespace quorvane
