#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

#include <poll.h>
#include <unistd.h>

#include <vector>

namespace capture_testing {

// logind as far as the sleep source uses it: PrepareForSleep and delay inhibitors, each
// a pipe whose other end tells whether the client still holds it.
class FakeLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    std::vector<int> readEnds;
    std::vector<QStringList> inhibits;
    ~FakeLogin1() override {
        for (int fd : readEnds) ::close(fd);
    }
    // Whether inhibitor i is still held by someone.
    bool held(std::size_t i) const {
        pollfd p{readEnds.at(i), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        inhibits.push_back({what, who, why, mode});
        int fds[2];
        if (::pipe(fds) != 0) return {};
        readEnds.push_back(fds[0]);
        QDBusUnixFileDescriptor handed(fds[1]);  // a copy; ours closes now
        ::close(fds[1]);
        return handed;
    }

Q_SIGNALS:
    void PrepareForSleep(bool start);
};

}  // namespace capture_testing
