// The editor as a person meets it: a real X server (Xvfb), the real program, a recording
// (one the program takes of the screen, or one made with ffmpeg and opened from the recent
// recordings) cut, zoomed, previewed, exported and deleted with the keyboard and the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "program_rig.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/recording_history_entry.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"

namespace host {
namespace {

using nlohmann::json;

using namespace host::testing;

constexpr int kWidth = 1600;
constexpr int kHeight = 1000;

json readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return json();
    return json::parse(f.readAll().toStdString(), nullptr, false);
}

// Reads the project file (written by the program's autosave) whenever its folder changes,
// until the condition holds.
template <typename Condition>
json waitForProject(const QString& path, Condition condition) {
    json project;
    waitForChange({QFileInfo(path).absolutePath()}, [&] {
        project = readJson(path);
        return project.is_object() && condition(project);
    });
    return project;
}

std::size_t slices(const json& project) {
    return project.is_object() ? project["timeline"].value("clips", json::array()).size() : 0;
}
json zoomRegions(const json& project) {
    json all = json::array();
    if (!project.is_object()) return all;
    for (const json& track : project["timeline"].value("zoomTracks", json::array())) {
        for (const json& region : track.value("regions", json::array())) all.push_back(region);
    }
    return all;
}
std::size_t zooms(const json& project) { return zoomRegions(project).size(); }

// The middle of the widest stretch of the timeline that no zoom covers.
double freeOfZooms(const json& project, double seconds) {
    std::vector<std::pair<double, double>> taken;
    for (const json& r : zoomRegions(project)) {
        const double start = double(r.value("startTimeMicros", std::int64_t(0))) / 1e6;
        taken.emplace_back(start, start + double(r.value("durationMicros", std::int64_t(0))) / 1e6);
    }
    taken.emplace_back(seconds, seconds);
    std::sort(taken.begin(), taken.end());
    double best = 0;
    double widest = -1;
    double free = 0;
    for (const auto& [start, end] : taken) {
        if (start - free > widest) {
            widest = start - free;
            best = (free + start) / 2;
        }
        free = std::max(free, end);
    }
    return best;
}

double probeDuration(const Program& e, const QString& movie) {
    QByteArray out;
    e.run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie}, &out);
    return out.trimmed().toDouble();
}

// Frames a second of a movie's first video stream.
double probeFrameRate(const Program& e, const QString& movie) {
    QByteArray out;
    e.run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate", "-of",
                      "csv=p=0", movie},
          &out);
    const QList<QByteArray> parts = out.trimmed().split('/');
    const double den = parts.size() == 2 ? parts[1].toDouble() : 1;
    return den > 0 ? parts[0].toDouble() / den : 0;
}

// The files in the movie's folder whose names start with the movie's.
QStringList filesOf(const QString& movie) {
    const QFileInfo info(movie);
    QStringList found;
    for (const QString& name : info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(info.fileName())) found << name;
    }
    return found;
}

// Where the presses of a cursor sidecar are: samples that are clicked where the one before
// was not.
std::vector<std::pair<int, int>> pressesIn(const QString& sidecar) {
    const json samples = readJson(sidecar);
    std::vector<std::pair<int, int>> presses;
    bool down = false;
    for (const json& s : samples.is_array() ? samples : json::array()) {
        const bool clicked = s.value("isClicked", false);
        if (clicked && !down) presses.emplace_back(int(std::lround(s.value("x", -1.0))), int(std::lround(s.value("y", -1.0))));
        down = clicked;
    }
    return presses;
}

// A recording open in the editor, for the steps every route shares.
struct OpenRecording {
    QString movie;
    double seconds = 0;       // its length
    QString shots;            // screenshots are e2e_<shots><step>.png
    std::string shownAfter;   // the widget the program shows once the recording is deleted
};

// With the editor open on the recording: Ctrl+K at 2 s, a click on the zoom lane, preview
// mode in and out, undo and redo, then Export → MP4 → a typed path → the success alert,
// and Delete → "Delete". Automatic zooms the editor made from the recording's clicks
// stay as they are; the one added here comes and goes with undo and redo.
void cutZoomExportAndDelete(Program& e, const OpenRecording& r) {
    const auto shot = [&](const char* step) { e.screenshot("e2e_" + r.shots + step + ".png"); };
    const json canvas = e.waitWidget("playbackCanvas");
    ASSERT_FALSE(canvas.is_null());
    e.focusWindowAt(canvas["x"].get<int>() + 10, canvas["y"].get<int>() + 10);
    ASSERT_FALSE(e.waitWidget("transportPlayButton").is_null());
    shot("editor_opened");
    const QString projectPath = r.movie + ".editor.json";
    const std::size_t automatic = zooms(readJson(projectPath));

    // Ctrl+K at 2 s: a click on the ruler puts the playhead there.
    const json ruler = e.waitWidget("time-ruler");
    ASSERT_FALSE(ruler.is_null());
    const double pps = (ruler["width"].get<double>() - 40) / r.seconds;
    const auto xAt = [&](double seconds) { return ruler["x"].get<int>() + 20 + int(std::lround(seconds * pps)); };
    e.click(xAt(2.0), ruler["y"].get<int>() + 10);
    if (e.read("transportPlayButton", "playing") == true) e.keys({"space"});
    ASSERT_FALSE(e.waitWidget("transportPlayButton", {{"playing", false}}).is_null());
    e.click(xAt(2.0), ruler["y"].get<int>() + 10);
    e.keys({"ctrl+k"});
    json project = waitForProject(projectPath, [](const json& p) { return slices(p) == 2; });
    ASSERT_EQ(slices(project), 2u) << project.dump();
    shot("editor_split");

    // A click on the zoom lane, where no zoom is, adds one there.
    const json lane = e.waitWidget("zoom-lane");
    ASSERT_FALSE(lane.is_null());
    e.click(xAt(freeOfZooms(project, r.seconds)), lane["y"].get<int>() + lane["height"].get<int>() / 2);
    project = waitForProject(projectPath, [&](const json& p) { return zooms(p) > automatic; });
    ASSERT_EQ(zooms(project), automatic + 1) << project.dump();

    // Preview mode in and out.
    e.keys({"ctrl+shift+Return"});
    ASSERT_FALSE(e.waitWidget("previewExitButton").is_null());
    shot("editor_preview_mode");
    e.keys({"ctrl+shift+Return"});
    ASSERT_FALSE(e.waitWidget("exportButton").is_null());

    // Undo takes the zoom away, redo brings it back: two slices and the zoom are written.
    e.keys({"ctrl+z"});
    project = waitForProject(projectPath, [&](const json& p) { return zooms(p) == automatic; });
    EXPECT_EQ(zooms(project), automatic);
    e.keys({"ctrl+shift+z"});
    project = waitForProject(projectPath, [&](const json& p) { return zooms(p) == automatic + 1 && slices(p) == 2; });
    EXPECT_EQ(slices(project), 2u);
    EXPECT_EQ(zooms(project), automatic + 1);

    // Export → MP4 → a path typed in the save panel → the success alert.
    const QString exported = e.home.filePath("exported/cut.mp4");
    QDir().mkpath(QFileInfo(exported).absolutePath());
    ASSERT_TRUE(e.press("exportButton"));
    ASSERT_FALSE(e.waitWidget("export_dialog").is_null());
    // Small and quick: 720p at the lowest quality.
    ASSERT_TRUE(e.press("seg_btn_ExportResolution.r720p"));
    ASSERT_TRUE(e.press("seg_btn_CompressionTier.webLow"));
    shot("export_dialog");
    ASSERT_TRUE(e.press("export_primary_btn"));
    const json name = e.waitWidget("fileNameEdit");
    ASSERT_FALSE(name.is_null()) << "the save panel";
    e.focusWindowAt(name["x"].get<int>() + 5, name["y"].get<int>() + 5);
    e.click(name["x"].get<int>() + 5, name["y"].get<int>() + 5);
    e.keys({"ctrl+a"});
    e.xdotool({"type", "--delay", "5", exported});
    shot("save_panel");
    e.keys({"Return"});
    QElapsedTimer exporting;
    exporting.start();
    // The export itself takes its time on a busy machine (minutes when every core is taken):
    // the alert ends the wait, or an error.
    const auto alert = e.waitEvent("alert ", 8 * kWaitMs);
    std::printf("the export ended after %.1f s\n", double(exporting.elapsed()) / 1000);
    if (!alert) shot("export_no_alert");
    ASSERT_TRUE(alert.has_value() && alert->starts_with("alert success:"))
        << alert.value_or("no alert") << (e.read("fileNameEdit", "text").is_null() ? "" : "; the save panel is open")
        << "; the program said: " << e.log().toStdString();
    shot("exported");
    ASSERT_TRUE(QFileInfo::exists(exported));
    double edited = 0;
    for (const json& s : project["timeline"]["clips"]) {
        edited += double(s.value("trimEndMicros", 0) - s.value("trimStartMicros", 0)) / s.value("playbackSpeed", 1.0);
    }
    const double fps = probeFrameRate(e, exported);
    ASSERT_GT(fps, 0);
    EXPECT_NEAR(probeDuration(e, exported), edited / 1e6, 1.0 / fps) << project.dump();

    // Delete → "Delete": the files and the recents entry are gone.
    const QString fileName = QFileInfo(r.movie).fileName();
    EXPECT_TRUE(QSettings(e.config(), QSettings::IniFormat).value("recording_history").toString().contains(fileName));
    ASSERT_TRUE(e.press("deleteRecordingButton"));
    ASSERT_FALSE(e.waitWidget("deleteConfirm").is_null());
    shot("delete_confirm");
    ASSERT_TRUE(e.press("deleteConfirm"));
    const auto deleted = e.waitEvent("alert success: Recording deleted");
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(filesOf(r.movie), QStringList()) << "left beside the movie";
    EXPECT_FALSE(e.waitWidget(r.shownAfter).is_null());
    const QString historyText = QSettings(e.config(), QSettings::IniFormat).value("recording_history").toString();
    EXPECT_FALSE(historyText.contains(fileName)) << historyText.toStdString();
    shot("deleted");
}

bool canRun() {
    return haveProgram("Xvfb") && haveProgram("xdotool") && haveProgram("ffmpeg") && haveProgram("ffprobe");
}

// A test movie of `seconds` (320×180, 30 fps) with the details sidecar a capture writes.
void makeRecording(const Program& e, const QString& movie, int seconds, bool sound) {
    QStringList args{"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=320x180:rate=30:duration=%1").arg(seconds)};
    if (sound) args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    args << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p";
    if (sound) args << "-c:a" << "aac" << "-shortest";
    ASSERT_EQ(e.run("ffmpeg", args << movie), 0);
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    quorvane::testing::runTask(quorvane::RecordingMetadata(false, now, 320, 180, 30, std::nullopt, false).saveForVideo(movie));
}

// Puts the recordings in the recent recordings, as finished takes are.
void addToRecents(const Program& e, const QStringList& movies) {
    auto prefs = std::make_shared<QString>(e.config());
    quorvane::RecordingHistoryStore history([prefs] { return std::make_unique<QSettings>(*prefs, QSettings::IniFormat); });
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (const QString& movie : movies) {
        quorvane::testing::runTask(history.append(quorvane::RecordingHistoryEntry(movie.toStdString(), now, 320, 180)));
    }
}

// Gear → Recent recordings, from the bar.
void showRecents(Program& e) {
    ASSERT_TRUE(e.press("gearButton"));
    ASSERT_TRUE(e.waitEvent("gear menu shown"));
    e.keys({"Down", "Return"});
    ASSERT_TRUE(e.waitEvent("gear answered recents"));
    ASSERT_FALSE(e.waitWidget("recordingCard").is_null());
}

// Every file of a folder and its bytes.
std::map<QString, QByteArray> folderContents(const QString& folder) {
    std::map<QString, QByteArray> contents;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::ReadOnly)) contents[name] = f.readAll();
    }
    return contents;
}

// Each test: its own X server and a prepared home for the program (started by the test).
class EditorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!canRun()) GTEST_SKIP() << "needs Xvfb, xdotool, ffmpeg and ffprobe";
        ASSERT_TRUE(x.start());
        e.showOn(x);
        // Takes start without a countdown; the editor's tips were seen.
        e.prepare({.tipsSeen = {"barModePicker", "editorTrimHandles", "editorZoomKeyframe", "editorInspector",
                                "editorExport"},
                   .countdownSeconds = 0});
    }

    Xvfb x{QStringLiteral("%1x%2").arg(kWidth).arg(kHeight)};
    Program e;  // after the server: the program ends first
};

TEST_F(EditorEndToEnd, ARecordingFromTheRecentsIsCutZoomedExportedAndDeleted) {

    // A five-second recording with the sidecars a capture writes beside it.
    const QString folder = e.home.filePath("Videos");
    QDir().mkpath(folder);
    const QString movie = folder + "/demo take.mp4";
    ASSERT_NO_FATAL_FAILURE(makeRecording(e, movie, 5, true));
    std::vector<quorvane::CursorPosition> samples;
    // No clicks: no automatic zooms, so the one zoom is the one added on the lane.
    for (int i = 0; i <= 50; ++i) samples.emplace_back(40 + 4 * i, 90, std::int64_t(i) * 100'000, false);
    quorvane::testing::runTask(quorvane::CursorRecording(samples).saveToFile(movie + ".cursor.json"));
    addToRecents(e, {movie});
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.waitEvent("painted bar"));

    // Gear → Recent recordings → the recording's card.
    ASSERT_NO_FATAL_FAILURE(showRecents(e));
    e.screenshot("e2e_recents.png");
    // Pressed through the driver: the recents page may still be sliding in, so a pointer
    // click at the geometry read a moment ago can land beside the card.
    ASSERT_TRUE(e.press("recordingCard"));

    // The editor opens; then the steps every route shares. Back on the list, which no
    // longer shows it.
    ASSERT_NO_FATAL_FAILURE(cutZoomExportAndDelete(e, {movie, 5.0, "", "recentsEmptyState"}));
}

// Recordings whose files are broken open as far as they can, say once what they could not
// read, and keep their files as they were: a missing movie's card opens nothing, an
// unreadable cursor track is left out, edits of a newer version are kept aside.
TEST_F(EditorEndToEnd, RecordingsWithBrokenFilesOpenAsFarAsTheyCanAndKeepTheirFiles) {
    const QString folder = e.home.filePath("Videos");
    QDir().mkpath(folder);
    const QString gone = folder + "/gone.mp4";
    const QString brokenCursor = folder + "/broken cursor.mp4";
    const QString newerEdits = folder + "/newer edits.mp4";
    ASSERT_NO_FATAL_FAILURE(makeRecording(e, brokenCursor, 2, false));
    ASSERT_NO_FATAL_FAILURE(makeRecording(e, newerEdits, 2, false));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    ASSERT_NO_FATAL_FAILURE(write(brokenCursor + ".cursor.json", "\x01\x02 not a cursor track"));
    const QByteArray newer = R"({"schemaVersion": 999, "timeline": {}})";
    ASSERT_NO_FATAL_FAILURE(write(newerEdits + ".editor.json", newer));
    addToRecents(e, {gone, brokenCursor, newerEdits});
    std::map<QString, QByteArray> before = folderContents(folder);
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.waitEvent("painted bar"));

    // The missing movie's card opens nothing: the next card pressed is what opens.
    ASSERT_NO_FATAL_FAILURE(showRecents(e));
    e.screenshot("e2e_broken_recents.png");
    ASSERT_TRUE(e.press("recordingCard", {{"accessibleName", "gone.mp4"}}));
    ASSERT_TRUE(e.press("recordingCard", {{"accessibleName", "broken cursor.mp4"}}));
    const auto cursorWarning = e.waitEvent("alert warning: ");
    ASSERT_TRUE(cursorWarning.has_value());
    EXPECT_EQ(*cursorWarning,
              "alert warning: Some of this recording's files could not be read and were left as they are: cursor data.");
    ASSERT_FALSE(e.waitWidget("playbackCanvas").is_null());
    EXPECT_NE(e.read("editorTitle", "text").dump().find("broken cursor"), std::string::npos)
        << e.read("editorTitle", "text").dump();
    e.screenshot("e2e_broken_cursor_opened.png");
    ASSERT_TRUE(e.press("newRecordingButton"));
    ASSERT_TRUE(e.waitEvent("painted bar"));

    // Edits of a newer version: fresh edits, the original kept beside it under another name.
    ASSERT_NO_FATAL_FAILURE(showRecents(e));
    ASSERT_TRUE(e.press("recordingCard", {{"accessibleName", "newer edits.mp4"}}));
    const auto newerWarning = e.waitEvent("alert warning: ");
    ASSERT_TRUE(newerWarning.has_value());
    EXPECT_TRUE(newerWarning->starts_with("alert warning: This recording's edits were saved by a newer version of "
                                          "Quorvane. It opened with fresh edits; the original is kept as newer "
                                          "edits.mp4.editor.json.corrupt-"))
        << *newerWarning;
    ASSERT_FALSE(e.waitWidget("playbackCanvas").is_null());
    e.screenshot("e2e_newer_edits_opened.png");
    ASSERT_TRUE(e.press("newRecordingButton"));
    ASSERT_TRUE(e.waitEvent("painted bar"));

    // Nothing of theirs was written over; the one file more is the copy of the newer edits.
    // (The recent list keeps its thumbnails and probed lengths beside the movies: those are its own.)
    std::map<QString, QByteArray> after = folderContents(folder);
    std::erase_if(after, [](const auto& file) {
        return file.first.endsWith(".thumb.png") || file.first.endsWith(".meta.json");
    });
    const auto copy = std::find_if(after.begin(), after.end(), [](const auto& file) {
        return file.first.startsWith("newer edits.mp4.editor.json.corrupt-");
    });
    ASSERT_NE(copy, after.end());
    EXPECT_EQ(copy->second, newer);
    after.erase(copy);
    std::erase_if(before, [](const auto& file) { return file.first.endsWith(".meta.json"); });
    EXPECT_EQ(after, before);
}

// Waits until the pill's time reads at least `seconds`: a machine busy enough to hold a
// tick back may skip the exact reading.
bool pillReadsAtLeast(Program& e, int seconds) {
    return !e.waitWidget("recordingPill", {{"elapsedSeconds", {{"atLeast", seconds}}}}).is_null();
}

TEST_F(EditorEndToEnd, AScreenRecordingTakenWithTheBarIsCutZoomedExportedAndDeleted) {
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.waitEvent("painted bar"));

    // The bar's Screen button starts a take of the whole screen (no countdown).
    const json screen = e.waitWidget("bar-mode-screen");
    ASSERT_FALSE(screen.is_null());
    e.screenshot("e2e_record_bar.png");
    e.click(screen);
    ASSERT_FALSE(e.waitWidget("recordingPill").is_null());

    // A second in, the pointer wanders over the desktop and clicks three times close by.
    ASSERT_TRUE(pillReadsAtLeast(e, 1));
    const std::vector<std::pair<int, int>> clicks = {{500, 600}, {540, 620}, {580, 600}};
    QStringList moves{"mousemove", "--sync", "300", "700"};
    // At a person's pace: a press is placed where the pointer is when the monitor reads it,
    // and a loaded machine can read it a few milliseconds late.
    for (const auto& [cx, cy] : clicks) {
        moves << "mousemove" << "--sync" << QString::number(cx) << QString::number(cy) << "click" << "1" << "sleep"
              << "0.3";
    }
    moves << "mousemove" << "--sync" << "900" << "400";
    e.xdotool(moves);
    e.screenshot("e2e_record_recording.png");
    ASSERT_TRUE(pillReadsAtLeast(e, 5));
    e.screenshot("e2e_record_pill_at_five_seconds.png");
    ASSERT_TRUE(e.press("pill-stop"));

    // The editor opens by itself on the saved take.
    ASSERT_FALSE(e.waitWidget("PlaybackScreen").is_null());
    const QString documents = e.home.filePath("Documents");
    const QStringList movies = QDir(documents).entryList({"recording_*.mp4"}, QDir::Files);
    ASSERT_EQ(movies.size(), 1) << movies.join(", ").toStdString();
    const QString movie = documents + "/" + movies.front();
    const double seconds = probeDuration(e, movie);
    EXPECT_GE(seconds, 4.5);
    // The clicks are in the cursor track where they were made (the screen is recorded
    // pixel for pixel), and the editor made zooms of them.
    const auto presses = pressesIn(movie + ".cursor.json");
    EXPECT_GE(presses.size(), clicks.size());
    for (const auto& click : clicks) {
        EXPECT_TRUE(std::find(presses.begin(), presses.end(), click) != presses.end())
            << "no press at " << click.first << "," << click.second << " among " << ::testing::PrintToString(presses);
    }
    const json project = waitForProject(movie + ".editor.json", [](const json& p) { return zooms(p) >= 1; });
    EXPECT_GE(zooms(project), 1u) << project.dump();

    // Then the steps every route shares; the program goes back to the bar.
    ASSERT_NO_FATAL_FAILURE(cutZoomExportAndDelete(e, {movie, seconds, "record_", "bar-mode-screen"}));
}

}  // namespace
}  // namespace host
