#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <optional>

namespace host {

// One ffmpeg capture run, started from an argument list. ffmpeg gets SIGINT when we
// die, so it still finishes its file. ready() comes once: true at the first frame of
// the video input (its "start:" in ffmpeg's input listing), false when ffmpeg ends first or no
// frame came within the start timeout. Stopping sends "q", then SIGINT after 5 s and
// SIGKILL 3 s later.
class CaptureProcess : public QObject {
    Q_OBJECT
public:
    explicit CaptureProcess(QObject* parent = nullptr);
    ~CaptureProcess() override;

    void start(const QString& program, const QStringList& arguments, int videoInput = 0,
               int startTimeoutMs = 10'000);
    void requestStop();

    bool running() const { return process_.state() != QProcess::NotRunning; }
    bool stopRequested() const { return stopRequested_; }
    bool hasFinished() const { return finished_; }
    qint64 pid() const { return process_.processId(); }
    // The video input's first timestamp in seconds, as ffmpeg printed it.
    std::optional<double> inputStart() const { return inputStart_; }
    std::int64_t frames() const { return frames_; }
    std::int64_t dupFrames() const { return dupFrames_; }
    // How much of the output is encoded, in microseconds of this run's movie.
    std::int64_t outTimeMicros() const { return outTimeMicros_; }
    // The last lines ffmpeg wrote to standard error.
    const QStringList& lastLines() const { return lastLines_; }
    QString lastLinesText() const { return lastLines_.join('\n'); }

signals:
    void ready(bool ok);
    void finished();

private:
    void readStderr();
    void readStdout();
    void settle(bool ok);

    QProcess process_;
    QTimer startTimer_;
    QTimer interruptTimer_;
    QTimer killTimer_;
    QByteArray stderrBuffer_;
    QByteArray stdoutBuffer_;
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
