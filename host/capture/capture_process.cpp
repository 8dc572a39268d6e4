#include "host/capture/capture_process.h"

#include <signal.h>
#include <sys/prctl.h>

namespace host {

namespace {
constexpr int keptLines = 20;
}

CaptureProcess::CaptureProcess(QObject* parent) : QObject(parent) {
    startTimer_.setSingleShot(true);
    interruptTimer_.setSingleShot(true);
    killTimer_.setSingleShot(true);
    connect(&startTimer_, &QTimer::timeout, this, [this] {
        lastLines_.append(QStringLiteral("no frame within the start timeout"));
        settle(false);
        requestStop();
    });
    connect(&interruptTimer_, &QTimer::timeout, this, [this] {
        if (running()) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
            killTimer_.start(3000);
        }
    });
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        if (running()) {
            process_.kill();
        }
    });
    connect(&process_, &QProcess::readyReadStandardError, this, &CaptureProcess::readStderr);
    connect(&process_, &QProcess::readyReadStandardOutput, this, &CaptureProcess::readStdout);
    connect(&process_, &QProcess::finished, this, [this] {
        readStderr();
        readStdout();
        startTimer_.stop();
        interruptTimer_.stop();
        killTimer_.stop();
        finished_ = true;
        settle(false);
        emit finished();
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            lastLines_.append(process_.errorString());
            finished_ = true;
            settle(false);
            emit finished();
        }
    });
}

CaptureProcess::~CaptureProcess() {
    // Interrupted, ffmpeg still closes its movie; killed only when it does not end.
    if (running()) {
        ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

void CaptureProcess::start(const QString& program, const QStringList& arguments, int videoInput,
                           int startTimeoutMs) {
    videoInputPrefix_ = QStringLiteral("Input #%1,").arg(videoInput);
    // If we die, ffmpeg is interrupted rather than killed, so it still closes its file.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGINT); });
    startTimer_.start(startTimeoutMs);
    process_.start(program, arguments);
}

void CaptureProcess::requestStop() {
    if (stopRequested_ || !running()) {
        stopRequested_ = true;
        return;
    }
    stopRequested_ = true;
    process_.write("q");
    interruptTimer_.start(5000);
}

void CaptureProcess::settle(bool ok) {
    if (settled_) {
        return;
    }
    settled_ = true;
    startTimer_.stop();
    emit ready(ok);
}

void CaptureProcess::readStderr() {
    stderrBuffer_ += process_.readAllStandardError();
    // ffmpeg ends its progress lines with \r.
    stderrBuffer_.replace('\r', '\n');
    qsizetype newline;
    while ((newline = stderrBuffer_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(stderrBuffer_.left(newline)).trimmed();
        stderrBuffer_.remove(0, newline + 1);
        if (line.isEmpty()) {
            continue;
        }
        lastLines_.append(line);
        while (lastLines_.size() > keptLines) {
            lastLines_.removeFirst();
        }
        if (line.startsWith(QLatin1String("Input #"))) {
            inVideoInput_ = line.startsWith(videoInputPrefix_);
            continue;
        }
        if (inVideoInput_ && !inputStart_) {
            const qsizetype at = line.indexOf(QLatin1String("start: "));
            if (at >= 0) {
                const QString rest = line.mid(at + 7).section(',', 0, 0).trimmed();
                bool ok = false;
                const double s = rest.toDouble(&ok);
                if (ok) {
                    inputStart_ = s;
                    settle(true);
                }
            }
        }
    }
}

void CaptureProcess::readStdout() {
    stdoutBuffer_ += process_.readAllStandardOutput();
    qsizetype newline;
    while ((newline = stdoutBuffer_.indexOf('\n')) >= 0) {
        const QByteArray line = stdoutBuffer_.left(newline).trimmed();
        stdoutBuffer_.remove(0, newline + 1);
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            continue;
        }
        const QByteArray key = line.left(eq);
        bool ok = false;
        const qint64 value = line.mid(eq + 1).toLongLong(&ok);
        if (!ok) {
            continue;
        }
        if (key == "frame") {
            frames_ = value;
        } else if (key == "dup_frames") {
            dupFrames_ = value;
        } else if (key == "out_time_us") {
            outTimeMicros_ = value;
        }
    }
}

}  // namespace host
