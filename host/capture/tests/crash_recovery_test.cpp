// A take cut off by SIGKILL of the program is rebuilt at the next start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "capture_harness.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/segment_length.h"
#include "test_support/media_probe.h"
#include "test_support/test_support.h"
#include "vantlo/state/cursor_checkpointer.h"
#include "vantlo/state/recovery_service.h"
#include "vantlo/state/session_marker_store.h"

using capture_testing::waitUntil;
using capture_testing::Xvfb;
using quorvane::testing::packetTimes;
using quorvane::testing::runTask;

namespace {

// The circle the pointer is driven on. Its centre is the middle of the 320x180 screen, and with
// this radius it spans x 100 to 220 and y 30 to 150, so it stays on the screen. The check of the
// cursor samples measures distances against the same three numbers.
constexpr int centreX = 160;
constexpr int centreY = 90;
constexpr int radius = 60;

// One xdotool run that draws circles with the pointer, 20 steps a second.
QStringList circleScript(int steps) {
    // Forty steps make one turn, so a turn takes about 2 s. Step 10 has t = pi/2 and gives (160,
    // 150). Rounding to whole pixels moves a point less than 1 px off the circle, which the 1.5 px
    // tolerance of the later check allows for.
    QStringList a;
    for (int i = 0; i < steps; ++i) {
        const double t = 2 * M_PI * i / 40.0;
        a << "mousemove" << QString::number(std::lround(centreX + radius * std::cos(t)))
          << QString::number(std::lround(centreY + radius * std::sin(t))) << "sleep" << "0.05";
    }
    return a;
}

// Signal 0 delivers nothing and just tests whether the process exists. A process that has ended
// but was not yet reaped still passes that test, so its state is read from /proc as well, and a
// zombie counts as gone.
bool alive(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    // The program's name stands in brackets and may itself hold spaces or brackets, so the search
    // runs from the end. In "812 (ffmpeg) Z 1" the last bracket is at 11 and the state letter at
    // 13. Text without a bracket counts as alive, and the caller polls again.
    const auto close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

// What one run measured. crashAndRecover may return early with the later fields still at zero; a
// recoveredSeconds of 0 then also fails the caller's comparison with several recorded seconds.
struct Outcome {
    double recordedSeconds = 0;
    double recoveredSeconds = 0;
    double ffmpegGoneSeconds = 0;
    std::size_t checkpointSamples = 0;
    double lastSampleSeconds = 0;
};

// The lengths of one stretch file as the join reads them.
quorvane::SegmentLength lengthOf(const QString& path) {
    // If ffprobe gives no output to read, the parser gets an empty listing instead of the test
    // stopping here.
    const auto listing = capture_testing::run("ffprobe", quorvane::segmentProbeArguments(path));
    return quorvane::segmentLength(QString::fromUtf8(listing.value_or(QByteArray())));
}

// The times of a movie's packets of one stream, in seconds, in order.

// Records with the driver, kills it (and ffmpeg too when asked) at about 8 s, recovers.
// With `microphone`, a source of the test's sound server is recorded too.
Outcome crashAndRecover(bool killFfmpegToo, const QString& picture, const QString& microphone = {}) {
    // The checks in this function are EXPECTs because gtest's ASSERT macros return without a value
    // and do not compile in a function that returns one. Where a later step needs an earlier
    // result, the function returns what it has so far.
    Outcome o;
    Xvfb x(QStringLiteral("320x180x24"));
    EXPECT_TRUE(x.ok());
    // A screen that is not black, so that the last frame shows it was really recorded.
    capture_testing::XScene scene(x.display());
    scene.background(0x2a4d6e);
    scene.square(16, 16, 40, 0xe0a030);
    scene.square(264, 124, 40, 0x40c060);
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    const QString save = dir.filePath("save");

    QProcess driver;
    driver.setProcessChannelMode(QProcess::SeparateChannels);
    if (!microphone.isEmpty()) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVANE_MICROPHONE", microphone);
        driver.setProcessEnvironment(env);
    }
    driver.start(QCoreApplication::applicationDirPath() + "/recording_session_driver",
                 {x.display(), support, save, "3000", "1000"});
    QElapsedTimer clock;
    clock.start();
    // The time at which this test read each word for the first time; emplace leaves an existing
    // entry alone, so a repeated word does not move its time.
    std::map<QByteArray, qint64> seen;
    QString movie;
    qint64 ffmpeg = 0;
    // Takes whole lines only, so a line that has half arrived waits for the next call. "FFMPEG
    // 4711" gives the word FFMPEG and, from position 7, the process id 4711. A line without a
    // space becomes the key as it is.
    auto read = [&] {
        while (driver.canReadLine()) {
            const QByteArray line = driver.readLine().trimmed();
            const QByteArray word = line.left(line.indexOf(' '));
            seen.emplace(line.indexOf(' ') < 0 ? line : word, clock.elapsed());
            if (word == "CAPTURING") movie = QString::fromUtf8(line.mid(10));
            if (word == "FFMPEG") ffmpeg = line.mid(7).toLongLong();
            if (word == "ERROR") ADD_FAILURE() << line.toStdString();
        }
    };
    EXPECT_TRUE(waitUntil([&] { read(); return seen.contains("CAPTURING"); }));
    QProcess pointer;
    auto env = QProcessEnvironment::systemEnvironment();
    // Points xdotool at the test's own X server, so that it does not move the pointer of the
    // desktop the test is started from.
    env.insert("DISPLAY", x.display());
    pointer.setProcessEnvironment(env);
    // The 400 steps sleep 20 s in total, so the pointer is still moving when the driver is killed
    // at about 8 s.
    pointer.start("xdotool", circleScript(400));
    const qint64 t0 = seen["CAPTURING"];
    // Both conditions matter: RESUMED means that a second stretch has begun, and the 8 s give the
    // take enough length for the allowed loss of 2 s to be a real test.
    EXPECT_TRUE(waitUntil([&] { read(); return seen.contains("RESUMED") && clock.elapsed() - t0 >= 8000; }));
    ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
    // Without this second kill ffmpeg outlives the driver and has to end by itself. With it, the
    // movie file stays as it was at that moment.
    if (killFfmpegToo) {
        ::kill(static_cast<pid_t>(ffmpeg), SIGKILL);
    }
    const qint64 killedAt = clock.elapsed();
    driver.waitForFinished(5000);
    // ffmpeg is not a child of this test, so it cannot be waited for like the driver and is polled
    // by its id. Recovery starts after this wait, when ffmpeg should no longer be writing to the
    // files.
    EXPECT_TRUE(waitUntil([&] { return !alive(ffmpeg); }, 10'000));
    o.ffmpegGoneSeconds = (clock.elapsed() - killedAt) / 1000.0;
    pointer.kill();
    pointer.waitForFinished(5000);
    // The pause is not part of the recording. With CAPTURING read at 1000 ms, PAUSED at 4000,
    // RESUMED at 5000 and the kill at 9000, this gives (8000 - 1000) / 1000 = 7 s.
    o.recordedSeconds = ((killedAt - t0) - (seen["RESUMED"] - seen["PAUSED"])) / 1000.0;

    const QString checkpointPath = movie + ".cursor.ndjson";
    // The checkpoint is read before the recovery runs and kept in memory as the reference for the
    // sidecar that the recovery writes.
    const auto checkpoint = runTask(vantlo::CursorCheckpointer::readAll(checkpointPath));
    o.checkpointSamples = checkpoint.size();
    if (!checkpoint.empty()) o.lastSampleSeconds = checkpoint.back().timestampMicros() / 1e6;

    // Where the cursor's clock puts the second stretch: where the first one's length (and
    // its sound's priming) places it.
    const quorvane::SegmentLength firstStretch = lengthOf(movie);
    // This and the length of the first stretch have to be taken now: after a successful recovery
    // both stretch files are expected to be gone.
    const bool paused = QFileInfo::exists(movie + ".seg1.mp4");

    // The next start.
    auto markers = std::make_shared<vantlo::SessionMarkerStore>(support + "/current_sessions.json");
    // A new store on the same path knows just what the killed driver had put on the disk, as at a
    // real start.
    vantlo::RecoveryService recovery(markers, vantlo::systemProcessRunner(), support);
    const auto candidates = runTask(recovery.scan());
    EXPECT_EQ(candidates.size(), 1u);
    if (candidates.empty()) return o;
    const QString prefs = dir.filePath("prefs.ini");
    // The history writes to a settings file in the temporary folder, which keeps the user's own
    // settings out of the test. The path is captured by value, so the callback does not depend on
    // the local variable.
    quorvane::RecordingHistoryStore history([prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); });
    const auto recovered = runTask(recovery.recover(candidates[0], history));
    EXPECT_TRUE(recovered);
    if (!recovered) return o;
    const auto meta = runTask(quorvane::RecordingMetadata::loadForVideo(*recovered));
    // The length comes from the metadata, in microseconds. Metadata without a length counts as 0
    // s, which the callers' checks reject.
    o.recoveredSeconds = meta.duration() ? meta.duration()->count() / 1e6 : 0;

    if (!microphone.isEmpty()) {
        // Pictures, sound and cursor together: the sound kept as recorded (its priming before
        // the first picture), ending with the picture; every picture on its stretch's frame
        // grid as the cursor's clock counts it; the cursor's sample of the resume where the
        // second stretch starts.
        EXPECT_TRUE(paused) << "the take was not paused before the kill";
        const std::vector<double> pictures = packetTimes(*recovered, "v:0");
        const std::vector<double> sound = packetTimes(*recovered, "a:0");
        EXPECT_FALSE(pictures.empty());
        EXPECT_FALSE(sound.empty());
        // Without priming the check of the first sound packet would prove little. With a priming
        // of 20,000 microseconds, for example, that packet has to lie at -0.02 s while the first
        // picture is at 0.
        EXPECT_GT(firstStretch.primingMicros, 0);
        if (!pictures.empty() && !sound.empty()) {
            EXPECT_NEAR(pictures.front(), 0, 1e-3);
            EXPECT_NEAR(sound.front(), -firstStretch.primingMicros / 1e6, 1e-3);
            EXPECT_NEAR(sound.back(), pictures.back(), 0.1);
        }
        const double resumed = firstStretch.joinMicros / 1e6;
        const double fps = meta.fps();
        int off = 0;
        for (const double t : pictures) {
            // Pictures of the second stretch are counted from its own start, which need not fall
            // on the first one's grid. At 30 fps with the resume at 3.02 s, a picture at 3.12 s is
            // frame 3.0 of its stretch; counted from zero it would be 93.6 and look misplaced. The
            // 1 ms of slack assigns a picture just before the resume to the second stretch.
            const double frames = (t < resumed - 1e-3 ? t : t - resumed) * fps;
            off += std::abs(frames - std::round(frames)) > 0.03 ? 1 : 0;
        }
        EXPECT_EQ(off, 0) << "of " << pictures.size() << " pictures, second stretch from " << resumed << " s";
        EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [&](double t) { return std::abs(t - resumed) < 1e-3; }));
        // Compared exactly, unlike the pictures: both sides are counts of microseconds and not
        // rounded packet times.
        EXPECT_TRUE(std::any_of(checkpoint.begin(), checkpoint.end(),
                                [&](const auto& p) { return p.timestampMicros() == firstStretch.joinMicros; }))
            << "no cursor sample at the resume";
    }

    // Every sample on disk at the kill is in the sidecar, as the pointer was driven.
    const QString sidecar = quorvane::CursorRecording::sidecarPathFor(*recovered);
    EXPECT_EQ(QFileInfo::exists(sidecar), !checkpoint.empty());
    const auto cursor = checkpoint.empty() ? quorvane::CursorRecording() : runTask(quorvane::CursorRecording::loadFromFile(sidecar));
    auto sorted = checkpoint;
    // The sidecar is expected in order of time. A stable sort keeps samples with equal times in
    // the order of the checkpoint, so that the comparison by index below has one definite answer.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.timestampMicros() < b.timestampMicros(); });
    EXPECT_EQ(cursor.positions().size(), sorted.size());
    // A failed size check does not stop the test, so the loop ends at the shorter list and cannot
    // run past either one.
    for (std::size_t i = 0; i < std::min(sorted.size(), cursor.positions().size()); ++i) {
        EXPECT_NEAR(cursor.positions()[i].x(), sorted[i].x(), 1e-6);
        EXPECT_NEAR(cursor.positions()[i].y(), sorted[i].y(), 1e-6);
        EXPECT_EQ(cursor.positions()[i].timestampMicros(), sorted[i].timestampMicros());
    }
    int onCircle = 0;
    for (const auto& p : sorted) {
        const double d = std::hypot(p.x() - centreX, p.y() - centreY);
        if (d > 1.0) {  // not the starting point in the middle
            EXPECT_NEAR(d, radius, 1.5) << p.x() << "," << p.y();
            ++onCircle;
        }
    }
    // The loop above skips samples near the centre and would pass if the pointer had not moved at
    // all. This makes sure that at least one sample was really on the circle.
    EXPECT_EQ(onCircle > 0, !checkpoint.empty());
    EXPECT_FALSE(QFileInfo::exists(movie));
    EXPECT_FALSE(QFileInfo::exists(movie + ".seg1.mp4"));

    if (!picture.isEmpty()) {
        const QString last = dir.filePath("last.png");
        // Decodes the last 0.3 s and writes each frame over the same file, so the picture left at
        // the end is the movie's last frame.
        capture_testing::run("ffmpeg", {"-v", "error", "-sseof", "-0.3", "-i", *recovered, "-update", "1", "-y", last});
        QImage frame(last);
        // If no frame could be read, the path is drawn on black, so there is still a picture to
        // look at.
        if (frame.isNull()) {
            frame = QImage(320, 180, QImage::Format_ARGB32_Premultiplied);
            frame.fill(Qt::black);
        }
        // The frame is doubled in size, which is why the cursor positions below are multiplied by
        // 2: the centre (160, 90) is drawn at (320, 180).
        frame = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied).scaled(640, 360);
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 40, 40), 2));
        // Joined only where the samples follow closely: across the pause the pointer jumps.
        for (std::size_t i = 0; i < cursor.positions().size(); ++i) {
            const auto& b = cursor.positions()[i];
            p.drawEllipse(QPointF(b.x() * 2, b.y() * 2), 2.5, 2.5);
            if (i > 0) {
                const auto& a = cursor.positions()[i - 1];
                if (b.timestampMicros() - a.timestampMicros() < 200'000) {
                    p.drawLine(QPointF(a.x() * 2, a.y() * 2), QPointF(b.x() * 2, b.y() * 2));
                }
            }
        }
        p.setPen(Qt::white);
        p.drawText(QRectF(8, 8, 620, 40), QStringLiteral("recorded %1 s, recovered %2 s, %3 cursor samples")
                                              .arg(o.recordedSeconds, 0, 'f', 2)
                                              .arg(o.recoveredSeconds, 0, 'f', 2)
                                              .arg(cursor.positions().size()));
        p.end();
        frame.save(picture);
    }
    return o;
}

}  // namespace

TEST(CrashRecoveryTest, AKilledSessionIsRecoveredWithItsVideoAndCursor) {
    for (bool ffmpegToo : {false, true}) {
        SCOPED_TRACE(ffmpegToo ? "ffmpeg killed too" : "ffmpeg finalises on its own");
        const Outcome o =
            crashAndRecover(ffmpegToo, ffmpegToo ? QString() : quorvane::testing::outputDir() + "/recovered_path.png");
        std::printf("[crash%s] recorded %.2f s, recovered %.2f s (lost %.2f s), ffmpeg gone after %.2f s, "
                    "%zu checkpoint samples up to %.2f s\n",
                    ffmpegToo ? "+ffmpeg" : "", o.recordedSeconds, o.recoveredSeconds,
                    o.recordedSeconds - o.recoveredSeconds, o.ffmpegGoneSeconds, o.checkpointSamples,
                    o.lastSampleSeconds);
        // Up to 2 s may be lost: a take of 7.1 s has to come back with at least 5.1 s.
        EXPECT_GE(o.recoveredSeconds, o.recordedSeconds - 2.0);
        // The goal is 2 s; a loaded machine gets some slack before this fails.
        EXPECT_LT(o.ffmpegGoneSeconds, 5.0);
        EXPECT_GT(o.checkpointSamples, 0u);
    }
}

// A paused and resumed take with sound, killed: the recovered movie keeps pictures, sound
// and cursor together in both stretches.
TEST(CrashRecoveryTest, AKilledTakeWithSoundKeepsPicturesSoundAndCursorTogether) {
    capture_testing::PulseServer pulse;
    if (!pulse.ok()) {
        // A machine without a PulseAudio server skips the test, since nothing about the recovery
        // could be learned there.
        GTEST_SKIP() << "no PulseAudio server could be started";
    }
    const Outcome o = crashAndRecover(false, QString(), "tone.monitor");
    std::printf("[crash with sound] recorded %.2f s, recovered %.2f s (lost %.2f s)\n", o.recordedSeconds,
                o.recoveredSeconds, o.recordedSeconds - o.recoveredSeconds);
    EXPECT_GE(o.recoveredSeconds, o.recordedSeconds - 2.0);
}

// Killed right after Finish, while the take's files were still being synced (held there).
// The next start finds the take finished where it lies, completes its clean-up and copies
// nothing: the take is whole and listed once. Where a power loss took the metadata too
// (emptied), the take is offered and rebuilt as a cut-off one: one copy, nothing left beside.
TEST(CrashRecoveryTest, AKillAfterFinishLosesNothingAndCopiesNothing) {
    for (const bool powerLoss : {false, true}) {
        SCOPED_TRACE(powerLoss ? "power loss emptied the metadata" : "program killed");
        Xvfb x(QStringLiteral("320x180x24"));
        ASSERT_TRUE(x.ok());
        QTemporaryDir dir;
        const QString support = dir.filePath("support");
        const QString save = dir.filePath("save");
        QProcess driver;
        driver.setProcessChannelMode(QProcess::SeparateChannels);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVANE_HOLD_SYNC", "1");
        driver.setProcessEnvironment(env);
        driver.start(QCoreApplication::applicationDirPath() + "/recording_session_driver",
                     {x.display(), support, save, "0", "0", "7000"});
        QString movie;
        QByteArrayList words;
        auto read = [&] {
            while (driver.canReadLine()) {
                const QByteArray line = driver.readLine().trimmed();
                words << line.left(line.indexOf(' '));
                if (words.back() == "STOPPED") movie = QString::fromUtf8(line.mid(8));
                if (words.back() == "ERROR") ADD_FAILURE() << line.toStdString();
            }
        };
        ASSERT_TRUE(waitUntil([&] { read(); return words.contains("CAPTURING"); }));
        QProcess pointer;
        auto pointerEnv = QProcessEnvironment::systemEnvironment();
        pointerEnv.insert("DISPLAY", x.display());
        pointer.setProcessEnvironment(pointerEnv);
        pointer.start("xdotool", circleScript(200));
        ASSERT_TRUE(waitUntil([&] { read(); return !movie.isEmpty(); }));
        ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
        driver.waitForFinished(5000);
        read();
        pointer.kill();
        pointer.waitForFinished(5000);
        EXPECT_FALSE(words.contains("SETTLED"));
        if (powerLoss) {
            // Done after the driver is dead, so it cannot write the metadata again. The file stays
            // in place with no content, which is different from a missing file.
            QFile(movie + ".meta.json").resize(0);
        }

        auto markers = std::make_shared<vantlo::SessionMarkerStore>(support + "/current_sessions.json");
        ASSERT_EQ(runTask(markers->load()).size(), 1u) << "the marker went before the take was on the disk";
        const QString prefs = support + "/preferences.ini";
        auto history = std::make_shared<quorvane::RecordingHistoryStore>(
            [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); });
        // Here the service gets the history at construction, since scan() may have to finish a
        // take by itself. In the run without power loss recover() is not called, and yet the
        // marker must be gone and the take listed afterwards.
        vantlo::RecoveryService recovery(markers, vantlo::systemProcessRunner(), support, history);
        const auto candidates = runTask(recovery.scan());
        QString take = movie;
        if (powerLoss) {
            ASSERT_EQ(candidates.size(), 1u);
            const auto recovered = runTask(recovery.recover(candidates[0], *history));
            ASSERT_TRUE(recovered);
            take = *recovered;
            // The empty string stands for the movie itself, so the check covers the original as
            // well as the files named after it.
            for (const char* beside : {"", ".cursor.json", ".meta.json", ".cursor.ndjson"}) {
                EXPECT_FALSE(QFileInfo::exists(movie + beside)) << beside << " is left beside";
            }
        } else {
            EXPECT_TRUE(candidates.empty());
            EXPECT_EQ(QDir(save).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList()) << "no recovered copy";
            EXPECT_FALSE(QFileInfo::exists(movie + ".cursor.ndjson"));
        }
        EXPECT_TRUE(runTask(markers->load()).empty());
        std::set<std::string> listed;
        for (const auto& e : runTask(history->load())) listed.insert(e.videoPath());
        EXPECT_TRUE(listed.contains(take.toStdString()));
        const auto meta = runTask(quorvane::RecordingMetadata::loadForVideo(take));
        // An ASSERT, because the next line reads the value and must not run without one.
        ASSERT_TRUE(meta.duration());
        EXPECT_GT(meta.duration()->count(), 0);
        EXPECT_FALSE(runTask(quorvane::CursorRecording::loadFromFile(quorvane::CursorRecording::sidecarPathFor(take)))
                         .positions()
                         .empty());
        EXPECT_FALSE(packetTimes(take, "v:0").empty());
    }
}
