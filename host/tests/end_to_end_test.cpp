// The program as a person meets it: a real X server (Xvfb), the real window and channels,
// driven with xdotool and through the program's test driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "program_rig.h"

namespace host {
namespace {

using namespace host::testing;

// What a run leaves while it goes; a clean end removes it.
QString sessionFile(const Program& p) { return p.data() + "/diagnostics/session.json"; }

bool hasWindow(const Program& p, std::array<int, 4> expected) {
    const auto all = p.windows();
    return std::ranges::find(all, expected) != all.end();
}

TEST(EndToEnd, TheWindowAsAPersonUsesIt) {
    if (!haveProgram("Xvfb") || !haveProgram("xdotool") || !haveProgram("ffmpeg")) {
        GTEST_SKIP() << "needs Xvfb, xdotool and ffmpeg";
    }
    Xvfb x;
    ASSERT_TRUE(x.start());
    Program p;
    p.showOn(x);
    // A session file left by an earlier run that ended badly.
    QDir().mkpath(QFileInfo(sessionFile(p)).absolutePath());
    QFile(sessionFile(p)).open(QIODevice::WriteOnly);
    // Onboarding done on an earlier run: the bar is the first thing shown. The mode-picker
    // tip was dismissed then too: the bar keeps its own height.
    p.prepare();
    ASSERT_TRUE(p.start());

    ASSERT_TRUE(p.waitEvent("painted bar"));
    EXPECT_TRUE(hasWindow(p, {592, 24, 706, 68})) << "the bar at the top centre, 24 down";
    EXPECT_TRUE(QFile::exists(sessionFile(p))) << "the application reads it; the start leaves it";
    p.screenshot("window-bar.png", "crop=800:120:560:0");

    // Sizes and modes through the application's end of the window channel.
    EXPECT_TRUE(p.call("quorvane/window", "setBarSize", {{"width", 900.0}, {"height", 80.0}})["result"].is_null());
    EXPECT_EQ(p.state()["width"], 900);
    EXPECT_EQ(p.state()["x"], 592);
    p.call("quorvane/window", "setMode", {{"mode", "pill"}});
    ASSERT_TRUE(p.waitEvent("painted pill"));
    EXPECT_TRUE(hasWindow(p, {834, 24, 252, 52}));
    p.screenshot("window-pill.png", "crop=800:120:560:0");
    p.call("quorvane/window", "setMode", {{"mode", "panel"}});
    ASSERT_TRUE(p.waitEvent("painted panel"));
    EXPECT_TRUE(hasWindow(p, {410, 150, 1100, 780}));
    p.call("quorvane/window", "setMode", {{"mode", "bar"}});
    ASSERT_TRUE(p.waitEvent("painted bar"));
    EXPECT_TRUE(hasWindow(p, {592, 24, 736, 68}));

    // Dragging the bar's background moves it; "bar" puts it back.
    p.xdotool({"mousemove", "640", "50", "mousedown", "1"});
    ASSERT_TRUE(p.waitEvent("drag started"));
    p.xdotool({"mousemove", "700", "90", "mousemove", "840", "300", "mouseup", "1"});
    ASSERT_TRUE(p.waitEvent("drag ended"));
    EXPECT_EQ(p.state()["x"], 792);
    EXPECT_EQ(p.state()["y"], 274);
    p.call("quorvane/window", "setMode", {{"mode", "bar"}});
    ASSERT_TRUE(p.waitEvent("painted bar"));
    EXPECT_TRUE(hasWindow(p, {592, 24, 736, 68}));

    // The gear: Escape answers nothing; Down Down Return opens Settings in the panel.
    const QStringList gear{"mousemove", "1240", "58", "click", "1"};
    p.xdotool(gear);
    ASSERT_TRUE(p.waitEvent("gear menu shown"));
    p.screenshot("window-gear-menu.png", "crop=900:300:500:0");
    p.xdotool({"key", "Escape"});
    ASSERT_TRUE(p.waitEvent("gear answered null"));
    EXPECT_EQ(p.state()["mode"], "bar");
    p.xdotool(gear);
    ASSERT_TRUE(p.waitEvent("gear menu shown"));
    p.xdotool({"key", "Down", "Down", "Return"});
    ASSERT_TRUE(p.waitEvent("gear answered settings"));
    ASSERT_TRUE(p.waitEvent("painted panel"));
    EXPECT_TRUE(hasWindow(p, {410, 150, 1100, 780}));
    p.screenshot("window-panel.png");
    // The settings page's back control, top left of the panel.
    p.xdotool({"mousemove", "438", "178", "click", "1"});
    ASSERT_TRUE(p.waitEvent("painted bar"));
    EXPECT_TRUE(hasWindow(p, {592, 24, 706, 68}));

    // A file on the clipboard, read by another program.
    const QString file = p.home.filePath("exported clip.mp4");
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(p.call("quorvane/device", "copyFile", file.toStdString())["result"].is_null());
    QByteArray clipboard;
    p.run(QCoreApplication::applicationFilePath(), {"--print-clipboard"}, &clipboard);
    const json parsed = json::parse(clipboard.trimmed().toStdString(), nullptr, false);
    const json held = parsed.is_object() ? parsed : json::object();
    const std::string url = QUrl::fromLocalFile(file).toEncoded().toStdString();
    EXPECT_EQ(held.value("text/uri-list", ""), url + "\r\n") << clipboard.toStdString();
    EXPECT_EQ(held.value("x-special/gnome-copied-files", ""), "copy\n" + url);

    // SIGTERM: nothing to save, so the program ends cleanly and removes the session file.
    ::kill(pid_t(p.process.processId()), SIGTERM);
    ASSERT_TRUE(p.process.waitForFinished(kWaitMs));
    EXPECT_EQ(p.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(sessionFile(p)));
}

}  // namespace
}  // namespace host
