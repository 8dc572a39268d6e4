#include "quorvane_engine/utils/atomic_write.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("cannot create");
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
    if (::close(fd) != 0) {
        fail("cannot close");
    }
    if (::rename(tmpName.constData(), finalName.constData()) != 0) {
        fail("cannot replace");
    }
}

}  // namespace quorvane
