#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace host {

// One capture run: a grabber ffmpeg that only takes the inputs (raw pictures and sound,
// stamped with the wall clock) and writes them to its standard output, piped straight
// into an encoder ffmpeg that writes the movie. When the encoder falls behind, the pipe
// fills and the grabber waits: the screen is then taken less often, each picture with the
// time it was taken, and memory stays a few frames whatever the speeds.
//
// ready() comes once: true when the encoder reports its first progress, having been
// started at the first frame of the grabber's video input (its "start:" in ffmpeg's input
// listing) and told that start; false when either ends first or the start stalls: nothing
// moves on for the start timeout (no line, no progress, no CPU time used by either program;
// a loaded computer may take long to start both, and is waited for while they work), or
// six timeouts pass in all. Stopping interrupts the grabber
// (SIGINT, which ffmpeg takes as "q"), which drops the few frames its input queue holds
// (x11grab's; requestStopAfter waits until those are past it), or, where the pictures come
// through a pipe of ours, closes that pipe; the encoder then reads to the end of the pipe,
// encodes everything and closes the movie. finished() comes when both have ended.
// The grabber gets SIGINT when we die, so the encoder still finishes its movie.
class CaptureProcess : public QObject {
    Q_OBJECT
public:
    // The encoder's program, and its arguments given the video input's start as printed.
    struct Encoder {
        QString program;
        std::function<QStringList(const QString& videoStart)> arguments;
    };

    explicit CaptureProcess(QObject* parent = nullptr);
    ~CaptureProcess() override;

    // Without an encoder the one program does everything (its progress on its stdout).
    void start(const QString& program, const QStringList& arguments, int videoInput = 0,
               int startTimeoutMs = 10'000, Encoder encoder = {});
    void requestStop();
    // A stop that keeps every picture taken up to `realtimeMicros`. Interrupted, the grabber
    // drops what its input queue holds, pictures taken before the stop that wait there while
    // the encoder lags: it is interrupted only once it has passed on a picture taken at or
    // after that instant (so every earlier one is beyond the queue), as its picture listing
    // on standard error tells ("pts:" of ffmpeg's showinfo, in microseconds of the wall
    // clock), or when it stops passing pictures on. Without that listing, at once.
    void requestStopAfter(std::int64_t realtimeMicros);
    // When the pictures come through a pipe of ours: a stop closes it instead, so the grabber
    // reads every picture it was given and ends at their end, having written them all
    // (interrupted, it would drop what its input queue holds, up to a second of pictures).
    // The grabber is still interrupted if its pictures stop moving on to the encoder.
    void setVideoInputCloser(std::function<void()> closer) { videoInputCloser_ = std::move(closer); }
    // Told each step of a stop as it is taken ("pictures-ended" or "grabber-interrupted",
    // "grabber-ended", "encoder-ended"): where a stop's time goes.
    void setStopSteps(std::function<void(const char* step)> listener) { stopSteps_ = std::move(listener); }

    bool running() const;
    bool stopRequested() const { return stopRequested_; }
    bool hasFinished() const { return finished_; }
    // The process writing the movie (the encoder once it runs).
    qint64 pid() const;
    // Every process of the run that is alive.
    std::vector<qint64> pids() const;
    // The video input's first timestamp in seconds, as ffmpeg printed it.
    std::optional<double> inputStart() const { return inputStart_; }
    std::int64_t frames() const { return frames_; }
    std::int64_t dupFrames() const { return dupFrames_; }
    // How much of the output is encoded, in microseconds of this run's movie.
    std::int64_t outTimeMicros() const { return outTimeMicros_; }
    // Why the start stalled, in the user's words; empty when it did not.
    const QString& startFailure() const { return startFailure_; }
    // The last lines either program wrote to standard error.
    const QStringList& lastLines() const { return lastLines_; }
    QString lastLinesText() const { return lastLines_.join('\n'); }

signals:
    void ready(bool ok);
    void finished();

private:
    void startTimedOut();
    bool startMovedOn();
    void readStderr(QProcess& process, QByteArray& buffer, bool listing);
    void readProgress();
    void settle(bool ok);
    void onEnded();
    void startEncoder(const QString& videoStart);
    void interruptGrabber();
    void picturePassed(const QString& line);
    void stopStep(const char* step) const {
        if (stopSteps_ && stopRequested_) {
            stopSteps_(step);
        }
    }
    bool encoderRunning() const { return encoder_.state() != QProcess::NotRunning; }
    bool grabberRunning() const { return grabber_.state() != QProcess::NotRunning; }

    // The grabber's output names the encoder: the encoder must outlive it.
    QProcess encoder_;
    QProcess grabber_;
    Encoder encoderPlan_;
    std::function<void()> videoInputCloser_;
    std::function<void(const char*)> stopSteps_;
    bool encoderStarted_ = false;
    QTimer startTimer_;
    QElapsedTimer startClock_;
    int startStallMs_ = 10'000;
    // What the start had done at the last look: lines read, CPU time used.
    bool startLinesRead_ = false;
    std::uint64_t startCpuSeen_ = 0;
    QString startFailure_;
    QTimer interruptTimer_;
    QTimer killTimer_;
    // While the encoder drains: interrupted only once it stops making progress.
    QTimer drainTimer_;
    // While the grabber reads to the end of our closed pipe: interrupted only once the
    // pictures stop moving on.
    QTimer pipeDrainTimer_;
    std::int64_t pipeDrainSeen_ = -1;
    // While a stop waits for the grabber to pass on the picture of the stop's instant.
    QTimer stopWaitTimer_;
    std::optional<std::int64_t> stopAfterMicros_;
    std::int64_t stopWaitSeen_ = 0;
    QElapsedTimer stopWaitClock_;
    // The time of the last picture the grabber passed on, when it lists them.
    std::optional<std::int64_t> passedMicros_;
    std::int64_t drainSeen_ = -1;
    QByteArray grabberErr_;
    QByteArray encoderErr_;
    QByteArray progressBuffer_;
    QStringList lastLines_;
    bool inVideoInput_ = false;
    QString videoInputPrefix_ = QStringLiteral("Input #0,");
    bool settled_ = false;
    bool finished_ = false;
    bool stopRequested_ = false;
    std::optional<double> inputStart_;
    std::int64_t frames_ = 0;
    std::int64_t dupFrames_ = 0;
    std::int64_t outTimeMicros_ = 0;
};

}  // namespace host
