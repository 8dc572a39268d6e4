// The program as a person meets it: a real X server (Xvfb), the real window and channels,
// driven with xdotool and through the program's test driver.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "xvfb_server.h"
#include "test_support/test_support.h"

namespace host {
namespace {

using nlohmann::json;

constexpr int kWaitMs = 15000;  // a failsafe only: every wait below ends on an event

using host::testing::haveProgram;

// An X server of its own on a display it picks itself.
using Xvfb = host::testing::XvfbServer;

struct Program {
    QTemporaryDir home;
    QString display;
    QProcess process;
    QLocalSocket driver;
    std::vector<std::string> events;

    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }

    QString data() const { return home.filePath("data"); }
    QString sessionFile() const { return data() + "/quorvane/quorvane/diagnostics/session.json"; }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", data());
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        return env;
    }

    bool start() {
        QDir(home.path()).mkpath("runtime");
        QDir(home.path()).mkpath("driver");
        ::chmod(QFile::encodeName(home.filePath("runtime")).constData(), 0700);
        ::chmod(QFile::encodeName(home.filePath("driver")).constData(), 0700);
        QProcessEnvironment env = environment();
        env.insert("QUORVANE_TEST_DRIVER", home.filePath("driver/socket"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(QUORVANE_PROGRAM), {});
        QByteArray out;
        while (!out.contains("test driver listening") && process.waitForReadyRead(kWaitMs)) {
            out += process.readAllStandardOutput();
        }
        if (!out.contains("test driver listening")) {
            return false;
        }
        driver.connectToServer(home.filePath("driver/socket"));
        return driver.waitForConnected(kWaitMs);
    }

    json readLine() {
        while (!driver.canReadLine()) {
            if (!driver.waitForReadyRead(kWaitMs)) {
                return json();
            }
        }
        return json::parse(driver.readLine().toStdString());
    }

    // Consumes events in order up to and including `name`.
    bool waitEvent(const std::string& name) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i] == name) {
                events.erase(events.begin(), events.begin() + std::ptrdiff_t(i + 1));
                return true;
            }
        }
        events.clear();
        for (;;) {
            const json line = readLine();
            if (line.is_null()) {
                return false;
            }
            if (line.contains("event")) {
                if (line["event"] == name) {
                    return true;
                }
                continue;
            }
        }
    }

    json call(const std::string& channel, const std::string& method, json arguments = nullptr) {
        static int nextId = 0;
        const int id = ++nextId;
        const json request{{"id", id}, {"channel", channel}, {"method", method}, {"arguments", arguments}};
        driver.write(QByteArray::fromStdString(request.dump()) + '\n');
        driver.flush();
        for (;;) {
            const json line = readLine();
            if (line.is_null()) {
                return {{"error", "no answer"}};
            }
            if (line.contains("event")) {
                events.push_back(line["event"].get<std::string>());
                continue;
            }
            if (line.value("id", -1) == id) {
                return line;
            }
        }
    }
    json state() { return call("", "hostState").value("result", json()); }

    int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(kWaitMs);
        if (out != nullptr) {
            *out = p.readAllStandardOutput();
        }
        return p.exitCode();
    }
    void xdotool(const QStringList& args) const { run("xdotool", args); }
    void screenshot(const QString& name, const QString& crop = {}) const {
        QStringList args{"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i", display,
                         "-frames:v", "1"};
        if (!crop.isEmpty()) {
            args << "-vf" << crop;
        }
        args << quorvane::testing::outputDir() + "/" + name;
        run("ffmpeg", args);
    }
    // The visible windows of the program as xdotool sees them: x, y, width, height.
    std::vector<std::array<int, 4>> windows() const {
        QByteArray out;
        run("xdotool", {"search", "--onlyvisible", "--class", "quorvane", "getwindowgeometry", "--shell", "%@"}, &out);
        std::vector<std::array<int, 4>> found;
        std::array<int, 4> current{};
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> kv = line.split('=');
            if (kv.size() != 2) continue;
            const int v = kv[1].toInt();
            if (kv[0] == "X") current[0] = v;
            if (kv[0] == "Y") current[1] = v;
            if (kv[0] == "WIDTH") current[2] = v;
            if (kv[0] == "HEIGHT") {
                current[3] = v;
                found.push_back(current);
            }
        }
        return found;
    }
};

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
    p.display = x.display();
    // A session file left by an earlier run that ended badly.
    QDir().mkpath(QFileInfo(p.sessionFile()).absolutePath());
    QFile(p.sessionFile()).open(QIODevice::WriteOnly);
    // Onboarding done on an earlier run: the bar is the first thing shown.
    {
        QSettings conf(p.home.filePath("config/quorvane/quorvane.conf"), QSettings::IniFormat);
        conf.setValue("quorvane.onboarding_complete", true);
        // The mode-picker tip was dismissed then too: the bar keeps its own height.
        conf.setValue("quorvane.tips_seen", QStringList{"barModePicker"});
    }
    ASSERT_TRUE(p.start());

    ASSERT_TRUE(p.waitEvent("painted bar"));
    EXPECT_TRUE(hasWindow(p, {592, 24, 648, 68})) << "the bar at the top centre, 24 down";
    EXPECT_TRUE(QFile::exists(p.sessionFile())) << "the application reads it; the start leaves it";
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
    p.xdotool({"mousemove", "700", "50", "mousedown", "1"});
    ASSERT_TRUE(p.waitEvent("drag started"));
    p.xdotool({"mousemove", "760", "90", "mousemove", "900", "300", "mouseup", "1"});
    ASSERT_TRUE(p.waitEvent("drag ended"));
    EXPECT_EQ(p.state()["x"], 792);
    EXPECT_EQ(p.state()["y"], 274);
    p.call("quorvane/window", "setMode", {{"mode", "bar"}});
    ASSERT_TRUE(p.waitEvent("painted bar"));
    EXPECT_TRUE(hasWindow(p, {592, 24, 736, 68}));

    // The gear: Escape answers nothing; Down Down Return opens Settings in the panel.
    const QStringList gear{"mousemove", "1215", "58", "click", "1"};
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
    EXPECT_TRUE(hasWindow(p, {592, 24, 648, 68}));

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
    EXPECT_FALSE(QFile::exists(p.sessionFile()));
}

}  // namespace
}  // namespace host
