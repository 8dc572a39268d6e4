// Recording on a headless Wayland desktop, started by the test in a private session bus as an
// unprivileged user (wlroots refuses root): PipeWire and WirePlumber with either sway and the
// wlroots portal (the one scripts/setup builds, which casts without a GPU too), or our
// stand-in for the portal serving a PipeWire stream of its own with the pointer in its
// metadata, and with switches for what a desktop may do (cancel, stop sharing, sound).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "capture_environment.h"
#include "capture_harness.h"
#include "host/capture/frame_slots.h"
#include "host/capture/picture_pipe.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_test_paths.h"
#include "test_support/test_support.h"
#include "vantlo/state/cursor_checkpointer.h"
#include "vantlo/state/recovery_service.h"
#include "vantlo/state/session_marker_store.h"

using capture_testing::waitUntil;
using quorvane::testing::runTask;

namespace {

constexpr uid_t unprivileged = 65534;
// Where the stack's pointer goes round (see wayland_stack.sh), in the 640x360 output.
constexpr double centreX = 320;
constexpr double centreY = 180;
constexpr double radius = 100;

bool stackInstalled() {
    for (const char* path : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/pipewire", "/usr/bin/wireplumber",
                             "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr",
                             "/usr/bin/dbus-run-session"}) {
        if (!QFileInfo::exists(QString::fromLatin1(path))) {
            return false;
        }
    }
    return true;
}

// The wlroots portal scripts/setup builds: Debian's own casts only where the compositor renders
// with a GPU, this one on shared memory too. Empty when there is none.
QString builtPortalPath() {
    // Next to test-output, which need not exist yet.
    return QDir::cleanPath(QStringLiteral(QUORVANE_TEST_OUTPUT_DIR "/../test-tools/xdg-desktop-portal-wlr"));
}

QString builtPortal() {
    const QString path = builtPortalPath();
    return QFileInfo(path).isExecutable() ? path : QString();
}

// Why scripts/setup built no portal, in its own words when it said.
std::string whyNoBuiltPortal() {
    QFile failed(builtPortalPath() + QStringLiteral(".failed"));
    if (failed.open(QIODevice::ReadOnly)) {
        return "scripts/setup could not build it: " + failed.readAll().trimmed().toStdString();
    }
    return "scripts/setup has not built it in this build folder";
}

// Whether every folder above path lets others through (a checkout under /root does not).
bool othersReach(const QString& path) {
    for (QDir d(path); !d.isRoot(); d.cdUp()) {
        struct stat st {};
        if (::stat(d.path().toLocal8Bit().constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return true;
}

// A folder for one run: its runtime folder (0700), the driver's support and save folders, all
// the unprivileged user's when we are root.
struct Desktop {
    QTemporaryDir dir;
    QString runtime = dir.filePath("run");
    QString support = dir.filePath("support");
    QString save = dir.filePath("save");
    QString input = dir.filePath("input");  // a made-up /dev/input

    Desktop() {
        for (const QString& d : {runtime, support, save, input}) {
            QDir().mkpath(d);
        }
        ::chmod(input.toLocal8Bit().constData(), 0755);
        ::chmod(dir.path().toLocal8Bit().constData(), 0755);
        ::chmod(runtime.toLocal8Bit().constData(), 0700);
        if (::geteuid() == 0) {
            for (const QString& d : {runtime, support, save}) {
                EXPECT_EQ(::chown(d.toLocal8Bit().constData(), unprivileged, unprivileged), 0);
            }
        }
        // The unprivileged user runs our programs: copied where it cannot reach them.
        programs = QCoreApplication::applicationDirPath();
        script = QStringLiteral(QUORVANE_SOURCE_DIR "/host/capture/tests/wayland_stack.sh");
        portal = builtPortal();
        if (::geteuid() == 0 && !(othersReach(programs) && othersReach(QFileInfo(script).path()) &&
                                  (portal.isEmpty() || othersReach(QFileInfo(portal).path())))) {
            const QString bin = dir.filePath("bin");
            QDir().mkpath(bin);
            for (const char* name : {"recording_session_driver", "portal_stand_in"}) {
                EXPECT_TRUE(QFile::copy(programs + "/" + name, bin + "/" + name));
            }
            EXPECT_TRUE(QFile::copy(script, bin + "/wayland_stack.sh"));
            programs = bin;
            script = bin + "/wayland_stack.sh";
            if (!portal.isEmpty()) {
                EXPECT_TRUE(QFile::copy(portal, bin + "/xdg-desktop-portal-wlr"));
                portal = bin + "/xdg-desktop-portal-wlr";
            }
        }
    }
    QString programs;
    QString script;
    QString portal;  // the built wlroots portal, if any

    // The driver inside the desktop; standIn: the stand-in portal instead of sway's.
    // runs: how many times the driver records, one after the other, on the same desktop.
    void start(QProcess& process, const QStringList& driverArguments, bool standIn = true,
               const QStringList& environment = {}, int runs = 1) {
        QStringList a;
        QString program = QStringLiteral("env");
        if (::geteuid() == 0) {
            program = QStringLiteral("setpriv");
            a << QStringLiteral("--reuid=%1").arg(unprivileged) << QStringLiteral("--regid=%1").arg(unprivileged)
              << QStringLiteral("--clear-groups") << QStringLiteral("env");
        }
        a << QStringLiteral("XDG_RUNTIME_DIR=") + runtime << environment;
        if (standIn) {
            a << QStringLiteral("STACK_PORTAL=") + programs + QStringLiteral("/portal_stand_in");
        } else if (!portal.isEmpty()) {
            a << QStringLiteral("STACK_PORTAL_WLR=") + portal;
        }
        a << QStringLiteral("dbus-run-session") << QStringLiteral("--")
          << script;
        if (runs > 1) {
            a << QStringLiteral("sh") << QStringLiteral("-c")
              << QStringLiteral("for i in $(seq %1); do \"$0\" \"$@\" || exit; done").arg(runs);
        }
        a << programs + QStringLiteral("/recording_session_driver") << driverArguments;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, a);
    }
};

// The driver's lines, each with when it was read.
struct Lines {
    QProcess* process;
    QElapsedTimer clock;
    std::map<QByteArray, qint64> seen;
    QString movie;
    QString stopped;
    QString error;
    QStringList notices;
    QByteArray errors;
    bool errorsFail = true;

    explicit Lines(QProcess& p) : process(&p) { clock.start(); }
    void read() {
        while (process->canReadLine()) {
            const QByteArray line = process->readLine().trimmed();
            const qsizetype space = line.indexOf(' ');
            const QByteArray word = space < 0 ? line : line.left(space);
            seen.emplace(word, clock.elapsed());
            if (word == "CAPTURING") movie = QString::fromUtf8(line.mid(10));
            if (word == "STOPPED") stopped = QString::fromUtf8(line.mid(8));
            if (word == "ERROR") error = QString::fromUtf8(line.mid(6));
            if (word == "NOTICE") notices << QString::fromUtf8(line.mid(7));
            if (word == "ERROR" && errorsFail) ADD_FAILURE() << line.toStdString();
        }
        errors += process->readAllStandardError();
    }
    bool has(const char* word) {
        read();
        return seen.contains(word);
    }
};

double probeDouble(const QString& movie, const QString& entry) {
    const auto out = capture_testing::run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                      "-show_entries", entry, "-of", "default=nw=1:nk=1", movie});
    return out ? out->trimmed().toDouble() : -1;
}

// The mean brightness of the picture at the given second, written to test-output for a look.
double brightnessAt(const QString& movie, double second, const QString& png) {
    QDir().mkpath(QStringLiteral(QUORVANE_TEST_OUTPUT_DIR));
    const QString path = QStringLiteral(QUORVANE_TEST_OUTPUT_DIR "/") + png;
    capture_testing::run("ffmpeg", {"-v", "error", "-ss", QString::number(second), "-i", movie, "-frames:v", "1",
                                    "-update", "1", "-y", path});
    const QImage image(path);
    if (image.isNull()) {
        return -1;
    }
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += qGray(image.pixel(x, y));
        }
    }
    return sum / ((image.height() + 3) / 4 * ((image.width() + 3) / 4));
}

// Pointer samples, if the portal gave the pointer apart from the picture, lie on the circle.
void expectOnCircle(const std::vector<quorvane::CursorPosition>& samples) {
    int onCircle = 0;
    for (const auto& p : samples) {
        if (std::hypot(p.x() - centreX, p.y() - centreY) > 1.0) {
            EXPECT_NEAR(std::hypot(p.x() - centreX, p.y() - centreY), radius, 2.0) << p.x() << "," << p.y();
            ++onCircle;
        }
    }
    EXPECT_EQ(onCircle > 0, !samples.empty());
}

// The two desktops a recording is checked on: our stand-in for the portal, which gives the
// pointer in the stream's metadata, and sway with the wlroots portal, which offers the pointer
// only drawn into the picture (and with no pointer device, sway draws none).
struct Route {
    const char* name;
    bool standIn;
};

class WaylandRoute : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        if (!stackInstalled()) {
            GTEST_SKIP() << "sway, PipeWire or the portal are not installed (scripts/setup installs them)";
        }
        if (!GetParam().standIn && desktop.portal.isEmpty()) {
            // xdg-desktop-portal-wlr before 0.8 refuses to cast unless screencopy offers a
            // DMA-BUF format, which wlroots never does with the pixman renderer the stack uses.
            GTEST_SKIP() << "Debian's xdg-desktop-portal-wlr cannot cast from a compositor without a GPU, and no "
                            "portal that can was built: "
                         << whyNoBuiltPortal();
        }
    }
    void start(QProcess& driver, const QStringList& driverArguments, const QStringList& environment = {}) {
        desktop.start(driver, driverArguments, GetParam().standIn, environment);
    }
    Desktop desktop;
};

INSTANTIATE_TEST_SUITE_P(, WaylandRoute, ::testing::Values(Route{"StandIn", true}, Route{"Sway", false}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

TEST_P(WaylandRoute, RecordsPausesResumesAndStops) {
    QProcess driver;
    // Paused at 4 s for 1.5 s, stopped at 12.5 s: about ten seconds recorded. No input node
    // can be read here.
    start(driver, {QString(), desktop.support, desktop.save, "4000", "1500", "12500"},
          {"QUORVANE_INPUT_DEVICES=" + desktop.input});
    Lines lines(driver);
    ASSERT_TRUE(waitUntil([&] { return lines.has("STOPPED") || lines.has("ERROR") || driver.state() == QProcess::NotRunning; },
                          120'000))
        << lines.errors.toStdString();
    driver.waitForFinished(30'000);
    lines.read();
    ASSERT_TRUE(lines.seen.contains("STOPPED")) << lines.errors.toStdString();
    ASSERT_TRUE(lines.seen.contains("PAUSED") && lines.seen.contains("RESUMED"));
    const QString movie = lines.stopped;
    ASSERT_TRUE(QFileInfo::exists(movie)) << movie.toStdString();

    // At most what ran from the driver's start to the stop, less the pause (the first frame
    // comes before "CAPTURING" is read).
    const double pausedFor = (lines.seen["RESUMED"] - lines.seen["PAUSED"]) / 1000.0;
    const double recorded = lines.seen["STOPPED"] / 1000.0 - pausedFor;
    const double duration = probeDouble(movie, "format=duration");
    const double frames = probeDouble(movie, "stream=nb_read_frames");
    EXPECT_GT(duration, 5.0);
    EXPECT_LT(duration, recorded + 0.5) << "recorded " << recorded;
    // 60 pictures a second are written whether the desktop sends new ones or not; a busy
    // machine may leave some out, never most.
    EXPECT_GT(frames, duration * 60 * 0.5) << "duration " << duration;
    std::printf("[ NOTE ] %.0f frames in %.3f s (%.1f a second), %.3f s recorded; stop asked to final movie %lld ms\n",
                frames, duration, frames / duration, recorded,
                static_cast<long long>(lines.seen["STOPPED"] - lines.seen["STOPPING"]));
    EXPECT_LT(frames, duration * 60 + 2);
    // The animated client fills the output: not black, and moving.
    EXPECT_GT(brightnessAt(movie, 1.0, "wayland-1s.png"), 20.0);
    EXPECT_GT(brightnessAt(movie, duration - 1.0, "wayland-end.png"), 20.0);
    const QImage first(QStringLiteral(QUORVANE_TEST_OUTPUT_DIR "/wayland-1s.png"));
    const QImage last(QStringLiteral(QUORVANE_TEST_OUTPUT_DIR "/wayland-end.png"));
    EXPECT_EQ(first.size(), QSize(640, 360));
    EXPECT_NE(first, last);

    // The stand-in gives the pointer in the stream's metadata, once a picture; sway gives
    // none, and none is made up.
    const QString sidecar = quorvane::CursorRecording::sidecarPathFor(movie);
    const auto cursor = QFileInfo::exists(sidecar) ? runTask(quorvane::CursorRecording::loadFromFile(sidecar))
                                                   : quorvane::CursorRecording();
    if (GetParam().standIn) {
        ASSERT_TRUE(QFileInfo::exists(sidecar));
        EXPECT_GT(cursor.positions().size(), static_cast<std::size_t>(duration * 30 * 0.5));
        expectOnCircle(cursor.positions());
        for (std::size_t i = 1; i < cursor.positions().size(); ++i) {
            EXPECT_GE(cursor.positions()[i].timestampMicros(), cursor.positions()[i - 1].timestampMicros());
        }
        EXPECT_LE(cursor.positions().back().timestampMicros(), static_cast<std::int64_t>(duration * 1e6) + 500'000);
    } else {
        EXPECT_TRUE(cursor.positions().empty());
    }

    // Clicks and keys could not be read: the bar is told once, through pause and resume.
    EXPECT_EQ(lines.notices, QStringList{"Clicks and keys are not recorded on this desktop."});
    EXPECT_FALSE(QFileInfo::exists(movie + ".keystrokes.json"));
    for (const auto& p : cursor.positions()) {
        EXPECT_FALSE(p.isClicked());
    }
}

std::int64_t nowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The picture pipe's stream as ffmpeg reads it: each of the desktop's pixel formats by its own
// name (a wrong code swaps or loses colours), each picture's time in microseconds as given.
TEST(WaylandCapture, PicturePipeStreamReadsAsEachPixelFormatAndTime) {
    struct Case {
        const char* format;
        // Where red, green and blue sit among a pixel's four bytes.
        int r, g, b;
    };
    const Case cases[] = {{"bgr0", 2, 1, 0}, {"bgra", 2, 1, 0}, {"rgb0", 0, 1, 2}, {"rgba", 0, 1, 2},
                          {"0rgb", 1, 2, 3}, {"0bgr", 3, 2, 1}, {"argb", 1, 2, 3}, {"abgr", 3, 2, 1}};
    QTemporaryDir dir;
    const QSize size(6, 4);
    const std::int64_t times[] = {1'766'000'000'123'456, 1'766'000'000'156'790, 1'766'000'000'301'000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string stream = host::PicturePipe::streamHeader(size, QString::fromLatin1(c.format));
        ASSERT_FALSE(stream.empty());
        for (const std::int64_t t : times) {
            std::string picture(static_cast<std::size_t>(size.width() * size.height() * 4), '\xff');
            for (std::size_t at = 0; at < picture.size(); at += 4) {
                picture[at + c.r] = static_cast<char>(200);
                picture[at + c.g] = static_cast<char>(100);
                picture[at + c.b] = static_cast<char>(10);
            }
            stream += host::PicturePipe::pictureHeader(t, picture.size()) + picture;
        }
        const QString path = dir.filePath(QStringLiteral("%1.mkv").arg(QString::fromLatin1(c.format)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(stream.data(), static_cast<qint64>(stream.size()));
        file.close();
        const QByteArray listed = capture_testing::output(
            QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=pix_fmt,width,height:packet=pts"), QStringLiteral("-of"),
                                        QStringLiteral("default=nw=1"), path});
        EXPECT_TRUE(listed.contains("pix_fmt=" + QByteArray(c.format))) << listed.toStdString();
        EXPECT_TRUE(listed.contains("width=6\nheight=4")) << listed.toStdString();
        for (const std::int64_t t : times) {
            EXPECT_TRUE(listed.contains("pts=" + QByteArray::number(static_cast<qint64>(t)))) << listed.toStdString();
        }
        const QByteArray rgb = capture_testing::output(
            QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                                       QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                       QStringLiteral("-")});
        ASSERT_EQ(rgb.size(), size.width() * size.height() * 3);
        EXPECT_EQ(static_cast<unsigned char>(rgb[0]), 200);
        EXPECT_EQ(static_cast<unsigned char>(rgb[1]), 100);
        EXPECT_EQ(static_cast<unsigned char>(rgb[2]), 10);
    }
    // A format without a four-character code gives no stream rather than a wrong one.
    EXPECT_TRUE(host::PicturePipe::streamHeader(size, QStringLiteral("nv12")).empty());
}

// The steady pipe's writer on a clock of its own: pictures numbered from 1, each taken at its
// time and reaching the pipe at its arrival (in that order); the writer steps whenever a step
// is due or a picture comes, the first picture starting the stream, and the reader ends at
// `end`. What it writes: which picture, stamped when.
struct Shown {
    std::int64_t taken;
    std::int64_t arrives;
};
struct Written {
    int picture;
    std::int64_t micros;
};

std::vector<Written> writtenInSlots(host::FrameSlots& grid, const std::vector<Shown>& shown, std::int64_t end,
                                    std::optional<std::int64_t> firstTakenAt = std::nullopt) {
    std::vector<Written> out{{1, shown.front().taken}};
    grid.begin(shown.front().taken);
    std::int64_t now = shown.front().arrives;
    if (firstTakenAt) {
        // The reader took the first picture only then.
        now = *firstTakenAt;
        grid.lagged(now);
    }
    std::size_t came = 1;
    while (true) {
        while (came < shown.size() && shown[came].arrives <= now) {
            ++came;
        }
        const bool fresh = static_cast<int>(came) > out.back().picture;
        const bool ending = now >= end;
        const host::FrameSlots::Step step =
            grid.next(now, fresh ? std::optional(shown[came - 1].taken) : std::nullopt, ending);
        if (step.kind == host::FrameSlots::Step::Kind::wait) {
            if (ending) {
                return out;
            }
            now = std::min({step.micros, end, came < shown.size() ? shown[came].arrives : end});
            continue;
        }
        out.push_back({step.kind == host::FrameSlots::Step::Kind::newest ? static_cast<int>(came) : out.back().picture,
                       step.micros});
        grid.written(step);
    }
}

// In a steady pipe every frame slot of the encoder gets one picture, a still screen's too, and
// every picture shown keeps its own slot and time even when it reaches us well after its slot
// began (the desktop's pictures come a few milliseconds after they were shown, up to 18 ms on
// a busy computer): the slots in between get the picture before, at their own times.
TEST(WaylandCapture, PicturePipeSlotsKeepEveryPictureInItsOwnSlot) {
    struct Case {
        const char* name;
        int fps;
        int everySlots;  // a new picture every that many slots; 0: a still screen
        std::int64_t offset;  // a picture's time against its slot's
        std::int64_t delay;   // from its time to its arrival
    };
    const Case cases[] = {
        {"60 fps content, on time", 60, 1, 0, 0},
        {"late in its slot, after the slot's tick", 60, 1, 8'000, 3'700},
        {"late in its slot, 18 ms on its way", 60, 1, 8'000, 18'000},
        {"early in its slot, 18 ms on its way", 60, 1, -8'000, 18'000},
        {"30 fps content on a 60 fps take", 60, 2, -5'000, 3'700},
        {"30 fps content, 18 ms on its way", 60, 2, 7'000, 18'000},
        {"10 fps content on a 30 fps take", 30, 3, 16'000, 30'000},
        {"a still screen", 60, 0, 0, 0},
        {"a still screen at 30 fps", 30, 0, 0, 0},
    };
    const std::int64_t origin = 1'766'000'000'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::FrameSlots grid(c.fps);
        grid.begin(origin);
        std::vector<Shown> shown{{origin, origin}};
        for (int slot = c.everySlots; c.everySlots > 0 && slot < c.fps; slot += c.everySlots) {
            const std::int64_t taken = grid.timeOf(slot) + c.offset;
            shown.push_back({taken, taken + c.delay});
        }
        // One second: its last slot's time is the reader's end.
        const std::vector<Written> written = writtenInSlots(grid, shown, origin + 1'000'000);
        ASSERT_EQ(written.size(), static_cast<std::size_t>(c.fps + 1));
        for (std::size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(grid.slotOf(written[i].micros), static_cast<std::int64_t>(i));
            const Shown& picture = shown[static_cast<std::size_t>(written[i].picture - 1)];
            const bool first = i == 0 || written[i].picture != written[i - 1].picture;
            if (first) {
                // A picture's first showing, at its own time; each picture shown once.
                EXPECT_EQ(written[i].micros, picture.taken);
                EXPECT_EQ(written[i].picture, i == 0 ? 1 : written[i - 1].picture + 1);
            } else {
                // The picture before, at the slot's time.
                EXPECT_EQ(written[i].micros, grid.timeOf(static_cast<std::int64_t>(i)));
            }
        }
        // Every picture that came before the reader's end.
        EXPECT_EQ(written.back().picture,
                  std::count_if(shown.begin(), shown.end(), [&](const Shown& p) { return p.arrives <= origin + 1'000'000; }));
    }
}

// A picture later than a slot's repeat waits (the slot got the picture before) is not lost: it
// is shown from the next slot on, at that slot's time. A reader that lagged gets no repeats of
// the slots that passed meanwhile, yet a new picture in its own slot.
TEST(WaylandCapture, PicturePipeSlotsShowALatePictureNextAndMakeNothingUpForALaggingReader) {
    const std::int64_t origin = 1'766'000'000'000'000;
    {
        host::FrameSlots grid(60);
        grid.begin(origin);
        const std::int64_t taken = grid.timeOf(3);
        const std::vector<Written> written =
            writtenInSlots(grid, {{origin, origin}, {taken, taken + grid.repeatAfter() + 5'000}}, grid.timeOf(6));
        ASSERT_EQ(written.size(), 7u);
        EXPECT_EQ(written[3].picture, 1);
        EXPECT_EQ(written[3].micros, grid.timeOf(3));
        EXPECT_EQ(written[4].picture, 2);
        EXPECT_EQ(written[4].micros, grid.timeOf(4));
    }
    {
        host::FrameSlots grid(60);
        grid.begin(origin);
        // The reader took the first picture only when slot 10's time had passed: slots 1 to 10
        // stay empty.
        const std::int64_t taken = grid.timeOf(12) + 2'000;
        const std::vector<Written> written = writtenInSlots(
            grid, {{origin, origin}, {taken, taken + 3'000}}, grid.timeOf(14), grid.timeOf(10) + 1'000);
        ASSERT_EQ(written.size(), 5u);
        EXPECT_EQ(written[1].picture, 1);
        EXPECT_EQ(grid.slotOf(written[1].micros), 11);
        EXPECT_EQ(written[2].picture, 2);
        EXPECT_EQ(written[2].micros, taken);
        EXPECT_EQ(grid.slotOf(written[4].micros), 14);
    }
}

// Through the pipe itself: a still screen's picture is written into every frame slot, each
// stamped with its slot's time, counted from the reader's first picture.
TEST(WaylandCapture, PicturePipeWritesAStillScreenIntoEverySlot) {
    QTemporaryDir dir;
    constexpr int fps = 60;
    host::PicturePipe pipe(dir.filePath(QStringLiteral("still.pipe")), fps);
    const QSize size(16, 16);
    pipe.setFormat(size, QStringLiteral("bgr0"));
    QString failure;
    ASSERT_TRUE(pipe.start(&failure)) << failure.toStdString();
    const std::int64_t taken = nowMicros();
    pipe.update(taken, [&](std::uint8_t* pixels) { std::memset(pixels, 0x80, 16 * 16 * 4); });
    const int in = ::open(pipe.fifoPath().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const auto readExactly = [&](std::size_t bytes) {
        std::string got(bytes, '\0');
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::read(in, got.data() + done, bytes - done);
            if (n <= 0) {
                return std::string();
            }
            done += static_cast<std::size_t>(n);
        }
        return got;
    };
    ASSERT_EQ(readExactly(host::PicturePipe::streamHeader(size, QStringLiteral("bgr0")).size()).size() > 0, true);
    std::vector<std::int64_t> times;
    for (int i = 0; i < 20; ++i) {
        // A cluster: its id, its size in 8 bytes, its time element (0xE7, a one-byte size), the picture.
        const std::string head = readExactly(12);
        ASSERT_EQ(head.substr(0, 4), std::string("\x1F\x43\xB6\x75"));
        std::uint64_t clusterBytes = 0;
        for (int b = 5; b < 12; ++b) {
            clusterBytes = clusterBytes << 8 | static_cast<unsigned char>(head[static_cast<std::size_t>(b)]);
        }
        const std::string cluster = readExactly(clusterBytes);
        ASSERT_EQ(static_cast<unsigned char>(cluster[0]), 0xE7);
        const int timeBytes = static_cast<unsigned char>(cluster[1]) & 0x7f;
        std::int64_t micros = 0;
        for (int b = 0; b < timeBytes; ++b) {
            micros = micros << 8 | static_cast<unsigned char>(cluster[static_cast<std::size_t>(2 + b)]);
        }
        times.push_back(micros);
    }
    ::close(in);
    pipe.stop();
    // Opened after the picture was taken: the stream starts when the reader came.
    EXPECT_GE(times[0], taken);
    for (std::size_t k = 1; k < times.size(); ++k) {
        EXPECT_EQ(times[k], times[0] + (static_cast<std::int64_t>(k) * 2'000'000 + fps) / (2 * fps)) << k;
    }
    EXPECT_EQ(pipe.dropped(), 0);
}

// Where the user may read an input node, clicks and keys come from it into the sidecars,
// on the pictures' clock; the bar hears no notice.
TEST(WaylandCapture, ClicksAndKeysFromReadableInputNodes) {
    if (!stackInstalled()) {
        GTEST_SKIP() << "sway, PipeWire or the portal are not installed (scripts/setup installs them)";
    }
    Desktop desktop;
    const QByteArray node = (desktop.input + "/event0").toLocal8Bit();
    ASSERT_EQ(::mkfifo(node.constData(), 0600), 0);
    ::chmod(node.constData(), 0666);
    QProcess driver;
    desktop.start(driver, {QString(), desktop.support, desktop.save, "0", "0", "5000"}, true,
                  {"QUORVANE_INPUT_DEVICES=" + desktop.input});
    Lines lines(driver);
    ASSERT_TRUE(waitUntil([&] { return lines.has("CAPTURING") || driver.state() == QProcess::NotRunning; }, 120'000))
        << lines.errors.toStdString();
    // The plug-in opened the node before the first frame.
    const int writer = ::open(node.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    auto event = [](unsigned code, int value) {
        input_event e{};
        const std::int64_t t = nowMicros();
        e.input_event_sec = t / 1'000'000;
        e.input_event_usec = t % 1'000'000;
        e.type = EV_KEY;
        e.code = static_cast<__u16>(code);
        e.value = value;
        return e;
    };
    auto write = [&](std::vector<input_event> events) {
        const auto size = static_cast<ssize_t>(events.size() * sizeof(input_event));
        EXPECT_EQ(::write(writer, events.data(), static_cast<size_t>(size)), size);
    };
    write({event(KEY_LEFTCTRL, 1), event(KEY_S, 1), event(KEY_S, 0), event(KEY_LEFTCTRL, 0), event(KEY_H, 1),
           event(BTN_LEFT, 1)});
    const qint64 pressed = lines.clock.elapsed();
    ASSERT_TRUE(waitUntil([&] { lines.read(); return lines.clock.elapsed() - pressed >= 300; }));
    write({event(BTN_LEFT, 0)});
    ASSERT_TRUE(waitUntil([&] { lines.read(); return driver.state() == QProcess::NotRunning; }, 120'000));
    ::close(writer);
    lines.read();
    ASSERT_TRUE(lines.seen.contains("STOPPED")) << lines.errors.toStdString();
    EXPECT_FALSE(lines.seen.contains("NOTICE"));
    const QString movie = lines.stopped;
    const double duration = probeDouble(movie, "format=duration");

    const auto keys = runTask(quorvane::KeystrokeRecording::loadFromFile(movie + ".keystrokes.json"));
    ASSERT_EQ(keys.events().size(), 2u);
    EXPECT_EQ(keys.events()[0].label(), "\u2303S");
    EXPECT_EQ(keys.events()[1].label(), "");  // typing is never kept
    const auto cursor = runTask(quorvane::CursorRecording::loadFromFile(quorvane::CursorRecording::sidecarPathFor(movie)));
    std::vector<std::int64_t> clicked;
    for (const auto& p : cursor.positions()) {
        if (p.isClicked()) clicked.push_back(p.timestampMicros());
    }
    ASSERT_FALSE(clicked.empty());
    // Held about 0.3 s, within the movie, the keys just before it.
    EXPECT_GE(clicked.back() - clicked.front(), 150'000);
    EXPECT_LT(clicked.back() - clicked.front(), 2'000'000);
    EXPECT_GT(clicked.front(), 0);
    EXPECT_LT(clicked.back(), static_cast<std::int64_t>(duration * 1e6));
    // Pressed together, on one clock. A click is placed no earlier than the last position
    // already sent (the samples stay in order), so a busy machine may place it a little late.
    EXPECT_NEAR(static_cast<double>(keys.events()[0].timestampMicros()), static_cast<double>(clicked.front()), 250'000.0);
    expectOnCircle(cursor.positions());
}

// The desktop's "stop sharing" ends the recording, which keeps what came until then, rather
// than recording its last picture on and on (the driver has no stop of its own here).
TEST(WaylandCapture, DesktopStoppingTheShareEndsTheRecording) {
    if (!stackInstalled()) {
        GTEST_SKIP() << "sway, PipeWire or the portal are not installed (scripts/setup installs them)";
    }
    Desktop desktop;
    QProcess driver;
    desktop.start(driver, {QString(), desktop.support, desktop.save}, true, {"STAND_IN_CLOSE_AFTER_MS=3000"});
    Lines lines(driver);
    lines.errorsFail = false;
    ASSERT_TRUE(waitUntil([&] { lines.read(); return driver.state() == QProcess::NotRunning; }, 120'000));
    lines.read();
    ASSERT_TRUE(lines.seen.contains("STOPPED")) << lines.error.toStdString() << lines.errors.toStdString();
    // The share ends 3 s after the portal's Start, which comes before the first frame.
    const double duration = probeDouble(lines.stopped, "format=duration");
    EXPECT_GT(duration, 1.5);
    EXPECT_LT(duration, 3.2);
}

// Closing the desktop's picker refuses the start in the user's words, and leaves no file.
TEST(WaylandCapture, ClosedPickerRefusesTheStart) {
    if (!stackInstalled()) {
        GTEST_SKIP() << "sway, PipeWire or the portal are not installed (scripts/setup installs them)";
    }
    Desktop desktop;
    QProcess driver;
    desktop.start(driver, {QString(), desktop.support, desktop.save}, true, {"STAND_IN_CANCEL=1"});
    Lines lines(driver);
    lines.errorsFail = false;
    ASSERT_TRUE(waitUntil([&] { lines.read(); return driver.state() == QProcess::NotRunning; }, 120'000));
    lines.read();
    EXPECT_FALSE(lines.seen.contains("RECORDING"));
    EXPECT_TRUE(lines.error.contains("The screen was not shared.")) << lines.error.toStdString();
    EXPECT_TRUE(QDir(desktop.save).entryList({"*.mp4"}, QDir::Files).isEmpty());
}

// The portal's permission is kept: the next recording brings it, so the desktop need not ask.
TEST(WaylandCapture, NextRecordingBringsTheKeptPermission) {
    if (!stackInstalled()) {
        GTEST_SKIP() << "sway, PipeWire or the portal are not installed (scripts/setup installs them)";
    }
    Desktop desktop;
    QProcess driver;
    desktop.start(driver, {QString(), desktop.support, desktop.save, "0", "0", "1500"}, true, {}, 2);
    ASSERT_TRUE(waitUntil([&] { return driver.state() == QProcess::NotRunning; }, 120'000));
    const QByteArray out = driver.readAllStandardOutput();
    EXPECT_EQ(out.count("STOPPED "), 2) << out.toStdString();
    QFile log(desktop.runtime + "/stack.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("RESTORE stand-in-token"), 1);
}

// Sound and picture change together on the desktop: they change together in the movie too.
// The stand-in unmutes its tone as its screen turns white; on sway the client window leaves
// the screen for the empty grey desktop as the tone is unmuted.
TEST_P(WaylandRoute, SoundAndPictureTogether) {
    if (!QFileInfo::exists("/usr/bin/pulseaudio") || !QFileInfo::exists("/usr/bin/pacat")) {
        GTEST_SKIP() << "PulseAudio is not installed (scripts/setup installs it)";
    }
    QProcess driver;
    const bool standIn = GetParam().standIn;
    // The change comes after the first pictures: sway's is timed from the desktop's start,
    // a few seconds before the recording's on a busy machine.
    start(driver, {QString(), desktop.support, desktop.save, "0", "0", standIn ? "5000" : "9000"},
          {"STACK_SOUND=1", standIn ? "STAND_IN_WHITE_AFTER_MS=2500" : "STACK_FLASH_AFTER_MS=6000",
           "QUORVANE_MICROPHONE=tone.monitor", "QUORVANE_INPUT_DEVICES=" + desktop.input});
    Lines lines(driver);
    ASSERT_TRUE(waitUntil([&] { lines.read(); return driver.state() == QProcess::NotRunning; }, 120'000));
    lines.read();
    ASSERT_TRUE(lines.seen.contains("STOPPED")) << lines.errors.toStdString();
    const QString movie = lines.stopped;
    const capture_testing::Frames frames = capture_testing::decodeFrames(movie, 8, 8);
    auto changed = [&](const QImage& image) {
        if (standIn) {
            return capture_testing::near(image.pixelColor(1, 7), 250, 250, 250);
        }
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!capture_testing::near(image.pixelColor(x, y), 64, 64, 64)) {
                    return false;
                }
            }
        }
        return true;
    };
    std::optional<double> white;
    for (std::size_t i = 0; i < frames.images.size() && i < frames.times.size(); ++i) {
        if (changed(frames.images[i])) {
            ASSERT_GT(i, 0u) << "the movie starts after the change";
            white = frames.times[i];
            break;
        }
    }
    const QByteArray pcm = capture_testing::output("ffmpeg", {"-v", "error", "-i", movie, "-map", "0:a:0", "-ac", "1",
                                                              "-ar", "48000", "-f", "s16le", "-"});
    std::optional<double> sound;
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        if (std::abs(samples[i]) > 1500) {
            sound = static_cast<double>(i) / 48000.0;
            break;
        }
    }
    ASSERT_TRUE(white) << "no changed picture";
    ASSERT_TRUE(sound) << "no sound";
    const double offset = *sound - *white;
    std::printf("[ NOTE ] sound minus picture: %.1f ms\n", offset * 1000);
    RecordProperty("sound_minus_picture_ms", static_cast<int>(std::lround(offset * 1000)));
    // As on X11: within 40 ms on a quiet machine, a few frames on a starved one; the faults
    // this guards against are off by far more.
    EXPECT_LE(std::abs(offset), 0.120);
}

// The pid of the driver inside the desktop, found by its support folder.
qint64 driverPid(const QString& support) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (!args.isEmpty() && args[0].endsWith("/recording_session_driver") && args.contains(support.toUtf8())) {
            return pid;
        }
    }
    return 0;
}

TEST_P(WaylandRoute, KilledTakeIsRecovered) {
    QProcess driver;
    start(driver, {QString(), desktop.support, desktop.save});
    Lines lines(driver);
    ASSERT_TRUE(waitUntil([&] { return lines.has("CAPTURING") || driver.state() == QProcess::NotRunning; }, 120'000))
        << lines.errors.toStdString();
    ASSERT_TRUE(lines.seen.contains("CAPTURING")) << lines.errors.toStdString();
    const qint64 t0 = lines.seen["CAPTURING"];
    const qint64 pid = driverPid(desktop.support);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { lines.read(); return lines.clock.elapsed() - t0 >= 6000; }));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // From the first frame read to the kill; the movie may start up to the driver's start.
    const double recorded = (lines.clock.elapsed() - t0) / 1000.0;
    const double sinceStart = lines.clock.elapsed() / 1000.0;
    // The desktop goes down once its command has ended; the encoder has closed its movie.
    ASSERT_TRUE(driver.waitForFinished(60'000));

    const auto checkpoint = runTask(vantlo::CursorCheckpointer::readAll(lines.movie + ".cursor.ndjson"));
    auto markers = std::make_shared<vantlo::SessionMarkerStore>(desktop.support + "/current_sessions.json");
    vantlo::RecoveryService recovery(markers, vantlo::systemProcessRunner(), desktop.support);
    const auto candidates = runTask(recovery.scan());
    ASSERT_EQ(candidates.size(), 1u);
    const QString prefs = desktop.dir.filePath("prefs.ini");
    quorvane::RecordingHistoryStore history([prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); });
    const auto recovered = runTask(recovery.recover(candidates[0], history));
    ASSERT_TRUE(recovered);
    const auto meta = runTask(quorvane::RecordingMetadata::loadForVideo(*recovered));
    ASSERT_TRUE(meta.duration());
    const double seconds = meta.duration()->count() / 1e6;
    // At most about two seconds are lost to the kill.
    EXPECT_GT(seconds, recorded - 2.5) << "recorded " << recorded;
    EXPECT_LT(seconds, sinceStart);
    EXPECT_GT(brightnessAt(*recovered, seconds - 0.5, "wayland-recovered.png"), 20.0);
    if (!checkpoint.empty()) {
        std::vector<quorvane::CursorPosition> samples(checkpoint.begin(), checkpoint.end());
        expectOnCircle(samples);
    }
}

}  // namespace
