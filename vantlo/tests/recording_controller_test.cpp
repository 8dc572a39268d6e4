/*
 * Drives a RecordingController through whole takes against a fake capture plug-in and a clock that
 * moves only when told, then checks what is left in a temporary folder: movie, sidecars, history
 * entry, session marker and cursor checkpoint. Each test builds a Rig, selects a source, starts,
 * feeds events or moves the clock, and stops. Pending gates in the plug-in or in the file sync
 * hold a take halfway, so that a second action can meet it there. The rule behind most checks is
 * that marker and checkpoint outlive a take until its files are safely stored, because a later
 * recovery scan works from them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "test_support/test_support.h"
#include "vantlo/state/cursor_checkpointer.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recovery_service.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/tests/fake_capture_platform.h"
#include "vantlo/tests/fake_ui_clock.h"

using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::runTask;
using vantlo::testing::FakeCapturePlatform;
using vantlo::testing::FakeUiClock;

namespace {

// A task with nothing to wait for, so a plain lambda can satisfy a callback that must return a
// task without being a coroutine itself.
QCoro::Task<void> done() { co_return; }

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One controller over the fake plug-in, with its marker store, history and save folder
// in a temporary folder, on a clock the test moves.
struct Rig {
    // Declared first and so destroyed last: the folder is still there while the members that keep
    // files in it are torn down.
    QTemporaryDir dir;
    FakeCapturePlatform platform;
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    std::shared_ptr<SessionMarkerStore> markers;
    std::shared_ptr<quorvane::RecordingHistoryStore> history;
    // Every take is named after this time, in milliseconds, and its marker uses the same number as
    // id. A test that records twice moves it in between, or both takes would share one movie path.
    qint64 wallMs = 1'765'000'000'000;
    // Holds a pointer to platform and a wall clock that reads this Rig through its address. It is
    // declared last so that it is destroyed before either of them, and a Rig must stay where it
    // was built.
    std::unique_ptr<RecordingController> controller;

    // Without markers the controller gets a null store. An empty syncFiles is handed on as it is,
    // so only tests that pass a hook decide when the sync of a take ends.
    explicit Rig(bool withMarkers = true, std::function<QCoro::Task<void>(QStringList)> syncFiles = {}) {
        markers = withMarkers ? std::make_shared<SessionMarkerStore>(dir.filePath("current_sessions.json")) : nullptr;
        const QString prefs = dir.filePath("prefs.ini");
        // The store gets a factory rather than a settings object. The lambda copies the path and
        // makes a new QSettings over the same file at each call.
        history = std::make_shared<quorvane::RecordingHistoryStore>(
            [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); });
        QDir().mkpath(dir.filePath("Documents"));
        controller = std::make_unique<RecordingController>(RecordingController::Deps{
            .platform = &platform,
            .sessionMarkerStore = markers,
            .history = history,
            .clock = clock,
            .wallClock = [this] { return QDateTime::fromMSecsSinceEpoch(wallMs); },
            .documentsFolder = dir.filePath("Documents"),
            .syncFiles = std::move(syncFiles),
        });
    }
    ~Rig() { controller->dispose(); }

    RecordingStatus status() const { return controller->state().status(); }
    // Follows wallMs at the moment of the call: with the initial value it ends in
    // recording_1765000000000.mp4. Once wallMs has moved, this names the next take and no longer
    // the one already recorded.
    QString movie() const { return dir.filePath("Documents/recording_%1.mp4").arg(wallMs); }
    std::vector<SessionMarker> loadMarkers() { return runTask(markers->load()); }

    void selectScreen() { controller->selectSource("0", RecordingSource::screen); }
    void start(RecordingController::LiveStart s = {}) { runTask(controller->startRecording(std::move(s))); }
    // Until the take's files are on the disk and its marker is gone.
    void stop() {
        runTask(controller->stopRecording());
        runTask(controller->settled());
    }
};

// A sync of a take's files that the test holds, then lets finish or fail.
struct HeldSync {
    // Shared with the running coroutine, so the sync can still wait on the gate after this struct
    // or the controller that holds the hook has gone.
    std::shared_ptr<SharedCompletion> gate = SharedCompletion::pending();
    std::shared_ptr<QStringList> asked = std::make_shared<QStringList>();

    // A static function taking its arguments by value, because a coroutine keeps its parameters in
    // its own frame but not the captures of a lambda. Were the waiting body written inside the
    // hook's lambda, it would read freed captures once that closure was destroyed.
    static QCoro::Task<void> run(std::shared_ptr<SharedCompletion> gate, std::shared_ptr<QStringList> asked,
                                 QStringList files) {
        *asked += files;
        co_await gate->wait();
    }
    std::function<QCoro::Task<void>(QStringList)> hook() const {
        // A plain lambda that only forwards: it copies both pointers into the call and returns the
        // task, so nothing in the waiting coroutine refers back to the closure.
        return [gate = gate, asked = asked](QStringList files) { return run(gate, asked, std::move(files)); };
    }
};

// ffprobe as the recovery asks it for a movie's size: every movie opens.
QCoro::Task<ProcessOutcome> answerMovieSize(std::shared_ptr<QStringList> programs, ProcessRequest request) {
    *programs << QFileInfo(request.program).fileName();
    // Every program gets this same successful answer, ffmpeg included. A call to ffmpeg would
    // therefore not show up as a failure, which is why the caller looks through the recorded
    // program names.
    co_return ProcessOutcome{0, QStringLiteral(R"({"streams":[{"width":1920,"height":1080}]})"), {}};
}

// Turns a task's result into something a test can look at without waiting. An empty optional means
// not answered yet, which stays distinct from an answer of false, and the shared pointer keeps the
// slot alive for a task that runs on unawaited.
QCoro::Task<void> noteAnswer(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> answer) {
    *answer = co_await std::move(task);
}

}  // namespace

TEST(RecordingControllerTest, ACleanTakeLeavesMovieSidecarsAndHistoryAndNoCrashFiles) {
    Rig rig;
    rig.controller->selectSource("HDMI-1", RecordingSource::area, RegionSelection("HDMI-1", 10, 20, 640, 360));
    rig.start();
    ASSERT_EQ(rig.status(), RecordingStatus::recording);
    ASSERT_EQ(rig.platform.liveStarts.size(), 1u);
    // A reference into the fake's list, which the second start further down extends, so it is read
    // only before that start.
    const auto& call = rig.platform.liveStarts[0];
    EXPECT_EQ(call.outputPath, rig.movie().toStdString());
    EXPECT_EQ(call.request.source(), RecordingSource::area);
    EXPECT_EQ(call.request.sourceId(), "HDMI-1");
    EXPECT_EQ(call.request.frameRate(), 60);
    EXPECT_TRUE(call.request.captureCursor());
    EXPECT_FALSE(call.request.maxDurationSeconds());
    ASSERT_TRUE(call.region);
    EXPECT_EQ(call.region->width(), 640);

    const auto markers = rig.loadMarkers();
    ASSERT_EQ(markers.size(), 1u);
    // The marker has to be on the disk while the capture is still running, since it is what a
    // later start finds if the program ends here. It points at the checkpoint, which exists before
    // the first cursor sample has arrived.
    EXPECT_EQ(markers[0].id(), QString::number(rig.wallMs));
    EXPECT_EQ(markers[0].cursorNdjsonPath(), rig.movie() + ".cursor.ndjson");
    EXPECT_EQ(markers[0].fps(), 60);
    EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".cursor.ndjson"));

    rig.platform.cursor.add(quorvane::CursorPosition(5, 6, 1000));
    rig.platform.keys.add(quorvane::KeystrokeEvent(2000, "⌘C"));
    // Deliberately not a whole number of seconds. The running state shows 3 s after three ticks,
    // whereas the stop below must report the exact 3500 ms, so a duration counted in ticks would
    // fail there.
    rig.clock->advance(3500ms);
    EXPECT_EQ(rig.controller->state().duration(), 3s);  // the 1-second tick
    rig.stop();

    ASSERT_EQ(rig.status(), RecordingStatus::completed) << rig.controller->state().error().value_or("").toStdString();
    EXPECT_EQ(rig.controller->state().videoPath(), rig.movie());
    EXPECT_EQ(rig.controller->state().duration(), 3500ms);
    EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".cursor.json"));
    EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".keystrokes.json"));
    // No camera was chosen and no camera frame was reported, so this sidecar must be missing
    // rather than present and empty.
    EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".camera.json"));
    const auto meta = runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie()));
    EXPECT_EQ(meta.widthPx(), 1920);  // the result said 0
    EXPECT_EQ(meta.heightPx(), 1080);
    EXPECT_EQ(meta.fps(), 60);
    EXPECT_EQ(meta.duration(), quorvane::Duration(3500ms));
    EXPECT_FALSE(meta.isDeviceCapture());
    const auto entries = runTask(rig.history->load());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].videoPath(), rig.movie().toStdString());
    // Rig::stop() has waited for settled(), so by now the checkpoint and the marker must both be
    // gone. Either one left behind would make a completed take look cut off.
    EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".cursor.ndjson"));
    EXPECT_TRUE(rig.loadMarkers().empty());

    // The selection survives; a new take starts from it.
    rig.wallMs += 60'000;
    rig.start();
    EXPECT_EQ(rig.status(), RecordingStatus::recording);
    // While the second take runs, the state still names the movie of the first, hence the 60 000
    // ms taken off again.
    EXPECT_EQ(rig.controller->state().videoPath(), rig.dir.filePath("Documents/recording_%1.mp4").arg(rig.wallMs - 60'000));
}

TEST(RecordingControllerTest, PermissionChecksCallTheCallbackAndChangeNothing) {
    struct Case {
        const char* name;
        PermissionsSnapshot snapshot;
        bool microphone;
        bool camera;
        // The one permission the callback must be called with, or nothing when the take is
        // expected to start.
        std::optional<PermissionKind> asked;
    };
    const MicrophoneConfig mic("uid", "Mic");
    const CameraConfig cam("cam", "Cam");
    // A snapshot entry counts only when it is present and the take needs it. A missing entry lets
    // the start through, and a denied microphone does not matter when none was chosen. The rows
    // from the third on hold no screen entry, so the start gets past the screen check to the
    // device under test.
    const std::vector<Case> cases{
        {"screen denied", PermissionsSnapshot({{PermissionKind::screenRecording, PermissionStatus::denied}}), true,
         true, PermissionKind::screenRecording},
        {"no microphone entry", PermissionsSnapshot({{PermissionKind::screenRecording, PermissionStatus::granted}}),
         true, false, std::nullopt},
        {"microphone denied, none chosen",
         PermissionsSnapshot({{PermissionKind::microphone, PermissionStatus::denied}}), false, false, std::nullopt},
        {"microphone not determined",
         PermissionsSnapshot({{PermissionKind::microphone, PermissionStatus::notDetermined}}), true, true,
         PermissionKind::microphone},
        {"camera restricted", PermissionsSnapshot({{PermissionKind::camera, PermissionStatus::restricted}}), true,
         true, PermissionKind::camera},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.selectScreen();
        std::vector<PermissionKind> asked;
        rig.start({.microphone = c.microphone ? std::optional(mic) : std::nullopt,
                   .camera = c.camera ? std::optional(cam) : std::nullopt,
                   .permissions = c.snapshot,
                   .onPermissionDenied = [&asked](PermissionKind k) -> QCoro::Task<void> {
                       asked.push_back(k);
                       // The lambda is not a coroutine: it notes the permission during the call
                       // and returns a finished task, so its reference to the local vector is not
                       // carried into a suspended frame.
                       return done();
                   }});
        if (c.asked) {
            EXPECT_EQ(asked, std::vector<PermissionKind>{*c.asked});
            EXPECT_EQ(rig.status(), RecordingStatus::idle);
            // A refusal comes before the plug-in is asked for anything, so there is no capture to
            // undo and the state stays idle instead of turning to error.
            EXPECT_TRUE(rig.platform.calls.empty());
        } else {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(rig.status(), RecordingStatus::recording);
        }
    }
}

TEST(RecordingControllerTest, FailedStartsLeaveWhatTheTableSays) {
    // Without a selection nothing happens at all.
    {
        Rig rig;
        rig.start();
        EXPECT_EQ(rig.status(), RecordingStatus::idle);
        EXPECT_TRUE(rig.platform.calls.empty());
    }
    // The plug-in refuses: error, no marker, and the empty checkpoint is gone.
    {
        Rig rig;
        rig.selectScreen();
        rig.platform.failStart = "The capture did not start: x11grab failed";
        rig.start();
        EXPECT_EQ(rig.status(), RecordingStatus::error);
        const std::string error = rig.controller->state().error().value_or("").toStdString();
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the message begins with this prefix. The plug-in's own reason must follow somewhere
        // after it.
        EXPECT_EQ(error.rfind("Recording did not start: ", 0), 0u) << error;
        EXPECT_NE(error.find("x11grab failed"), std::string::npos) << error;
        EXPECT_TRUE(rig.loadMarkers().empty());
        EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".cursor.ndjson"));
        // A capture that never began must not be stopped. Marker and checkpoint are cleaned up
        // without a further call to the plug-in.
        EXPECT_EQ(rig.platform.count("stopLiveRecording"), 0);
        // The next start works from the kept selection.
        rig.platform.failStart.reset();
        rig.start();
        EXPECT_EQ(rig.status(), RecordingStatus::recording);
    }
    // The marker cannot be written: the capture goes on without one.
    {
        Rig rig;
        rig.markers = std::make_shared<SessionMarkerStore>(rig.dir.filePath("no-such-folder/x/current_sessions.json"));
        // A plain file takes the name of the folder the store would need, so the path below it
        // cannot be created. This makes the write fail without relying on file permissions.
        QFile blocker(rig.dir.filePath("no-such-folder"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The first controller was given its store when it was built, so replacing rig.markers
        // alone would not reach it. A second controller is built over the same fake, clock and
        // history with the store that cannot write.
        rig.controller = std::make_unique<RecordingController>(RecordingController::Deps{
            .platform = &rig.platform, .sessionMarkerStore = rig.markers, .history = rig.history,
            .clock = rig.clock, .wallClock = [&rig] { return QDateTime::fromMSecsSinceEpoch(rig.wallMs); },
            .documentsFolder = rig.dir.filePath("Documents")});
        rig.selectScreen();
        rig.start();
        EXPECT_EQ(rig.status(), RecordingStatus::recording);
        EXPECT_FALSE(rig.controller->markerId());
    }
    // Without a store no marker is written and the take still completes.
    {
        Rig rig(false);
        rig.selectScreen();
        rig.start();
        rig.stop();
        EXPECT_EQ(rig.status(), RecordingStatus::completed);
    }
}

TEST(RecordingControllerTest, AStopWithoutAMovieKeepsMarkerAndCheckpoint) {
    struct Case {
        const char* name;
        // No value means that no movie file is left at all, while an empty array means a file of
        // zero bytes. Both must count as a take without a movie.
        std::optional<QByteArray> movie;
    };
    for (const Case& c : {Case{"no movie", std::nullopt}, Case{"empty movie", QByteArray()}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.selectScreen();
        rig.start();
        rig.platform.cursor.add(quorvane::CursorPosition(1, 2, 3));
        rig.platform.movieBytes = c.movie;
        rig.stop();
        EXPECT_EQ(rig.status(), RecordingStatus::error);
        EXPECT_TRUE(rig.controller->state().error()->startsWith("The recording could not be saved: "));
        EXPECT_TRUE(rig.controller->state().error()->endsWith("offers to recover what was recorded the next time it starts."));
        // All that can still be recovered stays, and nothing that would present the take as
        // finished is written: no cursor or metadata sidecar and no history entry.
        EXPECT_EQ(rig.loadMarkers().size(), 1u);
        EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".cursor.ndjson"));
        EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".cursor.json"));
        EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".meta.json"));
        EXPECT_TRUE(runTask(rig.history->load()).empty());
    }
}

TEST(RecordingControllerTest, ASidecarThatCannotBeWrittenFailsTheStopAndDeletesNothing) {
    Rig rig;
    rig.selectScreen();
    rig.start();
    rig.platform.cursor.add(quorvane::CursorPosition(1, 2, 3));
    // A folder where the metadata file should go.
    ASSERT_TRUE(QDir().mkpath(rig.movie() + ".meta.json"));
    rig.stop();
    EXPECT_EQ(rig.status(), RecordingStatus::error);
    EXPECT_TRUE(rig.controller->state().error()->startsWith("The recording could not be saved: "));
    // The movie itself was written, yet one failed sidecar is enough to keep marker and
    // checkpoint. Deleting them would lose the cursor samples and the only pointer to the
    // unfinished take.
    EXPECT_EQ(rig.loadMarkers().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".cursor.ndjson"));
    EXPECT_TRUE(QFileInfo::exists(rig.movie()));
}

TEST(RecordingControllerTest, ARecordingErrorFinishesTheTakeAndTheNextStartWorks) {
    Rig rig;
    rig.selectScreen();
    // Not listened to before a capture.
    rig.platform.errors.add("ignored");
    EXPECT_EQ(rig.status(), RecordingStatus::idle);
    rig.start();
    rig.platform.cursor.add(quorvane::CursorPosition(1, 2, 3));
    rig.clock->advance(14s);
    // The plug-in is still finishing the movie when the error has arrived.
    rig.platform.stopGate = SharedCompletion::pending();
    rig.platform.errors.add("Recording stopped: the display went away. What was recorded so far is kept.");
    vantlo::testing::drain();
    EXPECT_EQ(rig.status(), RecordingStatus::processing);
    EXPECT_EQ(rig.platform.count("stopLiveRecording"), 1);
    EXPECT_FALSE(rig.controller->canStart());
    runTask(rig.controller->startRecording({}));
    EXPECT_EQ(rig.platform.count("startLiveRecording"), 1) << "no start while the failed take is being saved";
    rig.platform.stopGate->complete();
    rig.platform.stopGate.reset();
    ASSERT_TRUE(vantlo::testing::settle([&] { return rig.status() == RecordingStatus::completed; }));
    runTask(rig.controller->settled());
    // The take counts as completed and still carries the plug-in's message, so a reader of the
    // state must not take a set error to mean that nothing was saved.
    EXPECT_EQ(rig.controller->state().error(),
              QString("Recording stopped: the display went away. What was recorded so far is kept."));
    EXPECT_EQ(rig.controller->state().videoPath(), rig.movie());
    EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".cursor.json"));
    EXPECT_EQ(runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie())).duration(), quorvane::Duration(14s));
    EXPECT_EQ(runTask(rig.history->load()).size(), 1u);
    EXPECT_TRUE(rig.loadMarkers().empty());
    EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".cursor.ndjson"));
    // Still one stop after everything has settled: the error handling asked for it, and finishing
    // the take must not ask again.
    EXPECT_EQ(rig.platform.count("stopLiveRecording"), 1);
    rig.wallMs += 1000;
    rig.start();
    EXPECT_EQ(rig.status(), RecordingStatus::recording);
    EXPECT_FALSE(rig.controller->state().error());
}

TEST(RecordingControllerTest, PauseAndResumeRunInOrderAndAStopWins) {
    Rig rig;
    rig.selectScreen();
    rig.start();
    rig.clock->advance(40s);
    rig.platform.pauseGate = SharedCompletion::pending();
    // None of the three tasks is awaited here. With the gate closed only the first pause reaches
    // the plug-in, and the other two must queue behind it, which the next check on the last call
    // shows.
    auto pause1 = rig.controller->pauseRecording();
    auto resume = rig.controller->resumeRecording();
    auto pause2 = rig.controller->pauseRecording();
    EXPECT_EQ(rig.platform.calls.back(), "pauseRecording");
    rig.platform.pauseGate->complete();
    rig.platform.pauseGate.reset();
    // Waiting for the last of the queue is enough, since it cannot run before the two ahead of it.
    runTask(std::move(pause2));
    // Skips the first entry, the start of the capture, to leave the pause and resume calls alone.
    std::vector<std::string> transitions(rig.platform.calls.begin() + 1, rig.platform.calls.end());
    EXPECT_EQ(transitions, (std::vector<std::string>{"pauseRecording", "resumeRecording", "pauseRecording"}));
    EXPECT_EQ(rig.status(), RecordingStatus::paused);
    EXPECT_EQ(rig.controller->state().duration(), 40s);

    // Resume, record two more seconds, pause: time paused does not count.
    runTask(rig.controller->resumeRecording());
    rig.clock->advance(2s);
    runTask(rig.controller->pauseRecording());
    // These 100 s fall into a pause and the take is stopped from there. The saved length must be
    // 40 s + 2 s = 42 s, not 142 s.
    rig.clock->advance(100s);
    rig.stop();
    ASSERT_EQ(rig.status(), RecordingStatus::completed);
    EXPECT_EQ(runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie())).duration(), quorvane::Duration(42s));

    // A stop while a pause waits on the plug-in: the pause does not undo the stop.
    Rig other;
    other.selectScreen();
    other.start();
    other.platform.pauseGate = SharedCompletion::pending();
    auto pausing = other.controller->pauseRecording();
    auto stopping = other.controller->stopRecording();
    // The state turns to processing at once although the plug-in has not answered the pause. When
    // that pause returns it must not set the state to paused, or the take would never be seen to
    // complete.
    EXPECT_EQ(other.status(), RecordingStatus::processing);
    other.platform.pauseGate->complete();
    runTask(std::move(pausing));
    runTask(std::move(stopping));
    EXPECT_EQ(other.status(), RecordingStatus::completed);
    // The plug-in was not asked to stop while it was still pausing.
    EXPECT_EQ(other.platform.calls.back(), "stopLiveRecording");

    // A failed pause keeps recording with the timer stopped; its failure reaches its caller.
    Rig failing;
    failing.selectScreen();
    failing.start();
    failing.platform.failPause = "Nothing is being recorded.";
    EXPECT_NE(quorvane::testing::failureMessageOf(failing.controller->pauseRecording()), "");
    EXPECT_EQ(failing.status(), RecordingStatus::recording);
    EXPECT_EQ(failing.clock->activeTimers(), 0u);
}

TEST(RecordingControllerTest, CameraSidecarAndResultSizes) {
    struct Case {
        const char* name;
        // The plug-in's count decides whether a sidecar is written, not the choice of a camera: a
        // chosen camera with 0 frames gives none, and 5 frames without a choice still give one,
        // labelled "Camera".
        std::int64_t cameraFrames;
        bool cameraChosen;
        std::optional<std::string> label;  // none: no sidecar
    };
    for (const Case& c : {Case{"no frames", 0, true, std::nullopt}, Case{"chosen camera", 12, true, "Cam"},
                          Case{"frames without a choice", 5, false, "Camera"}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.selectScreen();
        rig.platform.stopAnswer = toolkit::EncodableMap{{"width", 1280},
                                                        {"height", 720},
                                                        {"cameraFrameCount", c.cameraFrames},
                                                        {"cameraWidth", 640},
                                                        {"cameraHeight", 480}};
        rig.start({.camera = c.cameraChosen ? std::optional(CameraConfig("cam", "Cam")) : std::nullopt});
        rig.stop();
        ASSERT_EQ(rig.status(), RecordingStatus::completed);
        const auto camera = runTask(quorvane::CameraSidecarMeta::loadForVideo(rig.movie()));
        EXPECT_EQ(camera.has_value(), c.label.has_value());
        if (camera) {
            EXPECT_EQ(camera->deviceLabel(), *c.label);
            EXPECT_EQ(camera->frameCount(), c.cameraFrames);
        }
        const auto meta = runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie()));
        // The size in the stop answer wins when there is one. The 640 by 480 of the camera must
        // not end up in the movie's metadata.
        EXPECT_EQ(meta.widthPx(), 1280);
        EXPECT_EQ(meta.heightPx(), 720);
        EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".cursor.json"));  // no sample came
    }
}

TEST(RecordingControllerTest, DeviceCapturesKeepTheLastLiveSizeAndSkipCursorFiles) {
    Rig rig;
    const PermissionsSnapshot micDenied({{PermissionKind::microphone, PermissionStatus::denied}});
    runTask(rig.controller->startDeviceRecording(
        {.deviceId = "iphone-1", .microphone = MicrophoneConfig("m", "Mic"), .permissions = micDenied}));
    ASSERT_EQ(rig.status(), RecordingStatus::recording);
    // A denied microphone does not prevent a device capture as it does a live one: the capture
    // starts without sound, which the fake records as "nomic".
    EXPECT_EQ(rig.platform.calls.back(), "startDeviceRecording:iphone-1:nomic");
    EXPECT_EQ(rig.controller->state().selectedSourceKind(), RecordingSource::device);
    EXPECT_TRUE(rig.loadMarkers().at(0).isDeviceCapture());
    rig.stop();
    auto meta = runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie()));
    // No live take has run on this controller yet, so the frame rate is 30. After the screen take
    // below, the same kind of capture is expected to report 60.
    EXPECT_EQ(meta.fps(), 30);
    EXPECT_TRUE(meta.isDeviceCapture());
    EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".cursor.json"));

    rig.selectScreen();
    rig.wallMs += 1000;
    rig.start();
    rig.stop();
    rig.wallMs += 1000;
    runTask(rig.controller->startDeviceRecording({.deviceId = "ipad"}));
    // This answer has no width or height either, so the 1920 checked below has to come from the
    // screen take before it.
    rig.platform.stopAnswer = toolkit::EncodableMap{{"outputPath", ""}};  // means the encoder's path
    rig.stop();
    ASSERT_EQ(rig.status(), RecordingStatus::completed);
    EXPECT_EQ(rig.controller->state().videoPath(), rig.movie());
    meta = runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie()));
    EXPECT_EQ(meta.fps(), 60);
    EXPECT_EQ(meta.widthPx(), 1920);
}

TEST(RecordingControllerTest, ANewStartWaitsForTheForcedResetOfATakeThatCouldNotBeSaved) {
    Rig rig;
    rig.selectScreen();
    rig.start();
    // The stop fails, so the capture is reset; the plug-in is slow to answer that.
    rig.platform.failStops = 1;
    rig.platform.stopGate = SharedCompletion::pending();
    // Returns although the gate is still closed, so neither the stop nor settled() waits for the
    // reset. The wait falls to the next start, which would otherwise ask for a capture while the
    // old one may still be running.
    rig.stop();
    ASSERT_EQ(rig.status(), RecordingStatus::error);
    vantlo::testing::drain();
    EXPECT_EQ(rig.platform.count("stopLiveRecording"), 2);
    rig.wallMs += 1000;
    auto second = rig.controller->startRecording({});
    vantlo::testing::drain();
    // The old capture's stop has not answered: the new one is not asked for yet.
    EXPECT_EQ(rig.platform.count("startLiveRecording"), 1);
    rig.platform.stopGate->complete();
    rig.platform.stopGate.reset();
    runTask(std::move(second));
    EXPECT_EQ(rig.platform.count("startLiveRecording"), 2);
    EXPECT_EQ(rig.status(), RecordingStatus::recording);
}

TEST(RecordingControllerTest, APauseOrStopPressedWhileThePlugInStartsWaitsForTheStart) {
    // The pill shows once the plug-in has answered with its first frame; a shortcut may
    // still pause or stop before that, and the plug-in refuses a pause until then.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "pause");
        Rig rig;
        rig.selectScreen();
        rig.platform.startGate = SharedCompletion::pending();
        auto starting = rig.controller->startRecording({});
        ASSERT_EQ(rig.status(), RecordingStatus::idle);
        // The state still says idle, so the status alone cannot tell that a start is under way;
        // canStart() can.
        EXPECT_FALSE(rig.controller->canStart());
        auto pressed = stop ? rig.controller->stopRecording() : rig.controller->pauseRecording();
        vantlo::testing::drain();
        EXPECT_EQ(rig.platform.calls.back(), "startLiveRecording") << "nothing asked before the start answered";
        rig.platform.startGate->complete();
        rig.platform.startGate.reset();
        runTask(std::move(starting));
        runTask(std::move(pressed));
        EXPECT_EQ(rig.platform.calls.back(), stop ? "stopLiveRecording" : "pauseRecording");
        EXPECT_EQ(rig.status(), stop ? RecordingStatus::completed : RecordingStatus::paused);
    }
}

// After Finish the take is shown at once; its files reach the disk afterwards, and its
// marker and checkpoint stay until then. A start in that window (the program ended first)
// completes the finished take where it lies; one that a power loss left incomplete is
// offered for recovery as any cut-off take.
TEST(RecordingControllerTest, AFinishedTakeKeepsItsMarkerUntilItsFilesAreOnTheDisk) {
    struct Case {
        const char* name;
        // Changes the files after the take has been written, while marker and checkpoint are still
        // there. The scan must then tell a whole take from one with an empty or lost sidecar.
        std::function<void(const QString& movie)> damage;  // what a power loss left
        bool finished;
    };
    const Case cases[] = {
        {"program ended before the sync", [](const QString&) {}, true},
        {"power loss emptied the metadata",
         [](const QString& movie) { QFile(movie + ".meta.json").resize(0); }, false},
        {"power loss lost the cursor file", [](const QString& movie) { QFile::remove(movie + ".cursor.json"); },
         false},
        {"power loss emptied the keystrokes",
         [](const QString& movie) { QFile(movie + ".keystrokes.json").resize(0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSync sync;
        Rig rig(true, sync.hook());
        rig.selectScreen();
        rig.start();
        rig.platform.cursor.add(quorvane::CursorPosition(5, 6, 1000));
        rig.platform.keys.add(quorvane::KeystrokeEvent(2000, "Ctrl+C"));
        rig.clock->advance(2s);
        // Not Rig::stop(), which also waits for settled() and would not return while the test
        // holds the sync.
        runTask(rig.controller->stopRecording());

        ASSERT_EQ(rig.status(), RecordingStatus::completed) << rig.controller->state().error().value_or("").toStdString();
        // The history entry first, then the sync, which the test holds.
        ASSERT_TRUE(vantlo::testing::settle([&] { return !sync.asked->isEmpty(); }));
        const QString movie = rig.movie();
        for (const QString& file : {movie, movie + ".cursor.json", movie + ".keystrokes.json", movie + ".meta.json"}) {
            EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
            EXPECT_TRUE(sync.asked->contains(file)) << file.toStdString() << " is never synced";
        }
        EXPECT_EQ(rig.loadMarkers().size(), 1u) << "the marker went before the files were on the disk";
        EXPECT_TRUE(QFileInfo::exists(movie + ".cursor.ndjson"));

        // Quitting now waits for the sync, up to its bound; past it the marker stays.
        auto quit = std::make_shared<std::optional<bool>>();
        // Both waits start at the same fake time and are left running, since awaiting either here
        // would block the test before it could move the clock.
        startUnawaited(noteAnswer(rig.controller->finishForQuit(), quit), loggingErrorSink());
        auto settled = std::make_shared<std::optional<bool>>();
        startUnawaited(noteAnswer(rig.controller->settledWithin(1s), settled), loggingErrorSink());
        vantlo::testing::drain();
        EXPECT_FALSE(quit->has_value());
        rig.clock->advance(1s);
        vantlo::testing::drain();
        // False says that the files had not settled within the second asked for. Quitting has its
        // own, longer bound and is still waiting.
        EXPECT_EQ(*settled, std::optional(false));
        EXPECT_FALSE(quit->has_value());
        // One second of the bound has already passed, so the rest brings the clock exactly to
        // kQuitSyncWait. The quit then answers true with the sync unfinished, and the marker left
        // behind lets the next start deal with the take.
        rig.clock->advance(RecordingController::kQuitSyncWait - 1s);
        vantlo::testing::drain();
        EXPECT_EQ(*quit, std::optional(true));
        EXPECT_EQ(rig.loadMarkers().size(), 1u);

        // The next start, the sync still held.
        c.damage(movie);
        auto programs = std::make_shared<QStringList>();
        // Shares the marker store and the history with the controller, so the scan sees what a new
        // run of the program would find on the disk.
        RecoveryService recovery(
            rig.markers, [programs](ProcessRequest q) { return answerMovieSize(programs, std::move(q)); },
            rig.dir.filePath("next-start"), rig.history);
        const auto candidates = runTask(recovery.scan());
        if (c.finished) {
            EXPECT_TRUE(candidates.empty());
            EXPECT_TRUE(rig.loadMarkers().empty());
            EXPECT_FALSE(QFileInfo::exists(movie + ".cursor.ndjson"));
            const auto listed = runTask(rig.history->load());
            // The stop had already added this entry before the sync began. Finishing the take from
            // its marker must not list it a second time.
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].videoPath(), movie.toStdString());
            EXPECT_FALSE(programs->contains("ffmpeg")) << "nothing is copied";
            EXPECT_EQ(QDir(rig.dir.filePath("Documents")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                      QStringList()) << "no recovered copy";
            EXPECT_TRUE(QFileInfo::exists(movie + ".cursor.json"));
            EXPECT_EQ(runTask(quorvane::RecordingMetadata::loadForVideo(movie)).duration(), quorvane::Duration(2s));
        } else {
            ASSERT_EQ(candidates.size(), 1u);
            EXPECT_EQ(candidates[0].marker.videoPath(), movie);
            EXPECT_EQ(rig.loadMarkers().size(), 1u);
            EXPECT_TRUE(QFileInfo::exists(movie + ".cursor.ndjson")) << "the checkpoint is what recovers the cursor";
        }

        // The sync ends: whatever the next start did, the settling finishes without a fault.
        sync.gate->complete();
        // For an undamaged take the scan has already removed the marker and checkpoint that this
        // settling wants to remove, so their absence must not count as an error.
        runTask(rig.controller->settled());
        if (c.finished) {
            EXPECT_TRUE(rig.loadMarkers().empty());
            EXPECT_EQ(runTask(rig.history->load()).size(), 1u);
        }
    }
}

TEST(RecordingControllerTest, ATakeWhoseFilesCannotBeSyncedKeepsItsMarkerAndCheckpoint) {
    HeldSync sync;
    Rig rig(true, sync.hook());
    rig.selectScreen();
    rig.start();
    rig.platform.cursor.add(quorvane::CursorPosition(5, 6, 1000));
    rig.clock->advance(2s);
    runTask(rig.controller->stopRecording());
    // The gate ends with an exception, which reaches the controller as a failed sync.
    sync.gate->complete(std::make_exception_ptr(quorvane::AtomicWriteException("cannot sync: Input/output error")));
    runTask(rig.controller->settled());
    // A failed sync does not take back the completed state or the history entry. It only leaves
    // marker and checkpoint in place, so the take can be examined again at a later start.
    EXPECT_EQ(rig.status(), RecordingStatus::completed);
    EXPECT_EQ(rig.loadMarkers().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".cursor.ndjson"));
    EXPECT_EQ(runTask(rig.history->load()).size(), 1u);
    // The next take does not wait for it.
    rig.wallMs += 60'000;
    rig.start();
    EXPECT_EQ(rig.status(), RecordingStatus::recording);
}
