#include "host/capture/capture_process.h"

#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <utility>

#include "host/capture/process_stats.h"

namespace host {

namespace {
constexpr int keptLines = 20;
// The encoder is interrupted only when its progress stands still this long.
constexpr int drainStallMs = 5000;
// A stop waits for the grabber to pass on the stop's picture while it passes pictures on, up
// to this limit: its queue holds at most about a second of them.
constexpr int stopWaitStallMs = 1500;
constexpr int stopWaitLimitMs = 15'000;

void interrupt(const QProcess& p) {
    if (p.state() != QProcess::NotRunning && p.processId() > 0) {
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    }
}
}  // namespace

CaptureProcess::CaptureProcess(QObject* parent) : QObject(parent) {
    startTimer_.setSingleShot(true);
    interruptTimer_.setSingleShot(true);
    killTimer_.setSingleShot(true);
    drainTimer_.setInterval(drainStallMs);
    stopWaitTimer_.setInterval(stopWaitStallMs);
    pipeDrainTimer_.setInterval(drainStallMs);
    connect(&pipeDrainTimer_, &QTimer::timeout, this, [this] {
        // A grabber that reads a lagging encoder's backlog ends by itself: every picture it
        // holds was taken before the stop. Interrupted (which drops them) only when stuck.
        const std::int64_t seen = frames_ + outTimeMicros_;
        if (seen != pipeDrainSeen_) {
            pipeDrainSeen_ = seen;
            return;
        }
        pipeDrainTimer_.stop();
        interruptGrabber();
    });
    connect(&stopWaitTimer_, &QTimer::timeout, this, [this] {
        // Waited for as long as the grabber passes pictures on, up to a limit.
        const std::int64_t passed = passedMicros_.value_or(0);
        if (stopAfterMicros_ && passed > stopWaitSeen_ && stopWaitClock_.elapsed() < stopWaitLimitMs) {
            stopWaitSeen_ = passed;
            return;
        }
        stopWaitTimer_.stop();
        if (stopAfterMicros_) {
            stopAfterMicros_.reset();
            interruptGrabber();
        }
    });
    connect(&startTimer_, &QTimer::timeout, this, &CaptureProcess::startTimedOut);
    // The grabber holds a few frames and does no work: "q" ends it at once.
    connect(&interruptTimer_, &QTimer::timeout, this, [this] {
        if (grabberRunning()) {
            interrupt(grabber_);
            killTimer_.start(3000);
        }
    });
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        if (grabberRunning()) {
            grabber_.kill();
        }
    });
    connect(&drainTimer_, &QTimer::timeout, this, [this] {
        const std::int64_t seen = frames_ + outTimeMicros_;
        if (seen != drainSeen_) {
            drainSeen_ = seen;
            return;
        }
        // Nothing encoded for a while: interrupted, ffmpeg still closes its movie; killed
        // when even that does not end it.
        if (!encoderRunning()) {
            return;
        }
        if (drainSeen_ != -2) {
            interrupt(encoder_);
            drainSeen_ = -2;
        } else {
            encoder_.kill();
        }
    });

    connect(&grabber_, &QProcess::readyReadStandardError, this, [this] { readStderr(grabber_, grabberErr_, true); });
    connect(&encoder_, &QProcess::readyReadStandardError, this, [this] { readStderr(encoder_, encoderErr_, false); });
    connect(&grabber_, &QProcess::readyReadStandardOutput, this, &CaptureProcess::readProgress);
    connect(&encoder_, &QProcess::readyReadStandardOutput, this, &CaptureProcess::readProgress);
    connect(&grabber_, &QProcess::finished, this, [this] {
        stopStep("grabber-ended");
        readStderr(grabber_, grabberErr_, true);
        readProgress();
        interruptTimer_.stop();
        pipeDrainTimer_.stop();
        killTimer_.stop();
        if (encoderRunning()) {
            // The encoder reads to the end of the pipe: that is the drain.
            drainSeen_ = -1;
            drainTimer_.start();
        }
        onEnded();
    });
    connect(&encoder_, &QProcess::finished, this, [this] {
        stopStep("encoder-ended");
        readStderr(encoder_, encoderErr_, false);
        readProgress();
        drainTimer_.stop();
        // The movie is gone or closed: the grabber has nobody to write to.
        if (grabberRunning() && (!stopRequested_ || stopAfterMicros_)) {
            stopAfterMicros_.reset();
            stopWaitTimer_.stop();
            grabber_.write("q");
            interruptTimer_.start(2000);
        }
        onEnded();
    });
    connect(&grabber_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            lastLines_.append(grabber_.errorString());
            onEnded();
        }
    });
    connect(&encoder_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            lastLines_.append(encoder_.errorString());
            encoderStarted_ = false;
            if (grabberRunning()) {
                grabber_.write("q");
                interruptTimer_.start(2000);
            }
            onEnded();
        }
    });
}

CaptureProcess::~CaptureProcess() {
    // Interrupted, the grabber ends and the encoder closes its movie; killed only when
    // they do not end.
    if (grabberRunning()) {
        interrupt(grabber_);
        if (!grabber_.waitForFinished(3000)) {
            grabber_.kill();
            grabber_.waitForFinished(3000);
        }
    }
    if (encoderRunning() && !encoder_.waitForFinished(5000)) {
        interrupt(encoder_);
        if (!encoder_.waitForFinished(3000)) {
            encoder_.kill();
            encoder_.waitForFinished(3000);
        }
    }
    // The members go before the processes do: nothing of theirs may call back.
    disconnect(&grabber_, nullptr, this, nullptr);
    disconnect(&encoder_, nullptr, this, nullptr);
}

bool CaptureProcess::running() const { return grabberRunning() || encoderRunning(); }

qint64 CaptureProcess::pid() const {
    if (encoderRunning()) {
        return encoder_.processId();
    }
    return grabberRunning() ? grabber_.processId() : 0;
}

std::vector<qint64> CaptureProcess::pids() const {
    std::vector<qint64> all;
    for (const QProcess* p : {&grabber_, &encoder_}) {
        if (p->state() != QProcess::NotRunning && p->processId() > 0) {
            all.push_back(p->processId());
        }
    }
    return all;
}

void CaptureProcess::start(const QString& program, const QStringList& arguments, int videoInput, int startTimeoutMs,
                           Encoder encoder) {
    videoInputPrefix_ = QStringLiteral("Input #%1,").arg(videoInput);
    encoderPlan_ = std::move(encoder);
    // If we die, the grabber is interrupted rather than killed: it ends, and the encoder
    // reads what is left and closes the movie.
    grabber_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGINT); });
    if (!encoderPlan_.program.isEmpty()) {
        grabber_.setStandardOutputProcess(&encoder_);
    }
    startStallMs_ = std::max(1, startTimeoutMs);
    startClock_.start();
    startTimer_.start(startStallMs_);
    grabber_.start(program, arguments);
}

bool CaptureProcess::startMovedOn() {
    bool moved = std::exchange(startLinesRead_, false);
    std::uint64_t cpu = 0;
    for (const qint64 pid : pids()) {
        if (const auto reading = ProcessStats::read(static_cast<pid_t>(pid))) {
            cpu += reading->cpuTicks;
        }
    }
    moved = moved || cpu > startCpuSeen_;
    startCpuSeen_ = std::max(startCpuSeen_, cpu);
    return moved;
}

void CaptureProcess::startTimedOut() {
    // The grabber's last words tell why: take what its pipe holds, though its notice may
    // not have been dispatched yet (a busy event loop).
    if (grabberRunning()) {
        grabber_.setReadChannel(QProcess::StandardError);
        grabber_.waitForReadyRead(100);
        grabber_.setReadChannel(QProcess::StandardOutput);
        readStderr(grabber_, grabberErr_, true);
    }
    if (settled_) {
        return;
    }
    // A loaded computer starts the programs slowly: waited for while they work.
    if (startMovedOn() && startClock_.elapsed() < qint64(startStallMs_) * 6) {
        startTimer_.start(startStallMs_);
        return;
    }
    const auto seconds = (startClock_.elapsed() + 500) / 1000;
    if (!inputStart_) {
        startFailure_ = QStringLiteral("no picture came within %1 s").arg(seconds);
    } else {
        startFailure_ =
            QStringLiteral("the video encoder had not started after %1 s; the computer may be too busy").arg(seconds);
    }
    lastLines_.append(startFailure_);
    settle(false);
    requestStop();
}

void CaptureProcess::startEncoder(const QString& videoStart) {
    encoderStarted_ = true;
    encoder_.start(encoderPlan_.program, encoderPlan_.arguments(videoStart));
}

void CaptureProcess::requestStop() {
    if (stopAfterMicros_) {
        // A stop waiting for the grabber, now wanted at once.
        stopAfterMicros_.reset();
        stopWaitTimer_.stop();
        interruptGrabber();
        return;
    }
    if (stopRequested_ || !running()) {
        stopRequested_ = true;
        return;
    }
    stopRequested_ = true;
    if (grabberRunning() && videoInputCloser_ && inputStart_) {
        videoInputCloser_();
        stopStep("pictures-ended");
        pipeDrainSeen_ = -1;
        pipeDrainTimer_.start();
    } else if (grabberRunning()) {
        interruptGrabber();
    }
}

void CaptureProcess::requestStopAfter(std::int64_t realtimeMicros) {
    if (stopRequested_ || !grabberRunning() || videoInputCloser_ || !inputStart_ || !passedMicros_ ||
        *passedMicros_ >= realtimeMicros) {
        requestStop();
        return;
    }
    stopRequested_ = true;
    stopAfterMicros_ = realtimeMicros;
    stopWaitSeen_ = *passedMicros_;
    stopWaitClock_.start();
    stopWaitTimer_.start();
}

void CaptureProcess::interruptGrabber() {
    // One interrupt ends ffmpeg as "q" does (its inputs closed, what it holds written,
    // its output closed) but at once: it looks for "q" only every tenth of a second.
    // A second one, from the timer, would also cut its reads and writes short.
    if (grabberRunning()) {
        interrupt(grabber_);
        stopStep("grabber-interrupted");
        interruptTimer_.start(5000);
    }
}

void CaptureProcess::onEnded() {
    if (finished_ || grabberRunning() || encoderRunning()) {
        return;
    }
    startTimer_.stop();
    interruptTimer_.stop();
    killTimer_.stop();
    drainTimer_.stop();
    pipeDrainTimer_.stop();
    stopWaitTimer_.stop();
    stopAfterMicros_.reset();
    finished_ = true;
    settle(false);
    emit finished();
}

void CaptureProcess::settle(bool ok) {
    if (settled_) {
        return;
    }
    settled_ = true;
    startTimer_.stop();
    emit ready(ok);
}

void CaptureProcess::readStderr(QProcess& process, QByteArray& buffer, bool listing) {
    buffer += process.readAllStandardError();
    // ffmpeg ends its progress lines with \r.
    buffer.replace('\r', '\n');
    qsizetype newline;
    while ((newline = buffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(buffer.left(newline)).trimmed();
        buffer.remove(0, newline + 1);
        if (line.isEmpty()) {
            continue;
        }
        startLinesRead_ = true;
        if (listing && line.startsWith(QLatin1String("[Parsed_showinfo"))) {
            // One line a picture passed on: not kept among the last lines, which tell failures.
            picturePassed(line);
            continue;
        }
        lastLines_.append(line);
        while (lastLines_.size() > keptLines) {
            lastLines_.removeFirst();
        }
        if (!listing) {
            continue;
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
                    if (encoderPlan_.program.isEmpty()) {
                        settle(true);
                    } else if (!stopRequested_) {
                        // Ready once the encoder takes the pictures: until then the pipe
                        // is full and the screen would be taken late.
                        startEncoder(rest);
                    }
                }
            }
        }
    }
}

void CaptureProcess::picturePassed(const QString& line) {
    const qsizetype at = line.indexOf(QLatin1String(" pts:"));
    if (at < 0) {
        return;
    }
    bool ok = false;
    const qint64 pts = line.mid(at + 5).trimmed().section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    if (!ok) {
        return;
    }
    passedMicros_ = std::max<std::int64_t>(passedMicros_.value_or(pts), pts);
    if (stopAfterMicros_ && *passedMicros_ >= *stopAfterMicros_) {
        stopAfterMicros_.reset();
        stopWaitTimer_.stop();
        interruptGrabber();
    }
}

void CaptureProcess::readProgress() {
    QProcess& source = encoderPlan_.program.isEmpty() ? grabber_ : encoder_;
    progressBuffer_ += source.readAllStandardOutput();
    qsizetype newline;
    while ((newline = progressBuffer_.indexOf('\n')) >= 0) {
        const QByteArray line = progressBuffer_.left(newline).trimmed();
        progressBuffer_.remove(0, newline + 1);
        startLinesRead_ = true;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            continue;
        }
        const QByteArray key = line.left(eq);
        if (key == "progress" && !settled_ && inputStart_) {
            settle(true);
        }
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
