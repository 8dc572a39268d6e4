// The editor as a person meets it: a real X server (Xvfb), the real program, a recording
// made with ffmpeg opened from the recent recordings, cut, zoomed, previewed, exported and
// deleted with the keyboard and the mouse.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "xvfb_server.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/recording_history_entry.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"

namespace host {
namespace {

using nlohmann::json;

constexpr int kWaitMs = 20000;  // a failsafe only: every wait ends on an event or a state
constexpr int kWidth = 1600;
constexpr int kHeight = 1000;

using host::testing::haveProgram;

using Xvfb = host::testing::XvfbServer;

// The running program with its own home, driven through its test driver and xdotool.
struct Editor {
    QTemporaryDir home;
    QString display;
    QProcess process;
    QLocalSocket driver;
    std::vector<std::string> events;
    int nextId = 0;

    ~Editor() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }

    QString config() const { return home.filePath("config/quorvane/quorvane.conf"); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("QT_QPA_PLATFORMTHEME");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        return env;
    }

    bool start() {
        for (const char* dir : {"runtime", "driver"}) {
            QDir(home.path()).mkpath(dir);
            ::chmod(QFile::encodeName(home.filePath(dir)).constData(), 0700);
        }
        QProcessEnvironment env = environment();
        env.insert("QUORVANE_TEST_DRIVER", home.filePath("driver/socket"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUORVANE_PROGRAM), {});
        QByteArray out;
        while (!out.contains("test driver listening") && process.waitForReadyRead(kWaitMs)) {
            out += process.readAllStandardOutput();
        }
        if (!out.contains("test driver listening")) return false;
        driver.connectToServer(home.filePath("driver/socket"));
        return driver.waitForConnected(kWaitMs);
    }

    json readLine(int timeoutMs = kWaitMs) {
        while (!driver.canReadLine()) {
            if (!driver.waitForReadyRead(timeoutMs)) return json();
        }
        return json::parse(driver.readLine().toStdString(), nullptr, false);
    }

    // Consumes events up to and including the first that starts with `prefix`; its text.
    std::optional<std::string> waitEvent(const std::string& prefix, int timeoutMs = kWaitMs) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].starts_with(prefix)) {
                std::string found = events[i];
                events.erase(events.begin(), events.begin() + std::ptrdiff_t(i + 1));
                return found;
            }
        }
        events.clear();
        for (;;) {
            const json line = readLine(timeoutMs);
            if (line.is_null() || line.is_discarded()) return std::nullopt;
            if (line.contains("event") && line["event"].get<std::string>().starts_with(prefix)) {
                return line["event"].get<std::string>();
            }
        }
    }

    json call(const std::string& method, json arguments = json::object(), const std::string& channel = "") {
        const int id = ++nextId;
        const json request{{"id", id}, {"channel", channel}, {"method", method}, {"arguments", arguments}};
        driver.write(QByteArray::fromStdString(request.dump()) + '\n');
        driver.flush();
        for (;;) {
            const json line = readLine();
            if (line.is_null() || line.is_discarded()) return {{"error", "no answer"}};
            if (line.contains("event")) {
                events.push_back(line["event"].get<std::string>());
                continue;
            }
            if (line.value("id", -1) == id) return line;
        }
    }
    // The widget's global geometry once it shows; null when it never does.
    json widget(const std::string& name) {
        const json answer = call("waitWidget", {{"objectName", name}, {"timeoutMs", kWaitMs}});
        return answer.value("result", json());
    }
    bool press(const std::string& name) { return call("pressWidget", {{"objectName", name}}).contains("result"); }

    int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(kWaitMs);
        if (out) *out = p.readAllStandardOutput();
        return p.exitCode();
    }
    void xdotool(const QStringList& args) const { run("xdotool", args); }
    void click(int x, int y) const { xdotool({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"}); }
    // Keyboard input goes to the program's visible windows: no window manager gives focus.
    void focusWindowAt(int x, int y) const {
        xdotool({"mousemove", "--sync", QString::number(x), QString::number(y)});
        QByteArray id;
        run("xdotool", {"getmouselocation", "--shell"}, &id);
        for (const QByteArray& line : id.split('\n')) {
            if (line.startsWith("WINDOW=")) xdotool({"windowfocus", "--sync", QString::fromLatin1(line.mid(7))});
        }
    }
    void keys(const QStringList& keys) const { xdotool(QStringList{"key", "--clearmodifiers"} + keys); }
    void screenshot(const QString& name) const {
        run("ffmpeg", {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                       QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), "-i", display, "-frames:v", "1",
                       quorvane::testing::outputDir() + "/e2e_" + name + ".png"});
    }
};

json readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return json();
    return json::parse(f.readAll().toStdString(), nullptr, false);
}

// Reads the project file (written by the program's autosave) whenever its folder changes,
// until the condition holds.
template <typename Condition>
json waitForProject(const QString& path, Condition condition) {
    QFileSystemWatcher watcher({QFileInfo(path).absolutePath()});
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(kWaitMs);
    json project;
    for (;;) {
        project = readJson(path);
        if ((project.is_object() && condition(project)) || !deadline.isActive()) return project;
        QEventLoop loop;
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

std::size_t slices(const json& project) { return project["timeline"].value("clips", json::array()).size(); }
std::size_t zooms(const json& project) {
    std::size_t n = 0;
    for (const json& track : project["timeline"].value("zoomTracks", json::array())) {
        n += track.value("regions", json::array()).size();
    }
    return n;
}

double probeDuration(const Editor& e, const QString& movie) {
    QByteArray out;
    e.run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie}, &out);
    return out.trimmed().toDouble();
}

TEST(EditorEndToEnd, ARecordingFromTheRecentsIsCutZoomedExportedAndDeleted) {
    if (!haveProgram("Xvfb") || !haveProgram("xdotool") || !haveProgram("ffmpeg") || !haveProgram("ffprobe")) {
        GTEST_SKIP() << "needs Xvfb, xdotool, ffmpeg and ffprobe";
    }
    Xvfb x(QStringLiteral("%1x%2").arg(kWidth).arg(kHeight));
    ASSERT_TRUE(x.start());
    Editor e;
    e.display = x.display();

    // A five-second recording with the sidecars a capture writes beside it.
    const QString folder = e.home.filePath("Videos");
    QDir().mkpath(folder);
    const QString movie = folder + "/demo take.mp4";
    ASSERT_EQ(e.run("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=5",
                               "-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-c:v", "libx264", "-pix_fmt",
                               "yuv420p", "-c:a", "aac", "-shortest", movie}),
              0);
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    quorvane::testing::runTask(quorvane::RecordingMetadata(false, now, 320, 180, 30, std::nullopt, false).saveForVideo(movie));
    std::vector<quorvane::CursorPosition> samples;
    // No clicks: no automatic zooms, so the one zoom is the one added below.
    for (int i = 0; i <= 50; ++i) samples.emplace_back(40 + 4 * i, 90, std::int64_t(i) * 100'000, false);
    quorvane::testing::runTask(quorvane::CursorRecording(samples).saveToFile(movie + ".cursor.json"));
    {
        // The recent recordings hold it; onboarding and the bar's tip were done before.
        auto prefs = std::make_shared<QString>(e.config());
        quorvane::RecordingHistoryStore history([prefs] { return std::make_unique<QSettings>(*prefs, QSettings::IniFormat); });
        quorvane::testing::runTask(history.append(quorvane::RecordingHistoryEntry(movie.toStdString(), now, 320, 180)));
        QSettings conf(e.config(), QSettings::IniFormat);
        conf.setValue("quorvane.onboarding_complete", true);
        conf.setValue("quorvane.tips_seen", QStringList{"barModePicker", "editorTrimHandles", "editorZoomKeyframe",
                                                     "editorInspector", "editorExport"});
    }
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.waitEvent("painted bar"));

    // Gear → Recent recordings → the recording's card.
    ASSERT_TRUE(e.press("gearButton"));
    ASSERT_TRUE(e.waitEvent("gear menu shown"));
    e.keys({"Down", "Return"});
    ASSERT_TRUE(e.waitEvent("gear answered recents"));
    const json card = e.widget("recordingCard");
    ASSERT_FALSE(card.is_null());
    e.screenshot("recents");
    // Pressed through the driver: the recents page may still be sliding in, so a pointer
    // click at the geometry read a moment ago can land beside the card.
    ASSERT_TRUE(e.press("recordingCard"));

    // The editor opens and plays.
    const json canvas = e.widget("playbackCanvas");
    ASSERT_FALSE(canvas.is_null());
    e.focusWindowAt(canvas["x"].get<int>() + 10, canvas["y"].get<int>() + 10);
    ASSERT_FALSE(e.widget("transportPlayButton").is_null());
    e.screenshot("editor_opened");
    const QString projectPath = movie + ".editor.json";

    // Ctrl+K at 2 s: a click on the ruler puts the playhead there.
    const json ruler = e.widget("time-ruler");
    ASSERT_FALSE(ruler.is_null());
    const double pps = (ruler["width"].get<double>() - 40) / 5.0;
    const auto xAt = [&](double seconds) { return ruler["x"].get<int>() + 20 + int(std::lround(seconds * pps)); };
    e.click(xAt(2.0), ruler["y"].get<int>() + 10);
    if (e.call("findWidget", {{"objectName", "transportPlayButton"}, {"read", {"playing"}}})
            .value("result", json::object())
            .value("properties", json::object())
            .value("playing", false)) {
        e.keys({"space"});
    }
    ASSERT_TRUE(e.call("waitWidget", {{"objectName", "transportPlayButton"}, {"where", {{"playing", false}}},
                                      {"timeoutMs", kWaitMs}})
                    .contains("result"));
    e.click(xAt(2.0), ruler["y"].get<int>() + 10);
    e.keys({"ctrl+k"});
    json project = waitForProject(projectPath, [](const json& p) { return slices(p) == 2; });
    ASSERT_EQ(slices(project), 2u) << project.dump();
    e.screenshot("editor_split");

    // A click on the zoom lane adds a zoom there.
    const json lane = e.widget("zoom-lane");
    ASSERT_FALSE(lane.is_null());
    e.click(xAt(3.5), lane["y"].get<int>() + lane["height"].get<int>() / 2);
    project = waitForProject(projectPath, [](const json& p) { return zooms(p) >= 1; });
    const std::size_t zoomCount = zooms(project);
    ASSERT_EQ(zoomCount, 1u) << project.dump();

    // Preview mode in and out.
    e.keys({"ctrl+shift+Return"});
    ASSERT_FALSE(e.widget("previewExitButton").is_null());
    e.screenshot("editor_preview_mode");
    e.keys({"ctrl+shift+Return"});
    ASSERT_FALSE(e.widget("exportButton").is_null());

    // Undo takes the zoom away, redo brings it back: two slices and the zoom are written.
    e.keys({"ctrl+z"});
    project = waitForProject(projectPath, [&](const json& p) { return zooms(p) == zoomCount - 1; });
    EXPECT_EQ(zooms(project), zoomCount - 1);
    e.keys({"ctrl+shift+z"});
    project = waitForProject(projectPath, [&](const json& p) { return zooms(p) == zoomCount && slices(p) == 2; });
    EXPECT_EQ(slices(project), 2u);
    EXPECT_EQ(zooms(project), zoomCount);

    // Export → MP4 → a path typed in the save panel → the success alert.
    const QString exported = e.home.filePath("exported/cut.mp4");
    QDir().mkpath(QFileInfo(exported).absolutePath());
    ASSERT_TRUE(e.press("exportButton"));
    ASSERT_FALSE(e.widget("export_dialog").is_null());
    // Small and quick: 720p at the lowest quality.
    ASSERT_TRUE(e.press("seg_btn_ExportResolution.r720p"));
    ASSERT_TRUE(e.press("seg_btn_CompressionTier.webLow"));
    e.screenshot("export_dialog");
    ASSERT_TRUE(e.press("export_primary_btn"));
    const json name = e.widget("fileNameEdit");
    ASSERT_FALSE(name.is_null()) << "the save panel";
    e.focusWindowAt(name["x"].get<int>() + 5, name["y"].get<int>() + 5);
    e.click(name["x"].get<int>() + 5, name["y"].get<int>() + 5);
    e.keys({"ctrl+a"});
    e.xdotool({"type", "--delay", "5", exported});
    e.screenshot("save_panel");
    e.keys({"Return"});
    // The export itself takes its time on a busy machine: the alert ends the wait, or an error.
    const auto alert = e.waitEvent("alert ", 4 * kWaitMs);
    ASSERT_TRUE(alert.has_value() && alert->starts_with("alert success:"))
        << alert.value_or("no alert") << "; the program said: " << e.process.readAllStandardError().toStdString();
    e.screenshot("exported");
    ASSERT_TRUE(QFileInfo::exists(exported));
    double edited = 0;
    for (const json& s : project["timeline"]["clips"]) {
        edited += double(s.value("trimEndMicros", 0) - s.value("trimStartMicros", 0)) / s.value("playbackSpeed", 1.0);
    }
    EXPECT_NEAR(probeDuration(e, exported), edited / 1e6, 1.0 / 30) << project.dump();

    // Delete → "Delete": the files and the recents entry are gone.
    ASSERT_TRUE(e.press("deleteRecordingButton"));
    ASSERT_FALSE(e.widget("deleteConfirm").is_null());
    e.screenshot("delete_confirm");
    ASSERT_TRUE(e.press("deleteConfirm"));
    const auto deleted = e.waitEvent("alert success: Recording deleted");
    ASSERT_TRUE(deleted.has_value());
    for (const char* suffix : {"", ".meta.json", ".cursor.json", ".editor.json"}) {
        EXPECT_FALSE(QFileInfo::exists(movie + suffix)) << suffix;
    }
    // Back on the list, which no longer shows it.
    EXPECT_FALSE(e.widget("recentsEmptyState").is_null());
    const QString historyText = QSettings(e.config(), QSettings::IniFormat).value("recording_history").toString();
    EXPECT_FALSE(historyText.contains("demo take.mp4")) << historyText.toStdString();
    e.screenshot("deleted");
}

}  // namespace
}  // namespace host
