/*
 * Lets a test process drive the program through a local socket, with one JSON object per line in
 * both directions. A request goes first to the widget calls, then to "hostState", and otherwise
 * through runCall to one of the application's method channels. In the other direction, report
 * turns window events into timed lines, stores them in history_ and broadcasts them, and a new
 * connection receives that history first. startFromEnvironment creates the driver only when an
 * environment variable names a socket in a private folder.
 */
#include "host/test_driver.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <unistd.h>

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <nlohmann/json.hpp>

#include "host/gear_menu.h"
#include "host/main_window.h"
#include "host/test_driver_widgets.h"
#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"

namespace host {

using nlohmann::json;
using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

EncodableValue fromJson(const json& j) {
    if (j.is_null()) return EncodableValue();
    if (j.is_boolean()) return EncodableValue(j.get<bool>());
    // Must come before the is_number test, which integers pass too: 3 stays an integer, while 3.0
    // becomes a double. A channel's receiver may tell the two apart.
    if (j.is_number_integer()) return EncodableValue::integer(j.get<std::int64_t>());
    if (j.is_number()) return EncodableValue(j.get<double>());
    if (j.is_string()) return EncodableValue(j.get<std::string>());
    if (j.is_array()) {
        EncodableList list;
        for (const json& e : j) list.push_back(fromJson(e));
        return EncodableValue(std::move(list));
    }
    // An object is what remains after the tests above. Its keys are strings, and its values are
    // converted by the same function, to any depth.
    EncodableMap map;
    for (auto it = j.begin(); it != j.end(); ++it) {
        map.insertOrAssign(EncodableValue(it.key()), fromJson(it.value()));
    }
    return EncodableValue(std::move(map));
}

json toJson(const EncodableValue& v) {
    if (v.isNull()) return nullptr;
    if (const bool* b = v.getIf<bool>()) return *b;
    if (v.isInteger()) return v.integerValue();
    if (const double* d = v.getIf<double>()) return *d;
    if (const std::string* s = v.string()) return *s;
    if (const EncodableList* l = v.list()) {
        json out = json::array();
        for (const auto& e : *l) out.push_back(toJson(e));
        return out;
    }
    if (const EncodableMap* m = v.map()) {
        json out = json::object();
        for (const auto& [k, e] : *m) {
            // JSON allows only string keys, so a key of another kind is represented by the name of
            // its type.
            out[k.string() != nullptr ? *k.string() : k.typeName()] = toJson(e);
        }
        return out;
    }
    // A value with no JSON counterpart here, such as a byte buffer, is shown by its type name, so
    // the rest of the result still reaches the test.
    return v.typeName();
}

// The parameters are a pointer and values, because the coroutine outlives the call in onLine and
// references to that caller's locals would dangle. The messenger has to outlive the call.
QCoro::Task<void> runCall(toolkit::BinaryMessenger* messenger, QPointer<QLocalSocket> socket, json request) {
    json reply{{"id", request.value("id", json())}};
    try {
        // Inside the try, so a request without "channel" or "method" is answered with a "driver"
        // error and does not throw out of the coroutine.
        toolkit::MethodChannel channel(request.at("channel").get<std::string>(), *messenger);
        std::string method = request.at("method").get<std::string>();
        EncodableValue arguments = fromJson(request.value("arguments", json()));
        const EncodableValue result = co_await channel.invokeMethod(std::move(method), std::move(arguments));
        reply["result"] = toJson(result);
    } catch (const toolkit::PlatformException& e) {
        // A braced list of pairs that each start with a string becomes a JSON object, here with
        // "code" and "message".
        reply["error"] = {{"code", e.code()}, {"message", e.message().value_or("")}};
    } catch (const toolkit::MissingPluginException& e) {
        reply["error"] = {{"code", "notImplemented"}, {"message", e.what()}};
    } catch (const std::exception& e) {
        reply["error"] = {{"code", "driver"}, {"message", e.what()}};
    }
    // The client may have left during the await. Its socket is then deleted and the QPointer null,
    // and the reply is dropped.
    if (socket) {
        socket->write(QByteArray::fromStdString(reply.dump()) + '\n');
        socket->flush();
    }
}

}  // namespace

bool TestDriver::safeSocketPath(const QString& socketPath) {
    if (socketPath.isEmpty()) {
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(socketPath).absolutePath());
    struct stat info {};
    if (::lstat(folder.constData(), &info) != 0) {
        return false;
    }
    // Exactly 0700 passes: 0750 is refused, and so is a link to a private folder, since lstat
    // describes the link itself.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700;
}

TestDriver* TestDriver::startFromEnvironment(toolkit::BinaryMessenger& applicationEnd, MainWindow& window) {
    const QString path = qEnvironmentVariable(kEnvironmentVariable);
    if (path.isEmpty()) {
        return nullptr;
    }
    if (!safeSocketPath(path)) {
        quorvane::AppLogger::platform().warning(
            QStringLiteral("Test driver not started: its socket must be in a private folder (0700) of this user"));
        return nullptr;
    }
    // The window is the parent and deletes the driver. The caller gets a pointer it does not own,
    // or null when the variable is unset, the folder is refused or listening fails.
    auto* driver = new TestDriver(applicationEnd, window, &window);
    if (!driver->listen(path)) {
        delete driver;
        return nullptr;
    }
    return driver;
}

TestDriver::TestDriver(toolkit::BinaryMessenger& applicationEnd, MainWindow& window, QObject* parent)
    : QObject(parent), messenger_(applicationEnd), window_(window), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &TestDriver::onConnection);
    connect(&window_, &MainWindow::modePainted, this,
            [this](const QString& mode) { report("painted " + mode.toStdString()); });
    connect(&window_, &MainWindow::gearMenuShown, this, [this] { report("gear menu shown"); });
    connect(&window_, &MainWindow::gearAnswered, this, [this](const QString& id) {
        report("gear answered " + (id.isEmpty() ? std::string("null") : id.toStdString()));
    });
    connect(&window_, &MainWindow::dragStarted, this, [this] { report("drag started"); });
    connect(&window_, &MainWindow::dragEnded, this, [this] { report("drag ended"); });
    // Widgets and alerts, for the screens' end-to-end tests.
    reportAlerts(this, [this](const std::string& event) { report(event); });
}

bool TestDriver::listen(const QString& socketPath) {
    // A socket file left behind by an earlier run would make listen fail.
    QLocalServer::removeServer(socketPath);
    if (!server_->listen(socketPath)) {
        return false;
    }
    // The driving side waits for this line before it connects.
    std::fprintf(stdout, "test driver listening\n");
    // Standard output is buffered in blocks when it goes to a pipe, so without the flush the
    // waiting side might not see the line.
    std::fflush(stdout);
    return true;
}

void TestDriver::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // broadcast finds its receivers among the driver's children, so a socket left with the
        // server would get no events.
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One readyRead can bring several lines or part of one. Complete lines are handled in
            // order, and the remainder stays buffered in the socket.
            while (socket->canReadLine()) {
                onLine(socket, socket->readLine().trimmed());
            }
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Replayed in full before control returns to the event loop, so this reader gets older
        // events ahead of new ones.
        for (const QByteArray& line : history_) {
            socket->write(line + '\n');
        }
        socket->flush();
    }
}

void TestDriver::onLine(QLocalSocket* socket, const QByteArray& line) {
    if (line.isEmpty()) {
        return;
    }
    // With exceptions turned off, a parse error yields a discarded value, which the next test
    // catches along with valid JSON that is not an object, such as [1].
    json request = json::parse(line.toStdString(), nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        socket->write(R"({"error":{"code":"driver","message":"not a JSON object"}})" "\n");
        return;
    }
    // Widgets: what a test needs to find, wait for, read and press on screen.
    if (answerWidgetCall(socket, request)) {
        return;
    }
    if (request.value("method", "") == "hostState") {
        // What the tests check of the window itself.
        const QRect g = window_.geometry();
        const json state{{"id", request.value("id", json())},
                         {"result",
                          {{"mode", window_.currentMode().toStdString()},
                           {"x", g.x()},
                           {"y", g.y()},
                           {"width", g.width()},
                           {"height", g.height()},
                           {"visible", window_.isVisible()}}}};
        socket->write(QByteArray::fromStdString(state.dump()) + '\n');
        return;
    }
    // Not awaited: further lines are read while this call is pending, so replies can arrive in a
    // different order from their requests. The caller matches them by "id".
    runCall(&messenger_, QPointer<QLocalSocket>(socket), std::move(request));
}

void TestDriver::report(const std::string& event) {
    // With the monotonic time, so that a reader who connects later still learns when.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345,000,000 ns give 12345.0 ms.
    const double ms = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    const QByteArray line = QByteArray::fromStdString(json{{"event", event}, {"monotonicMs", ms}}.dump());
    history_.push_back(line);
    broadcast(line);
}

void TestDriver::broadcast(const QByteArray& line) {
    for (QLocalSocket* socket : findChildren<QLocalSocket*>()) {
        // A disconnected socket remains a child until its deleteLater runs, so it can still turn
        // up in this list.
        if (socket->state() == QLocalSocket::ConnectedState) {
            socket->write(line + '\n');
            socket->flush();
        }
    }
}

}  // namespace host
