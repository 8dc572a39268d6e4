// How fast the program's window comes up, against a bare Qt program showing the same
// window (bench_window_startup_bare): start to the bar's first paint, and bar to panel to
// the panel's first paint. Runs on an Xvfb of its own; medians of 10 runs each.
//   build/bench/bench_window_startup [runs]
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace {

// Launches the two programs in turn on a private X display and times each from launch to the
// painted bar, then from the panel request to the painted panel. The bare program is driven
// through standard input and output, the other through JSON lines on a local socket. Each run
// yields its times in milliseconds, or nothing when a paint is not reported, and the medians cover
// successful runs only. Xvfb must be up first, because its display number goes into the
// environment of both programs.
constexpr int kWaitMs = 20000;

// The monotonic clock is shared by all processes of the machine, so a time printed by a child can
// be subtracted from one taken here. 5 s and 250,000,000 ns give 5250.0.
double monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// An even count averages the two middle values, for 10 runs those at indexes 4 and 5. An empty
// list gives 0, which the printed ratios check for.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

struct Times {
    double start = 0;
    // Counted from the request for the panel, not from the launch.
    double toPanel = 0;
};

QProcessEnvironment environment(const QString& display, const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    // One temporary home keeps the user's own settings out, but it serves all runs, so files left
    // by one run are there for the next.
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    return env;
}

// A "painted <mode>" line's time from the bare program.
double bareLine(QProcess& p, const QByteArray& mode) {
    for (;;) {
        while (!p.canReadLine()) {
            // The limit applies to each wait, not to the whole search; -1 marks a paint that was
            // not reported.
            if (!p.waitForReadyRead(kWaitMs)) return -1;
        }
        // "painted bar 5250.000" splits into three parts and gives 5250.0; lines of another shape
        // or mode are skipped.
        const QList<QByteArray> parts = p.readLine().trimmed().split(' ');
        if (parts.size() == 3 && parts[1] == mode) return parts[2].toDouble();
    }
}

std::optional<Times> runBare(const QString& program, const QString& display, const QTemporaryDir& home) {
    QProcess p;
    p.setProcessEnvironment(environment(display, home));
    const double t0 = monotonicMs();
    p.start(program, {});
    const double bar = bareLine(p, "bar");
    const double t1 = monotonicMs();
    p.write("panel\n");
    const double panel = bareLine(p, "panel");
    // End of input makes the bare program quit, so this comes after its panel line has been read.
    p.closeWriteChannel();
    p.waitForFinished(kWaitMs);
    if (bar < 0 || panel < 0) return std::nullopt;
    return Times{bar - t0, panel - t1};
}

double driverEvent(QLocalSocket& s, const std::string& name) {
    for (;;) {
        while (!s.canReadLine()) {
            if (!s.waitForReadyRead(kWaitMs)) return -1;
        }
        // With exceptions off, a malformed line parses to a discarded value, which is not an
        // object and is skipped.
        const auto line = nlohmann::json::parse(s.readLine().toStdString(), nullptr, false);
        if (line.is_object() && line.value("event", "") == name) return line.value("monotonicMs", -1.0);
    }
}

std::optional<Times> runProgram(const QString& program, const QString& display, const QTemporaryDir& home) {
    const QString socket = home.filePath("driver/socket");
    QProcess p;
    QProcessEnvironment env = environment(display, home);
    env.insert("QUORVANE_TEST_DRIVER", socket);
    p.setProcessEnvironment(env);
    const double t0 = monotonicMs();
    p.start(program, {});
    // Gathered across reads, since the phrase can arrive in pieces; connecting before it appears
    // could find no socket.
    QByteArray out;
    while (!out.contains("test driver listening") && p.waitForReadyRead(kWaitMs)) out += p.readAllStandardOutput();
    QLocalSocket s;
    s.connectToServer(socket);
    if (!s.waitForConnected(kWaitMs)) return std::nullopt;
    const double bar = driverEvent(s, "painted bar");
    const nlohmann::json request{{"id", 1}, {"channel", "quorvane/window"}, {"method", "setMode"},
                                 {"arguments", {{"mode", "panel"}}}};
    const double t1 = monotonicMs();
    s.write(QByteArray::fromStdString(request.dump()) + '\n');
    s.flush();
    const double panel = driverEvent(s, "painted panel");
    ::kill(pid_t(p.processId()), SIGTERM);
    // The next run uses the same socket path, so this one should be gone first.
    p.waitForFinished(kWaitMs);
    if (bar < 0 || panel < 0) return std::nullopt;
    return Times{bar - t0, panel - t1};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const QString dir = QCoreApplication::applicationDirPath();
    const QString bare = dir + "/bench_window_startup_bare";
    const QString program = QDir(dir).filePath("../host/quorvane");

    QProcess xvfb;
    // With -displayfd, Xvfb picks a free display itself and writes its number to descriptor 1; the
    // newline shows that the number is complete.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    QByteArray number;
    while (!number.contains('\n') && xvfb.waitForReadyRead(kWaitMs)) number += xvfb.readAllStandardOutput();
    if (!number.contains('\n')) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QString display = ":" + QString::fromLatin1(number.trimmed());
    QTemporaryDir home;
    // The XDG rules want the runtime folder open to its owner only, and mkpath alone leaves the
    // mode to the umask.
    for (const char* sub : {"runtime", "driver"}) {
        QDir(home.path()).mkpath(sub);
        ::chmod(QFile::encodeName(home.filePath(sub)).constData(), 0700);
    }

    std::vector<double> bareStart, barePanel, progStart, progPanel;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so that both see the same state of the machine.
        if (const auto t = runBare(bare, display, home)) {
            bareStart.push_back(t->start);
            barePanel.push_back(t->toPanel);
        }
        if (const auto t = runProgram(program, display, home)) {
            progStart.push_back(t->start);
            progPanel.push_back(t->toPanel);
        }
    }
    xvfb.terminate();
    xvfb.waitForFinished(kWaitMs);
    const double bs = median(bareStart), bp = median(barePanel), ps = median(progStart), pp = median(progPanel);
    std::printf("runs: %zu program, %zu bare\n", progStart.size(), bareStart.size());
    std::printf("start to painted bar:   quorvane %7.1f ms   bare Qt %7.1f ms   ratio %.2f (goal <= 1.5)\n", ps, bs,
                bs > 0 ? ps / bs : 0);
    std::printf("bar to painted panel:   quorvane %7.1f ms   bare Qt %7.1f ms   ratio %.2f (goal <= 1.5)\n", pp, bp,
                bp > 0 ? pp / bp : 0);
    return 0;
}
