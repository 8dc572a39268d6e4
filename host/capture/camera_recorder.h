#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace host {

class CaptureProcess;

// The camera beside the screen: one ffmpeg per segment reads the camera (frames stamped
// with the wall clock, as the screen's are) and writes "<movie>.camera.mov"; a pause
// closes the segment and a resume starts the next, and at the end the segments are
// joined so that each lies where the screen's picture of the same instant lies. The
// movie is fragmented, so what was written survives a crash; the first frame's time is
// kept in "<movie>.camera.mov.start-time" for recovery.
//
// A camera that does not start or ends by itself takes nothing from the screen: lost()
// says so once and the segments written so far are kept.
class CameraRecorder : public QObject {
    Q_OBJECT
public:
    struct Source {
        QString label;
        // ffmpeg's input arguments, ending with the input ("-f v4l2 … -i /dev/video0").
        QStringList input;
        // True when the input gives compressed pictures to copy; else they are encoded.
        bool copy = false;
        // The device node read, where it is one: its removal ends the camera's segment.
        QString device;

        // A stand-in webcam: a live 640x480 test pattern at 30 fps, encoded as a raw
        // webcam's pictures are (for tests and benchmarks without a camera).
        static Source testPattern(const QString& label) {
            return {label,
                    {"-use_wallclock_as_timestamps", "1", "-f", "lavfi", "-i",
                     "testsrc2=size=640x480:rate=30,settb=AVTB,realtime"},
                    false};
        }
        // A stand-in webcam fed into a named pipe at its own rate: 1280x720 MJPEG pictures,
        // copied as a webcam's MJPEG is, or raw 640x480 YUYV ones, encoded as a raw
        // webcam's are. Stamped on arrival in microseconds, as V4L2 stamps its frames (the
        // rate given is only the time base: two pictures read in one go must not share a time).
        static Source piped(const QString& label, const QString& pipe, bool mjpeg) {
            QStringList input{"-use_wallclock_as_timestamps", "1", "-thread_queue_size", "64"};
            if (mjpeg) {
                input << "-f" << "mjpeg";
            } else {
                input << "-f" << "rawvideo" << "-pixel_format" << "yuyv422" << "-video_size" << "640x480";
            }
            input << "-framerate" << "1000000" << "-i" << pipe;
            return {label, input, mjpeg};
        }
    };
    struct Summary {
        std::int64_t frameCount = 0;
        int width = 0;
        int height = 0;
        // The camera movie's start minus the screen movie's, in microseconds.
        std::int64_t offsetMicros = 0;
    };

    CameraRecorder(QString ffmpeg, QString ffprobe, Source source, QString moviePath, int startTimeoutMs,
                   QObject* parent = nullptr);
    ~CameraRecorder() override;

    static QStringList segmentArguments(const Source& source, const QString& path);
    static QString startTimeText(std::int64_t realtimeMicros);

    const Source& source() const { return source_; }
    const QString& moviePath() const { return moviePath_; }
    bool isLost() const { return lost_; }
    std::size_t segmentCount() const { return segments_.size(); }
    std::vector<qint64> pids() const;

    // Starts the segment for the screen's segment that starts now; false (and lost())
    // when the camera gives no frame.
    QCoro::Task<bool> startSegment();
    // Closes the running segment, if any, and waits for its file to be final.
    QCoro::Task<void> stopSegment();
    // Forgets the last segment (the screen's did not start) and removes its file.
    void abandonSegment();
    // Removes the segments' start-time files: the take ended whole and its offset is known.
    void forgetStartTimes();
    // Removes every file written: the take did not start.
    void removeFiles();
    // A device node went away: when it is the camera's, the camera is lost and what it
    // recorded is closed and kept.
    void deviceRemoved(const QString& path);
    // Closes the running segment and joins the segments against the screen's: the real time
    // each screen segment's first picture was taken and how long its picture is. Only the
    // lengths of the screen's segments before the last are read, so this runs while the
    // screen's last segment is still being closed. None when nothing was recorded.
    QCoro::Task<std::optional<Summary>> finish(std::vector<std::int64_t> screenStarts,
                                               std::vector<std::int64_t> screenMicros);

Q_SIGNALS:
    // The camera went away or did not start; the words for the user.
    void lost(const QString& message);

private:
    struct Segment {
        QString path;
        std::int64_t start = 0;  // wall-clock µs of its first frame
    };
    void onFinished(CaptureProcess* process);
    void markLost(const QString& message);
    QString segmentPath(std::size_t index) const;

    QString ffmpeg_;
    QString ffprobe_;
    Source source_;
    QString moviePath_;
    int startTimeoutMs_;
    std::vector<Segment> segments_;
    CaptureProcess* process_ = nullptr;
    bool lost_ = false;
    bool stopping_ = false;
    bool live_ = false;
};

}  // namespace host
