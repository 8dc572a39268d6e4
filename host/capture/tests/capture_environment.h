#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace capture_testing {

// A bus of our own: dbus-daemon with the session configuration, gone with the test.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        process_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(10'000)) {
            address_ = QString::fromUtf8(process_.readLine().trimmed());
        }
    }
    ~PrivateSessionBus() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};


// Runs a program to its end and gives its standard output; none when it failed.
inline std::optional<QByteArray> run(const QString& program, const QStringList& arguments, int timeoutMs = 30'000) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

// Runs a program to its end and gives whatever it wrote, even when it failed at the end
// (a decoder reading a movie cut short by a crash does).
inline QByteArray output(const QString& program, const QStringList& arguments, int timeoutMs = 30'000) {
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(timeoutMs);
    return p.readAllStandardOutput();
}

// Spins the event loop until done() holds or the deadline passes (generous: a busy machine
// can hold an X server or ffmpeg back for seconds; a pass costs no more for it).
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60'000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A private X server on a display number it picks itself.
class Xvfb {
public:
    explicit Xvfb(const QString& size = QStringLiteral("640x360x24")) {
        process_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-screen"), QStringLiteral("0"), size,
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                // Without it the server resets whenever its last
                                                // client leaves, and a client connecting just then
                                                // (a test's own scene) is refused.
                                                QStringLiteral("-noreset")});
        // The server writes its display number once it accepts connections.
        if (!process_.waitForStarted(5000)) {
            return;
        }
        QDeadlineTimer deadline(10'000);
        while (!process_.canReadLine() && !deadline.hasExpired() && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(200);
        }
        const QByteArray line = process_.readLine().trimmed();
        if (!line.isEmpty()) {
            display_ = QStringLiteral(":") + QString::fromLatin1(line);
        }
    }
    ~Xvfb() { kill(); }

    bool ok() const { return !display_.isEmpty(); }
    const QString& display() const { return display_; }

    void kill() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // A command against this display.
    std::optional<QByteArray> x(const QString& program, const QStringList& arguments) const {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        if (!p.waitForFinished(10'000) || p.exitCode() != 0) {
            return std::nullopt;
        }
        return p.readAllStandardOutput();
    }

private:
    QProcess process_;
    QString display_;
};

// A private PulseAudio server in user mode with a null sink, in a temporary runtime
// folder that the test process and its children use through XDG_RUNTIME_DIR.
class PulseServer {
public:
    PulseServer() {
        if (!runtime_.isValid()) {
            return;
        }
        previous_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        qputenv("PULSE_RUNTIME_PATH", (runtime_.path() + QStringLiteral("/pulse")).toLocal8Bit());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-level=error"),
                        QStringLiteral("--load=module-native-protocol-unix"),
                        QStringLiteral("--load=module-null-sink sink_name=speakers"),
                        QStringLiteral("--load=module-null-sink sink_name=tone")});
        if (!process_.waitForStarted(5000)) {
            return;
        }
        QDeadlineTimer deadline(10'000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            if (run(QStringLiteral("pactl"), {QStringLiteral("info")}, 2000)) {
                ok_ = true;
                break;
            }
            process_.waitForFinished(100);  // returns early only if the server died
        }
    }
    ~PulseServer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        if (previous_.isNull()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", previous_);
        }
        qunsetenv("PULSE_RUNTIME_PATH");
    }

    bool ok() const { return ok_; }
    QString runtimePath() const { return runtime_.path(); }

private:
    QTemporaryDir runtime_;
    QProcess process_;
    QByteArray previous_;
    bool ok_ = false;
};

}  // namespace capture_testing
