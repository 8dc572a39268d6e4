// The program on a desktop as users have them, with a window manager (openbox) and without:
// one program per user (a second start hands its movie over and ends), the bar and pill
// floating above everything on every desktop, "Hide recording bar", window capture, and the
// keyboard after the save panel closes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "program_rig.h"
#include "test_support/test_support.h"

namespace host {
namespace {

using namespace host::testing;

bool canRun() { return haveProgram("Xvfb") && haveProgram("xdotool") && haveProgram("ffmpeg") && haveProgram("xprop"); }

// The program's own window (not a menu or tip of it): the visible one of the program's class
// with the size the program says its window has.
QString mainWindowId(Program& p) {
    const json s = p.state();
    QByteArray ids;
    p.run("xdotool", {"search", "--onlyvisible", "--class", "^quorvane$"}, &ids);
    for (const QByteArray& id : ids.split('\n')) {
        if (id.isEmpty()) continue;
        QByteArray geometry;
        p.run("xdotool", {"getwindowgeometry", "--shell", QString::fromLatin1(id)}, &geometry);
        if (geometry.contains("WIDTH=" + QByteArray::number(s.value("width", 0)) + "\n") &&
            geometry.contains("HEIGHT=" + QByteArray::number(s.value("height", 0)) + "\n")) {
            return QString::fromLatin1(id);
        }
    }
    return {};
}

// Above other windows, and on every desktop: openbox says so with the desktop number
// 0xFFFFFFFF (it has no sticky state); a window manager with the sticky state says both.
bool above(const QString& state) { return state.contains("_NET_WM_STATE_ABOVE"); }
bool everyDesktop(const QString& desktop) { return desktop.endsWith("= 4294967295"); }
bool oneDesktop(const QString& desktop) { return desktop.endsWith("= 0"); }

void expectFloating(Program& p, const QString& id, bool floats) {
    EXPECT_TRUE(waitForProperty(p, id, "_NET_WM_STATE", [&](const QString& s) { return above(s) == floats; }))
        << (floats ? "above" : "not above");
    EXPECT_TRUE(waitForProperty(p, id, "_NET_WM_DESKTOP", floats ? everyDesktop : oneDesktop))
        << (floats ? "on every desktop" : "on one desktop");
}

// Each test twice: on a bare X server, and with openbox managing it.
class DesktopEndToEnd : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!canRun()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ffmpeg";
        if (withWindowManager() && !haveProgram("openbox")) GTEST_SKIP() << "needs openbox (scripts/setup installs it)";
        ASSERT_TRUE(x.start());
        p.showOn(x);
        p.prepare({.tipsSeen = {"barModePicker", "editorTrimHandles", "editorZoomKeyframe", "editorInspector",
                                "editorExport"},
                   .countdownSeconds = 0});
        if (withWindowManager()) ASSERT_TRUE(wm.start());
    }

    bool withWindowManager() const { return GetParam(); }

    // A two-second movie in the program's home.
    QString makeMovie(const QString& name) {
        const QString movie = p.home.filePath("Videos/" + name);
        QDir().mkpath(QFileInfo(movie).path());
        EXPECT_EQ(p.run("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x180:rate=30:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                   movie}),
                  0);
        return movie;
    }

    // The program started again in the same home, from `folder`, with what a launcher adds
    // to the environment: its exit code.
    int startAgain(const QStringList& args, const QString& folder = {}, const QMap<QString, QString>& launched = {}) {
        QProcess again;
        QProcessEnvironment env = p.environment();
        for (auto it = launched.cbegin(); it != launched.cend(); ++it) env.insert(it.key(), it.value());
        again.setProcessEnvironment(env);
        again.setWorkingDirectory(folder.isEmpty() ? p.home.path() : folder);
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        again.start(p.program, args);
        if (!again.waitForFinished(kWaitMs)) {
            again.kill();
            again.waitForFinished(kWaitMs);
            return -1;
        }
        return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
    }

    Xvfb x{"1600x1000"};
    Program p;  // after the server: the program ends first
    WindowManager wm{p};
};

INSTANTIATE_TEST_SUITE_P(, DesktopEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithOpenbox" : "WithoutWindowManager"; });

TEST_P(DesktopEndToEnd, ASecondStartHandsItsMovieToTheRunningProgramAndEnds) {
    const QString movie = makeMovie("hand over.mp4");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    // As a file manager's "Open with" or a terminal in the movie's folder runs it.
    EXPECT_EQ(startAgain({"hand over.mp4"}, QFileInfo(movie).path()), 0);
    ASSERT_FALSE(p.waitWidget("playbackCanvas").is_null()) << "the running program opens the movie";
    EXPECT_NE(p.read("editorTitle", "text").dump().find("hand over"), std::string::npos)
        << p.read("editorTitle", "text").dump();
    EXPECT_EQ(p.state().value("mode", ""), "panel");
    p.screenshot(QStringLiteral("desktop-handed-over-%1.png").arg(withWindowManager() ? "openbox" : "bare"));
    EXPECT_EQ(p.process.state(), QProcess::Running) << "one program, still the first";
    EXPECT_TRUE(p.quit());
}

TEST_P(DesktopEndToEnd, HideRecordingBarHidesItAndASecondStartBringsItBack) {
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    const QString id = mainWindowId(p);
    ASSERT_FALSE(id.isEmpty());
    p.click(p.waitWidget("hideButton"));
    // A window manager keeps it iconic; without one it is simply taken off the screen.
    if (withWindowManager()) {
        ASSERT_TRUE(waitForProperty(p, id, "WM_STATE", [](const QString& s) { return s.contains("Iconic"); }));
    } else {
        ASSERT_TRUE(p.waitGone("hideButton"));
    }
    p.state();  // a turn of the program's loop: what it asked of the X server is sent
    EXPECT_TRUE(p.windows().empty()) << "nothing of the bar on screen";
    // A launcher starts the program again: the bar comes back.
    EXPECT_EQ(startAgain({}), 0);
    if (withWindowManager()) {
        ASSERT_TRUE(waitForProperty(p, id, "WM_STATE", [](const QString& s) { return s.contains("Normal"); }));
    }
    ASSERT_FALSE(p.waitWidget("hideButton").is_null());
    p.state();
    EXPECT_FALSE(p.windows().empty());
    EXPECT_EQ(p.state().value("mode", ""), "bar");
    EXPECT_TRUE(p.quit());
}

TEST_P(DesktopEndToEnd, CtrlQQuitsRightAfterTheSavePanelCloses) {
    p.arguments = {makeMovie("quit after panel.mp4")};
    ASSERT_TRUE(p.start());
    const json canvas = p.waitWidget("playbackCanvas");
    ASSERT_FALSE(canvas.is_null());
    const QString id = mainWindowId(p);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(p.press("exportButton"));
    ASSERT_FALSE(p.waitWidget("export_dialog").is_null());
    ASSERT_TRUE(p.press("export_primary_btn"));
    const json name = p.waitWidget("fileNameEdit");
    ASSERT_FALSE(name.is_null()) << "the save panel";
    p.click(name);
    p.keys({"Escape"});
    ASSERT_TRUE(p.waitGone("fileNameEdit"));
    // No click anywhere: the keyboard is the window's again (a window manager says so on the
    // root; without one the program sets the focus itself within a turn of its loop).
    if (withWindowManager()) {
        const QString hex = "0x" + QString::number(id.toULong(), 16);
        QString seen;
        const bool active = waitForProperty(p, {}, "_NET_ACTIVE_WINDOW", [&](const QString& s) {
                                seen = s;
                                return s.endsWith(hex);
                            }).has_value();
        ASSERT_TRUE(active) << "the main window is " << hex.toStdString() << "; last seen: " << seen.toStdString();
    } else {
        p.state();
    }
    p.keys({"ctrl+q"});
    ASSERT_TRUE(p.process.waitForFinished(kWaitMs)) << "Ctrl+Q did nothing";
    EXPECT_EQ(p.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process.exitCode(), 0);
}

// A launcher (a menu, a file manager) starts the program with a start-up id and shows a busy
// cursor until the program says it is there: the first start's window and a later start's
// hand-over both end it, and the running window carries the later launch's id.
TEST_P(DesktopEndToEnd, TheLaunchersStartupNotificationEndsForTheFirstStartAndForALaterOne) {
    StartupMessages messages(p);
    ASSERT_TRUE(messages.listening());
    p.launched = {{"DESKTOP_STARTUP_ID", "menu-quorvane-1_TIME0"}};
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    EXPECT_EQ(messages.wait("remove:").value_or("none"), "remove: ID=menu-quorvane-1_TIME0");
    const QString id = mainWindowId(p);
    ASSERT_FALSE(id.isEmpty());

    EXPECT_EQ(startAgain({}, {}, {{"DESKTOP_STARTUP_ID", "files-quorvane-2"}}), 0);
    EXPECT_EQ(messages.wait("remove:").value_or("none"), "remove: ID=files-quorvane-2");
    EXPECT_TRUE(waitForProperty(p, id, "_NET_STARTUP_ID", [](const QString& s) { return s.contains("files-quorvane-2"); }));
    if (withWindowManager()) {
        const QString hex = "0x" + QString::number(id.toULong(), 16);
        EXPECT_TRUE(waitForProperty(p, {}, "_NET_ACTIVE_WINDOW", [&](const QString& s) { return s.endsWith(hex); }));
    }
    EXPECT_TRUE(p.quit());
}

std::size_t slices(const json& project) {
    return project.is_object() && project.contains("timeline") ? project["timeline"].value("clips", json::array()).size()
                                                               : 0;
}

// An editor open on one movie when another is handed over: its edits are written (the last
// one not yet by the autosave) and the other movie takes its place.
TEST_P(DesktopEndToEnd, AMovieHandedOverToTheEditorSavesTheOpenOneAndTakesItsPlace) {
    const QString first = makeMovie("first.mp4");
    const QString second = makeMovie("second.mp4");
    p.arguments = {first};
    ASSERT_TRUE(p.start());
    const json canvas = p.waitWidget("playbackCanvas");
    ASSERT_FALSE(canvas.is_null());
    p.focusWindowAt(canvas["x"].get<int>() + 10, canvas["y"].get<int>() + 10);
    ASSERT_FALSE(p.waitWidget("transportPlayButton").is_null());
    // A split at the middle (a click on the ruler puts the playhead there), written.
    const json ruler = p.waitWidget("time-ruler");
    ASSERT_FALSE(ruler.is_null());
    const int x = ruler["x"].get<int>() + ruler["width"].get<int>() / 2;
    const int y = ruler["y"].get<int>() + 10;
    p.click(x, y);
    if (p.read("transportPlayButton", "playing") == true) p.keys({"space"});
    ASSERT_FALSE(p.waitWidget("transportPlayButton", {{"playing", false}}).is_null());
    p.click(x, y);
    p.keys({"ctrl+k"});
    const QString project = first + ".editor.json";
    json written;
    ASSERT_TRUE(waitForChange({QFileInfo(project).path()}, [&] {
        written = json::parse(readFile(project).toStdString(), nullptr, false);
        return slices(written) == 2;
    })) << written.dump();

    // Undone, and at once the other movie: the undo is written before the editor gives way.
    ASSERT_TRUE(p.press("undoButton"));
    EXPECT_EQ(startAgain({second}), 0);
    ASSERT_FALSE(p.waitWidget("editorTitle", {{"toolTip", "second.mp4"}}).is_null());
    written = json::parse(readFile(project).toStdString(), nullptr, false);
    EXPECT_EQ(slices(written), 1u) << written.dump();
    EXPECT_EQ(p.state().value("mode", ""), "panel");
    EXPECT_EQ(p.process.state(), QProcess::Running);

    // Handed over again while it is open: nothing changes.
    EXPECT_EQ(startAgain({second}), 0);
    ASSERT_FALSE(p.waitWidget("editorTitle", {{"toolTip", "second.mp4"}}).is_null());
    EXPECT_TRUE(p.quit());
}

// A movie handed over during a take: the take runs on undisturbed, the user is told, and the
// movie opens over the take's own editor once the take has been saved.
TEST_P(DesktopEndToEnd, AMovieHandedOverDuringATakeOpensOverTheTakeOnceItIsSaved) {
    const QString movie = makeMovie("waiting.mp4");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    p.click(p.waitWidget("bar-mode-screen"));
    ASSERT_FALSE(p.waitWidget("recordingPill").is_null());
    ASSERT_TRUE(p.waitEvent("painted pill"));

    EXPECT_EQ(startAgain({movie}), 0);
    EXPECT_EQ(p.waitEvent("alert info:").value_or("none"),
              "alert info: \u201cwaiting.mp4\u201d opens when the recording is done.");
    EXPECT_EQ(p.state().value("mode", ""), "pill") << "the take runs on";
    EXPECT_TRUE(p.findWidget("playbackCanvas").is_null());
    p.screenshot(QStringLiteral("desktop-handed-over-during-take-%1.png").arg(withWindowManager() ? "openbox" : "bare"));

    ASSERT_TRUE(p.press("pill-stop"));
    ASSERT_FALSE(p.waitWidget("editorTitle", {{"toolTip", "waiting.mp4"}}).is_null());
    ASSERT_EQ(p.movies().size(), 1) << "the take was saved";
    // One step back: the take's own editor (a click on the title gives the window the keyboard
    // where a window manager hands it out).
    const json title = p.waitWidget("editorTitle");
    ASSERT_FALSE(title.is_null());
    p.focusWindowAt(title["x"].get<int>() + 5, title["y"].get<int>() + 5);
    p.click(title);
    p.keys({"Escape"});
    ASSERT_FALSE(p.waitWidget("editorTitle", {{"toolTip", p.movies().front().toStdString()}}).is_null());
    EXPECT_TRUE(p.quit());
}

// Window manager only: what a desktop gives a program beyond a bare X server.
class WindowManagerEndToEnd : public DesktopEndToEnd {};
INSTANTIATE_TEST_SUITE_P(, WindowManagerEndToEnd, ::testing::Values(true),
                         [](const auto&) { return "WithOpenbox"; });

TEST_P(WindowManagerEndToEnd, TheBarAndPillFloatAboveOnEveryDesktopAndThePanelDoesNot) {
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    QString id = mainWindowId(p);
    ASSERT_FALSE(id.isEmpty());
    expectFloating(p, id, true);

    p.click(p.waitWidget("bar-mode-screen"));
    ASSERT_FALSE(p.waitWidget("recordingPill").is_null());
    ASSERT_TRUE(p.waitEvent("painted pill"));
    id = mainWindowId(p);
    ASSERT_FALSE(id.isEmpty());
    expectFloating(p, id, true);
    p.screenshot("desktop-pill-openbox.png");

    ASSERT_TRUE(p.press("pill-stop"));
    ASSERT_FALSE(p.waitWidget("PlaybackScreen").is_null());
    ASSERT_TRUE(p.waitEvent("painted panel"));
    id = mainWindowId(p);
    ASSERT_FALSE(id.isEmpty());
    expectFloating(p, id, false);
    p.screenshot("desktop-panel-openbox.png");
    EXPECT_TRUE(p.quit());
}

TEST_P(WindowManagerEndToEnd, WindowCaptureOffersTheDesktopsWindows) {
    QProcess notes;
    notes.setProcessEnvironment(p.environment());
    notes.start("xmessage", {"-title", "Meeting notes", "Agenda"});
    ASSERT_TRUE(notes.waitForStarted(kWaitMs));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    ASSERT_TRUE(waitForProperty(p, {}, "_NET_CLIENT_LIST", [&](const QString& s) { return s.count("0x") >= 2; }))
        << "the window manager lists both windows";
    p.click(p.waitWidget("bar-mode-window"));
    const json menu = p.waitWidget("captureMenu");
    ASSERT_FALSE(menu.is_null());
    std::vector<std::string> offered;
    for (const json& a : menu.value("actions", json::array())) {
        if (a.value("enabled", false)) offered.push_back(a.value("text", ""));
    }
    EXPECT_EQ(offered, std::vector<std::string>{"Meeting notes"});
    p.screenshot("desktop-window-capture-openbox.png", "crop=900:260:350:0");
    p.keys({"Escape"});
    ASSERT_TRUE(p.waitGone("captureMenu"));
    notes.kill();
    notes.waitForFinished(kWaitMs);
    EXPECT_TRUE(p.quit());
}

// Two homes (two users' worth of folders) on one display are two programs; a program cut off
// by kill -9 leaves its socket behind, and the next start takes its place.
TEST(OneProgramEndToEnd, SeparateHomesAreSeparateProgramsAndAStaleSocketIsTakenOver) {
    if (!canRun()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ffmpeg";
    Xvfb x{"1280x720"};
    ASSERT_TRUE(x.start());
    Program a;
    Program b;
    for (Program* p : {&a, &b}) {
        p->showOn(x);
        p->prepare();
        ASSERT_TRUE(p->start());
        ASSERT_TRUE(p->waitEvent("painted bar"));
    }
    EXPECT_EQ(a.process.state(), QProcess::Running);
    EXPECT_EQ(b.process.state(), QProcess::Running);

    a.killHard();
    const QString folder = a.home.filePath("runtime/quorvane");
    const QStringList sockets = QDir(folder).entryList({"*.socket"}, QDir::System);
    ASSERT_EQ(sockets.size(), 1) << "left behind";
    ASSERT_TRUE(a.start()) << "the next start runs";
    ASSERT_TRUE(a.waitEvent("painted bar"));
    EXPECT_TRUE(a.quit());
    EXPECT_TRUE(b.quit());
}

}  // namespace
}  // namespace host
