#pragma once
// The real program under an X server of the test's own, in a home of its own, driven with
// xdotool and through the program's test driver: a local socket that answers calls, each
// with its id, and reports events in between.
#include <QByteArray>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "xvfb_server.h"
#include "quorvane_test_paths.h"

struct _XDisplay;  // Xlib's Display

namespace host::testing {

using nlohmann::json;

// A failsafe only: every wait ends on an event; a loaded machine may hold a start for seconds.
constexpr int kWaitMs = 30000;

// An X server of its own on a display it picks itself.
using Xvfb = XvfbServer;

// What a prepared home holds: a user who finished onboarding and dismissed these tips, with
// the recording settings' countdown when one is given (none: no settings saved yet).
struct Home {
    QStringList tipsSeen{"barModePicker"};
    std::optional<int> countdownSeconds;
};

// The program in a home of its own (private runtime and driver folders; no session bus and no
// audio server but one a test starts). Nothing of the desktop the tests run on reaches it.
// What it writes on standard error goes to a log in its home, kept in the test output when the
// test fails. It may be started again in the same home.
class Program {
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    QTemporaryDir home;
    QString display;
    QString screenSize = QStringLiteral("1920x1080");
    QProcess process;
    // The program started, with these arguments: the build's own by default.
    QString program = QStringLiteral(QUORVANE_PROGRAM);
    QStringList arguments;
    // What a launcher adds to the environment (a start-up id, an activation token).
    QMap<QString, QString> launched;

    // The program shows on this server's screen.
    void showOn(const Xvfb& x);

    QString config() const { return home.filePath("config/quorvane/quorvane.conf"); }
    QString data() const { return home.filePath("data/quorvane/quorvane"); }
    QString documents() const { return home.filePath("Documents"); }
    QString recordingSettings() const { return data() + "/recording_settings.json"; }
    // The takes in Documents, by name.
    QStringList movies() const;
    // What the program wrote on standard error, over all its starts.
    QByteArray log() const;

    QProcessEnvironment environment() const;
    void prepare(const Home& what = {});

    // Starts the program and connects to its driver once it listens.
    bool start();
    // SIGTERM, the program's own quit path: whether it ended cleanly with 0.
    bool quit();
    // kill -9: nothing of the program runs after this, as after a power cut of the process.
    void killHard();

    json call(const std::string& channel, const std::string& method, json arguments = nullptr);
    json state() { return call("", "hostState").value("result", json()); }
    // Consumes events in order up to and including the first that starts with `prefix`: that
    // event, or none by the deadline. Events that came while a call waited are looked at first.
    std::optional<std::string> waitEvent(const std::string& prefix, int timeoutMs = kWaitMs);

    // Widget queries: an object name, or an object of the driver's query fields ("objectName",
    // "text", "where", "read", "visible"). Answers describe the widget (its global geometry,
    // text, tool tip and the properties read) or are null.
    // The widget as the query finds it now (on screen unless the query says otherwise).
    json findWidget(json query);
    // The widget named so as it is now, on screen or not, with the properties asked for.
    json widget(const std::string& name, json read = json::array());
    // A property of the widget as it is now on screen (null when there is none).
    json read(json query, const std::string& property);
    // The widget once it is on screen and its properties meet `where` ({property: value, or
    // {"equals" | "above" | "atLeast": x}}); null on the deadline.
    json waitWidget(json query, json where = json::object());
    // Once no widget of the query is on screen (a widget that is gone counts).
    bool waitGone(json query);
    // Pressed through the driver, as a keyboard press would: whether there was one to press.
    bool press(json query, json where = json::object());

    // Another program run with the program's environment: its exit code, -1 when it crashed.
    int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) const;
    void xdotool(const QStringList& args) const { run("xdotool", args); }
    void click(int x, int y) const;
    // A press at the centre of a described widget (or menu entry).
    void click(const json& described) const;
    void keys(const QStringList& keys) const { xdotool(QStringList{"key", "--clearmodifiers"} + keys); }
    // Keyboard input goes to the program's visible windows: no window manager gives focus.
    void focusWindowAt(int x, int y) const;
    // The visible windows of the program as xdotool sees them: x, y, width, height.
    std::vector<std::array<int, 4>> windows() const;
    // The screen (cut by an ffmpeg crop filter when one is given) as test-output/`file`.
    void screenshot(const QString& file, const QString& crop = {}) const;

private:
    json readLine(int timeoutMs);

    QLocalSocket driver_;
    std::vector<std::string> events_;
    int nextId_ = 0;
};

// A PulseAudio server of the program's own, in the program's runtime folder, with a null
// sink (the speakers whose monitor is "all apps").
class PulseServer {
public:
    explicit PulseServer(const Program& program) : program_(program) {}
    ~PulseServer();
    bool start();
    // pactl against this server: its output, or none when it failed.
    std::optional<QByteArray> pactl(const QStringList& args) const;

private:
    const Program& program_;
    QProcess process_;
};

// Openbox on the program's display, as most desktops have a window manager: started with the
// program's environment and ready once it has announced itself on the root window.
class WindowManager {
public:
    explicit WindowManager(const Program& program) : program_(program) {}
    ~WindowManager();
    bool start();

private:
    const Program& program_;
    QProcess process_;
};

// Follows a property of an X window (the root when `window` is empty, else its id) until
// `done` holds for its text as xprop prints it: that text, or none by the deadline.
std::optional<QString> waitForProperty(const Program& program, const QString& window, const QString& property,
                                       const std::function<bool(const QString&)>& done, int timeoutMs = kWaitMs);

// The start-up notification messages (_NET_STARTUP_INFO_BEGIN / _NET_STARTUP_INFO) sent to
// the root window of the program's display from the moment it is made.
class StartupMessages {
public:
    explicit StartupMessages(const Program& program);
    ~StartupMessages();
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;
    bool listening() const { return display_ != nullptr; }
    // The first whole message that starts with `prefix` (earlier ones are dropped), or none by
    // the deadline.
    std::optional<std::string> wait(const std::string& prefix, int timeoutMs = kWaitMs);

private:
    ::_XDisplay* display_ = nullptr;
    std::vector<std::pair<unsigned long, std::string>> partial_;  // by sending window
};

// Waits until a process that is not our child has ended (pidfd: an event, no polling).
bool waitForExit(qint64 pid, int timeoutMs = kWaitMs);

// The children of a process whose command is `name`.
std::vector<qint64> childrenNamed(qint64 parent, const QString& name);

// Spins the loop until `done` holds, woken by changes of the watched files or folders (an
// atomic write's rename changes its folder; each write changes a file), or the deadline passes.
bool waitForChange(const QStringList& watched, const std::function<bool()>& done, int timeoutMs = kWaitMs);

QByteArray readFile(const QString& path);

}  // namespace host::testing
