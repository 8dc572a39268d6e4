#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <string>

class QLocalServer;
class QLocalSocket;

namespace toolkit {
class BinaryMessenger;
}

namespace host {

class MainWindow;

// A local socket through which end-to-end tests and benchmarks drive the running program:
// each line is a JSON method call made from the application's end of the channels, each
// answer a JSON line; after each mode's first paint it reports {"event": "painted <mode>"}.
// It runs only when QUORVANE_TEST_DRIVER names a socket in a folder of this user's that
// nobody else may enter (0700).
class TestDriver : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kEnvironmentVariable = "QUORVANE_TEST_DRIVER";

    // Nothing (and a log line) when the variable is unset or its folder is not safe.
    static TestDriver* startFromEnvironment(toolkit::BinaryMessenger& applicationEnd, MainWindow& window);
    // Whether `socketPath` sits in a folder owned by this user with mode 0700, not a link.
    static bool safeSocketPath(const QString& socketPath);

    TestDriver(toolkit::BinaryMessenger& applicationEnd, MainWindow& window, QObject* parent = nullptr);
    bool listen(const QString& socketPath);

private:
    void onConnection();
    void onLine(QLocalSocket* socket, const QByteArray& line);
    void broadcast(const QByteArray& line);
    void report(const std::string& event);

    toolkit::BinaryMessenger& messenger_;
    MainWindow& window_;
    QLocalServer* server_;
    QList<QByteArray> history_;
};

}  // namespace host
