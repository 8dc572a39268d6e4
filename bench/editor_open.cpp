// Opening the editor: from PlaybackScreen construction to the first painted preview frame,
// offscreen, with the real video player, for a 5-minute 1080p recording with a 120 Hz
// cursor track and a 1,000-slice project, against one ffmpegProbe of the same file in the
// same run. Goal: at most 4x with the waveform sidecar present; without it the first frame
// must not wait for the extraction (it is started, not awaited).
//
// Then the event loop while a 30-minute take opens (a tiny, slow movie with a 120 Hz cursor
// track, clicks, keystrokes and recording details, no project yet): the longest gap between
// ticks of a 1 ms timer from the screen's construction until the waveform is drawn (or 5 s
// after the first frame with its sidecar), each gap over 50 ms listed; then once more with a
// single zoom that follows the cursor over the whole take, and what simulating that zoom's
// focal track costs on one thread. Goal: no gap over 50 ms. The canvas has its card shadow
// and wallpaper made on a worker: when they arrived is printed beside the first frame.
//
// Last, what making the card's shadow costs on one thread for the five-minute movie's canvas,
// against the same shadow scaled up by a general smooth scaling (how it was made before).
//
//   build/bench/bench_editor_open [--take-only | --shadow-only]
//       (makes the movies once under the temp folder; --take-only: the 30-minute take alone;
//       --shadow-only: the card shadow alone)
#include <QApplication>
#include <QDir>
#include <QPainterPath>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include "bench/bench_clock.h"

#include "host/player/video_player_plugin.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/deterministic_focal_track.h"
#include "quorvane_engine/rendering/frame_painter.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/utils/iso_date_time.h"
#include "quorvane_engine/utils/run_task.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/platform_view_registry.h"
#include "toolkit/provider_container.h"
#include "toolkit/texture_registry.h"
#include "vantlo/ui/screens/editor/editor_data_providers.h"
#include "vantlo/ui/screens/playback/movie_player_adapter.h"
#include "vantlo/ui/screens/playback_screen.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"

namespace {

using us = std::chrono::microseconds;
using quorvane::ClipSlice;
using quorvane::EditorProjectState;

const us kDuration = us(300'000'000);

QString folder() {
    const QString dir = QDir::tempPath() + QStringLiteral("/quorvane-bench-editor-open");
    QDir().mkpath(dir);
    return dir;
}

bool makeMovie(const QString& path) {
    if (QFile::exists(path)) return true;
    std::fprintf(stderr, "making a 5-minute 1080p movie (once)...\n");
    QProcess ffmpeg;
    ffmpeg.start(quorvane::Ffmpeg::resolve(),
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=300", "-f",
                  "lavfi", "-i", "sine=frequency=330:duration=300", "-c:v", "libx264", "-preset", "ultrafast", "-crf",
                  "38", "-pix_fmt", "yuv420p", "-g", "60", "-c:a", "aac", "-shortest", path + ".part.mp4"});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) return false;
    return QFile::rename(path + ".part.mp4", path);
}

void writeSidecars(const QString& movie) {
    std::vector<quorvane::CursorPosition> samples;
    const std::int64_t step = 1'000'000 / 120;
    for (std::int64_t t = 0; t < kDuration.count(); t += step) {
        const double phase = static_cast<double>(t) / 1e6;
        samples.emplace_back(960 + 700 * std::sin(phase), 540 + 400 * std::cos(phase * 0.7), t, (t / step) % 600 == 0);
    }
    quorvane::runTask(quorvane::CursorRecording(samples).saveToFile(movie + ".cursor.json"));
    std::vector<ClipSlice> clips;
    const us span = kDuration / 1000;
    for (int i = 0; i < 1000; ++i) clips.push_back(ClipSlice(span * i, span * i + span * 7 / 8));
    auto p = EditorProjectState::defaults();
    p = p.copyWith({.timeline = p.timeline().copyWith({.clips = std::move(clips)})});
    QFile f(movie + ".editor.json");
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::fromStdString(p.toJson().dump()));
}

// Thirty minutes at 160x90 and 5 frames a second: long, but made in seconds.
bool makeLongTake(const QString& path) {
    if (QFile::exists(path)) return true;
    std::fprintf(stderr, "making a 30-minute take (once)...\n");
    QProcess ffmpeg;
    ffmpeg.start(quorvane::Ffmpeg::resolve(),
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=5:duration=1800", "-f",
                  "lavfi", "-i", "sine=frequency=330:sample_rate=16000:duration=1800", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", "-g", "50", "-c:a", "aac", "-b:a", "32k", "-shortest",
                  path + ".part.mp4"});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) return false;
    return QFile::rename(path + ".part.mp4", path);
}

// What a 30-minute screen recording leaves beside its movie: a 120 Hz cursor track with a
// click every few seconds, a keystroke every second or so, and the recording details; no
// project yet (the first open).
void writeLongTakeSidecars(const QString& movie) {
    const std::int64_t total = 1'800'000'000;
    std::vector<quorvane::CursorPosition> samples;
    const std::int64_t step = 1'000'000 / 120;
    for (std::int64_t t = 0; t < total; t += step) {
        const double phase = static_cast<double>(t) / 1e6;
        samples.emplace_back(960 + 700 * std::sin(phase * 0.3), 540 + 400 * std::cos(phase * 0.21), t,
                             (t / step) % 500 < 6);
    }
    quorvane::runTask(quorvane::CursorRecording(samples).saveToFile(movie + ".cursor.json"));
    static const char* const labels[] = {"\u2318C", "\u2318V", "a", "\u2318Z", "\u2318\u21E74", "b", "\u2303\u21E5"};
    std::vector<quorvane::KeystrokeEvent> keys;
    for (std::int64_t t = 0, i = 0; t < total; t += 1'100'000, ++i) keys.emplace_back(t, labels[i % 7]);
    quorvane::runTask(quorvane::KeystrokeRecording(std::move(keys)).saveToFile(movie + ".keystrokes.json"));
    quorvane::runTask(quorvane::RecordingMetadata(true, quorvane::nowTimestamp(), 1920, 1080, 60, us(total), false)
                          .saveForVideo(movie));
    QFile::remove(movie + ".editor.json");
}

// The project kept from the first open with its zooms replaced by one that follows the
// cursor from the start of the take to its end: the longest focal track a take can have.
void writeWholeTakeZoom(const QString& movie) {
    QFile f(movie + ".editor.json");
    if (!f.open(QIODevice::ReadOnly)) return;
    auto p = EditorProjectState::fromJson(nlohmann::ordered_json::parse(f.readAll().toStdString()), us(1'800'000'000));
    f.close();
    const quorvane::ZoomRegion whole(quorvane::Rect::fromLTWH(0, 0, 1920, 1080), us(0), us(1'800'000'000), 2.0,
                                     {.followCursor = true});
    p = p.copyWith({.zoomRegions = std::vector<quorvane::ZoomRegion>{whole}});
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QByteArray::fromStdString(p.toJson().dump()));
}

// What that track costs on one thread: all of it (what the background thread does after the
// open), and the part a frame 1 s into the take needs (what a frame asking first runs).
void wholeTakeTrack(const QString& movie) {
    const auto recording = std::make_shared<const quorvane::CursorRecording>(
        quorvane::runTask(quorvane::CursorRecording::loadFromFile(movie + ".cursor.json")));
    const QSizeF source(1920, 1080);
    const quorvane::FocalTrackInputs in{
        .recording = recording,
        .framing = quorvane::ZoomFraming::identity(source),
        .region = quorvane::ZoomRegion(quorvane::Rect::fromLTWH(0, 0, 1920, 1080), us(0), us(1'800'000'000), 2.0,
                                       {.followCursor = true}),
        .tuning = quorvane::MotionTuning::defaults(),
        .sourceSize = source};
    QElapsedTimer t;
    t.start();
    quorvane::DeterministicFocalTrackBuilder part(in);
    part.advanceUntilAnswering(us(1'000'000));
    const double partMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    t.restart();
    const auto track = quorvane::DeterministicFocalTrack::build(in);
    const double wholeMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    std::printf("focal track of a 30-min follow zoom on one thread: whole %8.1f ms (%zu points, %.2f us each); "
                "the part a frame at 1 s needs %6.2f ms (%zu points)\n",
                wholeMs, track->points().size(), wholeMs * 1000 / static_cast<double>(track->points().size()), partMs,
                part.size());
}

// Notes the first paint of the canvas once the player has a frame.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(vantlo::PlaybackScreen& screen) : screen_(screen) {}
    bool done = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done && event->type() == QEvent::Paint && watched == screen_.canvas() && screen_.player() &&
            !screen_.player()->currentFrame().isNull()) {
            done = true;
        }
        return false;
    }

private:
    vantlo::PlaybackScreen& screen_;
};

// One event handed out by the application that took long: when it ended, how long, and what
// received it. Nested dispatches count in the outermost one.
struct Slice {
    double endMs;
    double ms;
    QString what;
    double cpuMs = 0;  // of the UI thread: far below ms, the thread waited or was not scheduled
};

// Times every outermost event dispatch while `clock` runs, keeping those over 10 ms, and
// the widgets' own paints inside them over 5 ms (a window's repaint paints them all).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    const QElapsedTimer* clock = nullptr;
    std::vector<Slice> slices;
    std::vector<Slice> paints;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool timed = clock && (depth_ == 0 || event->type() == QEvent::Paint);
        if (!timed) {
            ++depth_;
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        QString what = QString::fromLatin1(receiver->metaObject()->className());
        if (!receiver->objectName().isEmpty()) what += QLatin1Char('#') + receiver->objectName();
        what += QStringLiteral(" event %1").arg(int(event->type()));
        const bool outer = depth_ == 0;
        const qint64 start = clock->nsecsElapsed();
        const double cpuStart = threadCpuMs();
        ++depth_;
        const bool r = QApplication::notify(receiver, event);
        --depth_;
        const qint64 end = clock->nsecsElapsed();
        if (end - start > (outer ? 10'000'000 : 5'000'000)) {
            (outer ? slices : paints)
                .push_back({static_cast<double>(end) / 1e6, static_cast<double>(end - start) / 1e6, what,
                            threadCpuMs() - cpuStart});
        }
        return r;
    }

private:
    int depth_ = 0;
};

TimedApplication* timedApp() { return static_cast<TimedApplication*>(qApp); }

// The longest time the event loop went without running a 1 ms timer, and when; every gap
// over 50 ms as (end of the gap, length), with the dispatches over 10 ms inside it (what is
// left is work outside any dispatch: the screen's construction, the loop itself).
struct Stalls {
    QElapsedTimer clock;
    qint64 lastNs = 0;
    double longestMs = 0;
    double atMs = 0;
    std::vector<std::pair<double, double>> over50;
    void tick() {
        const qint64 now = clock.nsecsElapsed();
        const double gap = static_cast<double>(now - lastNs) / 1e6;
        if (gap > longestMs) {
            longestMs = gap;
            atMs = static_cast<double>(now) / 1e6;
        }
        if (gap > 50) over50.emplace_back(static_cast<double>(now) / 1e6, gap);
        lastNs = now;
    }
    void print() const {
        const auto& slices = timedApp()->slices;
        for (const auto& [at, gap] : over50) {
            std::printf("    gap of %7.1f ms ending at %8.0f ms\n", gap, at);
            double covered = 0;
            for (const Slice& s : slices) {
                if (s.endMs <= at - gap || s.endMs - s.ms >= at) continue;
                covered += s.ms;
                std::printf("        %7.1f ms (cpu %6.1f)  %s\n", s.ms, s.cpuMs, qPrintable(s.what));
                for (const Slice& p : timedApp()->paints) {
                    if (p.endMs <= s.endMs && p.endMs - p.ms >= s.endMs - s.ms) {
                        std::printf("            %7.1f ms (cpu %6.1f)  paint of %s\n", p.ms, p.cpuMs,
                                    qPrintable(p.what));
                    }
                }
            }
            std::printf("        %7.1f ms  outside these dispatches\n", std::max(0.0, gap - covered));
        }
    }
};

// Opens the movie; after the first frame, keeps the event loop running while `more` says
// so. With `stalls`, a 1 ms timer notes every gap from before the construction on.
double openOnce(const QString& movie, bool waveform, const std::function<bool(double)>& more = {},
                Stalls* stalls = nullptr, double* layersMs = nullptr) {
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    toolkit::TextureRegistry textures;
    toolkit::PlatformViewRegistry views;
    toolkit::BinaryMessenger::link(hostEnd, appEnd);
    auto plugin = host::VideoPlayerPlugin::registerWith(hostEnd, textures, views);
    vantlo::PendingProjectSaves pending;
    auto controller = std::make_shared<quorvane::EditorProjectController>();
    auto container = std::make_shared<toolkit::ProviderContainer>();
    container->override(quorvane::editorProjectControllerProvider, controller);
    vantlo::PlaybackScreenServices s;
    s.players = [&](const QString& path) -> std::unique_ptr<vantlo::EditorPlayer> {
        return std::make_unique<vantlo::MoviePlayerAdapter>(appEnd, path, &textures);
    };
    s.messenger = &appEnd;
    s.pendingSaves = &pending;
    s.controller = controller;
    s.warning = [](const QString&) {};
    s.container = waveform ? container : nullptr;

    QElapsedTimer clock;
    clock.start();
    double ms = -1;
    QTimer ticks;
    if (stalls) {
        stalls->clock.start();
        stalls->lastNs = 0;
        timedApp()->slices.clear();
        timedApp()->paints.clear();
        timedApp()->clock = &stalls->clock;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [stalls] { stalls->tick(); });
        ticks.start();
    }
    {
        vantlo::PlaybackScreen screen(movie, s);
        FirstPaint probe(screen);
        qApp->installEventFilter(&probe);
        screen.resize(1440, 900);
        screen.show();
        bool watched = false;
        const auto watchLayers = [&] {
            if (watched || !layersMs || !screen.canvas()) return;
            watched = true;
            *layersMs = -1;
            QObject::connect(screen.canvas(), &vantlo::PlaybackCanvas::layersPrepared, screen.canvas(), [&] {
                if (*layersMs < 0) *layersMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            });
        };
        while (!probe.done && clock.elapsed() < 60'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            watchLayers();
            if (screen.canvas()) screen.canvas()->update();
        }
        ms = probe.done ? static_cast<double>(clock.nsecsElapsed()) / 1e6 : -1;
        while (more && more(static_cast<double>(clock.nsecsElapsed()) / 1e6 - ms) && clock.elapsed() < 180'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ticks.stop();
        timedApp()->clock = nullptr;
        qApp->removeEventFilter(&probe);
        screen.hide();
    }
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    plugin->detach();
    return ms;
}

// Open to first frame of the five-minute movie against the probe, with and without the
// waveform's sidecar.
void openFiveMinutes(const QString& movie) {
    // The probe twice (the first also warms the file cache); the better run counts.
    double probeMs = 1e9;
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer t;
        t.start();
        quorvane::runTask(quorvane::ffmpegProbeUncached(std::nullopt, movie));
        probeMs = std::min(probeMs, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }

    // Without a sidecar: the extraction starts with the open but is not awaited.
    const double cold = openOnce(movie, true);
    // Let the extraction finish and write the sidecar.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(movie + ".waveform.json") && t.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const bool sidecar = QFile::exists(movie + ".waveform.json");
    double warm = 1e9;
    for (int i = 0; i < 3; ++i) warm = std::min(warm, openOnce(movie, true));
    // Without the sidecar again, caches warm: what the extraction costs the first frame.
    QFile::remove(movie + ".waveform.json");
    const double cold2 = openOnce(movie, true);

    std::printf("ffmpegProbe (best of 2):              %8.1f ms\n", probeMs);
    std::printf("open to first frame, sidecar %s:    %8.1f ms  (%.2fx probe, goal <= 4x; best of 3)\n",
                sidecar ? "present" : "MISSING", warm, warm / probeMs);
    std::printf("open to first frame, no sidecar:      %8.1f ms first run, %8.1f ms warm  (%.2fx probe)\n", cold,
                cold2, cold2 / probeMs);
}

// The default card's shadow for a 1080p recording, made afresh (another shape each time, so
// nothing is kept), against the way it was made before: the same small blur scaled up by a
// general smooth scaling. Best of five each, interleaved.
void shadowMaking() {
    const quorvane::WindowFrame frame;
    double made = 1e9;
    double smooth = 1e9;
    for (int i = 0; i < 5; ++i) {
        const QSizeF video(1920, 1080 + i + 1);
        const quorvane::FramePainter card(frame, video, quorvane::OutputAspect::auto_);
        QElapsedTimer t;
        t.start();
        card.prepare();
        made = std::min(made, static_cast<double>(t.nsecsElapsed()) / 1e6);

        t.restart();
        const double sigma = frame.shadowBlur();
        const QRectF shape = card.cardRect().adjusted(-frame.inset(), -frame.inset(), frame.inset(), frame.inset());
        const int margin = quorvane::gaussianBlurRadius(sigma);
        const int width = int(std::ceil(shape.width())) + 2 * margin;
        const int height = int(std::ceil(shape.height())) + 2 * margin;
        const int factor = std::max(1, int(sigma / 4));
        QImage small((width + factor - 1) / factor, (height + factor - 1) / factor,
                     QImage::Format_ARGB32_Premultiplied);
        small.fill(Qt::transparent);
        {
            QPainter p(&small);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(1.0 / factor, 1.0 / factor);
            QPainterPath path;
            const double radius = frame.cornerRadius() + frame.inset();
            path.addRoundedRect(QRectF(margin, margin, shape.width(), shape.height()), radius, radius);
            p.fillPath(path, QColor::fromRgba(frame.shadowColor()));
        }
        small = quorvane::gaussianBlur(small, sigma / factor);
        const QImage before = small.scaled(small.width() * factor, small.height() * factor, Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation)
                                  .copy(0, 0, width, height);
        smooth = std::min(smooth, static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (before.isNull()) std::printf("(no image)\n");
    }
    std::printf("card shadow of a 1080p recording on one thread: made %6.1f ms; with a smooth scaling as before "
                "%6.1f ms (%.2fx; best of 5)\n",
                made, smooth, made / smooth);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    std::printf("load average: %s", qPrintable(QString::fromLatin1([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?\n");
                }())));
    // --take-only: the 30-minute take alone (for a profiler); --shadow-only: the card shadow.
    const bool takeOnly = argc > 1 && QByteArray(argv[1]) == "--take-only";
    if (argc > 1 && QByteArray(argv[1]) == "--shadow-only") {
        shadowMaking();
        return 0;
    }
    const QString movie = folder() + QStringLiteral("/five-minutes.mp4");
    if (!makeMovie(movie)) {
        std::fprintf(stderr, "could not make the movie\n");
        return 1;
    }
    writeSidecars(movie);
    QFile::remove(movie + ".waveform.json");
    if (!takeOnly) openFiveMinutes(movie);

    // The event loop while a 30-minute take opens for the first time (no project, no
    // waveform yet: auto zooms and the waveform's extraction run), then again with both.
    const QString take = folder() + QStringLiteral("/thirty-minutes.mp4");
    if (!makeLongTake(take)) {
        std::fprintf(stderr, "could not make the 30-minute take\n");
        return 1;
    }
    const QString wave = take + QStringLiteral(".waveform.json");
    static const char* const names[] = {"first open (no project, no waveform)", "reopened (project and waveform kept)",
                                        "one follow zoom over the whole take"};
    for (int run = 0; run < 3; ++run) {
        if (run == 0) {
            writeLongTakeSidecars(take);
            QFile::remove(wave);
        }
        if (run == 2) writeWholeTakeZoom(take);
        Stalls stalls;
        double layers = -1;
        const double first = openOnce(take, true, [&](double sinceFirst) {
            return run == 0 ? !QFile::exists(wave) || sinceFirst < 1000 : sinceFirst < 5000;
        }, &stalls, &layers);
        std::printf("30-min take, %s: first frame %8.1f ms (shadow and wallpaper %s %.1f ms); longest event-loop "
                    "gap %6.1f ms at %.0f ms, %zu gaps over 50 ms (goal: none)\n",
                    names[run], first, layers < 0 ? "kept from before or not seen," : "ready at", layers,
                    stalls.longestMs, stalls.atMs, stalls.over50.size());
        stalls.print();
    }
    wholeTakeTrack(take);
    shadowMaking();
    return 0;
}
