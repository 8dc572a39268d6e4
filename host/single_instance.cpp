/*
 * Settles at start-up whether this process becomes the running program or passes its arguments to
 * the one that is. start() alternates between trying the lock and handing over one line of JSON
 * until one succeeds or time runs out. The first program then calls listen(), after which
 * onConnection and onReadable take such a line, answer "ok" and emit activated. Both ends check
 * that the other belongs to the same user. The descriptor in lockFd_ stays open until the
 * destructor, since the lock lives as long as it does.
 */
#include "host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace host {

namespace {

// A hand-over is a few paths; anything longer is not one of ours.
constexpr qsizetype kMaxMessage = 64 * 1024;
constexpr int kAnswerMs = 5000;

// The kernel supplies the peer's user id, so the other side cannot state a false one. A failing
// call counts as a stranger.
bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Relative paths name files in the folder this start was made in, which the running
// program knows nothing of.
QStringList absolute(const QStringList& arguments) {
    QStringList out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Started in /tmp/a, "clip.mp4" becomes "/tmp/a/clip.mp4". The program name at index 0,
        // options, absolute paths and anything with "://" pass unchanged.
        const bool path = i > 0 && !a.isEmpty() && !a.startsWith(QLatin1Char('-')) && QFileInfo(a).isRelative() &&
                          !a.contains(QLatin1String("://"));
        out << (path ? QDir::current().absoluteFilePath(a) : a);
    }
    return out;
}

void pause(int ms) {
    // Holds for waits under a second, because tv_nsec must stay below 1,000,000,000; 50 ms gives
    // 50,000,000.
    timespec t{0, long(ms) * 1000000L};
    ::nanosleep(&t, nullptr);
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QString key, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), key_(std::move(key)) {}

SingleInstance::~SingleInstance() {
    stopListening();
    // Closing the descriptor releases the lock. The lock file itself stays on disk for the next
    // start to open.
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

QString SingleInstance::defaultFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("quorvane"));
}

QString SingleInstance::defaultKey() {
    // The stores: the support folder and the settings file's folder.
    const QByteArray stores = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)) +
                              '\n' + QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation));
    // 16 of the 64 hex digits keep the name short, as the whole socket path has to fit into
    // sun_path: with ".socket" the file name takes 23 bytes.
    return QString::fromLatin1(QCryptographicHash::hash(stores, QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleInstance::socketPath() const { return QDir(folder_).filePath(key_ + QStringLiteral(".socket")); }
QString SingleInstance::lockPath() const { return QDir(folder_).filePath(key_ + QStringLiteral(".lock")); }

bool SingleInstance::preparedFolder() {
    if (folder_.isEmpty()) {
        problem_ = QStringLiteral("no runtime folder");
        return false;
    }
    QDir().mkpath(folder_);
    const QByteArray path = QFile::encodeName(folder_);
    struct stat info {};
    // lstat does not follow a link, so a symbolic link in the folder's place is refused even if it
    // leads to a folder of this user. A failed mkpath shows up here too, as a missing entry.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        problem_ = QStringLiteral("%1 is not a folder of this user").arg(folder_);
        return false;
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        problem_ = QStringLiteral("%1 cannot be made private").arg(folder_);
        return false;
    }
    // A socket path longer than the kernel takes could never be reached.
    if (QFile::encodeName(socketPath()).size() >= qsizetype(sizeof(sockaddr_un{}.sun_path))) {
        // The comparison is >= to leave a byte for the closing zero: with Linux's 108-byte field,
        // the longest path accepted is 107 bytes.
        problem_ = QStringLiteral("the runtime folder's path is too long for a socket");
        return false;
    }
    return true;
}

bool SingleInstance::tryLock() {
    // The descriptor is kept between tries, so a retry only repeats flock. After a false result, a
    // negative lockFd_ tells start() that the file could not be opened, and any other value that
    // the lock was not obtained.
    if (lockFd_ < 0) {
        lockFd_ = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) {
            return false;
        }
    }
    return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

bool SingleInstance::handOver(const QByteArray& message) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath());
    // Relies on preparedFolder having refused paths that do not fit. The zeroed struct supplies
    // the terminator.
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    bool taken = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && peerIsThisUser(fd)) {
        qsizetype sent = 0;
        while (sent < message.size()) {
            // MSG_NOSIGNAL turns a connection closed by the other side into an error return.
            // Without it, SIGPIPE would end this process. A short send continues from where it
            // stopped.
            const ssize_t n = ::send(fd, message.constData() + sent, std::size_t(message.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        // The running program answers once it has the arguments; a close without an
        // answer means it is on its way out.
        QByteArray answer;
        pollfd p{fd, POLLIN, 0};
        QDeadlineTimer deadline(kAnswerMs);
        // One deadline covers all reads, so an answer arriving as "ok" and then a newline is put
        // together within the same five seconds. A message that was not sent whole skips the wait
        // and counts as not taken.
        while (sent == message.size() && !answer.contains('\n') && !deadline.hasExpired() &&
               ::poll(&p, 1, int(deadline.remainingTime())) == 1) {
            char buffer[64];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, n);
        }
        taken = answer.startsWith("ok\n");
    }
    ::close(fd);
    return taken;
}

SingleInstance::Start SingleInstance::start(const QStringList& arguments, int timeoutMs) {
    if (!preparedFolder()) {
        return Start::alone;
    }
    const QByteArray message =
        QJsonDocument(QJsonObject{{QStringLiteral("arguments"), QJsonArray::fromStringList(absolute(arguments))},
                                  {QStringLiteral("startupId"), qEnvironmentVariable("DESKTOP_STARTUP_ID")},
                                  {QStringLiteral("activationToken"), qEnvironmentVariable("XDG_ACTIVATION_TOKEN")}})
            .toJson(QJsonDocument::Compact) +
        '\n';
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The lock is tried first in each round: if the holder ended since the last one, this
        // process becomes the first program and no longer looks for somebody to answer.
        if (tryLock()) {
            return Start::first;
        }
        if (lockFd_ < 0) {
            problem_ = QStringLiteral("the lock %1 cannot be opened: %2").arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno)));
            return Start::alone;
        }
        if (handOver(message)) {
            return Start::handedOver;
        }
        // The holder is still starting (not listening yet) or ending (the lock not yet free).
        if (deadline.hasExpired()) {
            problem_ = QStringLiteral("Quorvane is already running for this user but does not answer");
            return Start::noAnswer;
        }
        pause(50);
    }
}

bool SingleInstance::listen() {
    // No lock file is open after a start that ended as `alone`. Without the lock, the socket
    // removed below could belong to a running program.
    if (lockFd_ < 0) {
        return false;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    // We hold the lock: a socket there is one a crashed program left behind.
    QLocalServer::removeServer(socketPath());
    if (!server_->listen(socketPath())) {
        problem_ = server_->errorString();
        return false;
    }
    return true;
}

void SingleInstance::stopListening() {
    delete server_;
    server_ = nullptr;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // A pending connection belongs to the server at first. Moved here, it survives
        // stopListening, and an answer still being written is not cut off.
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // A start that connects and says nothing is not kept.
        QTimer::singleShot(kAnswerMs, socket, [socket] { socket->abort(); });
        // The line may have arrived before readyRead was connected, and no further signal would
        // announce it.
        onReadable(socket);
    }
}

void SingleInstance::onReadable(QLocalSocket* socket) {
    // A line may come in pieces, so an incomplete one waits for the next readyRead, up to 64 KiB
    // without a line end.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessage) {
            socket->abort();
        }
        return;
    }
    const QJsonDocument message = QJsonDocument::fromJson(socket->readLine(kMaxMessage));
    const QJsonValue list = message.object().value(QStringLiteral("arguments"));
    // Text that is not JSON gives an empty object and ends here as well. The sender sees a close
    // without "ok" and tries again until its own time runs out.
    if (!list.isArray()) {
        socket->abort();
        return;
    }
    QStringList arguments;
    for (const QJsonValue& a : list.toArray()) {
        arguments << a.toString();
    }
    const QJsonObject fields = message.object();
    // Answered before activated is emitted, so the later start can end without waiting for what
    // the receivers do. disconnectFromServer closes once the pending bytes are written.
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT activated(arguments, fields.value(QStringLiteral("startupId")).toString(),
                     fields.value(QStringLiteral("activationToken")).toString());
}

}  // namespace host
