#pragma once
// The real program under its own X server (and, where a test asks, its own PulseAudio
// server), driven with xdotool and through the program's test driver.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "xvfb_server.h"
#include "test_support/test_support.h"

namespace host::recording_testing {

using nlohmann::json;

// A failsafe only: every wait ends on an event; a loaded machine may hold a start for seconds.
constexpr int kWaitMs = 30000;

using host::testing::haveProgram;

// An X server of its own on a display it picks itself.
using Xvfb = host::testing::XvfbServer;

// Waits until a process that is not our child has ended (pidfd: an event, no polling).
inline bool waitForExit(qint64 pid, int timeoutMs = kWaitMs) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    ::close(fd);
    return ready == 1;
}

// The children of a process whose command is `name`.
inline std::vector<qint64> childrenNamed(qint64 parent, const QString& name) {
    std::vector<qint64> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the command may hold spaces and parentheses.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QByteArray comm = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == parent && comm == name.toLatin1()) found.push_back(pid);
    }
    return found;
}

// Spins the loop until `done` holds, woken by changes of the watched files or folders (an
// atomic write's rename changes its folder; each write changes a file), or the deadline passes.
inline bool waitForChange(const QStringList& watched, const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    QFileSystemWatcher watcher(watched);
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::max<qint64>(1, deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Program {
    QTemporaryDir home;
    QString display;
    QString screenSize;
    QProcess process;
    QLocalSocket driver;
    std::vector<std::string> events;
    int nextId = 0;

    ~Program() {
        stop();
        // What the program said, for whoever reads a failure.
        if (::testing::Test::HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            const QString kept = quorvane::testing::outputDir() + "/" + test->name() + "-program.log";
            QFile::remove(kept);
            QFile::copy(home.filePath("program.log"), kept);
            if (qEnvironmentVariableIsSet("QUORVANE_KEEP_TEST_HOME")) {
                home.setAutoRemove(false);
                std::printf("program's home kept: %s\n", qPrintable(home.path()));
            }
        }
    }

    QString data() const { return home.filePath("data/quorvane/quorvane"); }
    QString documents() const { return home.filePath("Documents"); }
    QString recordingSettings() const { return data() + "/recording_settings.json"; }
    QStringList movies() const {
        return QDir(documents()).entryList({"recording_*.mp4"}, QDir::Files, QDir::Name);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.remove("PULSE_SERVER");
        env.remove("PULSE_RUNTIME_PATH");
        // No session bus: connecting fails at once instead of launching one on the display.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("runtime/no-session-bus"));
        // Only the server a test starts: none spawned behind its back.
        env.insert("PULSE_CLIENTCONFIG", home.filePath("pulse-client.conf"));
        return env;
    }

    // A user who finished onboarding and dismissed the mode tip; the countdown as given.
    void prepare(int countdownSeconds) {
        for (const char* folder : {"runtime", "driver", "Documents", "data/quorvane/quorvane"}) {
            QDir(home.path()).mkpath(folder);
        }
        ::chmod(QFile::encodeName(home.filePath("runtime")).constData(), 0700);
        ::chmod(QFile::encodeName(home.filePath("driver")).constData(), 0700);
        QFile pulse(home.filePath("pulse-client.conf"));
        pulse.open(QIODevice::WriteOnly);
        pulse.write("autospawn = no\n");
        QSettings conf(home.filePath("config/quorvane/quorvane.conf"), QSettings::IniFormat);
        conf.setValue("quorvane.onboarding_complete", true);
        conf.setValue("quorvane.tips_seen", QStringList{"barModePicker"});
        QFile settings(recordingSettings());
        settings.open(QIODevice::WriteOnly);
        settings.write(QByteArray::fromStdString(json{{"countdownSeconds", countdownSeconds}}.dump()));
    }

    bool start() {
        events.clear();
        QProcessEnvironment env = environment();
        env.insert("QUORVANE_TEST_DRIVER", home.filePath("driver/socket"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(home.filePath("program.log"), QIODevice::Append);
        process.start(QStringLiteral(QUORVANE_PROGRAM), {});
        QByteArray out;
        while (!out.contains("test driver listening") && process.waitForReadyRead(kWaitMs)) {
            out += process.readAllStandardOutput();
        }
        if (!out.contains("test driver listening")) return false;
        driver.connectToServer(home.filePath("driver/socket"));
        return driver.waitForConnected(kWaitMs);
    }

    // kill -9: nothing of the program runs after this, as after a power cut of the process.
    void killHard() {
        driver.abort();
        process.kill();
        process.waitForFinished(kWaitMs);
    }

    void stop() {
        if (process.state() != QProcess::NotRunning) killHard();
    }

    json readLine() {
        while (!driver.canReadLine()) {
            if (!driver.waitForReadyRead(kWaitMs)) return json();
        }
        return json::parse(driver.readLine().toStdString(), nullptr, false);
    }

    // Consumes events in order up to and including `name`.
    bool waitEvent(const std::string& name) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i] == name) {
                events.erase(events.begin(), events.begin() + std::ptrdiff_t(i + 1));
                return true;
            }
        }
        events.clear();
        for (;;) {
            const json line = readLine();
            if (!line.is_object()) return false;
            if (line.contains("event") && line["event"] == name) return true;
        }
    }

    json call(const std::string& channel, const std::string& method, json arguments = nullptr) {
        const int id = ++nextId;
        const json request{{"id", id}, {"channel", channel}, {"method", method}, {"arguments", arguments}};
        driver.write(QByteArray::fromStdString(request.dump()) + '\n');
        driver.flush();
        for (;;) {
            const json line = readLine();
            if (!line.is_object()) return {{"error", "no answer"}};
            if (line.contains("event")) {
                events.push_back(line["event"].get<std::string>());
                continue;
            }
            if (line.value("id", -1) == id) return line;
        }
    }
    json state() { return call("", "hostState").value("result", json()); }

    // The widget named so as it is now, on screen or not, with the properties asked for
    // under "properties" (null when there is none).
    json widget(const std::string& name, json read = json::array()) {
        return call("", "findWidget", {{"objectName", name}, {"visible", "any"}, {"read", read}})
            .value("result", json());
    }
    // The widget once it is on screen and its properties meet `where` ({property: value, or
    // {"equals" | "above" | "atLeast": x}}); null on the deadline.
    json waitWidget(const std::string& name, json where = json::object()) {
        return call("", "waitWidget", {{"objectName", name}, {"where", where}, {"timeoutMs", kWaitMs}})
            .value("result", json());
    }
    // Once no widget of the name is on screen (a widget that is gone counts).
    bool waitGone(const std::string& name) {
        return !call("", "waitWidget", {{"objectName", name}, {"visible", false}, {"timeoutMs", kWaitMs}})
                    .value("result", json())
                    .is_null();
    }

    int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(kWaitMs);
        if (out != nullptr) *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    void xdotool(const QStringList& args) const { run("xdotool", args); }
    // A press at the centre of a described widget (or menu entry).
    void click(const json& described) const {
        const int x = described.value("x", 0) + described.value("width", 0) / 2;
        const int y = described.value("y", 0) + described.value("height", 0) / 2;
        xdotool({"mousemove", QString::number(x), QString::number(y), "click", "1"});
    }
    void screenshot(const QString& name, const QString& crop = {}) const {
        QStringList args{"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", screenSize, "-i", display,
                         "-frames:v", "1"};
        if (!crop.isEmpty()) args << "-vf" << crop;
        args << quorvane::testing::outputDir() + "/" + name;
        run("ffmpeg", args);
    }
};

// A PulseAudio server of the program's own, in the program's runtime folder, with a null
// sink (the speakers whose monitor is "all apps").
class PulseServer {
public:
    explicit PulseServer(const Program& program) : program_(program) {}
    ~PulseServer() {
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }
    bool start() {
        process_.setProcessEnvironment(program_.environment());
        process_.setProcessChannelMode(QProcess::MergedChannels);  // its log is on standard error
        process_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                      "--log-target=stderr", "--log-level=info",
                                      "--load=module-native-protocol-unix",
                                      "--load=module-null-sink sink_name=speakers"});
        QByteArray log;
        while (!log.contains("Daemon startup complete.") && process_.waitForReadyRead(kWaitMs)) {
            log += process_.readAll();
        }
        if (!log.contains("Daemon startup complete.")) {
            ADD_FAILURE() << "pulseaudio: " << log.toStdString();
            return false;
        }
        return true;
    }
    // pactl against this server: its output, or none when it failed.
    std::optional<QByteArray> pactl(const QStringList& args) const {
        QByteArray out;
        if (program_.run("pactl", args, &out) != 0) return std::nullopt;
        return out.trimmed();
    }

private:
    const Program& program_;
    QProcess process_;
};

}  // namespace host::recording_testing
