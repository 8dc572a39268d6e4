// The program's own crash report as a person would provoke it: `kill -SEGV` the running
// program, then look into its crash-report folder; a quit that ends normally leaves nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

#include <sys/stat.h>

#include "vantlo/diagnostics/native_crash_parser.h"
#include "quorvane_test_paths.h"

namespace host {
namespace {

// In milliseconds, and for one wait: start() and running() each chain several waits, so a slow run
// can take a multiple of it.
constexpr int kWaitMs = 20000;

// The repeating timer is what keeps this from hanging: WaitForMoreEvents sleeps until some event
// arrives, and the 20 ms tick guarantees one, so the condition and the deadline are both looked at
// again. The last call of the condition decides, so one that turns true right at the deadline
// still counts.
bool waitUntil(const std::function<bool()>& condition) {
    QTimer tick;
    tick.start(20);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < kWaitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return condition();
}

// One start of the program in a home it only borrows: the QTemporaryDir must outlive it, and a
// later run in the same home finds what an earlier one left.
struct ProgramRun {
    QTemporaryDir& home;
    QProcess process;

    QString reports() const { return home.filePath("data/quorvane/quorvane/diagnostics/crash-reports"); }
    QString part() const { return QDir(reports()).filePath(QString("Quorvane-%1.ips.part").arg(process.processId())); }

    bool start() {
        // mkpath leaves the mode to the umask, while XDG_RUNTIME_DIR must be open to its owner
        // alone, hence the chmod that follows.
        QDir(home.path()).mkpath("runtime");
        ::chmod(QFile::encodeName(home.filePath("runtime")).constData(), 0700);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.remove("DBUS_SESSION_BUS_ADDRESS");  // nothing reaches the user's desktop
        QDir(home.path()).mkpath("driver");
        ::chmod(QFile::encodeName(home.filePath("driver")).constData(), 0700);
        env.insert("QUORVANE_TEST_DRIVER", home.filePath("driver/socket"));
        process.setProcessEnvironment(env);
        // running() looks for its line in one stream, whether the program prints it to stdout or
        // stderr.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(QUORVANE_PROGRAM), {});
        // The unfinished report exists from the start; the window follows soon after.
        return process.waitForStarted(kWaitMs) && waitUntil([this] { return QFileInfo::exists(part()); });
    }
    // Up and in its event loop: the test driver answers a call.
    bool running() {
        // Gathered over several reads, since the line can arrive in pieces.
        QByteArray out;
        while (!out.contains("test driver listening") && process.waitForReadyRead(kWaitMs)) out += process.readAll();
        if (!out.contains("test driver listening")) return false;
        QLocalSocket driver;
        driver.connectToServer(home.filePath("driver/socket"));
        if (!driver.waitForConnected(kWaitMs)) return false;
        // The newline ends the request. Any complete line back counts as the answer; its content
        // isn't looked at.
        driver.write(R"({"id":1,"channel":"","method":"hostState","arguments":null})" "\n");
        driver.flush();
        while (!driver.canReadLine()) {
            if (!driver.waitForReadyRead(kWaitMs)) return false;
        }
        return true;
    }
    // Asks for the state because waitForFinished() returns false for a process that has already
    // ended.
    bool finish() {
        return waitUntil([this] { return process.state() == QProcess::NotRunning; });
    }
};

TEST(CrashReportProgram, KillSegvLeavesOneReportAndAQuitLeavesNone) {
    // Shared by both runs, so the second one starts with the first one's report in place.
    QTemporaryDir home;
    {
        ProgramRun run{home};
        ASSERT_TRUE(run.start());
        // Taken while the program runs: QProcess gives 0 once it has ended, and the report's name
        // needs the number.
        const qint64 pid = run.process.processId();
        ASSERT_TRUE(run.running());  // the crash hits a running program
        ::kill(static_cast<pid_t>(pid), SIGSEGV);
        ASSERT_TRUE(run.finish());
        // Death by a signal is a CrashExit, so a program that wrote its report and then called
        // exit() would fail here.
        EXPECT_EQ(run.process.exitStatus(), QProcess::CrashExit);
        const QString report = QDir(run.reports()).filePath(QString("Quorvane-%1.ips").arg(pid));
        ASSERT_TRUE(QFileInfo::exists(report));
        EXPECT_FALSE(QFileInfo::exists(run.part()));
        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto parsed = vantlo::parseCrashReport(QString::fromUtf8(file.readAll()), vantlo::PiiScrubber(home.path()),
                                                     QFileInfo(QStringLiteral(QUORVANE_PROGRAM)).absolutePath());
        // Must stop the test when empty, as the lines below dereference it.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->process, "Quorvane");
        EXPECT_EQ(parsed->type, "SIGSEGV");
        EXPECT_TRUE(parsed->inAppBundle);
        EXPECT_FALSE(parsed->frames.empty());
        EXPECT_TRUE(parsed->time);
    }
    {
        ProgramRun run{home};
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.running());
        run.process.terminate();  // SIGTERM: the program's own quit path
        ASSERT_TRUE(run.finish());
        // A program that SIGTERM simply killed would show CrashExit; NormalExit means it left by
        // itself.
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(QFileInfo::exists(run.part()));
        // The one is the first run's report. The filter matches whole names, so an unfinished
        // "Quorvane-12.ips.part" isn't counted here but by the next check.
        EXPECT_EQ(QDir(run.reports()).entryList({"*.ips"}, QDir::Files).size(), 1);
        EXPECT_TRUE(QDir(run.reports()).entryList({"*.part"}, QDir::Files).isEmpty());
    }
}

}  // namespace
}  // namespace host
