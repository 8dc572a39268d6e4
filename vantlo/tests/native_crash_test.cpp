/*
 * Checks native crash reporting from the signal to the scanned report. The crash tests start this
 * same test program again as a child, pass it a mode and a folder through environment variables,
 * let it die by a real signal and then parse the file left behind. The parser tests hand JSON and
 * plain text straight to parseCrashReport. The store and scanner tests work on report names and
 * files in temporary folders, where a second scan or a reloaded store shows what the first one
 * recorded.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/stat.h>

#include "quorvane_engine/export/child_process.h"
#include "test_support/test_support.h"
#include "vantlo/diagnostics/native_crash_handler.h"
#include "vantlo/diagnostics/native_crash_parser.h"
#include "vantlo/diagnostics/native_crash_scanner.h"

namespace vantlo::testing {
namespace {

using quorvane::testing::runTask;

// A file that cannot be opened reads as empty bytes, so a missing file shows up in the caller as a
// failed parse or a zero offset.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are created first, so a caller may name a folder that does not exist yet. The
// ASSERT returns from this helper alone: the test is marked as failed, but its caller runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Lists files of any suffix, so a leftover partial file would also raise the counts the tests
// expect.
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// Two functions with nothing else in them: the compiler keeps each in one piece.
__attribute__((noinline)) void segvHere() {
    // The address is read at run time, so the compiler cannot drop the store as undefined.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 42;
}
__attribute__((noinline)) void abortHere() { std::abort(); }

// Runs in a child of the crash tests: installs the handler (unless told not to), notes where
// crashHere lies in the program and crashes there.
TEST(NativeCrashChild, DISABLED_Crash) {
    // Without both variables the test skips. A run that includes disabled tests therefore does not
    // crash the whole test program.
    const QByteArray mode = qgetenv("QUORVANE_CRASH_MODE");
    const QString dir = QString::fromLocal8Bit(qgetenv("QUORVANE_CRASH_DIR"));
    if (mode.isEmpty() || dir.isEmpty()) GTEST_SKIP();
    // In "plain" mode no handler is installed, so a report can come only from the parent process
    // watching this child.
    if (mode != "plain") {
        ASSERT_TRUE(NativeCrashHandler::install({.folder = dir,
                                                 .appVersion = "1.2.3+4",
                                                 .osVersion = "Test OS 1",
                                                 .executablePath = QCoreApplication::applicationFilePath()}));
        void* const here = reinterpret_cast<void*>(mode == "abort" ? &abortHere : &segvHere);
        Dl_info info{};
        ASSERT_NE(dladdr(here, &info), 0);
        // The load address changes from run to run, so the position is kept relative to the start
        // of the image. That is the form in which the report gives its frame addresses, and the
        // two can be compared.
        const auto offset = reinterpret_cast<uintptr_t>(here) - reinterpret_cast<uintptr_t>(info.dli_fbase);
        // Must be written before the crash, since nothing after the crashing call runs.
        writeFile(QDir(dir).filePath("offset.txt"), QByteArray::number(static_cast<qulonglong>(offset)));
    }
    if (mode == "abort") {
        abortHere();
    }
    segvHere();
}

// Runs the crashing test in a new process and returns how it ended. The variables go into a copy
// of the environment, so the parent's own stays unchanged. A child still running after 60 seconds
// fails the expectation.
QProcess::ExitStatus runCrashingChild(const QString& mode, const QString& dir) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVANE_CRASH_MODE", mode);
    env.insert("QUORVANE_CRASH_DIR", dir);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=NativeCrashChild.DISABLED_Crash"});
    EXPECT_TRUE(child.waitForFinished(60000));
    return child.exitStatus();
}

TEST(NativeCrashHandlerTest, ACrashOfTheProgramLeavesOneCompleteReportWithItsOwnFrame) {
    for (const auto& [mode, signal, number] :
         {std::tuple{"segv", "SIGSEGV", SIGSEGV}, std::tuple{"abort", "SIGABRT", SIGABRT}}) {
        SCOPED_TRACE(mode);
        // A new folder for each signal, so that the count of one report holds for the second round
        // too.
        QTemporaryDir dir;
        EXPECT_EQ(runCrashingChild(mode, dir.path()), QProcess::CrashExit);
        const QStringList reports = QDir(dir.path()).entryList({"*.ips"}, QDir::Files);
        ASSERT_EQ(reports.size(), 1);
        // A remaining .part file would mean that the report was not brought to its final name.
        EXPECT_TRUE(QDir(dir.path()).entryList({"*.part"}, QDir::Files).isEmpty());
        const QString path = QDir(dir.path()).filePath(reports.first());
        EXPECT_TRUE(reports.first().startsWith("Quorvane-"));
        // Qt's permission flags use one hex digit per class of user, so 0x0077 covers group and
        // others, as octal 077 would in a Unix mode.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0);  // no group or other bits

        // The child runs from this program's own folder. Passing that folder as the application
        // folder is what makes inAppBundle true below.
        const auto report = parseCrashReport(QString::fromUtf8(readAll(path)), PiiScrubber("/nohome"),
                                             QCoreApplication::applicationDirPath());
        ASSERT_TRUE(report);
        EXPECT_EQ(report->type, signal);
        EXPECT_EQ(report->process, "Quorvane");
        EXPECT_TRUE(report->inAppBundle);
        EXPECT_EQ(report->crashedAppVersion, "1.2.3+4");
        EXPECT_EQ(report->nativeOs, "Test OS 1");
        ASSERT_TRUE(report->time);
        const auto age = quorvane::nowTimestamp() - *report->time;
        EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
        const qulonglong offset = readAll(QDir(dir.path()).filePath("offset.txt")).toULongLong();
        // Looks for the crashing function anywhere in the stack, because with abort the frames of
        // the C library come first. mid(2) drops the "0x" before the hex digits are read. The
        // address lies somewhere inside the function, not at its start, so up to 64 bytes past the
        // offset are accepted.
        const bool ownFrame = std::any_of(report->frames.begin(), report->frames.end(), [offset](const NativeFrame& f) {
            const qulonglong address = f.address.mid(2).toULongLong(nullptr, 16);
            return f.image == "Quorvane" && address >= offset && address <= offset + 64;
        });
        EXPECT_TRUE(ownFrame) << "crashing function at " << offset << ": " << readAll(path).toStdString();
        (void)number;
    }
}

// Covers crashes seen from outside: the parent observes how a child ended and writes the report
// itself. Such a report has a signal, a time and the executable's name, but no frames, since the
// dead process can no longer be walked.
TEST(NativeCrashHandlerTest, ChildrenReportFaultSignalsButNotOurOwnStop) {
    QTemporaryDir dir;
    installChildCrashReports(dir.path(), "1.2.3+4", "Test OS 1");
    // Set in this process because the child started through ChildProcess::run inherits its
    // environment. Both are removed again after the run, so that children of later tests do not
    // see them.
    qputenv("QUORVANE_CRASH_MODE", "plain");
    qputenv("QUORVANE_CRASH_DIR", dir.path().toLocal8Bit());
    const auto run = runTask(quorvane::ChildProcess::run(
        "helper", QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=NativeCrashChild.DISABLED_Crash"}));
    qunsetenv("QUORVANE_CRASH_MODE");
    qunsetenv("QUORVANE_CRASH_DIR");
    EXPECT_TRUE(run.exit.signalled);
    QStringList reports = filesIn(dir.path());
    ASSERT_EQ(reports.size(), 1);
    const auto report = parseCrashReport(QString::fromUtf8(readAll(QDir(dir.path()).filePath(reports.first()))),
                                         PiiScrubber("/nohome"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->process, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(report->type, "SIGSEGV");
    EXPECT_TRUE(report->frames.empty());
    EXPECT_TRUE(report->time);

    // A child we stop is no crash.
    quorvane::ChildProcess sleeper("sleep", "sleep", {"30"});
    runTask(sleeper.start());
    sleeper.kill();
    const auto exit = runTask(sleeper.waitForExit());
    EXPECT_TRUE(exit.killedByUs);
    // Checked after the exit has been awaited, so the count covers the end of the killed child as
    // well.
    EXPECT_EQ(filesIn(dir.path()).size(), 1);
    // The observer belongs to the whole process. Left in place, it would outlive this test's
    // temporary folder and also see children of later tests.
    quorvane::ChildProcess::setCrashObserver({});
}

// --- parser ---------------------------------------------------------------------------------

const PiiScrubber kScrubber("/home/me");

// Fixes the application folder to /opt/quorvane, so a test sets inAppBundle through the process
// path alone.
std::optional<NativeCrashReport> parse(const QString& text) { return parseCrashReport(text, kScrubber, "/opt/quorvane"); }

// The frames come from the thread marked as triggered, not from the first one. Index 3 picks
// libx264 and offset 6699 becomes 0x1a2b. The bare 7 is dropped, index 9 is past the five images
// and gives "unknown", and offset 1.9 is cut to 0x1. The signal is preferred to the exception
// type.
TEST(ParseCrashReportTest, TwoLineJsonFramesImagesAndHeader) {
    const QString header = R"({"app_version":"2.0+7","os_version":"macOS 14.1","timestamp":"2024-05-01 10:15:00.00 +0200"})";
    const QString body = R"({"procName":"ffmpeg","procPath":"/opt/quorvane/helpers/ffmpeg",)"
                         R"("exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},)"
                         R"("usedImages":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"libx264"},{"name":"e"}],)"
                         R"("threads":[{"frames":[]},{"triggered":true,"frames":[{"imageIndex":3,"imageOffset":6699},)"
                         R"(7,{"imageIndex":9,"imageOffset":16},{"imageOffset":1.9}]}]})";
    const auto report = parse(header + "\r\n" + body);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->type, "SIGSEGV");
    EXPECT_EQ(report->process, "ffmpeg");
    EXPECT_TRUE(report->inAppBundle);
    ASSERT_EQ(report->frames.size(), 3u);
    EXPECT_EQ(report->frames[0].image, "libx264");
    EXPECT_EQ(report->frames[0].address, "0x1a2b");
    EXPECT_EQ(report->frames[1].image, "unknown");
    EXPECT_EQ(report->frames[2].image, "unknown");
    EXPECT_EQ(report->frames[2].address, "0x1");
    EXPECT_EQ(report->nativeOs, "macOS 14.1");
    EXPECT_EQ(report->crashedAppVersion, "2.0+7");
    ASSERT_TRUE(report->time);
    // 10:15 at +0200 is 08:15 in UTC.
    EXPECT_EQ(quorvane::formatIsoUtc(*report->time), "2024-05-01T08:15:00.000Z");
}

TEST(ParseCrashReportTest, OneLineTypeOnlyFallbacksAndWrongKinds) {
    // One line: header and body at once.
    auto report = parse(R"({"procName":"Quorvane","procPath":"/usr/bin/x","exception":{"type":"EXC_CRASH"},)"
                        R"("os_version":"Debian 12","app_version":"1+1","timestamp":"2024-05-01T10:15:00Z"})");
    ASSERT_TRUE(report);
    // With no signal present, the exception type takes its place.
    EXPECT_EQ(report->type, "EXC_CRASH");
    EXPECT_FALSE(report->inAppBundle);
    EXPECT_EQ(report->nativeOs, "Debian 12");
    EXPECT_EQ(report->crashedAppVersion, "1+1");
    EXPECT_TRUE(report->frames.empty());
    // osVersion.train when the header has none; the home folder scrubbed.
    report = parse("{}\n" R"({"procName":"/home/me/bin/tool","exception":{"signal":11},"osVersion":{"train":"T 1"}})");
    ASSERT_TRUE(report);
    // A numeric signal is kept as its digits and not turned into a name.
    EXPECT_EQ(report->type, "11");
    EXPECT_EQ(report->process, "<path>");
    EXPECT_EQ(report->nativeOs, "T 1");
    // Neither signal nor type: the text form finds nothing.
    EXPECT_FALSE(parse("{}\n" R"({"procName":"x","exception":{}})"));
    // Wrong kinds void the report.
    for (const char* body : {R"({"procName":"x","exception":{"signal":"S"},"usedImages":{}})",
                             R"({"procName":"x","exception":{"signal":"S"},"threads":3})",
                             R"({"procName":"x","exception":{"signal":"S"},"threads":[{"triggered":true,"frames":{}}]})",
                             R"({"procName":"x","exception":{"signal":"S"},"threads":[{"triggered":true,"frames":[{"imageIndex":"1"}]}]})",
                             R"({"procName":"x","exception":{"signal":"S"},"threads":[{"triggered":true,"frames":[{"imageOffset":true}]}]})"}) {
        SCOPED_TRACE(body);
        // Every body has a valid process and signal, so the wrong kind of value is the sole reason
        // for failure. A missing list is fine, as the one-line report above shows; a list of the
        // wrong kind is not.
        EXPECT_FALSE(parse(QString("{}\n") + body));
    }
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse("{not json"));
}

// The process id in brackets is cut from the name, and the signal in parentheses is preferred to
// the type before it. Addresses stay as written, leading zeros included. Without a date line the
// time stays empty, and a text without an exception type gives no report.
TEST(ParseCrashReportTest, TextForm) {
    const auto report = parse("Process:               ffmpeg [1234]\n"
                              "Path:                  /opt/quorvane/helpers/ffmpeg\n"
                              "OS Version:            macOS 14.1 (23B74)\n"
                              "Exception Type:        EXC_BAD_ACCESS (SIGSEGV)\n"
                              "Thread 0 Crashed:\n"
                              "0   libavcodec.so          0x00007ff81a2b3c4d func + 12\n"
                              "1   /home/me/lib/x.so      0x10 main\n");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->process, "ffmpeg");
    EXPECT_EQ(report->type, "SIGSEGV");
    EXPECT_EQ(report->nativeOs, "macOS 14.1 (23B74)");
    EXPECT_TRUE(report->inAppBundle);
    ASSERT_EQ(report->frames.size(), 2u);
    EXPECT_EQ(report->frames[0].image, "libavcodec.so");
    EXPECT_EQ(report->frames[0].address, "0x00007ff81a2b3c4d");
    EXPECT_NE(report->frames[1].image, "/home/me/lib/x.so");
    EXPECT_FALSE(report->time);
    EXPECT_FALSE(parse("Process: ffmpeg\nnothing else\n"));
}

// --- watermark store and scanner -----------------------------------------------------------------

TEST(NativeCrashWatermarkStoreTest, KeepsOrderCapsAndReloads) {
    QTemporaryDir dir;
    const QString path = dir.filePath("diagnostics/native_crash_watermark.json");
    {
        // A full list on disk; one more name drops the oldest.
        quorvane::Json full{{"seen", quorvane::Json::array()}};
        for (int i = 0; i < NativeCrashWatermarkStore::maxSeen; ++i) full["seen"].push_back("r" + std::to_string(i) + ".ips");
        writeFile(path, QByteArray::fromStdString(full.dump()));
        NativeCrashWatermarkStore store(path);
        // The flag decides which list a name joins. Only this call adds to the seen list, so it
        // loses exactly one name: r0 goes and r1 becomes the first.
        store.record("r5000.ips", {}, true);
        store.record("late.ips", quorvane::parseIso8601("2024-05-01T08:15:00Z"), false);
        store.record("early.ips", quorvane::parseIso8601("2024-04-01T08:15:00Z"), false);
        EXPECT_EQ(store.seen().size(), NativeCrashWatermarkStore::maxSeen);
        EXPECT_EQ(store.seen().first(), "r1.ips");
    }
    // A second store on the same path proves that the records reached the disk. seenFiles() covers
    // names recorded with either flag, as early.ips shows.
    NativeCrashWatermarkStore reloaded(path);
    EXPECT_FALSE(reloaded.seenFiles().contains("r0.ips"));
    EXPECT_TRUE(reloaded.seenFiles().contains("r5000.ips"));
    EXPECT_TRUE(reloaded.seenFiles().contains("early.ips"));
    // The watermark keeps the latest time: early.ips was recorded last but is a month older, so it
    // does not move it back.
    ASSERT_TRUE(reloaded.watermark());
    EXPECT_EQ(quorvane::formatIsoUtc(*reloaded.watermark()), "2024-05-01T08:15:00.000Z");
}

QByteArray ipsReport(const QString& process, const QString& procPath = "/elsewhere/bin") {
    return QString(R"({"timestamp":"2024-05-01 10:15:00.00 +0000"})" "\n"
                   R"({"procName":"%1","procPath":"%2","exception":{"signal":"SIGSEGV"}})")
        .arg(process, procPath)
        .toUtf8();
}

// Holds what must survive between scans: the folder, the store and the reports handed over. dir
// comes first because the two members after it build their paths from it.
struct ScanRig {
    QTemporaryDir dir;
    QString reports = dir.filePath("crash-reports");
    std::shared_ptr<NativeCrashWatermarkStore> store =
        std::make_shared<NativeCrashWatermarkStore>(dir.filePath("watermark.json"));
    std::vector<NativeCrashReport> handed;

    // Builds a new scanner each time, so whatever a second scan still knows comes from the store.
    void scan() {
        NativeCrashScanner scanner(reports, store, PiiScrubber("/home/me"),
                                   [this](const NativeCrashReport& r) { handed.push_back(r); }, "/opt/quorvane");
        runTask(scanner.scan());
    }
    // Sets the modification time through a reopened file, since Qt needs an open file for it and a
    // later write would change the time again. ReadWrite leaves the content in place.
    void add(const QString& name, const QByteArray& bytes, int ageSeconds = 0) {
        const QString path = QDir(reports).filePath(name);
        writeFile(path, bytes);
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    }
};

// File 00 is the newest and each next one is ten seconds older. Files 00 to 49 are read; 50 to 59
// are recorded as skipped, so the second scan does not pick them up as a next batch.
TEST(NativeCrashScannerTest, ReadsTheFiftyNewestAndSkipsTheRestOnce) {
    ScanRig rig;
    for (int i = 0; i < 60; ++i) rig.add(QString("ffmpeg-%1.ips").arg(i, 2, 10, QChar('0')), ipsReport("ffmpeg"), i * 10);
    rig.scan();
    EXPECT_EQ(rig.handed.size(), 50u);
    EXPECT_EQ(rig.store->seen().size(), 50);
    EXPECT_EQ(rig.store->skipped().size(), 10);
    EXPECT_TRUE(rig.store->skipped().contains("ffmpeg-59.ips"));
    EXPECT_FALSE(rig.store->seen().contains("ffmpeg-50.ips"));
    rig.handed.clear();
    rig.scan();
    EXPECT_TRUE(rig.handed.empty());
}

// A report is accepted for a known process name, as with ffmpeg, or for a path inside the
// application folder, as with tool. A foreign process, a file of 5,000,000 bytes and an unreadable
// report are recorded as skipped. notes.txt has another suffix and is not recorded at all.
TEST(NativeCrashScannerTest, SortsOutForeignLargeBrokenAndLeftoverFiles) {
    ScanRig rig;
    rig.add("Safari-1.ips", ipsReport("Safari"));
    rig.add("ffmpeg-1.ips", ipsReport("ffmpeg"));
    rig.add("tool-1.ips", ipsReport("tool", "/opt/quorvane/helpers/tool"));
    rig.add("big.ips", QByteArray(5 * 1000 * 1000, ' '));
    rig.add("broken.crash", "garbage");
    rig.add("notes.txt", ipsReport("ffmpeg"));
    // A partial file carries the id of the process writing it. This id is beyond what the system
    // hands out, so the file counts as a leftover and is deleted; the one with our own id may
    // still be in use and stays.
    rig.add("Quorvane-999999999.ips.part", "{");
    const QString ours = QString("Quorvane-%1.ips.part").arg(QCoreApplication::applicationPid());
    rig.add(ours, "{");
    rig.scan();
    ASSERT_EQ(rig.handed.size(), 2u);
    QStringList processes{rig.handed[0].process, rig.handed[1].process};
    processes.sort();
    EXPECT_EQ(processes, (QStringList{"ffmpeg", "tool"}));
    QStringList skipped = rig.store->skipped();
    skipped.sort();
    EXPECT_EQ(skipped, (QStringList{"Safari-1.ips", "big.ips", "broken.crash"}));
    ASSERT_TRUE(rig.store->watermark());
    EXPECT_FALSE(QFile::exists(QDir(rig.reports).filePath("Quorvane-999999999.ips.part")));
    EXPECT_TRUE(QFile::exists(QDir(rig.reports).filePath(ours)));
}

}  // namespace
}  // namespace vantlo::testing
