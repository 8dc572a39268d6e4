/*
 * Runs the real program as a child process in a temporary home and talks to it over a local
 * socket, one JSON object per line. start() launches it, waits for its announcement on standard
 * output and then connects; call() writes a request and reads lines until the matching id returns,
 * parking events in events_, where waitEvent() looks first. The widget queries build on call().
 * Tools such as xdotool and ffmpeg, and the sound server and window manager, are started with the
 * same environment() as the program, so they meet on one display and in one runtime folder.
 * showOn() has to come before anything that needs that display.
 */
#include "program_rig.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include "test_support/test_support.h"

// Last: its macros (None, Bool, Status...) would clash with Qt's names.
#include <X11/Xlib.h>

namespace host::testing {

namespace {

// A query given as a name means the widget of that object name.
json queryOf(json query) { return query.is_string() ? json{{"objectName", std::move(query)}} : query; }

}  // namespace

Program::Program() {
    for (const char* folder : {"runtime", "driver"}) {
        // mkpath leaves the mode to the umask, so it is set by hand below: a runtime folder is
        // expected to be its owner's alone, and "driver" will hold the socket the program listens
        // on.
        QDir(home.path()).mkpath(folder);
        ::chmod(QFile::encodeName(home.filePath(folder)).constData(), 0700);
    }
    // Only the audio server a test starts: none spawned behind its back.
    QFile pulse(home.filePath("pulse-client.conf"));
    // This is the file PULSE_CLIENTCONFIG names in environment(). It is closed, and so written
    // out, when the constructor returns.
    pulse.open(QIODevice::WriteOnly);
    pulse.write("autospawn = no\n");
}

// The folder goes only when the member `home` is destroyed, after this body, so the log can still
// be copied out here. The process is ended first, so that nothing is added to the log during the
// copy.
Program::~Program() {
    if (process.state() != QProcess::NotRunning) killHard();
    // What the program said, for whoever reads a failure.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test info and so no name for the kept file.
    if (test != nullptr && ::testing::Test::HasFailure()) {
        const QString kept = quorvane::testing::outputDir() + "/" + test->name() + "-program.log";
        // QFile::copy refuses to overwrite, so a log left by an earlier run has to go first.
        QFile::remove(kept);
        QFile::copy(home.filePath("program.log"), kept);
        // Being set is enough, even to an empty value. Without auto-removal the folder outlives
        // this object.
        if (qEnvironmentVariableIsSet("QUORVANE_KEEP_TEST_HOME")) {
            home.setAutoRemove(false);
            std::printf("program's home kept: %s\n", qPrintable(home.path()));
        }
    }
}

// Only notes the values: environment() and screenshot() read them on each use, so a program
// already running stays where it is.
void Program::showOn(const Xvfb& x) {
    display = x.display();
    screenSize = x.size();
}

// Sorted by name; an absent folder gives an empty list.
QStringList Program::movies() const {
    return QDir(documents()).entryList({"recording_*.mp4"}, QDir::Files, QDir::Name);
}

QByteArray Program::log() const { return readFile(home.filePath("program.log")); }

// Built anew at each call from the tests' own environment, so a change to `display` or `launched`
// counts from the next process on. Order matters: what the desktop set is replaced or removed
// first, and `launched` goes in last.
QProcessEnvironment Program::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    // Input and screenshots go through X11, so Qt must not pick Wayland when the tests run in such
    // a session.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_QPA_PLATFORMTHEME");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    // No session bus: connecting fails at once instead of launching one on the display.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("runtime/no-session-bus"));
    // Either variable would lead clients to another server; without them they look for the socket
    // under XDG_RUNTIME_DIR.
    env.remove("PULSE_SERVER");
    env.remove("PULSE_RUNTIME_PATH");
    env.insert("PULSE_CLIENTCONFIG", home.filePath("pulse-client.conf"));
    // An inherited id or token belongs to the launch of the tests themselves. A test that wants
    // one puts it in `launched`.
    env.remove("DESKTOP_STARTUP_ID");
    env.remove("XDG_ACTIVATION_TOKEN");
    for (auto it = launched.cbegin(); it != launched.cend(); ++it) env.insert(it.key(), it.value());
    return env;
}

// To be called before start(), so that the program finds the files when it reads them. QSettings
// writes its file at the latest when `conf` is destroyed on return.
void Program::prepare(const Home& what) {
    for (const QString& folder : {documents(), data()}) QDir().mkpath(folder);
    QSettings conf(config(), QSettings::IniFormat);
    conf.setValue("quorvane.onboarding_complete", true);
    conf.setValue("quorvane.tips_seen", what.tipsSeen);
    // Tests for presence, not value, so a countdown of 0 is written too; 3 gives
    // {"countdownSeconds":3}. The file lies in data(), which the loop above has made. With no
    // countdown, a file from an earlier call stays as it is.
    if (what.countdownSeconds) {
        QFile settings(recordingSettings());
        settings.open(QIODevice::WriteOnly);
        settings.write(QByteArray::fromStdString(json{{"countdownSeconds", *what.countdownSeconds}}.dump()));
    }
}

// Events and the connection of an earlier run are dropped first, or waitEvent() could answer with
// something the previous process said. nextId_ goes on counting, so ids are not reused across
// starts.
bool Program::start() {
    events_.clear();
    driver_.abort();
    QProcessEnvironment env = environment();
    // Set here and not in environment(), so the tools started by run() do not get it.
    env.insert("QUORVANE_TEST_DRIVER", home.filePath("driver/socket"));
    process.setProcessEnvironment(env);
    // Standard output carries the announcement read below, so it must not be mixed with standard
    // error, which goes to the log. Appending keeps the text of earlier starts in the same home.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(home.filePath("program.log"), QIODevice::Append);
    process.start(program, arguments);
    // The announcement may arrive in pieces, so the output is gathered and searched as a whole.
    // The wait also ends when the process dies, in which case the text is missing and start()
    // fails. Connecting earlier would find no socket.
    QByteArray out;
    while (!out.contains("test driver listening") && process.waitForReadyRead(kWaitMs)) {
        out += process.readAllStandardOutput();
    }
    if (!out.contains("test driver listening")) return false;
    driver_.connectToServer(home.filePath("driver/socket"));
    return driver_.waitForConnected(kWaitMs);
}

bool Program::quit() {
    // A process that is not running has the id 0, and kill(0, ...) would signal the tests' own
    // process group.
    if (process.state() == QProcess::NotRunning) return false;
    ::kill(pid_t(process.processId()), SIGTERM);
    // The wait comes first because status and code mean something only after the end. A program
    // that lets SIGTERM kill it counts as crashed, not as a normal exit, and gives false.
    return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The program gets no chance to clean up or save. The wait collects the dead process, so start()
// can be called again.
void Program::killHard() {
    driver_.abort();
    process.kill();
    process.waitForFinished(kWaitMs);
}

// One line from the driver, or null when nothing comes in time or the connection drops. The time
// applies to each arrival of bytes, not to the line as a whole.
json Program::readLine(int timeoutMs) {
    while (!driver_.canReadLine()) {
        if (!driver_.waitForReadyRead(timeoutMs)) return json();
    }
    // With exceptions off, malformed text gives a discarded value; like the null above it fails
    // is_object(), the one check callers make.
    return json::parse(driver_.readLine().toStdString(), nullptr, false);
}

// With "a", "b:1" and "c" parked, the prefix "b" gives "b:1" and leaves only "c": what came before
// the match is consumed with it.
std::optional<std::string> Program::waitEvent(const std::string& prefix, int timeoutMs) {
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].starts_with(prefix)) {
            // Copied out first, since the erase destroys the element.
            std::string found = events_[i];
            events_.erase(events_.begin(), events_.begin() + std::ptrdiff_t(i + 1));
            return found;
        }
    }
    // None of the parked events matched, so they count as passed over, and the search goes on with
    // fresh lines.
    events_.clear();
    for (;;) {
        const json line = readLine(timeoutMs);
        if (!line.is_object()) return std::nullopt;
        // Answers have no "event" and are skipped here, as are events with another prefix.
        if (line.contains("event") && line["event"].get<std::string>().starts_with(prefix)) {
            return line["event"].get<std::string>();
        }
    }
}

// Returns the whole answer line; callers take "result" from it. When no answer comes the object
// has only "error", so their value("result", json()) turns into null.
json Program::call(const std::string& channel, const std::string& method, json arguments) {
    const int id = ++nextId_;
    const json request{{"id", id}, {"channel", channel}, {"method", method}, {"arguments", arguments}};
    // The newline ends the request. dump() escapes newlines inside strings, so a request is one
    // line whatever its arguments hold.
    driver_.write(QByteArray::fromStdString(request.dump()) + '\n');
    driver_.flush();
    for (;;) {
        const json line = readLine(kWaitMs);
        if (!line.is_object()) return {{"error", "no answer"}};
        if (line.contains("event")) {
            // Parked rather than dropped, so that a later waitEvent() still sees what happened
            // during the call.
            events_.push_back(line["event"].get<std::string>());
            continue;
        }
        // Ids start at 1, so the default of -1 matches no request. An answer with another id, such
        // as a late one to a call that gave up, is passed over.
        if (line.value("id", -1) == id) return line;
    }
}

json Program::findWidget(json query) { return call("", "findWidget", queryOf(std::move(query))).value("result", json()); }

json Program::widget(const std::string& name, json read) {
    return findWidget({{"objectName", name}, {"visible", "any"}, {"read", std::move(read)}});
}

// Null covers several cases: no widget, an answer without properties, or a property the driver did
// not report.
json Program::read(json query, const std::string& property) {
    json q = queryOf(std::move(query));
    q["read"] = {property};
    const json found = findWidget(std::move(q));
    if (!found.is_object() || !found.contains("properties")) return json();
    return found["properties"].value(property, json());
}

// An empty `where` is left out so that one already inside the query stands, and a query may bring
// its own timeoutMs.
json Program::waitWidget(json query, json where) {
    json q = queryOf(std::move(query));
    if (!where.empty()) q["where"] = std::move(where);
    if (!q.contains("timeoutMs")) q["timeoutMs"] = kWaitMs;
    return call("", "waitWidget", std::move(q)).value("result", json());
}

// Here a result other than null is the success: the driver reports that the wait was met. The
// query's own "visible" and "timeoutMs" are overwritten.
bool Program::waitGone(json query) {
    json q = queryOf(std::move(query));
    q["visible"] = false;
    q["timeoutMs"] = kWaitMs;
    return !call("", "waitWidget", std::move(q)).value("result", json()).is_null();
}

bool Program::press(json query, json where) {
    json q = queryOf(std::move(query));
    if (!where.empty()) q["where"] = std::move(where);
    return !call("", "pressWidget", std::move(q)).value("result", json()).is_null();
}

// Blocks until the tool ends or kWaitMs passes. `out` receives standard output alone.
int Program::run(const QString& program, const QStringList& args, QByteArray* out) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    p.waitForFinished(kWaitMs);
    if (out != nullptr) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// One xdotool run does both steps, and --sync holds the click back until the pointer has arrived.
void Program::click(int x, int y) const {
    xdotool({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
}

// Whole-number halves: x 100 and width 51 give 125. A missing field counts as 0, but value()
// throws on a null, so a query that found nothing must be checked before it gets here.
void Program::click(const json& described) const {
    click(described.value("x", 0) + described.value("width", 0) / 2,
          described.value("y", 0) + described.value("height", 0) / 2);
}

// The pointer is moved there first because xdotool reports the window under the pointer, as a line
// like WINDOW=123; mid(7) cuts off the key.
void Program::focusWindowAt(int x, int y) const {
    xdotool({"mousemove", "--sync", QString::number(x), QString::number(y)});
    QByteArray id;
    run("xdotool", {"getmouselocation", "--shell"}, &id);
    for (const QByteArray& line : id.split('\n')) {
        if (line.startsWith("WINDOW=")) xdotool({"windowfocus", "--sync", QString::fromLatin1(line.mid(7))});
    }
}

// xdotool prints KEY=value lines for one window after another. HEIGHT comes after X, Y and WIDTH,
// so it closes the entry: X=10, Y=20, WIDTH=800, HEIGHT=600 gives {10, 20, 800, 600}.
std::vector<std::array<int, 4>> Program::windows() const {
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

// ffmpeg applies options to the file that follows them: size and format to the display, frame
// count and filter to the picture. -y replaces a picture of the same name.
void Program::screenshot(const QString& file, const QString& crop) const {
    QStringList args{"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", screenSize, "-i", display,
                     "-frames:v", "1"};
    if (!crop.isEmpty()) args << "-vf" << crop;
    args << quorvane::testing::outputDir() + "/" + file;
    run("ffmpeg", args);
}

// The Program must outlive this object, which holds a reference to it and runs in its runtime
// folder.
PulseServer::~PulseServer() {
    process_.kill();
    process_.waitForFinished(kWaitMs);
}

// -n skips the default configuration, so only the two modules named here are loaded. The idle time
// of -1 keeps the server up between clients, and the info level is needed for the line that tells
// it is ready.
bool PulseServer::start() {
    process_.setProcessEnvironment(program_.environment());
    process_.setProcessChannelMode(QProcess::MergedChannels);  // its log is on standard error
    process_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                  "--log-target=stderr", "--log-level=info", "--load=module-native-protocol-unix",
                                  "--load=module-null-sink sink_name=speakers"});
    QByteArray log;
    // Gathered for two reasons: the line may come in pieces, and the text goes into the failure
    // message when the server ends or falls silent first.
    while (!log.contains("Daemon startup complete.") && process_.waitForReadyRead(kWaitMs)) {
        log += process_.readAll();
    }
    if (!log.contains("Daemon startup complete.")) {
        ADD_FAILURE() << "pulseaudio: " << log.toStdString();
        return false;
    }
    return true;
}

std::optional<QByteArray> PulseServer::pactl(const QStringList& args) const {
    QByteArray out;
    if (program_.run("pactl", args, &out) != 0) return std::nullopt;
    return out.trimmed();
}

// Asked to end first, and killed only when it does not do so in time.
WindowManager::~WindowManager() {
    process_.terminate();
    if (!process_.waitForFinished(kWaitMs)) {
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }
}

// A started process is not yet a working window manager, hence the second wait. xprop prints
// "window id #" only when the property holds a window, so its text for an absent property does not
// match.
bool WindowManager::start() {
    process_.setProcessEnvironment(program_.environment());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("openbox", {"--sm-disable"});
    if (!process_.waitForStarted(kWaitMs)) return false;
    // A window manager names its check window on the root once it manages the screen.
    return waitForProperty(program_, {}, "_NET_SUPPORTING_WM_CHECK",
                           [](const QString& text) { return text.contains("window id #"); })
        .has_value();
}

namespace {

// A window gone while it is watched is no failure of the watcher.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<QString> waitForProperty(const Program& program, const QString& window, const QString& property,
                                       const std::function<bool(const QString&)>& done, int timeoutMs) {
    // Changes are watched from before the value is first read, so that none falls between the
    // read and the watch (as with `xprop -spy`, which reads first); xprop only says each value.
    Display* display = XOpenDisplay(program.display.toLocal8Bit().constData());
    if (display == nullptr) return std::nullopt;
    // Xlib's default handler ends the process, so a window closed while watched would take the
    // tests down. The handler is process-wide and stays in place after the return.
    XSetErrorHandler(ignoreXErrors);
    bool ok = true;
    // Base 0 takes hexadecimal and decimal alike: "0x20" and "32" are the same window. Text that
    // is no number clears `ok`, which skips the loop and gives none.
    const Window target = window.isEmpty() ? DefaultRootWindow(display) : Window(window.toULong(&ok, 0));
    // False creates the atom when it is unknown, so a property nobody has set yet can be watched
    // for.
    const Atom atom = XInternAtom(display, property.toLatin1().constData(), False);
    XSelectInput(display, target, PropertyChangeMask);
    // Requests wait in Xlib's buffer; the round trip makes sure the server has the selection
    // before the first read.
    XSync(display, False);
    const auto current = [&] {
        QByteArray out;
        program.run("xprop", window.isEmpty() ? QStringList{"-root", property} : QStringList{"-id", window, property},
                    &out);
        return QString::fromUtf8(out).trimmed();
    };
    QDeadlineTimer deadline(timeoutMs);
    std::optional<QString> found;
    // Starts true so that the present value is read without waiting for a change, and at least
    // once even with a timeout of 0.
    bool changed = true;
    while (ok && !found) {
        if (changed) {
            changed = false;
            if (const QString text = current(); done(text)) found = text;
            if (deadline.hasExpired()) break;
            continue;
        }
        // Empties the queue before sleeping: events Xlib has already taken off the socket would
        // not wake poll. A burst of changes leads to a single read.
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            changed = changed || (event.type == PropertyNotify && event.xproperty.atom == atom);
        }
        if (changed) continue;
        if (deadline.hasExpired()) break;
        // Kept at 1 or more, since a negative timeout would make poll wait without end.
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        ::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
    XCloseDisplay(display);
    return found;
}

// Start-up messages are sent to the root window's property-change listeners, so this mask brings
// them in. After the round trip they queue on this connection even before wait() is called.
StartupMessages::StartupMessages(const Program& program) {
    display_ = XOpenDisplay(program.display.toLocal8Bit().constData());
    if (display_ != nullptr) {
        XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
        XSync(display_, False);
    }
}

StartupMessages::~StartupMessages() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// A message comes in pieces of 20 bytes, the last one holding a nul. 45 characters arrive as 20,
// 20 and 5; exactly 40 arrive as 20, 20 and an empty piece. Events behind the returned message,
// and unfinished messages, stay for the next call.
std::optional<std::string> StartupMessages::wait(const std::string& prefix, int timeoutMs) {
    if (display_ == nullptr) return std::nullopt;
    const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type != ClientMessage || event.xclient.format != 8 ||
                (event.xclient.message_type != begin && event.xclient.message_type != more)) {
                continue;
            }
            const unsigned long from = event.xclient.window;
            // Pieces of several senders can alternate, so each sending window has its own text.
            auto it = std::ranges::find_if(partial_, [from](const auto& e) { return e.first == from; });
            if (event.xclient.message_type == begin) {
                // A new beginning from the same window replaces its unfinished message.
                if (it != partial_.end()) partial_.erase(it);
                partial_.emplace_back(from, std::string());
                it = std::prev(partial_.end());
            } else if (it == partial_.end()) {
                continue;  // the rest of a message whose beginning came before we listened
            }
            const char* bytes = event.xclient.data.b;
            // A full piece has no nul, so the length must be bounded.
            const std::size_t length = strnlen(bytes, 20);
            it->second.append(bytes, length);
            if (length < 20) {  // its closing nul: the message is whole
                std::string message = std::move(it->second);
                partial_.erase(it);
                if (message.starts_with(prefix)) return message;
            }
        }
        // Checked after the queue is emptied, so what has already arrived counts even with a
        // timeout of 0.
        if (deadline.hasExpired()) return std::nullopt;
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

bool waitForExit(qint64 pid, int timeoutMs) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    // No such process means it has already ended, which is success; any other failure to open
    // gives false.
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    ::close(fd);
    // The descriptor turns readable when the process ends; a timeout gives 0.
    return ready == 1;
}

// Direct children only. The kernel cuts a command to 15 characters, so a longer `name` finds
// nothing.
std::vector<qint64> childrenNamed(qint64 parent, const QString& name) {
    std::vector<qint64> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat("/proc/" + entry + "/stat");
        // A process may end between the listing and this read; it is passed over.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the command may hold spaces and parentheses.
        const qsizetype close = line.lastIndexOf(')');
        // For "42 (a) b) S 7", the first opening and the last closing parenthesis give the command
        // "a) b". The rest, from two characters on, splits into "S" and "7", so the parent is at
        // index 1.
        if (close < 0) continue;
        const QByteArray comm = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == parent && comm == name.toLatin1()) found.push_back(pid);
    }
    return found;
}

// The watcher is set up before done() is first asked, so a change made in between is reported once
// the loop runs.
bool waitForChange(const QStringList& watched, const std::function<bool()>& done, int timeoutMs) {
    QFileSystemWatcher watcher(watched);
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, &QEventLoop::quit);
        // Ends the pass when no change comes. Timer and connections are bound to this pass's loop
        // and vanish with it, so they cannot end a later one.
        QTimer::singleShot(std::max<qint64>(1, deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// An unreadable file and an empty one look the same to the caller.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace host::testing
