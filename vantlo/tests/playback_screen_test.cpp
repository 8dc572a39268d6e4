/*
 * Drives a real PlaybackScreen over fake players, a hand-advanced clock and manual tickers, and
 * checks what the screen asks of its players, the project controller, the canvas, the music
 * preview and the disk. A test first writes the movie and its sidecar files into a temporary
 * folder, since opening the screen reads them, and then opens the screen with the services Rig
 * supplies. After that a player report or a seek gives the position, a tick gives the frame, and
 * advancing the clock runs out the autosave delay. Those services point back at Rig's own fields,
 * so a Rig must outlive the screens made from it.
 */
#include "vantlo/ui/screens/playback_screen.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimeZone>

#include "quorvane_engine/rendering/camera_overlay_render.h"
#include "quorvane_engine/state/motion_tuning_controller.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "vantlo/tests/fake_editor_player.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/widgets/camera_bubble.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"
#include "editor_test_services.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::runTask;
using testing::FakeEditorPlayer;
using testing::noDeviceFrames;
using testing::testProjectStores;
using testing::FakeUiClock;
using testing::ManualTickers;
using us = std::chrono::microseconds;
using quorvane::ClipSlice;
using quorvane::EditorProjectState;

// The ASSERT leaves only this helper, so a caller carries on after a failed open and fails later
// on the missing file. The bytes reach the disk when f is destroyed on return, so the file can be
// read as soon as the call ends.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Maps each file name to the SHA-256 of its content, so two snapshots of a folder compare with a
// plain ==. Added, removed and changed files all make them differ. Subfolders are not listed and
// so play no part in the comparison.
std::map<QString, QByteArray> hashFolder(const QString& dir) {
    std::map<QString, QByteArray> hashes;
    for (const QString& name : QDir(dir).entryList(QDir::Files)) {
        QFile f(QDir(dir).filePath(name));
        f.open(QIODevice::ReadOnly);
        hashes[name] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return hashes;
}

// One editor over fake players in a temporary folder.
struct Rig {
    // Declared first because movie is built from it in the constructor. Members are destroyed in
    // reverse order, so the folder is removed after everything else in the rig is gone.
    QTemporaryDir dir;
    QString movie;
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    ManualTickers tickers;
    // Borrowed pointers in order of creation; the screen receives the owning unique_ptr. With one
    // editor, index 0 is the movie and index 1 the camera. An entry dangles once its screen is
    // destroyed, so take what is needed from a player before resetting the screen.
    std::vector<FakeEditorPlayer*> players;
    us duration = 10s;
    us cameraDuration = 10s;
    // Copied into each player at the moment it is created, as holdInit is. Setting either one
    // later changes only players made afterwards.
    std::optional<std::string> initError;
    bool holdInit = false;
    std::vector<QString> warnings;
    std::vector<QString> errors;
    std::shared_ptr<quorvane::EditorProjectController> controller = std::make_shared<quorvane::EditorProjectController>();
    PendingProjectSaves pending;
    // The stores get the addresses of failWrites and writes, so a test can make saves fail, or let
    // them succeed again, while the screen is already open.
    bool failWrites = false;
    int writes = 0;

    Rig() : movie(dir.filePath(QStringLiteral("demo.mp4"))) { writeFile(movie, "movie"); }

    // Every call hands out the same clock, controller and pending saves, so two screens opened
    // from one Rig share one project state. The lambdas capture this, which means the Rig must
    // stay where it is while a screen uses them.
    PlaybackScreenServices services() {
        PlaybackScreenServices s;
        s.players = [this](const QString& path) {
            // The file suffix alone decides which duration a player reports: a path ending in
            // .camera.mov gets cameraDuration, any other path gets duration.
            auto p = std::make_unique<FakeEditorPlayer>(path.endsWith(QStringLiteral(".camera.mov")) ? cameraDuration
                                                                                                     : duration);
            p->initError = initError;
            p->holdInit = holdInit;
            players.push_back(p.get());
            return p;
        };
        s.tickers = tickers.factory();
        s.clock = clock;
        s.controller = controller;
        s.pendingSaves = &pending;
        s.warning = [this](const QString& t) { warnings.push_back(t); };
        s.error = [this](const QString& t) { errors.push_back(t); };
        s.deviceFrames = noDeviceFrames;
        s.stores = testProjectStores(&failWrites, &writes);
        return s;
    }

    // Opens the rig's own movie unless a path is given. The returned screen has finished opening,
    // successfully or not, except when holdInit is set.
    std::unique_ptr<PlaybackScreen> open(const QString& path = {}) {
        auto screen = std::make_unique<PlaybackScreen>(path.isEmpty() ? movie : path, services());
        screen->resize(640, 400);
        screen->show();
        // With holdInit the opening waits for a gate that only the test completes, so waiting for
        // opened() here would never return.
        if (!holdInit) runTask(screen->opened());
        return screen;
    }
    QString project() const { return movie + QStringLiteral(".editor.json"); }
    void writeProject(const EditorProjectState& p) { writeFile(project(), QByteArray::fromStdString(p.toJson().dump())); }
    // Only the clips differ from the default project. An empty list is allowed and gives a project
    // without any slice.
    EditorProjectState withClips(std::vector<ClipSlice> clips) {
        auto p = EditorProjectState::defaults();
        return p.copyWith({.timeline = p.timeline().copyWith({.clips = std::move(clips)})});
    }
    // The first player ever made by this rig, so it still means the first editor's movie after a
    // second editor opens. at() throws instead of reading past the end if no player exists yet.
    FakeEditorPlayer& main() { return *players.at(0); }
    // A position report of the playing player and the next frame.
    void reach(us position) {
        // The report comes before the tick so that the frame is worked out from the new position
        // rather than the previous one.
        main().report(position);
        tickers.tick();
    }
    // Runs the events that are ready now and returns; it does not wait for work that becomes ready
    // later.
    void settle() { QCoreApplication::processEvents(); }
};

// Takes seconds of the recording, not of the edited result, and turns them into microseconds:
// slice(5, 8) covers 5'000'000 to 8'000'000. The speed does not alter these bounds.
ClipSlice slice(double from, double to, double speed = 1.0) {
    return ClipSlice(us(static_cast<std::int64_t>(from * 1e6)), us(static_cast<std::int64_t>(to * 1e6)))
        .copyWith({.playbackSpeed = speed});
}

// Writes 41 samples with times from 0 to 4'000'000 in steps of 100'000, the pointer moving right
// from x 100 to 140. With clicks, samples 20 and 21 are pressed, which makes one press held from
// 2'000'000 to 2'100'000 and not two separate clicks.
void saveCursor(const QString& movie, bool clicks) {
    std::vector<quorvane::CursorPosition> samples;
    for (int i = 0; i <= 40; ++i) {
        const std::int64_t t = i * 100'000;
        const bool pressed = clicks && (i == 20 || i == 21);
        samples.emplace_back(100 + i, 60, t, pressed);
    }
    runTask(quorvane::CursorRecording(samples).saveToFile(movie + QStringLiteral(".cursor.json")));
}

// The 320 by 180 size matches the frames that the canvas tests give to the fake movie player. The
// device flag marks a device capture, for which the table below expects no automatic zooms.
void saveMetadata(const QString& movie, bool device) {
    runTask(quorvane::RecordingMetadata(false, quorvane::Timestamp{}, 320, 180, 30, std::nullopt, device)
                .saveForVideo(movie));
}

// Checks what opening adds to a project by itself. Zooms are expected only with clicks, with
// metadata, without the device flag and with no zoom already there. A camera region is expected
// only when the description has at least one frame, the camera movie exists and no region is
// present.
TEST(PlaybackScreenOpen, FixUpsAsATable) {
    struct Case {
        const char* name;
        bool clicks;
        bool metadata;
        bool device;
        bool existingZoom;
        int cameraFrames;  // -1: no camera description
        bool cameraMovie;
        bool existingCamera;
        bool expectZooms;
        int expectCameraRegions;
        bool expectWritten;
    };
    // The last column tells added from kept. "camera" and "camera region kept" both end with one
    // region, but only the first may write the project. In the same way "clicks, zoom kept" must
    // end with a zoom and no write.
    const Case cases[] = {
        {"no clicks", false, true, false, false, -1, false, false, false, 0, false},
        {"clicks", true, true, false, false, -1, false, false, true, 0, true},
        {"clicks, no metadata", true, false, false, false, -1, false, false, false, 0, false},
        {"clicks, zoom kept", true, true, false, true, -1, false, false, false, 0, false},
        {"device capture", true, true, true, false, -1, false, false, false, 0, false},
        {"camera, 0 frames", false, true, false, false, 0, true, false, false, 0, false},
        {"camera movie missing", false, true, false, false, 30, false, false, false, 0, false},
        {"camera", false, true, false, false, 30, true, false, false, 1, true},
        {"camera region kept", false, true, false, false, 30, true, true, false, 1, false},
    };
    for (const Case& c : cases) {
        // A fresh rig for each row keeps files, players, warnings and the write count of one row
        // out of the next.
        Rig rig;
        saveCursor(rig.movie, c.clicks);
        if (c.metadata) saveMetadata(rig.movie, c.device);
        if (c.cameraFrames >= 0) {
            runTask(quorvane::CameraSidecarMeta("cam", 160, 120, c.cameraFrames, 0).saveForVideo(rig.movie));
        }
        if (c.cameraMovie) writeFile(rig.movie + QStringLiteral(".camera.mov"), "cam");
        // Other rows have no project file at all, so they also cover the first opening of a
        // recording.
        if (c.existingZoom || c.existingCamera) {
            auto p = rig.withClips({slice(0, 10)});
            if (c.existingZoom) p = p.copyWith({.zoomRegions = std::vector{quorvane::ZoomRegion(quorvane::Rect::fromLTWH(0, 0, 160, 90), us(0), us(1'000'000), 2.0)}});
            if (c.existingCamera) p = p.copyWith({.cameraRegions = std::vector{quorvane::cameraSeedRegion(us(10'000'000), 0.5, 0.5)}});
            rig.writeProject(p);
        }
        auto screen = rig.open();
        ASSERT_EQ(screen->phase(), PlaybackScreen::Phase::open) << c.name;
        const auto& timeline = screen->project().timeline();
        EXPECT_EQ(!timeline.activeZoomRegions().empty(), c.expectZooms || c.existingZoom) << c.name;
        EXPECT_EQ(static_cast<int>(timeline.activeCameraRegions().size()), c.expectCameraRegions) << c.name;
        // The clock has not been advanced, so a fix-up has to be saved as part of opening and not
        // by the autosave delay.
        EXPECT_EQ(rig.writes > 0, c.expectWritten) << c.name;
        EXPECT_TRUE(rig.warnings.empty()) << c.name;
        // Opening starts playback exactly once, also when fix-ups changed the project on the way.
        EXPECT_EQ(rig.main().count("play"), 1) << c.name;
    }
}

// Destroys the screen while the movie is still initialising, then lets the initialisation finish.
// The rest of the opening must stop there: no play call, no project put into the shared
// controller, no save registered.
TEST(PlaybackScreenOpen, AnOpenOvertakenByDisposalNeitherRebuildsNorPlays) {
    Rig rig;
    rig.holdInit = true;
    auto screen = rig.open();
    // The gate and the log are taken now because the player belongs to the screen and may not be
    // reached through rig.main() after the reset.
    const auto gate = rig.main().initGate;
    const auto log = rig.main().log;
    screen.reset();
    gate->complete();
    rig.settle();
    EXPECT_EQ(std::ranges::count(*log, std::string("play")), 0);
    EXPECT_EQ(rig.controller->state().timeline().clips().size(), 0u);
    EXPECT_EQ(rig.pending.size(), 0u);
}

// Damages every sidecar file and the project at once. Opening must still succeed, fold all
// problems into a single warning, and leave each original byte for byte as it was.
TEST(PlaybackScreenOpen, BadInputOpensAsFarAsItGoesWithOneWarningAndRewritesNothing) {
    Rig rig;
    writeFile(quorvane::RecordingMetadata::sidecarPath(rig.movie), "{not json");
    writeFile(rig.movie + QStringLiteral(".cursor.json"), "\x01\x02 garbage");
    // Lines it cannot parse the keystroke reader skips; a file it cannot read at all is named.
    QDir(rig.dir.path()).mkdir(QStringLiteral("demo.mp4.keystrokes.json"));
    writeFile(quorvane::CameraSidecarMeta::sidecarPath(rig.movie), "[1,2");
    writeFile(rig.project(), R"({"schemaVersion": 999, "timeline": {}})");
    // The keystrokes entry is a folder, so it is missing from this snapshot and from the later one
    // alike.
    const auto before = hashFolder(rig.dir.path());
    auto screen = rig.open();
    EXPECT_EQ(screen->phase(), PlaybackScreen::Phase::open);
    // Unreadable metadata counts as absent; the movie opens without it.
    EXPECT_FALSE(screen->metadata().has_value());
    ASSERT_EQ(rig.warnings.size(), 1u);
    EXPECT_EQ(rig.warnings[0].toStdString(),
              "Some of this recording's files could not be read and were left as they are: recording details, "
              "cursor data, keystrokes, camera data. This recording's edits were saved by a newer version of "
              "Quorvane. It opened with fresh edits; the original is kept as "
              "demo.mp4.editor.json.corrupt-20261216T101500Z.");
    // The screen goes before the second snapshot, so a write made while closing would be caught as
    // well.
    screen.reset();
    auto after = hashFolder(rig.dir.path());
    ASSERT_TRUE(after.contains(QStringLiteral("demo.mp4.editor.json.corrupt-20261216T101500Z")));
    // The backup must equal the project as it was before opening. It is then removed from the
    // snapshot, so that what remains, the original project included, can be compared with the
    // first one.
    EXPECT_EQ(after[QStringLiteral("demo.mp4.editor.json.corrupt-20261216T101500Z")],
              before.at(QStringLiteral("demo.mp4.editor.json")));
    after.erase(QStringLiteral("demo.mp4.editor.json.corrupt-20261216T101500Z"));
    EXPECT_EQ(after, before);
    // Making the backup copy does not count as a project write.
    EXPECT_EQ(rig.writes, 0);
}

// A player that cannot initialise ends the opening in the failed phase; opened() still completes,
// so waiting for it works here too. The message goes to the screen's own error view and not to the
// warning callback.
TEST(PlaybackScreenOpen, AnUnplayableMovieShowsTheErrorView) {
    Rig rig;
    rig.initError = "Invalid data found when processing input";
    auto screen = rig.open();
    EXPECT_EQ(screen->phase(), PlaybackScreen::Phase::failed);
    EXPECT_EQ(screen->loadError()->toStdString(), "Failed to load video: Invalid data found when processing input");
    EXPECT_TRUE(rig.warnings.empty());
    // The picture is saved for looking at; nothing in the test compares it.
    screen->grab().save(quorvane::testing::outputDir() + QStringLiteral("/playback_screen_failed.png"));
}

// The kept parts are 0 to 2 s and 5 to 8 s, so the edit lasts 5 s. At source 2 s the player has to
// jump to 5 s and go on playing. At source 8 s it pauses, and the edited playhead reads 2 + 3 = 5
// s.
TEST(PlaybackSync, CutsAreSkippedAndTheEditEndsParked) {
    Rig rig;
    rig.writeProject(rig.withClips({slice(0, 2), slice(5, 8)}));
    auto screen = rig.open();
    auto& player = rig.main();
    ASSERT_TRUE(player.value().isPlaying);
    rig.reach(us(2'000'000));
    ASSERT_FALSE(player.seeks.empty());
    EXPECT_EQ(player.seeks.back(), us(5'000'000));
    EXPECT_TRUE(player.value().isPlaying);
    EXPECT_EQ(screen->smoothPlayhead()->position(), us(5'000'000));
    rig.reach(us(8'000'000));
    EXPECT_FALSE(player.value().isPlaying);
    EXPECT_EQ(player.value().position, us(8'000'000));
    EXPECT_EQ(screen->editedPlayhead(), us(5'000'000));
    EXPECT_EQ(player.count("pause"), 1);
    // Seeking into the gap while paused moves on to the next kept part.
    runTask(screen->smoothPlayhead()->seekTo(us(3'000'000)));
    EXPECT_EQ(player.seeks.back(), us(5'000'000));
    // Source 5 s is the start of the second part, and the first part contributes 2 s before it,
    // hence 2 s in edited time.
    EXPECT_EQ(screen->editedPlayhead(), us(2'000'000));
}

// The player's speed is the slice's speed times the preview rate. Sound stays on for slices up to
// and including 4x and is off above that: the 4.0 slice is heard, the 4.5 and 6.0 slices are not.
TEST(PlaybackSync, SpeedAndSoundFollowTheSlice) {
    Rig rig;
    rig.writeProject(rig.withClips(
        {slice(0, 2, 1.0), slice(2, 4, 6.0), slice(4, 5, 4.0), slice(5, 6, 2.0), slice(6, 8, 4.5), slice(8, 10, 0.5)}));
    auto screen = rig.open();
    auto& player = rig.main();
    struct Step {
        double at;
        double speed;
        double volume;
    };
    // The third step goes back to the 1x slice right after the silent 6x one, which shows that the
    // volume returns and does not stay at 0.
    for (const Step s : {Step{0.5, 1.0, 1.0}, Step{2.5, 6.0, 0.0}, Step{1.0, 1.0, 1.0}, Step{4.5, 4.0, 1.0},
                         Step{6.5, 4.5, 0.0}, Step{8.5, 0.5, 1.0}}) {
        runTask(screen->smoothPlayhead()->seekTo(us(static_cast<std::int64_t>(s.at * 1e6))));
        EXPECT_DOUBLE_EQ(player.value().playbackSpeed, s.speed) << s.at;
        EXPECT_DOUBLE_EQ(player.value().volume, s.volume) << s.at;
    }
    screen->setUserPreviewRate(4.0);
    EXPECT_DOUBLE_EQ(player.value().playbackSpeed, 2.0);  // the 0.5x slice at rate 4
    runTask(screen->smoothPlayhead()->seekTo(us(5'500'000)));
    // The 2x slice at rate 4 gives 8x, and it is still heard although 8 is far above the 4x limit.
    EXPECT_DOUBLE_EQ(player.value().playbackSpeed, 8.0);
    EXPECT_DOUBLE_EQ(player.value().volume, 1.0);  // the slice's speed decides, not the rate

    Rig empty;
    // Without slices there is no slice speed to multiply by, so the preview rate alone sets the
    // player's speed.
    empty.writeProject(empty.withClips({}));
    auto plain = empty.open();
    plain->setUserPreviewRate(2.0);
    EXPECT_DOUBLE_EQ(empty.main().value().playbackSpeed, 2.0);
}

// Hovering shows another moment without changing where playback stands. The playhead and the hover
// object both start at 2 s, so the picture at 6 s and its return to 2 s after hoverEnd() can be
// told apart from the edited playhead, which stays at 2 s.
TEST(PlaybackSync, HoverMovesThePictureNotThePlayheadAndSeekToEnd) {
    Rig rig;
    auto screen = rig.open();
    auto& player = rig.main();
    runTask(player.pause());
    runTask(screen->smoothPlayhead()->seekTo(us(2'000'000)));
    screen->hover()->seek(us(2'000'000));
    // Each settle() lets the requested seek finish before its result is read or the next one is
    // asked for.
    rig.settle();
    screen->hover()->hoverSeek(us(6'000'000));
    rig.settle();
    EXPECT_EQ(player.value().position, us(6'000'000));
    EXPECT_EQ(screen->editedPlayhead(), us(2'000'000));
    screen->hover()->hoverEnd();
    rig.settle();
    EXPECT_EQ(player.value().position, us(2'000'000));
    screen->seekToEnd();
    rig.settle();
    // 9.999 s is asked for; the paused playhead then shows the end and parks there.
    EXPECT_NE(std::ranges::find(player.seeks, us(9'999'000)), player.seeks.end());
    EXPECT_EQ(player.value().position, us(10'000'000));
    screen->seekToStart();
    rig.settle();
    EXPECT_EQ(player.seeks.back(), us(0));
}

// The camera started 500 ms after the movie, so its target is the movie's position minus 500 ms.
// At 300 ms it has to wait, paused at its first frame; at 600 ms it plays and belongs at 100 ms.
// Its volume is 0 because the movie carries the sound.
TEST(PlaybackSync, ALateCameraWaitsAndIsReseekedOnlyPast60Ms) {
    Rig rig;
    saveMetadata(rig.movie, false);
    runTask(quorvane::CameraSidecarMeta("cam", 160, 120, 30, 500'000).saveForVideo(rig.movie));
    writeFile(rig.movie + QStringLiteral(".camera.mov"), "cam");
    auto screen = rig.open();
    ASSERT_EQ(rig.players.size(), 2u);
    auto& main = rig.main();
    auto& camera = *rig.players[1];
    EXPECT_DOUBLE_EQ(camera.value().volume, 0.0);
    main.report(us(300'000));
    EXPECT_FALSE(camera.value().isPlaying);
    EXPECT_EQ(camera.value().position, us(0));
    main.report(us(600'000));
    EXPECT_TRUE(camera.value().isPlaying);
    camera.report(us(140'000));  // 40 ms off: left alone
    // Starting the camera may already have caused seeks, so the checks compare with this count and
    // not with zero.
    const auto seeks = camera.seeks.size();
    // One microsecond on gives the screen a new position to react to while the camera's target
    // stays at about 100 ms.
    main.report(us(600'001));
    EXPECT_EQ(camera.seeks.size(), seeks);
    camera.report(us(30'000));  // 70 ms off
    main.report(us(600'002));
    // At 30 ms the camera is about 70 ms behind its target, past the 60 ms limit, so exactly one
    // seek follows.
    EXPECT_EQ(camera.seeks.size(), seeks + 1);
    // A change of speed reaches the camera without any new position report.
    main.change([](auto& v) { v.playbackSpeed = 2.0; });
    EXPECT_DOUBLE_EQ(camera.value().playbackSpeed, 2.0);
}

// Takes its value by copy, so the value lives in the coroutine itself. The handler below can then
// be an ordinary lambda that records the call at once and returns this task.
QCoro::Task<toolkit::EncodableValue> answer(toolkit::EncodableValue value) { co_return value; }

// The first sample is taken as it is; later ones move the value three tenths of the way: 10'000
// then 20'000 gives 10'000 + 0.3 * 10'000 = 13'000. A missing sample changes nothing, and a
// negative one counts as 0.
TEST(DisplayLatency, SmootherAndProbeAnswers) {
    DisplayLatencySmoother smoother;
    EXPECT_EQ(smoother.value(), us(0));
    smoother.add(10'000);
    EXPECT_EQ(smoother.value(), us(10'000));
    smoother.add(20'000);
    EXPECT_EQ(smoother.value(), us(13'000));
    smoother.add(std::nullopt);
    EXPECT_EQ(smoother.value(), us(13'000));
    DisplayLatencySmoother negative;
    negative.add(-5);
    EXPECT_EQ(negative.value(), us(0));

    // The two linked messengers play the two ends of the platform channel: what the probe sends
    // through app arrives at the handler registered on host.
    toolkit::BinaryMessenger host;
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger::link(host, app);
    // One answer for each of the four polls; a fifth would read from an empty queue. The null and
    // the fractional answer must both be ignored, so 8000 stays until 18000 moves it to 8000 + 0.3
    // * 10'000 = 11'000. Both 32-bit and 64-bit integers are accepted.
    std::deque<toolkit::EncodableValue> answers{toolkit::EncodableValue(std::int64_t{8000}), toolkit::EncodableValue(),
                                                toolkit::EncodableValue(1500.5), toolkit::EncodableValue(18000)};
    std::vector<std::int64_t> asked;
    toolkit::MethodChannel(DisplayLatencyProbe::kChannel, host)
        .setMethodCallHandler([&](toolkit::MethodCall call) -> QCoro::Task<toolkit::EncodableValue> {
            asked.push_back(call.arguments.map()->find(toolkit::EncodableValue("playerId"))->integerValue());
            auto next = answers.front();
            answers.pop_front();
            return answer(next);
        });
    DisplayLatencyProbe probe(&app, 7);
    std::vector<us> seen;
    for (int i = 0; i < 4; ++i) {
        runTask(probe.pollOnce());
        seen.push_back(probe.latency());
    }
    EXPECT_EQ(seen, (std::vector<us>{us(8000), us(8000), us(8000), us(11'000)}));
    EXPECT_EQ(asked, (std::vector<std::int64_t>{7, 7, 7, 7}));
    // Without a messenger a poll still completes and the latency keeps its starting value of zero.
    DisplayLatencyProbe silent(nullptr, 7);
    runTask(silent.pollOnce());
    EXPECT_EQ(silent.latency(), us(0));
}

// An open editor holds one entry in the pending saves. If its last save fails on closing, the
// entry has to outlive the screen, so that the edit can still be written when the program is about
// to exit.
TEST(ProjectSaves, ADisposedEditorsFailedSaveStaysRegisteredUntilSaveBeforeExitWritesIt) {
    Rig rig;
    auto screen = rig.open();
    EXPECT_EQ(rig.pending.size(), 1u);
    rig.failWrites = true;
    rig.controller->setSliceSpeed(0, 2.0);
    // 100 ms is shorter than the 500 ms autosave delay, so the edit is still unsaved when the
    // screen is destroyed and the closing save has to deal with it.
    rig.clock->advance(100ms);
    screen.reset();
    rig.settle();
    EXPECT_EQ(rig.pending.size(), 1u);  // the disposal's save, which failed
    // Trying again while writes still fail returns false and must not drop the entry, or the exit
    // call below would have nothing left to write.
    EXPECT_FALSE(runTask(rig.pending.flush()));
    rig.failWrites = false;

    toolkit::BinaryMessenger host;
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger::link(host, app);
    rig.pending.install(app);
    // The call goes from the host side to the app, the opposite direction to the latency probe.
    // Its answer is true only because the retry now succeeds.
    const auto answer = runTask(toolkit::MethodChannel(PendingProjectSaves::kChannelName, host).invokeMethod("saveBeforeExit"));
    EXPECT_EQ(answer, toolkit::EncodableValue(true));
    EXPECT_EQ(rig.pending.size(), 0u);
    // A new store reads the file back, so the check rests on what is on disk and not on the
    // controller's memory.
    const auto loaded = runTask(quorvane::EditorProjectStore(rig.movie).load(us(10'000'000)));
    EXPECT_DOUBLE_EQ(loaded.timeline().clips()[0].playbackSpeed(), 2.0);
}

// Covers both ways an edit gets saved: the delay that restarts with each edit, and the save made
// on closing before that delay has run out.
TEST(ProjectSaves, ClosingTheEditor100MsAfterAnEditWritesTheFile) {
    Rig rig;
    auto screen = rig.open();
    // Opening a plain recording needs no fix-up and therefore writes nothing.
    EXPECT_EQ(rig.writes, 0);
    // Ten edits in 360 ms: one write, 500 ms after the last.
    for (int i = 0; i < 10; ++i) {
        if (i > 0) rig.clock->advance(40ms);
        rig.controller->setSliceSpeed(0, 1.0 + i * 0.1);
    }
    rig.clock->advance(499ms);
    EXPECT_EQ(screen->autosave()->status(), ProjectSaveStatus::pending);
    rig.clock->advance(1ms);
    EXPECT_NE(screen->autosave()->status(), ProjectSaveStatus::pending);  // writing or written
    // Waits for the write the delay has started. The count of 1 below shows that flushing does not
    // add a second write for the same edits.
    runTask(screen->flushProject());
    EXPECT_EQ(rig.writes, 1);
    rig.controller->setSliceSpeed(0, 3.0);
    rig.clock->advance(100ms);
    screen.reset();
    // The screen can no longer be asked to flush, so the closing save is awaited through the
    // pending saves it was registered with.
    runTask(rig.pending.flush());
    EXPECT_EQ(rig.writes, 2);
    const auto loaded = runTask(quorvane::EditorProjectStore(rig.movie).load(us(10'000'000)));
    EXPECT_DOUBLE_EQ(loaded.timeline().clips()[0].playbackSpeed(), 3.0);
}

// Both editors share one controller, so only the one that owns the project at the moment may save
// its state. Otherwise the first editor would write the second movie's edits into its own file.
TEST(ProjectSaves, TwoEditorsOneControllerEachWritesOnlyItsOwnProject) {
    Rig rig;
    auto first = rig.open();
    const QString second = rig.dir.filePath(QStringLiteral("second.mp4"));
    writeFile(second, "movie");
    first->hide();
    auto other = rig.open(second);
    EXPECT_TRUE(other->ownsProject());
    EXPECT_FALSE(first->ownsProject());
    rig.controller->setSliceSpeed(0, 2.0);
    rig.clock->advance(600ms);
    EXPECT_TRUE(runTask(other->flushProject()));
    // Flushing an editor that has nothing of its own to save succeeds, and the next check shows
    // that it created no file.
    EXPECT_TRUE(runTask(first->flushProject()));
    EXPECT_FALSE(QFile::exists(rig.project()));
    EXPECT_TRUE(QFile::exists(second + QStringLiteral(".editor.json")));
    other.reset();
    first->show();
    EXPECT_TRUE(first->ownsProject());
    // On taking ownership back, the first editor puts its own project into the controller: the
    // speed is 1.0 again and not the 2.0 set for the second movie. Restoring it must not count as
    // an unsaved edit.
    EXPECT_DOUBLE_EQ(rig.controller->state().timeline().clips()[0].playbackSpeed(), 1.0);
    EXPECT_FALSE(first->autosave()->hasUnsavedChanges());
    rig.controller->setSliceSpeed(0, 1.5);
    rig.clock->advance(600ms);
    EXPECT_TRUE(runTask(first->flushProject()));
    const auto mine = runTask(quorvane::EditorProjectStore(rig.movie).load(us(10'000'000)));
    const auto theirs = runTask(quorvane::EditorProjectStore(second).load(us(10'000'000)));
    EXPECT_DOUBLE_EQ(mine.timeline().clips()[0].playbackSpeed(), 1.5);
    // The second file keeps 2.0 although the controller has been changed to 1.5 since.
    EXPECT_DOUBLE_EQ(theirs.timeline().clips()[0].playbackSpeed(), 2.0);
}

}  // namespace
}  // namespace vantlo

namespace vantlo {
namespace {

// Holds the movie's initialisation so that the opening view can be pictured, then releases it and
// pictures the open editor with its camera bubble.
TEST(PlaybackScreenOpen, PicturesOfOpeningAndOpen) {
    Rig rig;
    rig.holdInit = true;
    saveMetadata(rig.movie, false);
    runTask(quorvane::CameraSidecarMeta("cam", 160, 120, 30, 0).saveForVideo(rig.movie));
    writeFile(rig.movie + QStringLiteral(".camera.mov"), "cam");
    auto screen = rig.open();
    EXPECT_EQ(screen->phase(), PlaybackScreen::Phase::opening);
    screen->grab().save(quorvane::testing::outputDir() + QStringLiteral("/playback_screen_opening.png"));
    QImage frame(320, 180, QImage::Format_ARGB32_Premultiplied);
    {
        // The gradient covers the whole image, which matters because a new QImage starts with
        // undefined pixels. The inner scope ends the painter before the image is handed to the
        // player.
        QPainter p(&frame);
        QLinearGradient g(0, 0, 320, 180);
        g.setColorAt(0, QColor(0x26, 0x46, 0x53));
        g.setColorAt(1, QColor(0x2a, 0x9d, 0x8f));
        p.fillRect(frame.rect(), g);
        p.setPen(Qt::white);
        p.drawText(frame.rect(), Qt::AlignCenter, QStringLiteral("recording"));
    }
    rig.main().frame = frame;
    // Cleared before the gate completes, because a camera player created from then on would
    // otherwise copy the flag and hold the opening again.
    rig.holdInit = false;
    rig.main().initGate->complete();
    runTask(screen->opened());
    ASSERT_EQ(screen->phase(), PlaybackScreen::Phase::open);
    ASSERT_NE(screen->cameraBubble(), nullptr);
    QImage face(160, 120, QImage::Format_ARGB32_Premultiplied);
    face.fill(QColor(0xe7, 0x6f, 0x51));
    // The camera's frame is set only now because its player is certain to exist once opening has
    // finished.
    rig.players[1]->frame = face;
    rig.reach(us(1'000'000));
    screen->update();
    screen->grab().save(quorvane::testing::outputDir() + QStringLiteral("/playback_screen_open.png"));
    EXPECT_TRUE(screen->cameraBubble()->configuration().visible);
}

// A flat colour lets a single sampled pixel tell which layer is on top at that point.
QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Compares red, green and blue one by one and ignores alpha. The tolerance absorbs small shifts
// from scaling and blending: for red 0xe6, which is 230, values from 206 to 254 pass.
bool near(QRgb a, QColor b, int tolerance = 24) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// The padding leaves a margin in which the background can be sampled, and a blur of 0 keeps that
// background one even colour.
EditorProjectState withBackground(const EditorProjectState& p, std::uint32_t argb) {
    return p.copyWith({.windowFrame = p.windowFrame().copyWith(
                           {.padding = quorvane::EdgeInsets::all(40), .solidColor = argb, .wallpaperCategory = std::string("Solid"),
                            .backgroundBlur = 0.0})});
}

// Builds the screen by hand instead of through rig.open(), because it adds a provider container to
// the services and checks the state before the screen is shown.
TEST(PlaybackScreenCanvas, OnceOpenTheCanvasShowsTheRecordingWithItsLookAndFollowsEdits) {
    Rig rig;
    saveMetadata(rig.movie, false);
    rig.writeProject(withBackground(rig.withClips({slice(0, 10)}), 0xFFE63946));
    // The program's motion tuning, which the export reads too.
    auto services = rig.services();
    services.container = std::make_shared<toolkit::ProviderContainer>();
    const auto tuning = std::make_shared<const quorvane::MotionTuning>(
        quorvane::MotionTuning::Fields{.pauseStabilizeThresholdMs = quorvane::millis(40)});
    services.container->override(quorvane::motionTuningProvider,
                                 std::make_shared<quorvane::MotionTuningController>(tuning));
    auto screen = std::make_unique<PlaybackScreen>(rig.movie, std::move(services));
    // Before the movie is open the screen's own views show; no canvas yet.
    EXPECT_EQ(screen->canvas(), nullptr);
    screen->resize(640, 400);
    screen->show();
    // The player is created some turns of the event loop after showing. The rounds are limited to
    // three, so a screen that never asks for a player fails the next check instead of hanging.
    for (int i = 0; i < 3 && rig.players.empty(); ++i) rig.settle();
    ASSERT_FALSE(rig.players.empty());
    // Set before opening finishes, so the canvas has a recording to draw from its first frame.
    rig.main().frame = solid(QSize(320, 180), QColor(0x1d, 0x35, 0x57));
    runTask(screen->opened());
    ASSERT_EQ(screen->phase(), PlaybackScreen::Phase::open);
    PlaybackCanvas* canvas = screen->canvas();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(screen->previewWidget(), canvas);
    EXPECT_TRUE(canvas->isVisible());
    EXPECT_TRUE(canvas->config().project == screen->project());
    EXPECT_EQ(canvas->config().videoSize, QSizeF(320, 180));
    // Compares with the very object put into the container, so a canvas that fell back on default
    // tuning would fail.
    EXPECT_EQ(canvas->config().motionTuning, tuning);

    const auto pixelsOf = [&] { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QRectF r = canvas->canvasRect();
    ASSERT_FALSE(r.isEmpty());
    QImage shot = pixelsOf();
    const QPoint inside = r.center().toPoint();
    // Four pixels in from the corner lies in the padding, where only the background is drawn; the
    // centre shows the recording.
    const QPoint margin = (r.topLeft() + QPointF(4, 4)).toPoint();
    EXPECT_TRUE(near(shot.pixel(inside), QColor(0x1d, 0x35, 0x57))) << std::hex << shot.pixel(inside);
    EXPECT_TRUE(near(shot.pixel(margin), QColor(0xe6, 0x39, 0x46))) << std::hex << shot.pixel(margin);
    shot.save(quorvane::testing::outputDir() + QStringLiteral("/editor_canvas_offscreen_open.png"));

    // An edit of the look reaches the canvas at once.
    rig.controller->replace(withBackground(screen->project(), 0xFF2A9D8F));
    // No tick and no settle() comes between the edit and this check, so the new project has to be
    // passed on within replace().
    EXPECT_TRUE(canvas->config().project == screen->project());
    shot = pixelsOf();
    EXPECT_TRUE(near(shot.pixel(margin), QColor(0x2a, 0x9d, 0x8f))) << std::hex << shot.pixel(margin);

    // The player's state drives what the canvas shows.
    runTask(rig.main().pause());
    rig.main().report(us(4'000'000));
    rig.tickers.tick();
    EXPECT_EQ(canvas->displayTime(), us(4'000'000));
    // The edit is written before the folder goes.
    EXPECT_TRUE(runTask(screen->flushProject()));
}

// The region covers 0 to 2 s and centres the camera at 0.75 and 0.7 of the canvas. The test looks
// at 1 s, inside the region, and at 3 s, after it, and checks both the bubble's configuration and
// the pixels drawn.
TEST(PlaybackScreenCanvas, TheCameraBubbleSitsOnTheCanvasWhereTheRegionSays) {
    Rig rig;
    saveMetadata(rig.movie, false);
    runTask(quorvane::CameraSidecarMeta("cam", 160, 120, 30, 0).saveForVideo(rig.movie));
    writeFile(rig.movie + QStringLiteral(".camera.mov"), "cam");
    auto project = withBackground(rig.withClips({slice(0, 10)}), 0xFF264653);
    project = project.copyWith({.cameraRegions = std::vector{quorvane::CameraRegion(us(0), us(2'000'000), 0.75, 0.7, 0.3)}});
    rig.writeProject(project);
    auto screen = rig.open();
    ASSERT_EQ(screen->phase(), PlaybackScreen::Phase::open);
    PlaybackCanvas* canvas = screen->canvas();
    AnimatedCameraBubble* bubble = screen->cameraBubble();
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(bubble, nullptr);
    rig.main().frame = solid(QSize(320, 180), QColor(0xe9, 0xc4, 0x6a));
    rig.players[1]->frame = solid(QSize(160, 120), QColor(0xe7, 0x6f, 0x51));
    runTask(rig.main().pause());
    rig.main().report(us(1'000'000));
    rig.tickers.tick();

    // Hosted by the canvas, over its fitted rectangle, in composed-canvas pixels.
    EXPECT_EQ(bubble->parentWidget(), canvas);
    // The fitted rectangle may have fractional edges while a widget needs whole pixels, so it is
    // rounded outwards.
    EXPECT_EQ(bubble->geometry(), canvas->canvasRect().toAlignedRect());
    EXPECT_EQ(bubble->configuration().canvasSize, canvas->composedSize());
    ASSERT_TRUE(bubble->configuration().visible);
    EXPECT_DOUBLE_EQ(bubble->configuration().placement.centerX, 0.75);
    EXPECT_DOUBLE_EQ(bubble->configuration().placement.centerY, 0.7);

    // The camera's picture is drawn where the bubble's box says, the recording elsewhere.
    const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(quorvane::testing::outputDir() + QStringLiteral("/editor_canvas_offscreen_bubble.png"));
    // The box is in composed-canvas pixels. Its centre is multiplied by the canvas scale and moved
    // by the fitted rectangle's corner to find the pixel in the widget.
    const auto box = bubble->box();
    const QPointF centre = canvas->canvasRect().topLeft() +
                           QPointF(box.left + box.width() / 2, box.top + box.height() / 2) * canvas->canvasScale();
    EXPECT_TRUE(near(shot.pixel(centre.toPoint()), QColor(0xe7, 0x6f, 0x51))) << std::hex << shot.pixel(centre.toPoint());
    // The point 60, 60 of the composed canvas lies just past the 40 of padding at the top left,
    // well away from the bubble at the lower right.
    const QPoint videoSpot = (canvas->canvasRect().topLeft() + QPointF(60, 60) * canvas->canvasScale()).toPoint();
    EXPECT_TRUE(near(shot.pixel(videoSpot), QColor(0xe9, 0xc4, 0x6a))) << std::hex << shot.pixel(videoSpot);

    // Past the region the bubble goes.
    rig.main().report(us(3'000'000));
    rig.tickers.tick();
    EXPECT_FALSE(bubble->configuration().visible);
}

}  // namespace
}  // namespace vantlo

namespace vantlo {
namespace {

// Drops the page's result so that the task can be started without waiting. Awaiting it in the test
// would block, since a page's task ends when the page is closed.
QCoro::Task<void> awaitPage(QCoro::Task<std::any> page) { co_await std::move(page); }

// The same handover as with two bare screens, but here the navigator's push and pop decide who is
// on top and the test never hides or shows an editor itself.
TEST(ProjectSaves, AnEditorUnderneathTakesItsProjectBackWhenTheTopEditorCloses) {
    Rig rig;
    const QString second = rig.dir.filePath(QStringLiteral("second.mp4"));
    writeFile(second, "movie");
    // Declared after the rig, so it is destroyed first; the pages' services point into the rig.
    RootNavigator navigator(new QWidget);
    navigator.resize(640, 400);
    navigator.show();
    auto* first = new PlaybackScreen(rig.movie, rig.services());
    startUnawaited(awaitPage(navigator.push(Route::page(first))), loggingErrorSink());
    runTask(first->opened());
    auto* other = new PlaybackScreen(second, rig.services());
    startUnawaited(awaitPage(navigator.push(Route::page(other))), loggingErrorSink());
    runTask(other->opened());
    EXPECT_TRUE(other->ownsProject());
    rig.controller->setSliceSpeed(0, 2.0);
    ASSERT_TRUE(navigator.pop());
    // Lets the closing of the top editor and the return of the one below run before ownership is
    // checked.
    rig.settle();
    EXPECT_TRUE(first->ownsProject());
    EXPECT_DOUBLE_EQ(rig.controller->state().timeline().clips()[0].playbackSpeed(), 1.0);
}

}  // namespace
}  // namespace vantlo

namespace vantlo {
namespace {

// Calls the text builder directly, without opening a screen. With nothing wrong there is no text.
// A backup is named by its file name without the folder, and an empty backup path switches to the
// wording that says the edits will not be saved over the original.
TEST(PlaybackScreenOpen, OneWarningSaysWhatCouldNotBeRead) {
    using Problem = quorvane::EditorProjectStore::LoadProblem;
    struct Case {
        std::vector<QString> unreadable;
        std::optional<Problem> problem;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{QStringLiteral("cursor data"), QStringLiteral("keystrokes")}, std::nullopt,
         "Some of this recording's files could not be read and were left as they are: cursor data, keystrokes."},
        {{}, Problem{Problem::Kind::unreadable, QStringLiteral("/x/demo.mp4.editor.json.corrupt-20261216T101500Z")},
         "This recording's edits could not be read. It opened with fresh edits; the original is kept as "
         "demo.mp4.editor.json.corrupt-20261216T101500Z."},
        {{}, Problem{Problem::Kind::newerVersion, QString()},
         "This recording's edits were saved by a newer version of Quorvane. It opened with fresh edits; the original "
         "could not be copied, so these edits will not be saved over it."},
    };
    for (const Case& c : cases) {
        const auto text = PlaybackScreen::warningText(c.unreadable, c.problem);
        // Has to be an ASSERT: once both sides agree, having a text also means that there is an
        // expected one to read below.
        ASSERT_EQ(text.has_value(), c.expected.has_value());
        if (text) {
            EXPECT_EQ(text->toStdString(), *c.expected);
        }
    }
}

}  // namespace
}  // namespace vantlo

namespace vantlo {
namespace {

// Records what the editor asks of its music preview; the test plays the preview's side.
struct FakeMusicPreview final : editor::EditorMusicPreview {
    struct Sync {
        us position;
        bool playing;
        int seekCounter;
        double rate;
    };
    quorvane::MusicPreview::Callbacks callbacks;
    std::vector<std::pair<EditorProjectState, std::vector<quorvane::AudioStreamInfo>>> updates;
    std::vector<Sync> syncs;
    // Returned by active(). Changing it tells the screen nothing, so the test calls onReadyChanged
    // after setting it.
    bool playersExist = false;
    // Points at a variable of the test, because the fake itself is gone when the result is read.
    // It must be set before dispose() runs, which writes through it unchecked.
    bool* disposed = nullptr;

    void update(const EditorProjectState& project, const std::vector<quorvane::AudioStreamInfo>& streams) override {
        updates.emplace_back(project, streams);
    }
    void sync(us position, bool playing, int seekCounter, double rate) override {
        syncs.push_back({position, playing, seekCounter, rate});
    }
    void dispose() override { *disposed = true; }
    bool active() const override { return playersExist; }
};

// Plays the preview's side against a cut edit of 0 to 2 s and 5 to 8 s: what the screen sends to
// it, how its callbacks change the movie's sound, and what happens to callbacks that arrive after
// closing.
TEST(PlaybackMusic, ThePreviewFollowsThePlayheadTheEditAndTheProbedStreams) {
    Rig rig;
    rig.writeProject(rig.withClips({slice(0, 2), slice(5, 8)}));
    FakeMusicPreview* music = nullptr;
    bool disposed = false;
    const std::vector<quorvane::AudioStreamInfo> streams{{0, 1, QStringLiteral("aac"), 64, 0},
                                                         {1, 2, QStringLiteral("aac"), 128, 0}};
    auto services = rig.services();
    services.musicPreviews = [&](const QString& path, quorvane::MusicPreview::Callbacks callbacks) {
        EXPECT_EQ(path, rig.movie);
        auto fake = std::make_unique<FakeMusicPreview>();
        fake->callbacks = std::move(callbacks);
        fake->disposed = &disposed;
        // A borrowed pointer; the fake belongs to the caller of the factory and is not used after
        // the screen is reset.
        music = fake.get();
        return fake;
    };
    // A coroutine lambda reaches its captures through the closure object, so both the closure and
    // streams must live until the probe has finished.
    services.probeAudio = [&](const QString&) -> QCoro::Task<std::vector<quorvane::AudioStreamInfo>> { co_return streams; };
    auto screen = std::make_unique<PlaybackScreen>(rig.movie, std::move(services));
    screen->show();
    runTask(screen->opened());
    rig.settle();
    ASSERT_NE(music, nullptr);
    ASSERT_GE(music->updates.size(), 2u);
    // Opened with no streams known, then again once the probe named them.
    EXPECT_TRUE(music->updates.front().second.empty());
    EXPECT_EQ(music->updates.back().second, streams);
    EXPECT_EQ(screen->audioStreams(), streams);

    // The playhead in edited time, the seek counter and the user's rate, never a slice's speed.
    auto& player = rig.main();
    rig.reach(us(1'000'000));
    ASSERT_FALSE(music->syncs.empty());
    EXPECT_EQ(music->syncs.back().position, us(1'000'000));
    EXPECT_TRUE(music->syncs.back().playing);
    const int seeksBefore = music->syncs.back().seekCounter;
    runTask(screen->smoothPlayhead()->seekTo(us(6'000'000)));
    // Source 6 s is 1 s into the second part, after 2 s from the first, so the music belongs at 3
    // s.
    EXPECT_EQ(music->syncs.back().position, us(3'000'000));
    EXPECT_GT(music->syncs.back().seekCounter, seeksBefore);
    rig.controller->setSliceSpeed(1, 3.0);
    screen->setUserPreviewRate(2.0);
    EXPECT_DOUBLE_EQ(music->syncs.back().rate, 2.0);
    // The movie runs at the slice's 3x times the rate of 2, while the music gets the rate of 2
    // alone.
    EXPECT_DOUBLE_EQ(player.value().playbackSpeed, 6.0);
    screen->togglePlayPause();
    EXPECT_FALSE(music->syncs.back().playing);
    // The preview's own request is answered with the playhead as it is.
    const std::size_t syncs = music->syncs.size();
    music->callbacks.requestSync();
    EXPECT_EQ(music->syncs.size(), syncs + 1);

    // Every change of the project reaches it: the music's volume among them.
    const std::size_t updates = music->updates.size();
    rig.controller->setMusic(quorvane::MusicTrack("/music/bed.m4a", "Bed", {.sourceDuration = 30.0}));
    // One edit causes exactly one update, and it still carries the streams probed earlier.
    ASSERT_EQ(music->updates.size(), updates + 1);
    ASSERT_TRUE(music->updates.back().first.timeline().music().has_value());
    EXPECT_EQ(music->updates.back().second, streams);

    // While its players exist the movie is silent, whatever the slice; cleared, it speaks again.
    screen->setUserPreviewRate(1.0);
    // Set before the callback, so that active() already agrees with what the callback announces.
    music->playersExist = true;
    music->callbacks.onReadyChanged(true);
    EXPECT_DOUBLE_EQ(player.value().volume, 0.0);
    // The seek makes the screen work out the volume again in a 1x slice, which would normally be
    // heard, and it must still come out as 0.
    runTask(screen->smoothPlayhead()->seekTo(us(500'000)));
    EXPECT_DOUBLE_EQ(player.value().volume, 0.0);
    music->playersExist = false;
    music->callbacks.onReadyChanged(false);
    EXPECT_DOUBLE_EQ(player.value().volume, 1.0);
    music->callbacks.onError(QStringLiteral("Music preview could not load. Try replacing the audio."));
    EXPECT_EQ(rig.errors.back(), QStringLiteral("Music preview could not load. Try replacing the audio."));

    // Closing the editor disposes it; a late callback finds nobody.
    auto callbacks = music->callbacks;
    screen.reset();
    EXPECT_TRUE(disposed);
    callbacks.onReadyChanged(true);
    callbacks.requestSync();
    callbacks.onError(QStringLiteral("late"));
    // The earlier load message is still the last one, so the late error was dropped.
    EXPECT_NE(rig.errors.back(), QStringLiteral("late"));
}

}  // namespace
}  // namespace vantlo
