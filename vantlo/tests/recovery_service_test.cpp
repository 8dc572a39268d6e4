/*
 * Runs the recovery of interrupted takes on real files: scan() offers the markers that have a
 * usable movie, recover() rebuilds the movie and its companion files in a new folder, and
 * discard() deletes what is left. Rig holds a temporary folder with a marker store, a history and
 * the service, and sends each process request through Runs, which logs it and may answer in place
 * of ffmpeg or ffprobe. A test writes the files, adds the marker and then calls the service,
 * because the service works from both. Tests that don't script the answers need ffmpeg and ffprobe
 * on the path.
 */
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "test_support/media_probe.h"
#include "test_support/test_support.h"
#include "vantlo/state/cursor_checkpointer.h"
#include "quorvane_engine/utils/segment_length.h"
#include "vantlo/state/recovery_service.h"
#include "vantlo/state/session_marker_store.h"

using namespace vantlo;
using quorvane::testing::packetTimes;
using quorvane::testing::runTask;

namespace {

// A file that can't be opened reads as empty, so a comparison with expected bytes fails instead of
// crashing.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder must exist already. A failed ASSERT leaves only this helper; the test is marked as
// failed but carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A fragmented movie as the capture writes it, cut short as a crash leaves it.
bool makeMovie(const QString& path, bool audio, double seconds = 1.0, bool cut = true) {
    QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=160x90:rate=15"};
    if (audio) {
        args << "-f" << "lavfi" << "-i" << "sine=frequency=440:sample_rate=48000";
    }
    // The stream has a keyframe at least every 10 pictures, and each keyframe opens a fragment.
    // One second at 15 fps is therefore split after picture 9, which leaves something playable in
    // front of a cut near the end.
    args << "-t" << QString::number(seconds) << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-g" << "10"
         << "-pix_fmt" << "yuv420p";
    if (audio) {
        args << "-c:a" << "aac";
    }
    // With sound, its priming before the first picture (an edit list), as the capture writes it.
    args << "-movflags" << (audio ? "+frag_keyframe+empty_moov+delay_moov" : "+frag_keyframe+empty_moov") << "-f"
         << "mp4" << path;
    QProcess p;
    p.start("ffmpeg", args);
    if (!p.waitForFinished(30'000) || p.exitCode() != 0) {
        // Also reached when ffmpeg is missing, since waiting for a process that never started
        // returns false.
        return false;
    }
    if (cut) {
        // Keeps the first three quarters of the bytes. The header was written at the start, so the
        // size can still be read while the last fragment is broken off.
        QFile f(path);
        f.resize(f.size() * 3 / 4);
    }
    return true;
}

// Shared between the rig and the service's runner, so a test can change the script after the
// service was built.
struct Runs {
    std::vector<ProcessRequest> requests;
    // Answers a request itself when it returns a value; otherwise the program runs.
    std::function<std::optional<ProcessOutcome>(const ProcessRequest&)> script;
};

// Both parameters are taken by value: the coroutine keeps its own copies, which stay valid across
// the wait for the process.
QCoro::Task<ProcessOutcome> recordAndRun(std::shared_ptr<Runs> runs, ProcessRequest request) {
    // Logged before the script is asked, so requests that never reach a real program are counted
    // too.
    runs->requests.push_back(request);
    if (runs->script) {
        if (auto answer = runs->script(request)) {
            co_return *answer;
        }
    }
    co_return co_await systemProcessRunner()(request);
}

// dir comes first because the paths below are built from it; being destroyed last, it removes the
// folder only after the service and the stores have gone.
struct Rig {
    QTemporaryDir dir;
    QString support = dir.filePath("support");
    QString videos = dir.filePath("videos");
    std::shared_ptr<SessionMarkerStore> markers;
    std::shared_ptr<Runs> runs = std::make_shared<Runs>();
    std::unique_ptr<RecoveryService> service;
    std::unique_ptr<quorvane::RecordingHistoryStore> history;

    Rig() {
        QDir().mkpath(support);
        QDir().mkpath(videos);
        markers = std::make_shared<SessionMarkerStore>(QDir(support).filePath("current_sessions.json"));
        // The service gets the same marker store the tests write to, and a runner that holds Runs
        // by shared pointer, so the log outlives either owner.
        service = std::make_unique<RecoveryService>(
            markers, [r = runs](ProcessRequest q) { return recordAndRun(r, std::move(q)); }, support);
        const QString prefs = dir.filePath("prefs.ini");
        // A fresh settings object on a file in the temporary folder for each use keeps the user's
        // real history out of the test.
        history = std::make_unique<quorvane::RecordingHistoryStore>(
            [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); });
    }

    // Builds a marker without creating any file. The movie's name carries the id, as
    // recording_<id>.mp4, and the cursor file is the movie's path plus .cursor.ndjson; a marker
    // that breaks this pattern is refused. The id is also the start time in milliseconds, and 1920
    // by 1080 is a nominal size that differs from the test movies.
    SessionMarker marker(const QString& id, bool device = false, std::optional<QString> camera = std::nullopt,
                         QString folder = {}) {
        const QString v = QDir(folder.isEmpty() ? videos : folder).filePath("recording_" + id + ".mp4");
        return SessionMarker({.id = id,
                              .videoPath = v,
                              .cursorNdjsonPath = v + ".cursor.ndjson",
                              .startedAt = QDateTime::fromMSecsSinceEpoch(id.toLongLong(), Qt::UTC),
                              .width = 1920,
                              .height = 1080,
                              .fps = 60,
                              .isDeviceCapture = device,
                              .cameraDeviceLabel = std::move(camera)});
    }
    void add(const SessionMarker& m) { runTask(markers->add(m)); }
    std::vector<SessionMarker> stored() { return runTask(markers->load()); }
    // Looks in the default videos folder only, so a marker made with another folder has its
    // results elsewhere.
    QStringList recoveredFolders() const {
        return QDir(videos).entryList({"Recovered-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Writes one encoded position to a line. Sample 3, for instance, is at (13, 23) with time
    // 300,000 and its flag set, as for every third one.
    void checkpoint(const SessionMarker& m, int samples) {
        QByteArray text;
        for (int i = 0; i < samples; ++i) {
            text += QByteArray::fromStdString(CursorCheckpointer::encode(
                        quorvane::CursorPosition(10 + i, 20 + i, i * 100'000, i % 3 == 0))) +
                    "\n";
        }
        writeFile(m.cursorNdjsonPath(), text);
    }
};

ProcessOutcome answer(int exit, QString out = {}, QString err = {}) { return ProcessOutcome{exit, out, err}; }

}  // namespace

TEST(RecoveryServiceTest, ScanOffersOnlyMarkersWithAMovieAndDropsTheRest) {
    Rig rig;
    const auto missing = rig.marker("1000");
    const auto empty = rig.marker("2000");
    const auto complete = rig.marker("3000");
    // An empty movie counts as none: nothing can be rebuilt from it, so its marker is dropped like
    // that of the missing file.
    writeFile(empty.videoPath(), "");
    writeFile(complete.videoPath(), "movie bytes");
    rig.checkpoint(missing, 3);
    for (const auto& m : {missing, empty, complete}) rig.add(m);

    const auto candidates = runTask(rig.service->scan());
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].marker, complete) << "no movie to read a size from: the marker as written";
    ASSERT_EQ(rig.stored().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(missing.cursorNdjsonPath()));  // left where it is

    // A second instance over the same support folder offers nothing while this one runs.
    RecoveryService second(rig.markers, systemProcessRunner(), rig.support);
    // Both services share the store, so a marker offered here as well could be recovered or
    // discarded twice at the same time.
    EXPECT_TRUE(runTask(second.scan()).empty());
    EXPECT_EQ(rig.stored().size(), 1u);
    // Destroying the first service gives up its hold on the support folder. The same second object
    // then succeeds, so the hold is tried for at each scan and not once at construction.
    rig.service.reset();
    EXPECT_EQ(runTask(second.scan()).size(), 1u);
}

TEST(RecoveryServiceTest, RecoversACutMovieWithItsCursorAndLeavesOnlyTheRecording) {
    Rig rig;
    const auto m = rig.marker("1765000000000");
    ASSERT_TRUE(makeMovie(m.videoPath(), true));
    rig.checkpoint(m, 40);
    rig.add(m);
    const auto candidates = runTask(rig.service->scan());
    ASSERT_EQ(candidates.size(), 1u);
    // Offered with the size the movie was recorded at, read from its header alone.
    EXPECT_EQ(candidates[0].marker.width(), 160);
    EXPECT_EQ(candidates[0].marker.height(), 90);
    ASSERT_EQ(rig.runs->requests.size(), 1u);
    EXPECT_EQ(rig.runs->requests[0].arguments,
              (QStringList{"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                           "json", m.videoPath()}));
    // Requests from this index on belong to recover(): first the probe of the source, then the
    // remux.
    const std::size_t scanned = rig.runs->requests.size();

    const auto result = runTask(rig.service->recover(candidates[0], *rig.history));
    ASSERT_TRUE(result);
    const QFileInfo r(*result);
    EXPECT_EQ(r.fileName(), "recording_1765000000000.recovered.mp4");
    EXPECT_TRUE(r.path().startsWith(rig.videos + "/Recovered-"));
    // The full listing is compared, so a concat list or any other working file left in the folder
    // would fail here.
    EXPECT_EQ(QDir(r.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{r.fileName(), r.fileName() + ".cursor.json", r.fileName() + ".meta.json"}));
    {
        // Rebuilt on the movie's own times: the pictures from zero, the sound's priming
        // before them, where players skip it, so the cursor's times still meet the pictures.
        QProcess p;
        p.start("ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,pts_time", "-of", "csv=p=0", *result});
        p.waitForFinished(30'000);
        std::map<int, double> first;
        // Each line is a stream index and a time, such as "0,0.066667". Blank lines and times that
        // are not numbers leave ok false and are skipped.
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.trimmed().split(',');
            bool ok = false;
            const double t = f.value(1).toDouble(&ok);
            if (f.size() >= 2 && ok) {
                const int stream = f[0].toInt();
                // Takes the smallest time and not the first one printed, because packets are
                // listed in the order of the file, which need not be the order of their times.
                first[stream] = first.contains(stream) ? std::min(first[stream], t) : t;
            }
        }
        // Stream 0 is the picture and stream 1 the sound, in the order the remux maps them. One
        // AAC packet of priming is 1024 samples, so at 48 kHz the sound starts about 21.3 ms
        // before zero.
        EXPECT_NEAR(first[0], 0, 1e-6);
        EXPECT_NEAR(first[1], -1024.0 / 48000, 1e-6);
    }

    // The remux and probes ran exactly so, and never through a shell.
    ASSERT_GE(rig.runs->requests.size(), scanned + 4);
    // -copyts keeps the source's times, without which the priming before zero would push the
    // pictures later and the cursor off them. The question mark in 0:a? lets a movie without sound
    // through, and -c copy avoids encoding again.
    const auto& remux = rig.runs->requests[scanned + 1];
    EXPECT_EQ(remux.arguments, (QStringList{"-y", "-copyts", "-i", m.videoPath(), "-map", "0:v", "-map", "0:a?", "-c", "copy",
                                            "-f", "mp4", "-movflags", "+faststart", *result}));
    // The source's pictures are counted before the rebuild, which gives a count to hold the
    // rebuilt file against.
    EXPECT_EQ(rig.runs->requests[scanned].arguments,
              (QStringList{"-v", "error", "-show_entries", "stream=codec_type,width,height,nb_read_frames",
                           "-count_frames", "-of", "json", m.videoPath()}));
    EXPECT_EQ(rig.runs->requests.back().arguments,
              (QStringList{"-v", "error", "-show_entries", "format=duration", "-of",
                           "default=nokey=1:noprint_wrappers=1", *result}));
    // Paths are passed as plain arguments, so spaces and quotes in a folder's name need no
    // escaping here.
    for (const auto& q : rig.runs->requests) EXPECT_FALSE(q.runInShell);

    const auto meta = runTask(quorvane::RecordingMetadata::loadForVideo(*result));
    EXPECT_EQ(meta.widthPx(), 160);  // probed, not the marker's nominal 1920
    EXPECT_EQ(meta.heightPx(), 90);
    // The rate, unlike the size, comes from the marker: the movie itself was made at 15 fps.
    EXPECT_EQ(meta.fps(), 60);
    ASSERT_TRUE(meta.duration());
    EXPECT_GT(meta.duration()->count(), 0);
    EXPECT_FALSE(meta.isDeviceCapture());
    const auto cursor = runTask(quorvane::CursorRecording::loadFromFile(quorvane::CursorRecording::sidecarPathFor(*result)));
    EXPECT_EQ(cursor.positions().size(), 40u);
    const auto entries = runTask(rig.history->load());
    ASSERT_FALSE(entries.empty());
    // The history puts its newest entry first.
    EXPECT_EQ(entries[0].videoPath(), result->toStdString());
    EXPECT_EQ(entries[0].widthPx(), 160);
    // The sources and the marker go once the recording is in place; a marker left behind would
    // offer the same take again at the next scan.
    for (const QString& gone : {m.videoPath(), m.cursorNdjsonPath()}) EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(rig.stored().empty());
}

TEST(RecoveryServiceTest, PauseSegmentsAreJoinedThroughAQuotedConcatList) {
    Rig rig;
    // The folder's name has both a space and an apostrophe, the two characters that break an
    // unquoted or badly quoted concat list.
    const QString folder = rig.dir.filePath("it's here");
    QDir().mkpath(folder);
    const auto m = rig.marker("1765000000001", false, std::nullopt, folder);
    // The first two stretches were closed by a pause and are whole; only the last was being
    // written when the crash came, so only that one is cut.
    ASSERT_TRUE(makeMovie(m.videoPath(), false, 1.0, false));
    ASSERT_TRUE(makeMovie(m.videoPath() + ".seg1.mp4", false, 1.0, false));
    ASSERT_TRUE(makeMovie(m.videoPath() + ".seg2.mp4", false, 1.0, true));
    // A stop cut off while it joined them: its part-written join is neither used nor left.
    {
        QFile joining(m.videoPath() + ".joining.mp4");
        ASSERT_TRUE(joining.open(QIODevice::WriteOnly));
        joining.write(readFile(m.videoPath()).left(100));
    }
    QByteArray list;
    // The list exists only during the join, so it is read at the moment the request is made.
    // Returning nothing then lets ffmpeg do the real work.
    rig.runs->script = [&](const ProcessRequest& q) -> std::optional<ProcessOutcome> {
        const int i = q.arguments.indexOf("concat");
        // After "concat" come "-safe", "0" and "-i", which puts the list's path four places on.
        if (i >= 0) list = readFile(q.arguments[i + 4]);
        return std::nullopt;
    };
    rig.add(m);
    const auto result = runTask(rig.service->recover(RecoveryCandidate{m}, *rig.history));
    ASSERT_TRUE(result);
    const auto remuxAt = std::find_if(rig.runs->requests.begin(), rig.runs->requests.end(),
                                      [](const ProcessRequest& q) { return q.arguments.contains("concat"); });
    ASSERT_NE(remuxAt, rig.runs->requests.end());
    const auto& remux = remuxAt->arguments;
    ASSERT_EQ(remux.mid(0, 6), (QStringList{"-y", "-f", "concat", "-safe", "0", "-i"}));
    // The list is written into the new folder and not beside the user's movies, so a failed join
    // leaves nothing there.
    EXPECT_EQ(QFileInfo(remux[6]).path(), QFileInfo(*result).path());
    QString escaped = folder;
    // Inside single quotes an apostrophe can't be escaped directly: the quote is closed, an
    // escaped apostrophe added and the quote opened again. "it's here" becomes "it'\''s here".
    escaped.replace("'", "'\\''");
    const QString base = escaped + "/recording_1765000000001.mp4";
    // Each file is placed by its picture's length (15 frames at 15 fps); the last one was
    // cut short by the crash.
    const QString text = QString::fromUtf8(list);
    // duration sets where the next file starts and outpoint stops reading at the same place, so
    // neither a gap nor an overlap appears. 15 pictures at 15 fps give 1.000000.
    const QString whole = "duration 1.000000\noutpoint 1.000000\n";
    EXPECT_TRUE(text.startsWith("file '" + base + "'\n" + whole + "file '" + base + ".seg1.mp4'\n" + whole +
                                "file '" + base + ".seg2.mp4'\nduration 0."))
        << text.toStdString();
    const auto meta = runTask(quorvane::RecordingMetadata::loadForVideo(*result));
    // The whole stretches make 2,000,000 µs, so anything above that proves the cut one contributed
    // what was left of it.
    EXPECT_GT(meta.duration()->count(), 2000000);  // more than the first two files
    EXPECT_FALSE(QFileInfo::exists(m.videoPath() + ".seg1.mp4"));
    EXPECT_FALSE(QFileInfo::exists(m.videoPath() + ".seg2.mp4"));
    EXPECT_FALSE(QFileInfo::exists(m.videoPath() + ".joining.mp4"));
    EXPECT_FALSE(text.contains("joining")) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(remux[6]));  // the list does not stay
}

TEST(RecoveryServiceTest, FailedRebuildsLeaveTheSourcesAndRemoveTheirFolder) {
    const QString twoStreams = R"({"streams":[{"codec_type":"video","width":160,"height":90,"nb_read_frames":"45"},
                                              {"codec_type":"audio"}]})";
    const QString videoOnly = R"({"streams":[{"codec_type":"video","width":160,"height":90,"nb_read_frames":"45"}]})";
    struct Case {
        const char* name;
        QString sourceProbe, rebuiltProbe, duration;
        int remuxExit;
    };
    // Each row spoils one step and leaves the others good. In the first, the source has two
    // streams and the rebuilt file one; in the third, the probe exits with 0 but prints no JSON,
    // so the exit code alone is not enough.
    const std::vector<Case> cases{
        {"audio dropped", twoStreams, videoOnly, "2.0\n", 0},
        {"remux failed", twoStreams, twoStreams, "2.0\n", 1},
        {"unreadable source", "not json", twoStreams, "2.0\n", 0},
        {"zero duration", videoOnly, videoOnly, "0\n", 0},
        {"empty duration", videoOnly, videoOnly, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const auto m = rig.marker("1765000000002");
        writeFile(m.videoPath(), "fragments");
        rig.checkpoint(m, 2);
        rig.add(m);
        // Tells the requests apart by their arguments: the length probe, the counting probe for
        // either the source or the rebuilt file, and whatever remains is the remux. In each of
        // them the last argument is the file concerned.
        rig.runs->script = [&](const ProcessRequest& q) -> std::optional<ProcessOutcome> {
            const QString target = q.arguments.last();
            if (q.arguments.contains("format=duration")) return answer(0, c.duration);
            if (q.arguments.contains("-count_frames")) {
                return answer(0, target == m.videoPath() ? c.sourceProbe : c.rebuiltProbe);
            }
            // Written even when the remux is to fail, so the new folder is never empty and
            // removing it has to delete a partial file as well.
            writeFile(target, "remuxed");
            return answer(c.remuxExit, {}, "broken input");
        };
        EXPECT_FALSE(runTask(rig.service->recover(RecoveryCandidate{m}, *rig.history)));
        EXPECT_EQ(readFile(m.videoPath()), "fragments");
        EXPECT_TRUE(QFileInfo::exists(m.cursorNdjsonPath()));
        EXPECT_EQ(rig.stored().size(), 1u);
        // Half a recovery would look like a finished one, so the folder goes and the marker stays,
        // which lets the take be tried again.
        EXPECT_TRUE(rig.recoveredFolders().isEmpty());
        EXPECT_TRUE(runTask(rig.history->load()).empty());
    }
}

TEST(RecoveryServiceTest, CameraMovieGetsItsDescriptionFromTheStartTimes) {
    Rig rig;
    const auto m = rig.marker("1765000000003");
    ASSERT_TRUE(makeMovie(m.videoPath(), false));
    ASSERT_TRUE(makeMovie(m.videoPath() + ".camera.mov", false, 1.0, false));
    // One start time ends in a line break and the other doesn't; both forms have to be read.
    writeFile(m.videoPath() + ".start-time", "12.0\n");
    writeFile(m.videoPath() + ".camera.mov.start-time", "12.5");
    rig.add(m);
    const auto result = runTask(rig.service->recover(RecoveryCandidate{m}, *rig.history));
    ASSERT_TRUE(result);
    const auto camera = runTask(quorvane::CameraSidecarMeta::loadForVideo(*result));
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->deviceLabel(), "Camera");
    // The camera started at 12.5 s and the screen at 12.0 s, so the offset is +0.5 s, or 500,000
    // µs; a camera that started first would give a negative one.
    EXPECT_EQ(camera->offsetMicros(), 500000);
    EXPECT_EQ(camera->width(), 160);
    // Counted in the camera movie itself: one second at 15 fps. The label above falls back to
    // "Camera" because this marker names no device.
    EXPECT_EQ(camera->frameCount(), 15);
    EXPECT_TRUE(QFileInfo::exists(*result + ".camera.mov"));
    EXPECT_FALSE(QFileInfo::exists(*result + ".cursor.json"));  // no checkpoint
    // The camera movie has moved to the new folder, and the start times are of no use once the
    // offset is stored, so none of them may stay behind.
    for (const QString& s : {".camera.mov", ".start-time", ".camera.mov.start-time"}) {
        EXPECT_FALSE(QFileInfo::exists(m.videoPath() + s)) << s.toStdString();
    }

    // A description already beside the movie is taken as it is, start times unread.
    Rig kept;
    const auto k = kept.marker("1765000000004", true, QString("Front"));
    ASSERT_TRUE(makeMovie(k.videoPath(), false));
    ASSERT_TRUE(makeMovie(k.videoPath() + ".camera.mov", false, 1.0, false));
    // Differs from the marker's label "Front" and from the real movie's 160 by 90 and 15 pictures,
    // so a description worked out afresh could not equal it.
    const quorvane::CameraSidecarMeta described("Desk cam", 320, 240, 7, -250000, 0.5, 0.25);
    runTask(described.saveForVideo(k.videoPath()));
    const auto recovered = runTask(kept.service->recover(RecoveryCandidate{k}, *kept.history));
    ASSERT_TRUE(recovered);
    EXPECT_EQ(runTask(quorvane::CameraSidecarMeta::loadForVideo(*recovered)), described);
    // The movie can't tell whether it came from a device; that is known from the marker alone and
    // has to be carried over.
    EXPECT_TRUE(runTask(quorvane::RecordingMetadata::loadForVideo(*recovered)).isDeviceCapture());
}

TEST(RecoveryServiceTest, DiscardDeletesWhatIsThereAndTheMarker) {
    Rig rig;
    const auto m = rig.marker("1765000000005");
    // No checkpoint, camera movie or second segment exists here, so discard has to pass over
    // absent files and still remove those present.
    writeFile(m.videoPath(), "x");
    writeFile(m.videoPath() + ".seg1.mp4", "x");
    writeFile(m.videoPath() + ".start-time", "1");
    rig.add(m);
    runTask(rig.service->discard(RecoveryCandidate{m}));
    EXPECT_TRUE(QDir(rig.videos).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(rig.stored().empty());
}

TEST(RecoveryServiceTest, HostileMarkersAreDroppedWithoutTouchingAFile) {
    struct Case {
        const char* name;
        // Builds the marker in the rig, given the folder outside that holds the sentinel.
        std::function<SessionMarker(Rig&, const QString& outside)> make;
    };
    // Copies a marker with its two paths replaced and the rest kept, so a case differs from a
    // valid marker in its paths alone.
    auto with = [](SessionMarker m, QString video, QString cursor) {
        SessionMarker::Fields f{m.id(), video, cursor, m.startedAt(), m.width(), m.height(), m.fps(), false, {}};
        return SessionMarker(f);
    };
    const std::vector<Case> cases{
        {"dot-dot in the path",
         [&](Rig& r, const QString& out) {
             // The name and the id fit, and the folder really exists; only the step up through
             // ".." gives it away.
             const QString v = r.videos + "/../outside/recording_1.mp4";
             return with(r.marker("1"), v, v + ".cursor.ndjson");
         }},
        {"relative path", [&](Rig& r, const QString&) { return with(r.marker("1"), "recording_1.mp4", "recording_1.mp4.cursor.ndjson"); }},
        {"wrong name",
         [&](Rig& r, const QString& out) {
             const QString v = out + "/sentinel.mp4";
             return with(r.marker("1"), v, v + ".cursor.ndjson");
         }},
        {"another id",
         [&](Rig& r, const QString& out) {
             // The file is real and well named but belongs to take 2. Accepting it would let
             // marker 1 delete another recording.
             QFile::copy(out + "/sentinel.mp4", r.videos + "/recording_2.mp4");
             const QString v = r.videos + "/recording_2.mp4";
             return with(r.marker("1"), v, v + ".cursor.ndjson");
         }},
        {"checkpoint elsewhere",
         [&](Rig& r, const QString& out) {
             const auto m = r.marker("1");
             writeFile(m.videoPath(), "movie");
             // The movie is in order and only the cursor path is wrong, so checking the movie
             // alone would let discard delete the sentinel.
             return with(m, m.videoPath(), out + "/sentinel.mp4");
         }},
        {"movie is a link",
         [&](Rig& r, const QString& out) {
             const auto m = r.marker("1");
             // The path is exactly what the marker should have; the trouble shows only when the
             // file on disk is looked at.
             QFile::link(out + "/sentinel.mp4", m.videoPath());
             return m;
         }},
        {"folder is a link",
         [&](Rig& r, const QString& out) {
             QFile::link(out, r.dir.filePath("linked"));
             // A real file with the expected name waits behind the linked folder, so the marker
             // can't be dropped merely for lack of a movie.
             QFile::copy(out + "/sentinel.mp4", out + "/recording_1.mp4");
             return r.marker("1", false, std::nullopt, r.dir.filePath("linked"));
         }},
        {"checkpoint linked outside",
         [&](Rig& r, const QString& out) {
             const auto m = r.marker("1");
             writeFile(m.videoPath(), "movie");
             // Both paths have the right form here, so the checkpoint itself must be examined for
             // being a link and not only its name.
             QFile::link(out + "/sentinel.mp4", m.cursorNdjsonPath());
             return m;
         }},
        {"segment linked outside",
         [&](Rig& r, const QString& out) {
             const auto m = r.marker("1");
             writeFile(m.videoPath(), "movie");
             // The marker doesn't mention segments; they are found by adding to the movie's path,
             // so they need the same check as the files it names.
             QFile::link(out + "/sentinel.mp4", m.videoPath() + ".seg1.mp4");
             return m;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const QString outside = rig.dir.filePath("outside");
        QDir().mkpath(outside);
        writeFile(outside + "/sentinel.mp4", "precious");
        const SessionMarker m = c.make(rig, outside);
        // Lists path and size of every entry in both folders, so a deleted, added or resized file
        // shows up, a new Recovered folder included. QDir::System brings in links whose target is
        // gone. A change that keeps the size would slip past, hence the sentinel is also read.
        auto snapshot = [&] {
            QStringList all;
            for (const QString& d : {rig.videos, outside}) {
                for (const auto& e : QDir(d).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
                    all << e.absoluteFilePath() + ":" + QString::number(e.size());
                }
            }
            return all;
        };
        const QStringList before = snapshot();
        EXPECT_TRUE(RecoveryService::markerProblem(m));
        rig.add(m);
        EXPECT_TRUE(runTask(rig.service->scan()).empty());
        EXPECT_TRUE(rig.stored().empty());
        // Handed over directly, they are refused just the same.
        rig.add(m);
        // A caller may pass a candidate that never came from scan(), so recover checks the marker
        // itself.
        EXPECT_FALSE(runTask(rig.service->recover(RecoveryCandidate{m}, *rig.history)));
        // Put back so that discard, too, meets a marker that is in the store.
        rig.add(m);
        runTask(rig.service->discard(RecoveryCandidate{m}));
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(readFile(outside + "/sentinel.mp4"), "precious");
        // The refusal comes before any probe: no program was ever started on such a path.
        EXPECT_TRUE(rig.runs->requests.empty());
    }
}

namespace {

// A stretch as a capture cut by a crash may leave it: its sound runs on past its picture.
bool makeStretch(const QString& path, double videoSeconds, double audioSeconds,
                 const QString& movflags = QStringLiteral("+frag_keyframe+empty_moov")) {
    // Each input has its own -t, which is what lets the sound run longer than the picture. With -g
    // 15 at 15 fps a keyframe, and so a fragment, comes at least once a second.
    QProcess p;
    p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-t", QString::number(videoSeconds),
                       "-i", "testsrc2=size=160x90:rate=15", "-f", "lavfi", "-t", QString::number(audioSeconds), "-i",
                       "sine=frequency=440:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast", "-g", "15",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", movflags, "-f", "mp4", path});
    return p.waitForFinished(30'000) && p.exitCode() == 0;
}


// Where a stream of a movie starts and ends, in seconds.
std::pair<double, double> streamSpan(const QString& movie, const QString& stream) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time,duration_time",
                        "-of", "csv=p=0", movie});
    p.waitForFinished(30'000);
    // Starting from infinity lets any packet lower it. A stream without packets gives {infinity,
    // 0}, which fails the comparisons made with it.
    double start = std::numeric_limits<double>::infinity();
    double end = 0;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() >= 2 && f[0] != "N/A") {
            start = std::min(start, f[0].toDouble());
            // The end is the latest packet time plus its duration, not the last line's, since
            // packets need not be in order of time. An unknown duration adds nothing.
            end = std::max(end, f[0].toDouble() + (f[1] == "N/A" ? 0.0 : f[1].toDouble()));
        }
    }
    return {start, end};
}

}  // namespace

// Stretches whose sound outlasts their picture are joined as the recording joins them: each
// stretch but the last runs to the end of the sound packet over its last picture, so the
// next stretch's sound is not played late; the last one and the take's sound end with
// its picture, and a stretch cut off before anything was written is left out. Stretches written with their sound's priming before their first picture (an
// edit list) keep every picture where the cursor's times put it: from zero, and the second
// stretch from where the first one's length places it.
TEST(RecoveryServiceTest, PauseSegmentsAreJoinedByTheirPicturesLength) {
    // The two ways a stretch can carry its sound's priming, with what each does to the times in
    // the file.
    struct Form {
        const char* name;
        QString movflags;
        double priming;  // of each stretch, in seconds
        double shift;    // of every picture but a stretch's first, in the file
    };
    // One AAC packet: 1024 samples at 48 kHz, or about 0.0213 s. Either the pictures move later by
    // this much or the sound starts this much before zero.
    const double aacPriming = 1024.0 / 48000;
    const Form forms[] = {
        {"priming at the start of the file", QStringLiteral("+frag_keyframe+empty_moov"), 0, aacPriming},
        {"priming before the first picture", QStringLiteral("+frag_keyframe+empty_moov+delay_moov"), aacPriming, 0},
    };
    int n = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Rig rig;
        // A fresh id for each form, ending in 2 and then in 3, each still 13 digits long.
        const auto m = rig.marker(QStringLiteral("176500000000%1").arg(2 + n++));
        ASSERT_TRUE(makeStretch(m.videoPath(), 1.0, 1.4, form.movflags));
        ASSERT_TRUE(makeStretch(m.videoPath() + ".seg1.mp4", 2.0, 2.3, form.movflags));
        // A third stretch killed before its first fragment: an empty file.
        writeFile(m.videoPath() + ".seg2.mp4", "");
        auto lengthOf = [](const QString& path) {
            QProcess p;
            // Uses the probe arguments and the parser of the shared segment code, so the expected
            // numbers come from the same measure as the join.
            p.start("ffprobe", quorvane::segmentProbeArguments(path));
            p.waitForFinished(30'000);
            return quorvane::segmentLength(QString::fromUtf8(p.readAllStandardOutput()));
        };
        const quorvane::SegmentLength first = lengthOf(m.videoPath());
        const quorvane::SegmentLength second = lengthOf(m.videoPath() + ".seg1.mp4");
        // The sound packet over the picture's end runs on; the next stretch starts after it
        // and after its own priming.
        EXPECT_NEAR(first.pictureMicros / 1e6, 1.0 + form.shift, 1e-3);
        EXPECT_NEAR(first.primingMicros / 1e6, form.priming, 1e-6);
        EXPECT_GT(first.endMicros, first.pictureMicros);
        // The overhang is at most one sound packet: 1024 * 1,000,000 / 48,000 is 21,333 µs in
        // whole numbers, and the 1 makes up for the fraction cut off.
        EXPECT_LE(first.endMicros - first.pictureMicros, 1024 * 1'000'000 / 48000 + 1);
        // The next stretch's priming needs room before its first picture. With priming of 0.0213
        // s, pictures end at 1.0 s, the packet over that point at about 1.0027 s, and the next
        // stretch starts at about 1.024 s.
        EXPECT_EQ(first.joinMicros, first.endMicros + first.primingMicros);
        rig.add(m);
        const auto result = runTask(rig.service->recover(RecoveryCandidate{m}, *rig.history));
        ASSERT_TRUE(result);
        const auto [videoStart, video] = streamSpan(*result, "v:0");
        const auto [audioStart, audio] = streamSpan(*result, "a:0");
        EXPECT_NEAR(videoStart, 0, 1e-3);
        EXPECT_NEAR(audioStart, -form.priming, 1e-3);
        // The last stretch counts only up to its picture's end, so in the second form the total is
        // about 1.024 + 2.0 = 3.024 s. The empty third stretch adds nothing.
        EXPECT_NEAR(video - videoStart, (first.joinMicros + second.pictureMicros) / 1e6, 1e-3);
        // Allows one picture (66.7 ms) and 20 ms more. The second stretch's sound was written 0.3
        // s longer than its picture, so a tail that was not cut off would fail.
        EXPECT_LE(std::abs(audio - video), 1.0 / 15 + 0.020) << "audio " << audio << " video " << video;
        // In the other form the pictures after a stretch's first are shifted by the priming and so
        // do not fall on the grid.
        if (form.shift == 0) {
            // Every picture on its stretch's frame grid.
            const double resumed = first.joinMicros / 1e6;
            for (const double t : packetTimes(*result)) {
                // Times before the join are counted from zero and later ones from the join, with 1
                // ms of slack so that its first picture goes to the second stretch. A picture at
                // 1.0907 s gives (1.0907 - 1.024) * 15 = 1.0, a whole number; the tolerance of
                // 0.015 of a picture is 1 ms.
                const double frames = (t < resumed - 1e-3 ? t : t - resumed) * 15;
                EXPECT_NEAR(frames, std::round(frames), 0.015) << "picture at " << t;
            }
        }
    }
}
