#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>

#include <signal.h>

#include "capture_harness.h"
#include "host/capture/camera_recorder.h"
#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "vantlo/state/recovery_service.h"
#include "test_support/media_probe.h"
#include "vantlo/state/session_marker_store.h"

using namespace capture_testing;
using quorvane::testing::packetTimes;
using quorvane::testing::runTask;
using vantlo::RecordingSource;

namespace {

// A live stand-in for a webcam: pictures at the rate of the clock, stamped with the wall
// clock on arrival as the V4L2 input stamps them.
QStringList standInCamera(const QString& extra = {}) {
    return {QStringLiteral("-use_wallclock_as_timestamps"), QStringLiteral("1"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=640x480:rate=30%1,settb=AVTB,realtime").arg(extra)};
}

host::CapturePlugin::Options cameraOptions(QStringList input, std::vector<QString>* notices) {
    host::CapturePlugin::Options o;
    o.cameraSource = [input](const QString&, const QString& label, QString*) {
        return std::optional(host::CameraRecorder::Source{label, input, false});
    };
    o.notice = [notices](const QString& m) { notices->push_back(m); };
    return o;
}

vantlo::RecordingSettings withCamera() {
    return vantlo::RecordingSettings(
        {.source = RecordingSource::screen, .frameRate = 30, .camera = vantlo::CameraConfig("stand-in", "Stand-in")});
}

double readSeconds(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toDouble() : -1;
}


void waitEncoded(const Harness& h, std::int64_t micros) {
    const std::int64_t from = h.plugin->encodedMicros();
    ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() > from + micros; }));
}

std::optional<double> firstFrameFrom(const Frames& frames, double from, int r, int g, int b) {
    for (std::size_t i = 0; i < frames.images.size() && i < frames.times.size(); ++i) {
        if (frames.times[i] >= from && near(frames.images[i].pixelColor(frames.w / 2, frames.h / 2), r, g, b)) {
            return frames.times[i];
        }
    }
    return std::nullopt;
}

}  // namespace

TEST(CameraCaptureTest, StandInCameraIsRecordedPausedAndJoinedBesideTheScreen) {
    Xvfb xvfb(QStringLiteral("320x180x24"));
    ASSERT_TRUE(xvfb.ok());
    std::vector<QString> notices;
    Harness h(xvfb.display(), cameraOptions(standInCamera(), &notices));
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("take.mp4"));
    const QString camera = movie + QStringLiteral(".camera.mov");
    h.start(withCamera(), movie);
    waitEncoded(h, 1'000'000);
    // During the take the start times lie beside the movies, for a recovery.
    const double screenStart = readSeconds(movie + QStringLiteral(".start-time"));
    const double cameraStart = readSeconds(camera + QStringLiteral(".start-time"));
    EXPECT_GT(screenStart, 1e9);
    EXPECT_GT(cameraStart, 1e9);
    runTask(h.platform->pauseRecording());
    // A pause long enough to stand out should it be left in the camera movie.
    QElapsedTimer paused;
    paused.start();
    ASSERT_TRUE(waitUntil([&] { return paused.elapsed() >= 1200; }));
    runTask(h.platform->resumeRecording());
    waitEncoded(h, 1'000'000);
    const vantlo::RecordingResult result = h.stop();
    EXPECT_TRUE(notices.empty()) << notices.front().toStdString();
    EXPECT_TRUE(h.errors.empty());

    EXPECT_EQ(result.cameraWidth(), 640);
    EXPECT_EQ(result.cameraHeight(), 480);
    EXPECT_NEAR(static_cast<double>(result.cameraOffsetMicros()), (cameraStart - screenStart) * 1e6, 1.0);
    EXPECT_LT(std::abs(result.cameraOffsetMicros()), 1'000'000);
    const auto p = probe(camera);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->streams, std::vector<std::string>{"video"});
    const std::vector<double> times = packetTimes(camera);
    EXPECT_EQ(static_cast<std::int64_t>(times.size()), result.cameraFrameCount());
    ASSERT_GT(times.size(), 30u);
    // The pause is left out of the camera as of the screen: both movies end together (a
    // camera starved below the screen's priority may end a little early, never later).
    const double screenEnd = probe(movie)->duration;
    const double cameraEnd = times.back() + 1.0 / 30 + result.cameraOffsetMicros() / 1e6;
    EXPECT_LT(cameraEnd, screenEnd + 0.3);
    EXPECT_GT(cameraEnd, screenEnd - 1.0);
    // Nothing but the two movies is left.
    QStringList left = QDir(dir.path()).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left.join(' ').toStdString(), "take.mp4 take.mp4.camera.mov");
}

// The camera's movie is finished while the screen's is: stopped while recording or while
// paused, after three stretches, both movies come out joined without the pauses, the
// camera's pictures counted from its own movie, and nothing is left beside them.
TEST(CameraCaptureTest, ThreeStretchesAreJoinedForCameraAndScreenAtOneStop) {
    Xvfb xvfb(QStringLiteral("320x180x24"));
    ASSERT_TRUE(xvfb.ok());
    for (const bool stopWhilePaused : {false, true}) {
        SCOPED_TRACE(stopWhilePaused ? "stopped while paused" : "stopped while recording");
        std::vector<QString> notices;
        Harness h(xvfb.display(), cameraOptions(standInCamera(), &notices));
        QTemporaryDir dir;
        const QString movie = dir.filePath(QStringLiteral("take.mp4"));
        const QString camera = movie + QStringLiteral(".camera.mov");
        h.start(withCamera(), movie);
        waitEncoded(h, 700'000);
        const double screenStart = readSeconds(movie + QStringLiteral(".start-time"));
        const double cameraStart = readSeconds(camera + QStringLiteral(".start-time"));
        for (int pause = 1; pause <= 2; ++pause) {
            runTask(h.platform->pauseRecording());
            // Long enough to stand out should it be left in the camera's movie.
            QElapsedTimer paused;
            paused.start();
            ASSERT_TRUE(waitUntil([&] { return paused.elapsed() >= 600; }));
            runTask(h.platform->resumeRecording());
            waitEncoded(h, 700'000);
        }
        if (stopWhilePaused) {
            runTask(h.platform->pauseRecording());
        }
        const vantlo::RecordingResult result = h.stop();
        ASSERT_TRUE(notices.empty()) << notices.front().toStdString();
        EXPECT_TRUE(h.errors.empty());

        EXPECT_EQ(result.cameraWidth(), 640);
        EXPECT_EQ(result.cameraHeight(), 480);
        EXPECT_NEAR(static_cast<double>(result.cameraOffsetMicros()), (cameraStart - screenStart) * 1e6, 1.0);
        const std::vector<double> times = packetTimes(camera);
        ASSERT_GT(times.size(), 45u);
        EXPECT_EQ(static_cast<std::int64_t>(times.size()), result.cameraFrameCount());
        // Both pauses are left out of the camera as of the screen: both movies end together.
        const double screenEnd = probe(movie)->duration;
        const double cameraEnd = times.back() + 1.0 / 30 + result.cameraOffsetMicros() / 1e6;
        EXPECT_LT(cameraEnd, screenEnd + 0.3);
        EXPECT_GT(cameraEnd, screenEnd - 1.0);
        EXPECT_NEAR(probe(movie)->duration, static_cast<double>(result.durationMicros()) / 1e6, 0.05);
        QStringList left = QDir(dir.path()).entryList(QDir::Files);
        left.sort();
        EXPECT_EQ(left.join(' ').toStdString(), "take.mp4 take.mp4.camera.mov");
    }
}

// The camera here films the screen: the instant the screen changes colour is in both
// movies, and must fall at the same movie time once the camera's offset is applied,
// before and after a pause.
TEST(CameraCaptureTest, CameraAndScreenShowAnInstantAtTheSameTimeAcrossAPause) {
    Xvfb xvfb(QStringLiteral("320x180x24"));
    ASSERT_TRUE(xvfb.ok());
    XScene scene(xvfb.display());
    scene.background(0x000000);
    std::vector<QString> notices;
    const QStringList filming{QStringLiteral("-f"),           QStringLiteral("x11grab"),
                              QStringLiteral("-framerate"),   QStringLiteral("30"),
                              QStringLiteral("-video_size"),  QStringLiteral("64x64"),
                              QStringLiteral("-i"),           xvfb.display() + QStringLiteral("+0,0")};
    Harness h(xvfb.display(), cameraOptions(filming, &notices));
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("sync.mp4"));
    h.start(withCamera(), movie);
    waitEncoded(h, 800'000);
    const double screenStart = readSeconds(movie + QStringLiteral(".start-time"));
    const double cameraStart = readSeconds(movie + QStringLiteral(".camera.mov.start-time"));
    const double changedAt = QDateTime::currentMSecsSinceEpoch() / 1e3;
    scene.background(0xffffff);
    waitEncoded(h, 800'000);
    runTask(h.platform->pauseRecording());
    const double resumedAt = static_cast<double>(h.plugin->encodedMicros()) / 1e6;
    scene.background(0x000000);
    runTask(h.platform->resumeRecording());
    waitEncoded(h, 800'000);
    scene.background(0x808080);
    waitEncoded(h, 800'000);
    const vantlo::RecordingResult result = h.stop();
    ASSERT_TRUE(notices.empty()) << notices.front().toStdString();

    const double offset = static_cast<double>(result.cameraOffsetMicros()) / 1e6;
    EXPECT_NEAR(offset, cameraStart - screenStart, 1e-6);
    const Frames screen = decodeFrames(movie, 8, 8);
    const Frames camera = decodeFrames(movie + QStringLiteral(".camera.mov"), 8, 8);
    const double frame = 1.0 / 30;
    std::vector<double> diffs;
    for (const auto& [name, from, v] : {std::tuple{"before the pause", 0.0, 255}, std::tuple{"after", resumedAt, 128}}) {
        const auto s = firstFrameFrom(screen, from, v, v, v);
        const auto c = firstFrameFrom(camera, from - offset, v, v, v);
        ASSERT_TRUE(s && c) << name;
        diffs.push_back(*c + offset - *s);
        std::printf("camera minus screen %s: %.1f ms\n", name, diffs.back() * 1000);
        if (diffs.size() == 1) {
            // Placed by its start-time file, the camera shows the change at its next picture.
            const double late = *c - (changedAt - cameraStart);
            const double screenLate = *s - (changedAt - screenStart);
            std::printf("after the change: camera %.1f ms, screen %.1f ms\n", late * 1000, screenLate * 1000);
            RecordProperty("camera_after_change_ms", static_cast<int>(std::lround(late * 1000)));
            RecordProperty("screen_after_change_ms", static_cast<int>(std::lround(screenLate * 1000)));
            EXPECT_GE(late, -0.005);
            EXPECT_LE(late, frame + 0.010);
        }
    }
    // The join keeps the camera where the screen is: each source sees a change at its
    // next picture, so two marks agree within a frame of each source.
    EXPECT_LE(std::abs(diffs[1] - diffs[0]), 2 * frame + 0.010);
}

TEST(CameraCaptureTest, ACameraThatFailsLeavesTheScreenRecordingAndIsToldInWords) {
    Xvfb xvfb(QStringLiteral("320x180x24"));
    ASSERT_TRUE(xvfb.ok());
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList input;  // empty: a device id that is not connected
        const char* words;
        bool keepsFrames;
    };
    const Case cases[] = {
        {"does not open", {"-f", "v4l2", "-i", dir.filePath("video9")}, "did not start", false},
        {"goes away mid-take", standInCamera(QStringLiteral(":duration=1")), "stopped sending pictures during the recording", true},
        {"is not connected", {}, "is not connected", false},
    };
    for (const Case& c : cases) {
        std::vector<QString> notices;
        host::CapturePlugin::Options options = cameraOptions(c.input, &notices);
        if (c.input.isEmpty()) {
            options.cameraSource = nullptr;  // the devices of a /dev without cameras
            options.cameraDevices.devDir = dir.filePath("no-dev");
        }
        Harness h(xvfb.display(), options);
        if (c.input.isEmpty()) {
            EXPECT_EQ(runTask(h.platform->getCameraPermission()), vantlo::PermissionStatus::unsupported);
        }
        const QString movie = dir.filePath(QString::fromLatin1(c.name).replace(' ', '-') + ".mp4");
        h.start(withCamera(), movie);
        waitEncoded(h, 1'500'000);
        const vantlo::RecordingResult result = h.stop();
        ASSERT_EQ(notices.size(), 1u) << c.name;
        EXPECT_TRUE(notices[0].contains(QLatin1String(c.words))) << c.name << ": " << notices[0].toStdString();
        EXPECT_TRUE(h.errors.empty()) << c.name;
        EXPECT_GE(probe(movie)->duration, 1.4) << c.name;
        EXPECT_EQ(result.cameraFrameCount() > 0, c.keepsFrames) << c.name;
        EXPECT_EQ(QFileInfo::exists(movie + ".camera.mov"), c.keepsFrames) << c.name;
        if (c.keepsFrames) {
            EXPECT_LE(result.cameraFrameCount(), 32) << c.name;
            EXPECT_EQ(static_cast<std::int64_t>(packetTimes(movie + ".camera.mov").size()), result.cameraFrameCount());
        }
    }
}

// The program killed mid-take, after a pause, with its camera's ffmpeg: the next start
// rebuilds the camera movie from its two stretches and its description from the
// start-time files, and the export shows the bubble.
TEST(CameraCaptureTest, AKilledTakeIsRecoveredWithItsCameraAndExportsWithTheBubble) {
    Xvfb xvfb(QStringLiteral("320x180x24"));
    ASSERT_TRUE(xvfb.ok());
    XScene scene(xvfb.display());
    scene.background(0x2a4d6e);
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    QProcess driver;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_STAND_IN_CAMERA"), QStringLiteral("1"));
    driver.setProcessEnvironment(env);
    // Paused after 1.5 s for half a second, so that both movies are in two stretches.
    driver.start(QCoreApplication::applicationDirPath() + QStringLiteral("/recording_session_driver"),
                 {xvfb.display(), support, dir.filePath(QStringLiteral("save")), QStringLiteral("1500"),
                  QStringLiteral("500")});
    QString movie;
    qint64 screenPid = 0;
    qint64 cameraPid = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 resumedAt = -1;
    ASSERT_TRUE(waitUntil([&] {
        while (driver.canReadLine()) {
            const QByteArray line = driver.readLine().trimmed();
            if (line.startsWith("CAPTURING ")) movie = QString::fromUtf8(line.mid(10));
            if (line.startsWith("FFMPEG ")) screenPid = line.mid(7).toLongLong();
            if (line.startsWith("CAMERA ")) cameraPid = line.mid(7).toLongLong();  // the latest
            if (line.startsWith("ERROR")) ADD_FAILURE() << line.toStdString();
            if (line == "RESUMED") resumedAt = clock.elapsed();
        }
        return !movie.isEmpty() && resumedAt >= 0 && clock.elapsed() > resumedAt + 2500;
    }));
    ASSERT_TRUE(QFileInfo::exists(movie + QStringLiteral(".camera.mov.seg1.mov")));
    const double screenStart = readSeconds(movie + QStringLiteral(".start-time"));
    const double cameraStart = readSeconds(movie + QStringLiteral(".camera.mov.start-time"));
    ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
    ::kill(static_cast<pid_t>(cameraPid), SIGKILL);  // the second stretch's
    driver.waitForFinished(5000);
    EXPECT_TRUE(waitUntil([&] { return ::kill(static_cast<pid_t>(screenPid), 0) != 0; }, 10'000));

    auto markers = std::make_shared<vantlo::SessionMarkerStore>(support + QStringLiteral("/current_sessions.json"));
    vantlo::RecoveryService recovery(markers, vantlo::systemProcessRunner(), support);
    const auto candidates = runTask(recovery.scan());
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].marker.cameraDeviceLabel().value_or(QString()), "Stand-in camera");
    const QString prefs = dir.filePath(QStringLiteral("prefs.ini"));
    quorvane::RecordingHistoryStore history([prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); });
    const auto recovered = runTask(recovery.recover(candidates[0], history));
    ASSERT_TRUE(recovered);
    const auto camera = runTask(quorvane::CameraSidecarMeta::loadForVideo(*recovered));
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->deviceLabel(), "Stand-in camera");
    EXPECT_EQ(camera->width(), 640);
    EXPECT_EQ(camera->height(), 480);
    // A kill loses at most the fragment being written: about a second.
    EXPECT_GE(camera->frameCount(), 30);
    EXPECT_NEAR(static_cast<double>(camera->offsetMicros()), (cameraStart - screenStart) * 1e6, 1.0);
    for (const char* gone : {".camera.mov", ".camera.mov.seg1.mov", ".camera.mov.seg1.mov.start-time",
                             ".seg1.mp4.start-time", ".start-time"}) {
        EXPECT_FALSE(QFileInfo::exists(movie + QLatin1String(gone))) << gone;
    }
    // Both stretches of the camera are in its movie, which ends about where the screen's
    // does: a kill loses at most the fragment each was writing.
    const auto cameraMovie = probe(*recovered + QStringLiteral(".camera.mov"));
    const auto screenMovie = probe(*recovered);
    ASSERT_TRUE(cameraMovie && screenMovie);
    std::printf("recovered: screen %.2f s, camera %.2f s from %.3f s, %d camera frames\n", screenMovie->duration,
                cameraMovie->duration, camera->offsetMicros() / 1e6, camera->frameCount());
    EXPECT_GT(screenMovie->duration, 2.5);
    const double cameraEnd = cameraMovie->duration + camera->offsetMicros() / 1e6;
    EXPECT_GT(cameraEnd, screenMovie->duration - 1.5);
    EXPECT_LT(cameraEnd, screenMovie->duration + 0.3);

    // The export of its first second, with and without the bubble in the corner.
    const auto metadata = runTask(quorvane::RecordingMetadata::loadForVideo(*recovered));
    auto exportFrame = [&](bool bubble) {
        using namespace quorvane;
        // A plain background spares the export the wallpaper photos.
        WindowFrame::Fields frame;
        frame.padding = EdgeInsets::all(20);
        frame.wallpaperCategory.reset();
        auto project = EditorProjectState().copyWith(
            {.timeline = Timeline::defaults().copyWith({.clips = std::vector{ClipSlice(Duration(0), fromSeconds(2))}}),
             .windowFrame = WindowFrame(frame)});
        if (bubble) {
            project = project.copyWith(
                {.cameraRegions = std::vector{CameraRegion(Duration(0), fromSeconds(2), 0.8, 0.8, 0.3)}});
        }
        const QString out = dir.filePath(bubble ? QStringLiteral("bubble.mp4") : QStringLiteral("plain.mp4"));
        ExportPipeline pipeline(*recovered, out, metadata, std::nullopt, project,
                                ExportSettings({.resolution = ExportResolution::r720p}), nullptr, nullptr);
        const auto summary = runTask(pipeline.run(CancelToken()));
        EXPECT_TRUE(summary.warnings.isEmpty()) << summary.warnings.join(' ').toStdString();
        // Past the camera's offset, so that its pictures have begun.
        return frameAt(out, 1.5).convertToFormat(QImage::Format_RGB32);
    };
    const QImage plain = exportFrame(false);
    const QImage withBubble = exportFrame(true);
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(plain.size(), withBubble.size());
    withBubble.save(quorvane::testing::outputDir() + QStringLiteral("/camera_bubble_export.png"));
    // Where the bubble sits the picture changed; far from it, it did not.
    const auto changed = [&](QPoint centre) {
        int differing = 0;
        int all = 0;
        for (int y = centre.y() - 20; y <= centre.y() + 20; y += 4) {
            for (int x = centre.x() - 20; x <= centre.x() + 20; x += 4) {
                const QColor p = plain.pixelColor(x, y);
                differing += near(withBubble.pixelColor(x, y), p.red(), p.green(), p.blue()) ? 0 : 1;
                ++all;
            }
        }
        return static_cast<double>(differing) / all;
    };
    EXPECT_GT(changed(QPoint(plain.width() * 8 / 10, plain.height() * 8 / 10)), 0.3);
    EXPECT_EQ(changed(QPoint(plain.width() / 5, plain.height() / 5)), 0.0);
}

// A camera unplugged mid-take: whatever its driver does with the read that waits, the
// camera is reported lost at once, and what it recorded is closed and kept.
TEST(CameraCaptureTest, AnUnpluggedCameraIsLostAtOnceAndItsPicturesAreKept) {
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("take.mp4.camera.mov"));
    host::CameraRecorder::Source source{QStringLiteral("USB Cam"), standInCamera(), false, QStringLiteral("/dev/video9")};
    host::CameraRecorder recorder(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), source, movie, 10'000);
    std::vector<QString> lost;
    QObject::connect(&recorder, &host::CameraRecorder::lost, [&](const QString& m) { lost.push_back(m); });
    ASSERT_TRUE(runTask(recorder.startSegment()));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(movie).size() > 20'000; }));
    recorder.deviceRemoved(QStringLiteral("/dev/video2"));  // another camera's node
    EXPECT_TRUE(lost.empty());
    recorder.deviceRemoved(QStringLiteral("/dev/video9"));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost[0].contains(QLatin1String("\"USB Cam\" was disconnected"))) << lost[0].toStdString();
    ASSERT_TRUE(waitUntil([&] { return recorder.pids().empty(); }));
    // The pause's resume does not bring it back; the take's end keeps what it recorded.
    EXPECT_FALSE(runTask(recorder.startSegment()));
    const auto start = static_cast<std::int64_t>(readSeconds(movie + QStringLiteral(".start-time")) * 1e6);
    const auto summary = runTask(recorder.finish({start}, {10'000'000}));
    ASSERT_TRUE(summary);
    EXPECT_GT(summary->frameCount, 0);
    EXPECT_EQ(summary->width, 640);
    EXPECT_EQ(static_cast<std::int64_t>(packetTimes(movie).size()), summary->frameCount);
    EXPECT_EQ(lost.size(), 1u);
}

// A raw webcam's pictures come back with their black and white where they were: the
// camera movie keeps the webcam's video range and says so, so that no reader stretches
// or squeezes it.
TEST(CameraCaptureTest, ARawCamerasBlackAndWhiteComeBackAsTheyWere) {
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("take.mp4.camera.mov"));
    const QStringList input{QStringLiteral("-use_wallclock_as_timestamps"), QStringLiteral("1"), QStringLiteral("-f"),
                            QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("color=c=black:size=160x120:rate=30,drawbox=w=80:h=120:color=white:t=fill,"
                                           "format=yuyv422,settb=AVTB,realtime")};
    host::CameraRecorder recorder(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"),
                                  host::CameraRecorder::Source{QStringLiteral("Raw Cam"), input, false},
                                  movie, 10'000);
    ASSERT_TRUE(runTask(recorder.startSegment()));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(movie).size() > 5'000; }));
    const auto start = static_cast<std::int64_t>(readSeconds(movie + QStringLiteral(".start-time")) * 1e6);
    ASSERT_TRUE(runTask(recorder.finish({start}, {10'000'000})));
    const QImage frame = frameAt(movie, 0);
    ASSERT_EQ(frame.size(), QSize(160, 120));
    for (const auto& [x, level] : {std::pair{40, 255}, std::pair{120, 0}}) {
        const QColor c = frame.pixelColor(x, 60);
        for (const int channel : {c.red(), c.green(), c.blue()}) {
            EXPECT_NEAR(channel, level, 6) << "at x " << x;
        }
    }
}
