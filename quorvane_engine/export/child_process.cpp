/*
 * Runs a program through QProcess and turns its signals into coroutine results. start() wires the
 * signals, launches the child and waits until it runs or has failed to start; onFinished() and
 * onStartFailed() record the outcome, and postWake() then resumes the waiters, which check the
 * recorded state again. exit_ is filled once and settles waitForExit(), running() and kill(). Pipe
 * ends and output collection must be set before start(), which reads them.
 */
#include "quorvane_engine/export/child_process.h"

#include <QProcess>

#include <sys/prctl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

ChildProcessException::ChildProcessException(const QString& role, int code, const QString& errorText)
    : std::runtime_error(QStringLiteral("%1 exited %2: %3").arg(role).arg(code).arg(errorText.trimmed()).toStdString()),
      code_(code) {}

ChildProcess::ChildProcess(QString role, QString program, QStringList arguments)
    : role_(std::move(role)), program_(std::move(program)), arguments_(std::move(arguments)) {}

ChildProcess::~ChildProcess() {
    if (!process_) {
        return;
    }
    // From here on no signal may reach this object, whose members are about to go.
    process_->disconnect(this);
    if (process_->state() == QProcess::NotRunning) {
        return;
    }
    // Reaped when the event loop sees it end, without blocking the caller.
    QProcess* orphan = process_.release();
    QObject::connect(orphan, &QProcess::finished, orphan, &QObject::deleteLater);
    // QProcess emits no finished signal when the start fails, so that case needs its own deletion.
    QObject::connect(orphan, &QProcess::errorOccurred, orphan, [orphan](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            orphan->deleteLater();
        }
    });
    orphan->kill();
}

void ChildProcess::setStandardInput(UniqueFd childEnd) { stdinChild_ = std::move(childEnd); }
void ChildProcess::setStandardOutput(UniqueFd childEnd) { stdoutChild_ = std::move(childEnd); }

QString ChildProcess::commandLine(const QString& program, const QStringList& arguments) {
    return arguments.isEmpty() ? program : program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

namespace {

// Runs in the child between fork and exec: async-signal-safe calls only.
void placeOnto(int fd, int target) {
    if (fd < 0) {
        return;
    }
    // dup2() onto the same number does nothing and would leave a close-on-exec flag set, closing
    // the descriptor at exec; a real dup2() copy has that flag clear.
    if (fd == target) {
        ::fcntl(fd, F_SETFD, 0);
    } else {
        ::dup2(fd, target);
    }
}

}  // namespace

QCoro::Task<void> ChildProcess::start() {
    if (process_) {
        throw std::logic_error("ChildProcess.start called twice");
    }
    AppLogger::ffmpeg().debug(logLine_.isEmpty() ? role_ + QStringLiteral(": ") + commandLine(program_, arguments_)
                                                 : logLine_);
    process_ = std::make_unique<QProcess>();
    QProcess* process = process_.get();
    process->setProgram(program_);
    process->setArguments(arguments_);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // QProcess runs the modifier below after its own redirection, so a given pipe end replaces the
    // null device in the child.
    process->setStandardInputFile(QProcess::nullDevice());
    if (!collectOutput_) {
        process->setStandardOutputFile(QProcess::nullDevice());
    }
    // Taken before the fork, because the child needs this id to compare with getppid().
    const pid_t parent = ::getpid();
    const int inFd = stdinChild_.get();
    const int outFd = stdoutChild_.get();
    process->setChildProcessModifier([parent, inFd, outFd] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        placeOnto(inFd, STDIN_FILENO);
        placeOnto(outFd, STDOUT_FILENO);
    });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { appendError(process->readAllStandardError()); });
    connect(process, &QProcess::finished, this, [this] { onFinished(); });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            onStartFailed();
        }
    });
    connect(process, &QProcess::started, this, [this] {
        started_ = true;
        postWake();
    });
    process->start();
    // Our copies of the child's pipe ends must go, or the pipe never reports its end.
    stdinChild_.reset();
    stdoutChild_.reset();
    while (!started_ && !startError_ && process->state() != QProcess::Running) {
        co_await waiters_.wait();
    }
    if (startError_) {
        throw ChildProcessStartException(
            QStringLiteral("%1 could not start %2: %3").arg(role_, program_, *startError_).toStdString());
    }
    // The loop may have seen the Running state before the started signal came; the flag keeps
    // onStartFailed() from acting later.
    started_ = true;
}

void ChildProcess::kill() {
    // The flag is set only while the child runs, so a late call cannot turn an exit already
    // recorded into our own kill.
    if (process_ && process_->state() != QProcess::NotRunning && !exit_) {
        killedByUs_ = true;
        process_->kill();
    }
}

bool ChildProcess::running() const { return process_ && !exit_ && process_->state() != QProcess::NotRunning; }

qint64 ChildProcess::processId() const { return process_ ? process_->processId() : 0; }

void ChildProcess::appendError(const QByteArray& bytes) {
    errorTail_.append(bytes);
    // With 70000 bytes held, the first 70000 - 65536 = 4464 go, which leaves the newest 64 KiB.
    if (errorTail_.size() > kErrorTailBytes) {
        errorTail_.remove(0, errorTail_.size() - kErrorTailBytes);
        errorTruncated_ = true;
    }
}

QString ChildProcess::errorText() const {
    QByteArrayView view(errorTail_);
    // The bytes C3 A9 are one character: with C3 cut off, A9 & C0 is 80 and A9 is skipped.
    if (errorTruncated_) {
        // The cut may have split a character; skip its continuation bytes.
        while (!view.isEmpty() && (static_cast<unsigned char>(view.front()) & 0xC0) == 0x80) {
            view = view.sliced(1);
        }
    }
    return QString::fromUtf8(view);
}

namespace {
// A function-local static exists from its first use, whatever the order of static initialisation.
ChildProcess::CrashObserver& crashObserver() {
    static ChildProcess::CrashObserver observer;
    return observer;
}
}  // namespace

void ChildProcess::setCrashObserver(CrashObserver observer) { crashObserver() = std::move(observer); }

void ChildProcess::onFinished() {
    if (exit_) {
        return;
    }
    // Picks up what no readyRead signal has delivered yet, so that errorText() is complete once
    // exit_ is set.
    appendError(process_->readAllStandardError());
    if (collectOutput_) {
        output_ = process_->readAllStandardOutput();
    }
    ChildExit exit;
    if (process_->exitStatus() == QProcess::CrashExit) {
        exit.signalled = true;
        // A child ended by signal 9 gets 128 + 9 = 137.
        exit.code = 128 + process_->exitCode();
        exit.killedByUs = killedByUs_;
        if (!killedByUs_ && crashObserver()) {
            crashObserver()(program_, process_->exitCode());
        }
    } else {
        exit.code = process_->exitCode();
    }
    exit_ = exit;
    postWake();
}

void ChildProcess::onStartFailed() {
    if (started_ || startError_) {
        return;
    }
    startError_ = process_->errorString();
    // No finished signal follows a failed start, so the exit is filled here; otherwise
    // waitForExit() would never complete.
    exit_ = ChildExit{.code = 127};
    postWake();
}

// The queued call is bound to this object, so Qt drops it when the object is destroyed first.
void ChildProcess::postWake() {
    // Never resume a waiting coroutine inside QProcess's own signal: it may delete us.
    QMetaObject::invokeMethod(this, [this] { waiters_.wakeAll(); }, Qt::QueuedConnection);
}

QCoro::Task<ChildExit> ChildProcess::waitForExit() {
    if (!process_) {
        throw std::logic_error("ChildProcess.waitForExit before start");
    }
    while (!exit_) {
        co_await waiters_.wait();
    }
    const ChildExit exit = *exit_;
    co_return exit;
}

void ChildProcess::throwIfFailed(const ChildExit& exit) const {
    // Our own SIGKILL gives code 137, which is no success, yet whoever asked for the kill gets no
    // exception.
    if (exit.success() || exit.killedByUs) {
        return;
    }
    throw ChildProcessException(role_, exit.code, errorText());
}

QCoro::Task<ChildProcess::RunResult> ChildProcess::run(QString role, QString program, QStringList arguments) {
    ChildProcess child(std::move(role), std::move(program), std::move(arguments));
    // Must come before start(), which otherwise sends standard output to the null device.
    child.setCollectStandardOutput(true);
    co_await child.start();
    const ChildExit exit = co_await child.waitForExit();
    co_return RunResult{exit, child.standardOutput(), child.errorText()};
}

}  // namespace quorvane
