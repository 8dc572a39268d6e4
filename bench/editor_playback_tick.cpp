// One frame of the editor's per-frame work while playing: the smooth playhead's tick and
// every listener that keeps playback in step with the edit (skip, speed, play state, trim,
// hover, edited playhead, camera), on fake players, for a 1,000-slice project against a
// one-slice project. Goal: at most 3x. Also counts player calls per 1,000 ticks.
//
//   build/bench/bench_editor_playback_tick
//   build/bench/bench_editor_playback_tick --files  opens a missing movie, a plain MP4 cut
//       before its index and a fragmented MP4 cut short, with the real player
//   build/bench/bench_editor_playback_tick --sync   plays a real 10 s movie with a cut and a
//       2x slice and writes build/test-output/playback_sync.csv and playback_sync.png
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "host/player/video_player_plugin.h"
#include "quorvane_engine/utils/json_util.h"
#include "quorvane_engine/utils/run_task.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/platform_view_registry.h"
#include "toolkit/texture_registry.h"
#include "vantlo/tests/fake_editor_player.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/screens/playback/movie_player_adapter.h"
#include "vantlo/ui/screens/playback_screen.h"

namespace {

using namespace std::chrono_literals;
using us = std::chrono::microseconds;
using quorvane::ClipSlice;
using quorvane::EditorProjectState;
using vantlo::testing::FakeEditorPlayer;

// The directory is made on the first call and removed with its contents at process exit, so rigs
// of different sizes share it and need distinct file names.
QString benchDir() {
    static QTemporaryDir dir;
    return dir.path();
}

// Cuts the duration into equal spans in whole microseconds, so slices must be at least 1. For
// 1,000 slices of 6,000 s a span is 6 s: 5.25 s kept, then 0.75 s cut.
EditorProjectState projectWith(int slices, us duration) {
    std::vector<ClipSlice> clips;
    const us span = duration / slices;
    for (int i = 0; i < slices; ++i) {
        // Kept parts with a short cut after each and alternating speeds, so that playing
        // crosses cuts and speed changes.
        const us start = span * i;
        // A single slice keeps the whole movie, which leaves the baseline without a cut.
        // Multiplying before dividing keeps the fraction: 6,000,000 us * 7 / 8 = 5,250,000 us.
        const us end = slices == 1 ? duration : start + span * 7 / 8;
        // Slices 0, 3, 6 run at 1x and the others at 1.5x, so two of three boundaries change the
        // speed and the third (1 to 2, 4 to 5) is a cut alone.
        clips.push_back(ClipSlice(start, end).copyWith({.playbackSpeed = (i % 3 == 0) ? 1.0 : 1.5}));
    }
    auto p = EditorProjectState::defaults();
    return p.copyWith({.timeline = p.timeline().copyWith({.clips = std::move(clips)})});
}

// A playback screen on fake players, a fake clock and hand-driven tickers: time moves only when
// tick() moves it, so both project sizes see the same frames.
struct TickRig {
    std::shared_ptr<vantlo::testing::FakeUiClock> clock = std::make_shared<vantlo::testing::FakeUiClock>();
    vantlo::testing::ManualTickers tickers;
    // Borrowed pointers in the order of creation. The screen owns the players, so an entry is good
    // only while the screen keeps that player.
    std::vector<FakeEditorPlayer*> players;
    std::unique_ptr<vantlo::PlaybackScreen> screen;
    std::shared_ptr<quorvane::EditorProjectController> controller = std::make_shared<quorvane::EditorProjectController>();
    vantlo::PendingProjectSaves pending;

    explicit TickRig(int slices) {
        const us duration = 6'000s;  // 6 s a slice: 200,000 frames cross about 740 of them
        const QString movie = QDir(benchDir()).filePath(QStringLiteral("bench-%1.mp4").arg(slices));
        // An empty file will do as the movie, because the fake player is given its duration and
        // not the path.
        QFile(movie).open(QIODevice::WriteOnly);
        // The slices reach the screen through this file beside the movie, so it has to be written
        // and closed before the screen opens.
        QFile project(movie + QStringLiteral(".editor.json"));
        project.open(QIODevice::WriteOnly);
        project.write(QByteArray::fromStdString(projectWith(slices, duration).toJson().dump()));
        project.close();
        vantlo::PlaybackScreenServices s;
        // The raw pointer is noted before ownership passes to the caller, which lets the benchmark
        // read the call log and feed positions later.
        s.players = [this, duration](const QString&) {
            auto p = std::make_unique<FakeEditorPlayer>(duration);
            players.push_back(p.get());
            return p;
        };
        s.tickers = tickers.factory();
        s.clock = clock;
        s.controller = controller;
        s.pendingSaves = &pending;
        s.warning = [](const QString&) {};
        s.error = [](const QString&) {};
        s.deviceFrames = [] { return noCatalogue(); };
        screen = std::make_unique<vantlo::PlaybackScreen>(movie, s);
        screen->resize(640, 400);
        screen->show();
        // Opening is run to its end here because tick() indexes players[0] without a check, so the
        // factory must have been called by then.
        quorvane::runTask(screen->opened());
    }
    // A static coroutine without parameters: its frame refers neither to the rig nor to the lambda
    // that returns its task.
    static QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>> noCatalogue() {
        co_return std::make_shared<const quorvane::DeviceFrameCatalog>();
    }

    // One display frame: 16.7 ms pass; the player reports its position every sixth frame
    // (its 100 ms poll) at what the playhead extrapolates.
    int frame = 0;
    // The order matters: the clock moves first so the playhead extrapolates to the new time, then
    // the player reports, and the tickers fire last and see both.
    void tick() {
        // Whole milliseconds in the pattern 17, 17, 16 add up to 50 ms per three frames, which
        // averages 60 frames a second without drifting.
        clock->advance(std::chrono::milliseconds(frame % 3 == 2 ? 16 : 17));
        // The counter rises here, after the line above has used its old value, so the first report
        // comes on the sixth tick, 100 ms in. Reporting the playhead's own position gives it no
        // error to correct.
        if (++frame % 6 == 0) players[0]->report(screen->smoothPlayhead()->position());
        tickers.tick();
    }
};

// Building the rig, which writes and opens the project, stays outside the timed loop; the argument
// is the number of slices.
void BM_EditorPlaybackTick(benchmark::State& state) {
    TickRig rig(static_cast<int>(state.range(0)));
    for (int i = 0; i < 100; ++i) rig.tick();  // warm up
    // Calls made while opening and warming up are already in the log, so the size is noted here
    // and subtracted below.
    const auto callsBefore = rig.players[0]->log->size();
    std::int64_t ticks = 0;
    for (auto _ : state) {
        rig.tick();
        ++ticks;
    }
    // A rate rather than a total: 50 calls in 200,000 ticks show as 0.25.
    state.counters["player_calls_per_1000_ticks"] =
        1000.0 * static_cast<double>(rig.players[0]->log->size() - callsBefore) / static_cast<double>(ticks);
    // Guards the meaning of the timing: 0 says playback had stopped by the last tick, so some of
    // the measured frames may have been idle.
    state.counters["playing"] = rig.players[0]->value().isPlaying ? 1 : 0;
}
// A fixed count makes both sizes cover the same fake time, about 3,333 s. That is shorter than the
// single 6,000 s slice and than the 1,000-slice edit, which plays for about 4,085 s (334 slices of
// 5.25 s and 666 of 3.5 s).
BENCHMARK(BM_EditorPlaybackTick)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(200000);

// --sync: the real player.
bool makeMovie(const QString& path, const QStringList& extra = {}) {
    // Makes a 10 s test picture with a tone. The extra options go just before the path, since
    // ffmpeg applies output options to the output named after them.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x180:rate=30:duration=10"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=10"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("15"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")} +
                     extra + QStringList{path});
    // False when ffmpeg cannot be started, is still running after 60 s or reports an error;
    // callers then give up.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// The real player's two messenger ends in one process: the plugin answers on hostEnd and the
// adapters talk through appEnd. The ends are linked before the plugin registers.
struct RealPlayers {
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    toolkit::TextureRegistry textures;
    toolkit::PlatformViewRegistry views;
    std::shared_ptr<host::VideoPlayerPlugin> plugin;
    vantlo::PendingProjectSaves pending;
    std::vector<QString> warnings;

    RealPlayers() {
        toolkit::BinaryMessenger::link(hostEnd, appEnd);
        plugin = host::VideoPlayerPlugin::registerWith(hostEnd, textures, views);
    }
    // The body runs before any member is destroyed, so the plugin detaches while the messengers
    // and registries it was given still exist.
    ~RealPlayers() { plugin->detach(); }
    // The result holds pointers into this object and lambdas that capture it, so the object must
    // stay in place and outlive each screen made from it.
    vantlo::PlaybackScreenServices services() {
        vantlo::PlaybackScreenServices s;
        s.players = [this](const QString& path) -> std::unique_ptr<vantlo::EditorPlayer> {
            return std::make_unique<vantlo::MoviePlayerAdapter>(appEnd, path, &textures);
        };
        s.messenger = &appEnd;
        s.pendingSaves = &pending;
        s.warning = [this](const QString& t) { warnings.push_back(t); };
        return s;
    }
};

// Runs the event loop for at least ms milliseconds. A slow handler can make it longer, since the
// time is checked only between passes.
void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Prints one line per movie. A movie that fails to open is a result to show, not an error, so the
// exit code is 1 only when ffmpeg could not make the inputs.
int runFiles() {
    const QString out = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../test-output"));
    QDir().mkpath(out);
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.mp4"));
    const QString fragmented = dir.filePath(QStringLiteral("fragmented.mp4"));
    if (!makeMovie(plain) ||
        !makeMovie(fragmented, {QStringLiteral("-movflags"), QStringLiteral("+frag_keyframe+empty_moov")})) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    // A plain MP4 ffmpeg writes has its index at the end; half of it has none. A crash
    // leaves a fragmented one cut short: 60 % of it.
    QFile(plain).resize(QFileInfo(plain).size() / 2);
    QFile(fragmented).resize(QFileInfo(fragmented).size() * 6 / 10);
    auto p = EditorProjectState::defaults();
    // The clip spans the full 10 s although the movie now holds less, so the clip end printed
    // below shows whether opening fitted the edit to what is left.
    p = p.copyWith({.timeline = p.timeline().copyWith({.clips = std::vector{ClipSlice(us(0), 10s)}})});
    QFile project(fragmented + QStringLiteral(".editor.json"));
    project.open(QIODevice::WriteOnly);
    project.write(QByteArray::fromStdString(p.toJson().dump()));
    project.close();
    // The bytes are read back from disk before any screen opens, for the comparison at the end.
    const QByteArray projectBefore = [&] {
        QFile f(project.fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    RealPlayers players;
    for (const QString& movie : {dir.filePath(QStringLiteral("missing.mp4")), plain, fragmented}) {
        auto screen = std::make_unique<vantlo::PlaybackScreen>(movie, players.services());
        screen->resize(640, 400);
        screen->show();
        quorvane::runTask(screen->opened());
        const QString name = QFileInfo(movie).completeBaseName();
        std::printf("%s: %s", qPrintable(name),
                    screen->phase() == vantlo::PlaybackScreen::Phase::open ? "open" : "failed");
        if (screen->loadError()) std::printf(" (%s)", qPrintable(*screen->loadError()));
        if (screen->phase() == vantlo::PlaybackScreen::Phase::open) {
            std::printf(", duration %.3f s", screen->player()->value().duration.count() / 1e6);
            // Gives the first pictures time to arrive before the screen is grabbed.
            pump(300);
            screen->grab().save(out + QStringLiteral("/playback_screen_%1.png").arg(name));
            QElapsedTimer guard;
            guard.start();
            // At most 10 s of movie at 1x fits in 12 s with room to spare; the limit ends the wait
            // if the player keeps saying it is playing.
            while (guard.elapsed() < 12000 && screen->player()->value().isPlaying) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            // The player's position and the smooth playhead are printed side by side to show
            // whether they agree on where playback stopped.
            std::printf(", stopped at %.3f s (playhead %.3f s), clips %zu ending %.3f s",
                        screen->player()->value().position.count() / 1e6,
                        screen->smoothPlayhead()->position().count() / 1e6, screen->project().timeline().clips().size(),
                        screen->project().timeline().clips().last().trimEnd().count() / 1e6);
        } else {
            screen->grab().save(out + QStringLiteral("/playback_screen_%1.png").arg(name));
        }
        std::printf("\n");
        // One screen at a time: it is destroyed, and the events it leaves are handled, before the
        // next movie opens.
        screen.reset();
        pump(100);
    }
    // Read after the last screen is gone and its events have run, so a save made on closing would
    // show too.
    QFile after(project.fileName());
    after.open(QIODevice::ReadOnly);
    std::printf("project file of the fragmented movie %s; warnings: %zu\n",
                after.readAll() == projectBefore ? "unchanged" : "REWRITTEN", players.warnings.size());
    return 0;
}

// Plays the edit in real time, records a row at each playhead notification, then writes the rows
// as CSV and as a plot.
int runSync() {
    // build/bench/ sits beside build/test-output/.
    const QString out = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../test-output"));
    QDir().mkpath(out);
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("sync.mp4"));
    if (!makeMovie(movie)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    // A cut from 3 s to 4 s, and a 2x slice from 4 s to 7 s.
    auto p = EditorProjectState::defaults();
    p = p.copyWith({.timeline = p.timeline().copyWith(
                        {.clips = std::vector{ClipSlice(us(0), 3s), ClipSlice(4s, 7s).copyWith({.playbackSpeed = 2.0}),
                                              ClipSlice(7s, 10s)}})});
    QFile project(movie + QStringLiteral(".editor.json"));
    project.open(QIODevice::WriteOnly);
    project.write(QByteArray::fromStdString(p.toJson().dump()));
    project.close();

    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    toolkit::BinaryMessenger::link(hostEnd, appEnd);
    toolkit::TextureRegistry textures;
    toolkit::PlatformViewRegistry views;
    auto plugin = host::VideoPlayerPlugin::registerWith(hostEnd, textures, views);

    vantlo::PlaybackScreenServices s;
    s.players = [&appEnd, &textures](const QString& path) -> std::unique_ptr<vantlo::EditorPlayer> {
        return std::make_unique<vantlo::MoviePlayerAdapter>(appEnd, path, &textures);
    };
    s.messenger = &appEnd;
    vantlo::PendingProjectSaves pending;
    s.pendingSaves = &pending;
    s.warning = [](const QString& t) { std::fprintf(stderr, "warning: %s\n", qPrintable(t)); };
    auto screen = std::make_unique<vantlo::PlaybackScreen>(movie, s);
    screen->resize(640, 400);
    screen->show();
    quorvane::runTask(screen->opened());
    if (screen->phase() != vantlo::PlaybackScreen::Phase::open) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(screen->loadError().value_or(QString())));
        return 1;
    }

    // Times and positions are in seconds. player is the position as last reported, smooth the
    // playhead in source time, edited the same moment with cuts and speeds taken into account.
    struct Row {
        double wall, player, smooth, edited, rate, volume;
    };
    std::vector<Row> rows;
    QElapsedTimer wall;
    // Started after opening has finished, so loading time does not shift the plot.
    wall.start();
    auto* player = screen->player();
    // The listener refers to rows, wall and player by reference, so the screen must be destroyed
    // before they go out of scope; the reset near the end does that.
    screen->smoothPlayhead()->addListener([&] {
        rows.push_back({wall.nsecsElapsed() / 1e9, player->value().position.count() / 1e6,
                        screen->smoothPlayhead()->position().count() / 1e6, screen->editedPlayhead().count() / 1e6,
                        player->value().playbackSpeed, player->value().volume});
    });
    QElapsedTimer guard;
    guard.start();
    bool started = false;
    // The edit lasts 7.5 s, so 15 s leaves ample room and still ends a run that stalls.
    while (guard.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Latches once playback is seen, so that the idle time before it starts is not taken for
        // the end.
        started = started || player->value().isPlaying;
        // A stop within the first second is not trusted as the end; the loop goes on and looks
        // again.
        if (started && !player->value().isPlaying && guard.elapsed() > 1000) break;
    }
    // Lets notifications still queued at the stop add their rows before these are written out.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

    QFile csv(out + QStringLiteral("/playback_sync.csv"));
    csv.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream text(&csv);
    text << "wall_s,player_s,smooth_s,edited_s,rate,volume\n";
    double maxBack = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        text << r.wall << ',' << r.player << ',' << r.smooth << ',' << r.edited << ',' << r.rate << ',' << r.volume << '\n';
        // Keeps the largest drop between neighbouring rows. Edited times 2.990, 3.010, 3.004 give
        // 0.006, printed as 6.0 ms; a playhead that never goes back gives 0.
        if (i > 0) maxBack = std::max(maxBack, rows[i - 1].edited - r.edited);
    }
    csv.close();

    // The edited playhead against wall time.
    QImage plot(900, 560, QImage::Format_ARGB32_Premultiplied);
    plot.fill(Qt::white);
    {
        // The painter has its own block so that it has finished with the image before the image is
        // saved.
        QPainter g(&plot);
        g.setRenderHint(QPainter::Antialiasing);
        const QRectF area(70, 30, 800, 470);
        // At least 1 s, which keeps the divisions by maxWall defined when there are no rows or
        // they span almost no time.
        const double maxWall = rows.empty() ? 1 : std::max(1.0, rows.back().wall);
        const double maxEdited = 10.0;  // the source runs to 10 s; the edit is 3 + 1.5 + 3 s
        g.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 1));
        for (int s = 0; s <= 10; ++s) {
            // Pixels count downwards, so values are subtracted from the bottom edge: 7.5 s lies at
            // 500 - 0.75 * 470 = 147.5.
            const double y = area.bottom() - s / maxEdited * area.height();
            g.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            g.setPen(Qt::black);
            g.drawText(QRectF(10, y - 8, 50, 16), Qt::AlignRight, QString::number(s) + QStringLiteral(" s"));
            // Back to grey for the next grid line, after the label was drawn in black.
            g.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 1));
        }
        for (int s = 0; s <= static_cast<int>(maxWall); ++s) {
            const double x = area.left() + s / maxWall * area.width();
            g.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
            g.setPen(Qt::black);
            g.drawText(QRectF(x - 20, area.bottom() + 6, 40, 16), Qt::AlignCenter, QString::number(s) + QStringLiteral(" s"));
            g.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 1));
        }
        // The source playhead jumps over the cut and is twice as steep in the 2x slice; the
        // edited playhead is one steady line.
        for (const bool edited : {false, true}) {
            QPainterPath line;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const QPointF pt(area.left() + rows[i].wall / maxWall * area.width(),
                                 area.bottom() - (edited ? rows[i].edited : rows[i].smooth) / maxEdited * area.height());
                // The first point moves without drawing; otherwise the path would begin with a
                // stroke from the image's corner.
                if (i == 0) line.moveTo(pt); else line.lineTo(pt);
            }
            // The source is drawn first and the edited line second, so violet covers orange where
            // they coincide, as in the first 3 s.
            g.setPen(QPen(edited ? QColor(0x6c, 0x63, 0xff) : QColor(0xf4, 0xa2, 0x61), 2));
            g.drawPath(line);
        }
        g.setPen(Qt::black);
        g.drawText(QRectF(70, 4, 800, 20), Qt::AlignLeft,
                   QStringLiteral("playhead (y) against wall time (x), cut 3-4 s, 2x slice 4-7 s: "
                                  "edited (violet), source (orange)"));
        g.drawText(QRectF(70, 530, 800, 20), Qt::AlignLeft,
                   QStringLiteral("%1 ticks, largest step back %2 ms").arg(rows.size()).arg(maxBack * 1000, 0, 'f', 1));
    }
    plot.save(out + QStringLiteral("/playback_sync.png"));
    std::printf("ticks %zu, wall %.2f s, last edited %.3f s, largest step back %.1f ms\n", rows.size(),
                rows.empty() ? 0.0 : rows.back().wall, rows.empty() ? 0.0 : rows.back().edited, maxBack * 1000);
    // The screen goes first, then its remaining events run, and the plugin detaches last, so
    // messages sent by the closing player still find the plugin attached.
    screen.reset();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    plugin->detach();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when the application object is built, so this has to come first. It
    // replaces any value already set and lets the screens be shown and grabbed without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The first of the two flags found decides, and its run replaces the benchmarks; other
    // arguments are left for Google Benchmark.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sync") == 0) return runSync();
        if (std::strcmp(argv[i], "--files") == 0) return runFiles();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
