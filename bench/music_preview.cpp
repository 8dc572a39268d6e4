// The music preview's render against the same ffmpeg command run alone, in the same run:
//   a 10-minute recording (testsrc2 320x240, a mono and a stereo stream), 3 slices (one at 2x)
//   and a looping, ducked preset; from update() (debounce excluded) to onReadyChanged(true)
//   with the host's real movie players (silent clock).                          goal <= 1.25x
// With --sync: a 20 s recording played through real players for 5 s with a sync request every
// 100 ms and one seek; writes build/test-output/music/preview_sync.csv and the largest
// distance of each player from the request after the seek (goal <= 50 ms).
// Timed by hand, not by the tests: build/bench/bench_music_preview [--sync] [--runs N]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include "host/player/video_player_plugin.h"
#include "quorvane_engine/audio/music_preview.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/utils/run_task.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/movie_player.h"
#include "toolkit/platform_view_registry.h"
#include "toolkit/texture_registry.h"

namespace {

using namespace std::chrono_literals;
using quorvane::Duration;

// The program's own folder anchors the cached recordings, the search for presets and the CSV's
// output folder.
QString here() { return QCoreApplication::applicationDirPath(); }

// Blocks without a time limit until ffmpeg ends. The output path must be the last argument, and -y
// lets it replace an existing file.
bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
    }
    return p.exitCode() == 0;
}

// A recording with a mono microphone of tone bursts and, when asked, a stereo system stream.
QString makeRecording(const QString& name, int seconds, bool system) {
    const QString path = here() + "/" + name;
    // The name alone decides reuse: after a change to the length or the filters, the old file must
    // be deleted or the name changed, or the old recording is still used.
    if (QFileInfo::exists(path)) {
        return path;
    }
    std::printf("making %s (once)...\n", qPrintable(name));
    std::fflush(stdout);
    // The microphone expression lets the 300 Hz tone through while t mod 2.5 is below 1, so it
    // sounds at 0-1 s, 2.5-3.5 s and so on, with silence between.
    QStringList args{"-f", "lavfi", "-i", QString("testsrc2=size=320x240:rate=30:duration=%1").arg(seconds),
                     "-f", "lavfi", "-i",
                     QString("aevalsrc='0.5*sin(2*PI*300*t)*lt(mod(t,2.5),1)':s=48000:d=%1").arg(seconds)};
    if (system) {
        args << "-f" << "lavfi" << "-i"
             << QString("aevalsrc='0.2*sin(2*PI*220*t)|0.2*sin(2*PI*330*t)':s=48000:d=%1").arg(seconds);
    }
    // Input 0 is the picture, 1 the microphone, 2 the system sound. Without explicit maps ffmpeg
    // would keep just one audio stream; the order here is also the stream order in the file.
    args << "-map" << "0:v" << "-map" << "1:a";
    if (system) {
        args << "-map" << "2:a";
    }
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << "-c:a" << "aac" << path;
    if (!ffmpeg(args)) {
        std::exit(1);
    }
    return path;
}

QString presetFile(const char* name) {
    QDir dir(here());
    // Climbs from the program's folder to the nearest parent that holds assets/music. At the root
    // cdUp() fails and ends the loop, and the check below then reports the missing file.
    while (!dir.exists(QStringLiteral("assets/music")) && dir.cdUp()) {
    }
    const QString path = dir.filePath(QStringLiteral("assets/music/") + name);
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "missing %s: build the music_presets target\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

// Builds on the defaults, so a project differs from them just in its clips and its music.
quorvane::EditorProjectState projectOf(std::vector<quorvane::ClipSlice> clips, quorvane::MusicTrack music) {
    auto timeline = quorvane::Timeline::defaults().copyWith({.clips = std::move(clips)}).copyWith({.music = music});
    return quorvane::EditorProjectState::defaults().copyWith({.timeline = timeline});
}

// Both ends of the player channel in one process: the plugin listens on hostEnd, and the players
// made by Harness talk through appEnd.
struct Host {
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    toolkit::TextureRegistry textures;
    toolkit::PlatformViewRegistry views;
    std::shared_ptr<host::VideoPlayerPlugin> plugin;

    Host() {
        toolkit::BinaryMessenger::link(hostEnd, appEnd);
        host::VideoPlayerPluginOptions options;
        options.player.audioOutput = false;  // the silent clock, as on a machine without sound
        plugin = host::VideoPlayerPlugin::registerWith(hostEnd, textures, views, options);
    }
    // The destructor's body runs before the members are destroyed, so the plugin detaches while
    // the messengers and registries still exist.
    ~Host() { plugin->detach(); }
};

// The program's player, with the position the CSV needs.
class BenchPlayer final : public quorvane::PreviewAudioPlayer {
public:
    BenchPlayer(toolkit::BinaryMessenger& m, const QString& path) : player(m, path) {}
    QCoro::Task<> open() override { return player.initialize(); }
    Duration duration() const override { return player.state().duration; }
    bool initialized() const override { return player.state().isInitialized; }
    bool playing() const override { return player.state().isPlaying; }
    double speed() const override { return player.state().playbackSpeed; }
    QCoro::Task<> setVolume(double v) override { return player.setVolume(v); }
    QCoro::Task<> play() override { return player.play(); }
    QCoro::Task<> pause() override { return player.pause(); }
    QCoro::Task<> seekTo(Duration p) override { return player.seekTo(p); }
    QCoro::Task<> setSpeed(double s) override { return player.setPlaybackSpeed(s); }
    QCoro::Task<> dispose() override { return player.dispose(); }
    // Public because runSync() reads position() from it, which the overrides above do not offer.
    toolkit::MoviePlayer player;
};

// The host is declared before the players, so it is destroyed after the harness has released its
// references to them.
struct Harness {
    Host host;
    std::vector<std::shared_ptr<BenchPlayer>> players;
    bool ready = false;
    QString error;

    // The callbacks and the player factory capture this harness, so it must stay at its address
    // and outlive the preview. Callers get that by declaring the harness first.
    std::unique_ptr<quorvane::MusicPreview> preview(const QString& video, QString tempRoot = {}) {
        quorvane::MusicPreviewSeams seams;
        // Keeps a second reference to each player in order of creation; runSync() relies on that
        // order to tell the two apart.
        seams.players = [this](const QString& path) {
            auto p = std::make_shared<BenchPlayer>(host.appEnd, path);
            players.push_back(p);
            return p;
        };
        // No debounce: the measurement starts when the render does.
        seams.startTimer = [](std::chrono::milliseconds, std::function<void()> fire) {
            // A zero-delay single shot still fires from the event loop and not inside this call,
            // so nothing starts until the caller processes events, as spinUntil() does.
            QTimer::singleShot(0, std::move(fire));
            return [] {};
        };
        seams.temporaryRoot = std::move(tempRoot);
        quorvane::MusicPreview::Callbacks callbacks;
        callbacks.onReadyChanged = [this](bool r) { ready = r; };
        callbacks.onError = [this](const QString& e) { error = e; };
        return std::make_unique<quorvane::MusicPreview>(video, callbacks, seams);
    }
};

// There is no time limit, so a condition that waits for a render must also accept an error. Events
// are handled on this thread between checks, which lets callbacks change what the condition reads.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
}

// The arguments each ffmpeg run got, NUL-separated, through a wrapper the resolver finds.
QString installRecordingWrapper(const QString& folder) {
    const QString script = folder + "/ffmpeg";
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    // The path comes from a fresh resolver, so the script never calls itself. NUL keeps arguments
    // with spaces or newlines whole, ">" leaves just the latest run's arguments, and exec puts
    // ffmpeg in the shell's place, so its exit status is passed on.
    f.write(QString("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1/args'\nexec '%2' \"$@\"\n")
                .arg(folder, quorvane::FfmpegResolver().resolve())
                .toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Replaces the resolver behind Ffmpeg for the rest of the process; a new FfmpegResolver is
    // still used where the wrapper must be bypassed.
    quorvane::Ffmpeg::setResolver(std::make_shared<quorvane::FfmpegResolver>(script, QStringList{}, QString()));
    return folder + "/args";
}

int runSpeed(int runs) {
    const QString video = makeRecording("music_preview_10min.mp4", 600, true);
    // Probed once before any timer starts, so the probe is not part of the measured time.
    const auto streams = quorvane::runTask(quorvane::probeAudioStreams(video));
    quorvane::MusicTrack music(presetFile("vaporware.m4a").toStdString(), "Vaporware",
                               {.sourceDuration = 30, .preset = "Vaporware", .trimStart = 1.7, .volume = 0.2,
                                .loop = true, .duck = true});
    const auto project = projectOf({quorvane::ClipSlice(0s, 200s), quorvane::ClipSlice(220s, 400s, {.playbackSpeed = 2.0}),
                                    quorvane::ClipSlice(420s, 600s)},
                                   music);
    // Seconds of each slice after its speed: 200, then (400 - 220) / 2 = 90, then 180. That is 470
    // s, or about 7.83 minutes.
    const double editMinutes = (200 + 90 + 180) / 60.0;
    QTemporaryDir work;
    const QString argsFile = installRecordingWrapper(work.path());

    std::vector<double> previewSeconds, plainSeconds;
    for (int run = 0; run < runs; ++run) {
        // Each run gets new players and a clear ready flag and error, so an earlier result cannot
        // end the wait below.
        Harness h;
        auto preview = h.preview(video);
        QElapsedTimer t;
        t.start();
        preview->update(project, streams);
        spinUntil([&] { return h.ready || !h.error.isEmpty(); });
        if (!h.error.isEmpty()) {
            std::fprintf(stderr, "render failed\n");
            return 1;
        }
        previewSeconds.push_back(t.nsecsElapsed() / 1e9);
        preview->dispose();
        // Gives events left by dispose() time to run before ffmpeg alone is timed.
        spinFor(200);

        // The same command alone, into a folder of the same name.
        QFile f(argsFile);
        f.open(QIODevice::ReadOnly);
        // The wrapper writes a NUL after the last argument too; skipping empty parts drops the
        // empty piece this leaves, so last() is the output path.
        QStringList args = QString::fromUtf8(f.readAll()).split(QChar(0), Qt::SkipEmptyParts);
        const QString wav = args.last();
        // ffmpeg does not create missing folders, so the output's folder must exist before the
        // command is repeated.
        QDir().mkpath(QFileInfo(wav).path());
        QProcess plain;
        QElapsedTimer p;
        p.start();
        // The real program, not the wrapper, which would also overwrite the recorded arguments.
        plain.start(quorvane::FfmpegResolver().resolve(), args);
        plain.waitForFinished(-1);
        plainSeconds.push_back(p.nsecsElapsed() / 1e9);
        QDir(QFileInfo(wav).path()).removeRecursively();
        std::printf("run %d: preview %.2f s, ffmpeg alone %.2f s\n", run + 1, previewSeconds.back(), plainSeconds.back());
    }
    std::sort(previewSeconds.begin(), previewSeconds.end());
    std::sort(plainSeconds.begin(), plainSeconds.end());
    // The middle of the sorted times: index 1 of 3 runs, or the upper middle, index 2, of 4.
    // main() keeps runs at 1 or more, so the list is not empty.
    const double preview = previewSeconds[previewSeconds.size() / 2];
    const double plain = plainSeconds[plainSeconds.size() / 2];
    // The ratio divides the two medians; it is not the median of each run's ratio.
    std::printf("median: update -> ready %.2f s, ffmpeg alone %.2f s, ratio %.3f (goal <= 1.25); %.2f s per minute of edit\n",
                preview, plain, preview / plain, preview / editMinutes);
    return 0;
}

int runSync() {
    const QString video = makeRecording("music_preview_20s.mp4", 20, false);
    const auto streams = quorvane::runTask(quorvane::probeAudioStreams(video));
    // The trim leaves 4.61 - 0.61 = 4 s of music to loop, while the slices play for 6 + 3 + 5 = 14
    // s.
    quorvane::MusicTrack music(presetFile("synthwave-4k.m4a").toStdString(), "Synthwave 4k",
                               {.sourceDuration = 30, .preset = "Synthwave 4k", .start = 1.0, .trimStart = 0.61,
                                .trimEnd = 4.61, .loop = true, .duck = true});
    const auto project = projectOf(
        {quorvane::ClipSlice(0s, 6s), quorvane::ClipSlice(8s, 14s, {.playbackSpeed = 2.0}), quorvane::ClipSlice(15s, 20s)},
        music);
    Harness h;
    auto preview = h.preview(video);
    preview->update(project, streams);
    spinUntil([&] { return h.ready || !h.error.isEmpty(); });
    // Both players are indexed below, so fewer than two counts as a failed render.
    if (!h.error.isEmpty() || h.players.size() < 2) {
        std::fprintf(stderr, "render failed\n");
        return 1;
    }
    BenchPlayer* bed = h.players[0].get();
    BenchPlayer* voice = h.players[1].get();

    const QString outDir = here() + "/../test-output/music";
    QDir().mkpath(outDir);
    QFile csv(outDir + "/preview_sync.csv");
    csv.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&csv);
    out << "wall_ms,requested_ms,music_ms,recording_ms,music_off_ms,recording_off_ms,seek_counter\n";

    // The editor's playhead: plays from 0.5 s; at 2.5 s of wall time it jumps to 8 s.
    QElapsedTimer wall;
    wall.start();
    int counter = 0;
    Duration base = 500ms;
    qint64 baseWall = 0;
    double worstAfterSeek = 0, worstBefore = 0;
    const qint64 seekAt = 2500;
    bool seeked = false;
    for (qint64 tick = 0; tick <= 5000; tick += 100) {
        // Ticks are fixed points on the wall clock, so one late turn does not push back the ones
        // after it.
        spinUntil([&] { return wall.elapsed() >= tick; });
        if (!seeked && tick >= seekAt) {
            seeked = true;
            // The counter changes just here, so the sync requests carry a new value from the jump
            // on.
            ++counter;
            base = 8s;
            // Restarts the playhead's clock at the jump: with baseWall at 2500, a wall time of
            // 2600 ms asks for 8000 + 100 = 8100 ms.
            baseWall = wall.elapsed();
        }
        const qint64 now = wall.elapsed();
        // Duration counts microseconds, hence the factor of 1000 on the milliseconds.
        const Duration requested = base + Duration((now - baseWall) * 1000);
        preview->sync(requested, true, counter, 1.0);
        const Duration m = quorvane::runTask(bed->player.position());
        const Duration r = quorvane::runTask(voice->player.position());
        // The playhead is taken again after both reads, because sync() and the reads take time
        // themselves. This later value is what the CSV lists as requested_ms; a positive offset
        // means the player is ahead of it.
        const Duration at = base + Duration((wall.elapsed() - baseWall) * 1000);
        const double mOff = (m - at).count() / 1000.0;
        const double rOff = (r - at).count() / 1000.0;
        out << now << ',' << at.count() / 1000 << ',' << m.count() / 1000 << ',' << r.count() / 1000 << ',' << mOff
            << ',' << rOff << ',' << counter << '\n';
        // After the first two requests of each span the players have had time to move.
        if (now - baseWall > 250 || (!seeked && now > 250)) {
            // With ticks on time, the first to count are 300 before the jump and 2800 after it.
            // Each span keeps one maximum over both players, ahead or behind alike.
            double& worst = seeked ? worstAfterSeek : worstBefore;
            worst = std::max({worst, std::fabs(mOff), std::fabs(rOff)});
        }
    }
    csv.close();
    std::printf("wrote %s\nlargest distance from the playhead: %.1f ms before the seek, %.1f ms after it (goal <= 50)\n",
                qPrintable(QFileInfo(csv).absoluteFilePath()), worstBefore, worstAfterSeek);
    preview->dispose();
    // Lets events that follow dispose() run while the harness and its host still exist.
    spinFor(300);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Must be set before QGuiApplication is built, which picks its platform then. A value from
        // the environment is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 3;
    if (const qsizetype i = args.indexOf("--runs"); i >= 0 && i + 1 < args.size()) {
        // Text that is no number converts to 0 and so becomes 1 run; --runs as the last argument
        // leaves the default of 3.
        runs = std::max(1, args[i + 1].toInt());
    }
    // With --sync the number of runs has no effect.
    return args.contains("--sync") ? runSync() : runSpeed(runs);
}
