/*
 * Runs the capture plug-in and the application's channel in one process, and measures the movies
 * that come out. A test builds a harness on a display, starts and stops a recording through the
 * channel, and reads the cursor, key and error events gathered meanwhile. The finished movie then
 * goes through ffprobe and ffmpeg, run as child processes, which give its streams, start, frame
 * times and pictures. Helpers that draw on the X server and play a tone supply content with a
 * known moment of change, so a test can look for that moment in the movie.
 */
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>


#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "capture_environment.h"
#include "host/capture/capture_plugin.h"
#include "quorvane_engine/models/keystroke_event.h"
#include "test_support/test_support.h"
#include "toolkit/platform_exception.h"
#include "vantlo_macos/method_channel_vantlo_macos.h"

// Declared at global scope because Xlib's Display is this very struct; inside the namespace it
// would be another type. With only the pointer needed here, the tests are spared Xlib.h and its
// macros.
struct _XDisplay;

namespace capture_testing {

// The plug-in on one end of a messenger pair and the application's channel on the other.
struct Harness {
    // Members go in reverse order of declaration, so the messengers outlive the plug-in and the
    // channel built on them.
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger host;
    std::unique_ptr<host::CapturePlugin> plugin;
    std::unique_ptr<vantlo::MethodChannelVantloMacos> platform;
    std::vector<quorvane::CursorPosition> cursor;
    std::vector<quorvane::KeystrokeEvent> keys;
    std::vector<std::string> errors;
    // Declared last, so the subscriptions are the first to go, before the lists their callbacks
    // write to and before the channel.
    std::vector<std::unique_ptr<vantlo::StreamSubscription>> subscriptions;

    explicit Harness(const QString& display, host::CapturePlugin::Options options = {}) {
        toolkit::BinaryMessenger::link(app, host);
        // The display argument replaces whatever display the caller's options held.
        options.display = display;
        plugin = std::make_unique<host::CapturePlugin>(host, options);
        platform = std::make_unique<vantlo::MethodChannelVantloMacos>(app);
    }

    // The application's order: the streams are listened to once the start has answered.
    void start(const vantlo::RecordingSettings& settings, const QString& path,
               std::optional<vantlo::RegionSelection> region = std::nullopt) {
        // A start that throws leaves before listen(), so a refused start adds no subscriptions and
        // can be tried again on the same harness.
        quorvane::testing::runTask(platform->startLiveRecording(settings, path.toStdString(), region));
        listen();
    }

    // The callbacks keep this harness's address, so it must stay where it was built. Each
    // successful start adds another set of subscriptions; the earlier ones are kept.
    void listen() {
        subscriptions.push_back(
            platform->cursorStream().listen([this](const quorvane::CursorPosition& p) { cursor.push_back(p); }));
        subscriptions.push_back(
            platform->keystrokeStream().listen([this](const quorvane::KeystrokeEvent& k) { keys.push_back(k); }));
        subscriptions.push_back(platform->recordingErrorStream().listen([this](const std::string& m) {
            errors.push_back(m);
        }));
    }

    // The subscriptions stay after a stop, so a test can still check that no second error came.
    vantlo::RecordingResult stop() { return quorvane::testing::runTask(platform->stopLiveRecording()); }
};

inline vantlo::RecordingSettings settings(vantlo::RecordingSource source, int fps = 30,
                                          std::optional<vantlo::MicrophoneConfig> mic = std::nullopt) {
    return vantlo::RecordingSettings({.source = source, .frameRate = fps, .microphone = std::move(mic)});
}

// Gives "CODE: message", so tests compare the front of the text, such as the 14 characters of
// "CAPTURE_FAILED". Exceptions of other types pass through to the test.
inline std::string errorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const toolkit::PlatformException& e) {
        return e.code() + ": " + e.message().value_or("");
    }
    return "no error";
}

// What ffprobe says of a movie: stream kinds and the container's duration.
struct Probe {
    std::vector<std::string> streams;
    double duration = 0;
    int width = 0;
    int height = 0;
};

inline std::optional<Probe> probe(const QString& path) {
    const auto out = run(QStringLiteral("ffprobe"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                          QStringLiteral("stream=codec_type,width,height:format=duration"), QStringLiteral("-of"),
                          QStringLiteral("default=noprint_wrappers=1"), path});
    if (!out) {
        return std::nullopt;
    }
    Probe p;
    // The output ends in a newline, so the last piece is empty; its key matches no branch. Streams
    // keep the order ffprobe lists them in, and a later stream's width or height replaces an
    // earlier one's. A duration of "N/A" leaves 0.
    for (const QByteArray& line : out->split('\n')) {
        const auto eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "codec_type") {
            p.streams.push_back(value.toStdString());
        } else if (key == "duration" && value != "N/A") {
            p.duration = value.toDouble();
        } else if (key == "width") {
            p.width = value.toInt();
        } else if (key == "height") {
            p.height = value.toInt();
        }
    }
    return p;
}

// Where players start a movie (its earliest stream's start, in seconds): they count every
// time from there.
inline std::optional<double> movieStart(const QString& path) {
    const auto out = run(QStringLiteral("ffprobe"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                          QStringLiteral("format=start_time"), QStringLiteral("-of"),
                          QStringLiteral("default=nokey=1:noprint_wrappers=1"), path});
    // Stays false when ffprobe failed or printed something other than a number, such as "N/A", and
    // the result is then empty rather than 0.
    bool ok = false;
    const double start = out ? out->trimmed().toDouble(&ok) : 0.0;
    return ok ? std::optional(start) : std::nullopt;
}

// Every video frame of a movie, shrunk to w×h, with its time from the movie's start, as
// players and ffmpeg count it.
struct Frames {
    // The times come from ffprobe and the pictures from ffmpeg, so the two lists can differ in
    // length: check an index against both.
    int w = 0;
    int h = 0;
    std::vector<double> times;
    std::vector<QImage> images;
};

inline Frames decodeFrames(const QString& path, int w, int h) {
    Frames f{w, h, {}, {}};
    // output() rather than run(), so a movie cut short still gives the frames read before the
    // break.
    const std::optional<QByteArray> times = output(QStringLiteral("ffprobe"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                            QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                            QStringLiteral("frame=best_effort_timestamp_time"), QStringLiteral("-of"),
                            QStringLiteral("csv=p=0"), path});
    // Nearest-neighbour scaling picks single pixels instead of blending them, and passthrough
    // neither repeats nor drops frames to even out the rate, so pictures pair with times by index.
    const std::optional<QByteArray> raw = output(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                          QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-vf"),
                          QStringLiteral("scale=%1:%2:flags=neighbor").arg(w).arg(h), QStringLiteral("-f"),
                          QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                          QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-")});
    if (!times || !raw) {
        return f;
    }
    // With a movie start of 0.5, a frame stamped 0.6 is counted at 0.1.
    const double start = movieStart(path).value_or(0.0);
    for (const QByteArray& line : times->split('\n')) {
        const QByteArray t = line.split(',').value(0).trimmed();
        if (!t.isEmpty() && t != "N/A") {
            f.times.push_back(t.toDouble() - start);
        }
    }
    const int size = w * h * 3;
    // An incomplete last picture is left out: at 8×8 a picture takes 192 bytes, so 400 bytes give
    // two and the last 16 are ignored. Both w and h must be above zero, since the loop advances by
    // size.
    for (qsizetype at = 0; at + size <= raw->size(); at += size) {
        // The rows are packed, so their length is given; QImage would otherwise expect rows padded
        // to four bytes. The image only borrows raw's memory, which goes on return, hence the
        // copy.
        QImage image(reinterpret_cast<const uchar*>(raw->constData() + at), w, h, w * 3, QImage::Format_RGB888);
        f.images.push_back(image.copy());
    }
    return f;
}

// One still frame at full size.
inline QImage frameAt(const QString& path, double seconds) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("f.png"));
    run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"),
                                   QString::number(seconds, 'f', 4), QStringLiteral("-i"), path,
                                   QStringLiteral("-frames:v"), QStringLiteral("1"), png});
    // The pixels are loaded before the folder is removed. If ffmpeg wrote no picture, the image is
    // null.
    return QImage(png);
}

// Draws coloured squares straight onto the X server, and moves the pointer and changes
// the background in one flush, so both happen at the same instant.
class XScene {
public:
    explicit XScene(const QString& display);
    ~XScene();
    XScene(const XScene&) = delete;
    XScene& operator=(const XScene&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The window's id.
    unsigned long square(int x, int y, int size, unsigned long rgb);
    void background(unsigned long rgb);
    void warpAndPaint(int x, int y, unsigned long rgb);
    void destroy(unsigned long window);

private:
    ::_XDisplay* display_;
};

// Encoding shifts colours a little, so each channel may be off by up to 39: for 255, 216 passes
// and 215 does not.
inline bool near(QColor c, int r, int g, int b) {
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
}

// A 440 Hz tone played for `seconds` into the test server's "tone" sink, whose monitor a
// test records as its microphone; stopped when this goes.
class TonePlayer {
public:
    explicit TonePlayer(int seconds) {
        player_.setStandardOutputFile(QProcess::nullDevice());
        // The pipe has to be set up before either process starts. The -re flag makes ffmpeg write
        // at playing speed instead of as fast as the pipe takes it.
        generator_.setStandardOutputProcess(&player_);
        generator_.start(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-t"),
                          QString::number(seconds), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-f"),
                          QStringLiteral("s16le"), QStringLiteral("-")});
        player_.start(QStringLiteral("pacat"), {QStringLiteral("--latency-msec=20"), QStringLiteral("--device=tone"),
                                                QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                                                QStringLiteral("--format=s16le")});
    }
    // Mutes the monitor (the microphone the test records) and waits until the tone plays
    // into the sink: on a busy machine the player can take seconds to connect, and a
    // measurement needs the tone flowing before the capture starts.
    bool playingMuted() const {
        // A failed mute returns false without waiting. Any stream playing on the server ends the
        // wait, so the tone should be the only one.
        return run(QStringLiteral("pactl"),
                   {QStringLiteral("set-source-mute"), QStringLiteral("tone.monitor"), QStringLiteral("1")}) &&
               waitUntil([] {
                   return !output(QStringLiteral("pactl"),
                                  {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
                               .trimmed()
                               .isEmpty();
               });
    }
    ~TonePlayer() {
        // Both are killed before either is waited for, and both have ended before their QProcess
        // objects go.
        generator_.kill();
        player_.kill();
        generator_.waitForFinished();
        player_.waitForFinished();
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

private:
    QProcess player_;
    QProcess generator_;
};

}  // namespace capture_testing
