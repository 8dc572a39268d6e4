#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/coroutine_waiters.h"
#include "quorvane_engine/export/unique_fd.h"

class QProcess;

namespace quorvane {

// How a child ended. A death by signal reads as the shell shows it: 128 + the signal.
struct ChildExit {
    int code = 0;
    bool signalled = false;
    bool killedByUs = false;  // the signal was our own kill()

    bool success() const { return code == 0 && !signalled; }
};

// "<role> exited <code>: <error text>", the failure of every media program.
class ChildProcessException : public std::runtime_error {
public:
    ChildProcessException(const QString& role, int code, const QString& errorText);
    int code() const { return code_; }

private:
    int code_;
};

// The program could not be started at all (missing, not executable, fork failed).
class ChildProcessStartException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One child process of a media program (ffmpeg, ffprobe, whisper-cli). Arguments are a list,
// never a shell line. The child gets SIGKILL when the thread that started it ends, so it is
// started from the UI thread (long-lived), and it never outlives a killed program. Standard
// error is kept as text, its last 64 KiB only: bad input makes ffmpeg log a line per frame.
// Standard input and output are /dev/null unless a pipe end is given (or output collected).
class ChildProcess : public QObject {
public:
    static constexpr qsizetype kErrorTailBytes = 64 * 1024;

    ChildProcess(QString role, QString program, QStringList arguments);
    // A child still running is killed and reaped in the background.
    ~ChildProcess() override;

    const QString& role() const { return role_; }
    const QString& program() const { return program_; }
    const QStringList& arguments() const { return arguments_; }

    // The child's end of a pipe, placed on its standard input / output. Owned from here on
    // and closed in this process once the child started.
    void setStandardInput(UniqueFd childEnd);
    void setStandardOutput(UniqueFd childEnd);
    // Collect standard output in memory (small outputs such as ffprobe's).
    void setCollectStandardOutput(bool collect) { collectOutput_ = collect; }
    // The debug line logged on zone ffmpeg before the start; default "<role>: <command line>".
    void setLogLine(QString line) { logLine_ = std::move(line); }

    // Starts the child; throws ChildProcessStartException.
    QCoro::Task<void> start();
    // SIGKILL, remembered as ours. Safe at any time and repeatedly.
    void kill();
    bool running() const;
    qint64 processId() const;

    // Completes when the child was reaped and its standard error read to the end.
    QCoro::Task<ChildExit> waitForExit();
    std::optional<ChildExit> exit() const { return exit_; }

    // The kept tail of standard error, as UTF-8 text.
    QString errorText() const;
    QByteArray standardOutput() const { return output_; }

    // Throws ChildProcessException unless the exit was a success or our own kill.
    void throwIfFailed(const ChildExit& exit) const;

    struct RunResult {
        ChildExit exit;
        QByteArray standardOutput;
        QString errorText;
    };
    // Runs a program to completion collecting its output; the exit code is the caller's to judge.
    static QCoro::Task<RunResult> run(QString role, QString program, QStringList arguments);

    static QString commandLine(const QString& program, const QStringList& arguments);

    // Told, on the UI thread, of every child that died of a signal we did not send (the
    // crash-report writer of the application); empty by default.
    using CrashObserver = std::function<void(const QString& program, int signal)>;
    static void setCrashObserver(CrashObserver observer);

private:
    void appendError(const QByteArray& bytes);
    void onFinished();
    void onStartFailed();
    void postWake();

    QString role_;
    QString program_;
    QStringList arguments_;
    QString logLine_;
    UniqueFd stdinChild_;
    UniqueFd stdoutChild_;
    bool collectOutput_ = false;
    std::unique_ptr<QProcess> process_;
    bool started_ = false;
    std::optional<QString> startError_;
    bool killedByUs_ = false;
    std::optional<ChildExit> exit_;
    QByteArray errorTail_;
    bool errorTruncated_ = false;
    QByteArray output_;
    CoroutineWaiters waiters_;
};

}  // namespace quorvane
