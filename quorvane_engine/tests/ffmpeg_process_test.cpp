/*
 * Checks the wrapper that runs media programs as child processes: exit codes and signals, the kept
 * end of the error output, killing and reaping, failure to start, and reading a pipe in chunks.
 * Small shell scripts take the place of the programs, so each outcome can be forced. The usual
 * path is start, then waitForExit, then throwIfFailed, which turns a bad exit into an exception.
 * The tests about vanished processes read /proc and so depend on Linux.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QProcessEnvironment>

#include <signal.h>

#include <cstdio>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/pipe_chunk_reader.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::runTask;
using quorvane::testing::writeScript;

namespace {

// Joins both steps into one task for runTask. The child is held by reference and must outlive that
// task.
QCoro::Task<ChildExit> startAndWait(ChildProcess& child) {
    co_await child.start();
    co_return co_await child.waitForExit();
}

// A zombie still has its /proc entry, so true means that the process was reaped, not just that it
// ended.
bool processGone(qint64 pid) { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

// Until the kernel no longer knows the process (reaped, not a zombie).
void waitUntilReaped(qint64 pid) {
    // Keeps the event loop turning instead of sleeping, so that work waiting there can go on.
    while (!processGone(pid)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

}  // namespace

TEST(FfmpegProcess, ExitCodesAndSignalsBecomeRoleExitedText) {
    QTemporaryDir dir;
    struct Case {
        const char* body;
        int code;
        bool signalled;
        const char* message;
    };
    // A signal is reported as 128 plus its number, the way shells do it: SIGSEGV is 11, which
    // gives 139. The script signals its own shell through $$, so the child itself dies of it. The
    // message drops the last newline of the error output but keeps those between lines.
    const Case cases[] = {
        {"echo 'first line' >&2; echo 'Invalid data found' >&2; exit 3", 3, false,
         "ffmpeg decode exited 3: first line\nInvalid data found"},
        {"echo 'about to crash' >&2; kill -SEGV $$", 128 + SIGSEGV, true, "ffmpeg decode exited 139: about to crash"},
        {"exit 0", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        const QString program = writeScript(dir.path(), "stand-in", c.body);
        ChildProcess child("ffmpeg decode", program, {});
        const ChildExit exit = runTask(startAndWait(child));
        EXPECT_EQ(exit.code, c.code) << c.body;
        EXPECT_EQ(exit.signalled, c.signalled) << c.body;
        EXPECT_FALSE(exit.killedByUs);
        // A null message marks the case that must pass without an exception.
        if (c.message == nullptr) {
            EXPECT_NO_THROW(child.throwIfFailed(exit));
            continue;
        }
        try {
            child.throwIfFailed(exit);
            ADD_FAILURE() << "no exception for " << c.body;
        } catch (const ChildProcessException& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.code(), c.code);
        }
    }
}

TEST(FfmpegProcess, KeepsOnlyTheLastPartOfLongErrorOutput) {
    QTemporaryDir dir;
    // About 400 KiB of error lines, as a broken input gives one line per frame.
    const QString program = writeScript(dir.path(), "noisy",
                                         "i=0; while [ $i -lt 8000 ]; do "
                                         "echo \"frame $i: error while decoding MB 12 7, bytestream -5 ääää\" >&2; "
                                         "i=$((i+1)); done; exit 1");
    ChildProcess child("ffmpeg encode", program, {});
    const ChildExit exit = runTask(startAndWait(child));
    EXPECT_EQ(exit.code, 1);
    const QString text = child.errorText();
    // The limit counts bytes, and each ä takes two in UTF-8, so the text is measured after
    // conversion. The lower bound shows that nearly all of the allowance is used, with some slack
    // for what is dropped at the cut.
    EXPECT_LE(text.toUtf8().size(), ChildProcess::kErrorTailBytes);
    EXPECT_GT(text.toUtf8().size(), ChildProcess::kErrorTailBytes - 200);
    EXPECT_TRUE(text.endsWith("frame 7999: error while decoding MB 12 7, bytestream -5 ääää\n"));
    EXPECT_FALSE(text.contains("frame 0:"));
    // A cut through the middle of an ä would decode to the replacement character, so the kept part
    // has to begin at a whole character.
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
}

TEST(FfmpegProcess, OwnKillIsNoErrorAndEveryChildIsReaped) {
    QTemporaryDir dir;
    const QString program = writeScript(dir.path(), "blocked", "exec cat > /dev/null");
    // The write end stays open in this object, so cat sees no end of input and blocks until it is
    // killed.
    MediaPipe input = MediaPipe::create(0);

    ChildProcess child("ffmpeg encode", program, {});
    child.setStandardInput(std::move(input.readEnd));
    runTask(child.start());
    const qint64 pid = child.processId();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(child.running());
    child.kill();
    const ChildExit exit = runTask(child.waitForExit());
    EXPECT_TRUE(exit.signalled);
    EXPECT_TRUE(exit.killedByUs);
    EXPECT_EQ(exit.code, 128 + SIGKILL);
    // The exit code is 128 + 9 = 137, but because the kill was the wrapper's own it does not count
    // as a failure.
    EXPECT_NO_THROW(child.throwIfFailed(exit));
    EXPECT_TRUE(processGone(pid));

    // Dropped while running: killed and reaped without anyone waiting.
    MediaPipe second = MediaPipe::create(0);
    auto dropped = std::make_unique<ChildProcess>("ffmpeg decode", program, QStringList{});
    dropped->setStandardInput(std::move(second.readEnd));
    runTask(dropped->start());
    // The number has to be read before the reset, which destroys the object that knows it.
    const qint64 droppedPid = dropped->processId();
    dropped.reset();
    // Nobody awaits this exit, so the reaping may finish only after the destructor has returned.
    waitUntilReaped(droppedPid);
    EXPECT_TRUE(processGone(droppedPid));
}

TEST(FfmpegProcess, StartFailureAndCollectedOutput) {
    QTemporaryDir dir;
    ChildProcess missing("ffprobe", dir.filePath("no-such-program"), {});
    // A program that cannot be started is reported by start itself with its own exception type,
    // not as an exit code.
    EXPECT_THROW(runTask(missing.start()), ChildProcessStartException);

    const QString echo = writeScript(dir.path(), "echo-args", "printf '%s|' \"$@\"; echo; echo warn >&2");
    // The script prints a bar after each argument. The space and the semicolon come back inside
    // their arguments, so no shell has split them, and the two output streams are collected apart.
    const auto result = runTask(ChildProcess::run("ffprobe", echo, {"a b", "-i", "file:/x;y"}));
    EXPECT_TRUE(result.exit.success());
    EXPECT_EQ(result.standardOutput, "a b|-i|file:/x;y|\n");
    EXPECT_EQ(result.errorText, "warn\n");
}

// Killing the program kills its media children at once: nothing is left blocked on a pipe.
// The test runs itself as a helper program that starts a child, then kills the helper.
TEST(FfmpegProcess, ChildrenDieWithTheProgram) {
    // The variable chooses the role and carries the script's path. In the helper's role the loop
    // below never ends, so the process stops only when it is killed from outside.
    const QByteArray helperScript = qgetenv("QUORVANE_ORPHAN_HELPER");
    if (!helperScript.isEmpty()) {
        ChildProcess child("ffmpeg decode", QString::fromUtf8(helperScript), {});
        runTask(child.start());
        // The leading newline gives the number a line of its own after whatever the test runner
        // printed. The flush is needed because output to a pipe is buffered and this process never
        // exits normally.
        std::printf("\nchild-pid %lld\n", static_cast<long long>(child.processId()));
        std::fflush(stdout);
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    QTemporaryDir dir;
    const QString blocked = writeScript(dir.path(), "blocked", "exec tail -f /dev/null");
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set only in the copy for the helper, so this process keeps its own role.
    env.insert("QUORVANE_ORPHAN_HELPER", blocked);
    helper.setProcessEnvironment(env);
    helper.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=FfmpegProcess.ChildrenDieWithTheProgram"});
    qint64 childPid = 0;
    QByteArray output;
    while (childPid == 0 && helper.waitForReadyRead(-1)) {
        output += helper.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n')) {
            // A read may end in the middle of the number, so the line counts only once its newline
            // has arrived too.
            if (line.startsWith("child-pid ") && output.contains(line + '\n')) {
                childPid = line.mid(10).toLongLong();
            }
        }
    }
    // Stops here without a real number, because a kill aimed at process 0 would hit this test's
    // own process group.
    ASSERT_GT(childPid, 0) << output.toStdString();
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the helper had no chance to clean up and the child's end has to
    // come from the kernel.
    helper.waitForFinished(-1);

    // By the time the helper is reaped the kernel has sent the child its SIGKILL: it is gone,
    // a zombie, or holds the signal pending.
    QFile status(QStringLiteral("/proc/%1/status").arg(childPid));
    // If the status file cannot be opened, the child counts as gone.
    bool dead = true;
    if (status.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLatin1(status.readAll());
        const bool zombie = text.contains(QRegularExpression("State:\\s+[ZX]"));
        const auto pending = QRegularExpression("ShdPnd:\\s+([0-9a-f]+)").match(text);
        // The mask is hexadecimal and signal n is bit n - 1, so SIGKILL, number 9, is 0x100.
        const bool killPending = pending.hasMatch() && (pending.captured(1).toULongLong(nullptr, 16) & (1ull << (SIGKILL - 1)));
        dead = zombie || killPending;
    }
    ::kill(static_cast<pid_t>(childPid), SIGKILL);
    // The verdict was reached before the kill just above, which only keeps a surviving script from
    // being left behind.
    EXPECT_TRUE(dead);
}

// Samples read in chunks keep their short last chunk; frames drop it (see the decoder tests).
TEST(FfmpegProcess, ChunkReaderCanKeepTheShortTail) {
    QTemporaryDir dir;
    const QString program = writeScript(dir.path(), "pcm", "printf '%040d' 0");
    MediaPipe pipe = MediaPipe::create();
    ChildProcess child("ffmpeg waveform", program, {});
    // A reader meets the end of a pipe only after its write ends are closed, so this one is handed
    // over instead of kept.
    child.setStandardOutput(std::move(pipe.writeEnd));
    PipeChunkReader reader(std::move(pipe.readEnd), 16);
    reader.setKeepPartialTail(true);
    runTask(child.start());
    reader.start();
    std::vector<qsizetype> sizes;
    while (auto chunk = runTask(reader.next())) {
        sizes.push_back(chunk->size());
    }
    // The script prints 40 bytes, which split into 16, 16 and a tail of 8 that is kept because of
    // the setting above.
    EXPECT_EQ(sizes, (std::vector<qsizetype>{16, 16, 8}));
    EXPECT_TRUE(runTask(child.waitForExit()).success());
}
