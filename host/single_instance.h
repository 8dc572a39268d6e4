#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace host {

// One running program per set of stores: the first start holds a lock in a private folder
// (0700) of the user's runtime folder and listens on an owner-only socket beside it; a later
// start hands its arguments over there and ends. The lock is the kernel's (flock), so it goes
// with its process however that ends, and a socket a crash left behind is simply replaced.
// Both are named after the folders the stores live in, so separate homes are separate programs.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start {
        first,       // this process holds the lock: it runs and listens
        handedOver,  // the running program took the arguments: this one ends
        alone,       // no private folder to coordinate in: this one runs without a lock
        noAnswer,    // another holds the lock but never answered: this one must not run
    };

    // `folder`: where the lock and socket live; `key`: which stores they stand for.
    SingleInstance(QString folder, QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // This user's runtime folder's "quorvane", and a key made of the data and settings folders.
    // Both work before the application object exists (the application's names set first).
    static QString defaultFolder();
    static QString defaultKey();

    // Before the application object: takes the lock, or hands `arguments` (the program's,
    // its name first) to the program that holds it, retrying while that one starts or ends,
    // for up to `timeoutMs`. Relative paths are made absolute here. The launcher's start-up
    // notification (DESKTOP_STARTUP_ID on X11, XDG_ACTIVATION_TOKEN on Wayland) goes along:
    // the running program answers it when it comes forward.
    Start start(const QStringList& arguments, int timeoutMs = 20000);

    // In the first program, once the event loop can run: answers later starts. Their
    // arguments arrive through `activated` (its program name first, like the command line's),
    // with its launcher's start-up id and activation token (empty when it had none).
    bool listen();
    // Once quitting: later starts wait for the lock, which goes with this process.
    void stopListening();

    QString socketPath() const;
    QString lockPath() const;
    // Why `start` did not give `first` or `handedOver`, for the log.
    const QString& problem() const { return problem_; }

Q_SIGNALS:
    void activated(const QStringList& arguments, const QString& startupId, const QString& activationToken);

private:
    bool preparedFolder();
    bool tryLock();
    // Whether the running program took the arguments.
    bool handOver(const QByteArray& message);
    void onConnection();
    void onReadable(QLocalSocket* socket);

    QString folder_;
    QString key_;
    QString problem_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace host
