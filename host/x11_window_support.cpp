#include "host/x11_window_support.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

namespace host {

namespace {

Display* x11Display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

// The desktop shown now (0 when no window manager says).
long currentDesktop(Display* display, Window root) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long desktop = 0;
    if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
        desktop = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return desktop;
}

Window windowProperty(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window found = None;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1) {
        found = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) XFree(data);
    return found;
}

// Where the window keeps its last use: Qt names a window of its own for it.
void setUserTime(Display* display, Window window, unsigned long time) {
    const Window holder = windowProperty(display, window, "_NET_WM_USER_TIME_WINDOW");
    const long value = static_cast<long>(time);
    XChangeProperty(display, holder != None ? holder : window, XInternAtom(display, "_NET_WM_USER_TIME", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
}

}  // namespace

bool X11WindowSupport::compositorRunning() {
    Display* display = x11Display();
    if (display == nullptr) {
        return true;  // other platforms draw translucent windows themselves
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}

bool X11WindowSupport::windowManagerRunning() {
    Display* display = x11Display();
    if (display == nullptr) {
        return true;  // other platforms always have their window system
    }
    // The root names the check window, which names itself: a property left by a window
    // manager that has gone names a window that no longer exists.
    const auto checkWindowOf = [&](Window window) {
        return windowProperty(display, window, "_NET_SUPPORTING_WM_CHECK");
    };
    const Window window = checkWindowOf(DefaultRootWindow(display));
    return window != None && checkWindowOf(window) == window;
}

void X11WindowSupport::setSticky(QWidget* window, bool sticky) {
    Display* display = x11Display();
    if (display == nullptr || window == nullptr) {
        return;
    }
    const auto id = static_cast<Window>(window->winId());
    const Window root = DefaultRootWindow(display);
    // A mapped window asks the window manager; without one there is nothing to ask.
    const auto ask = [&](const char* message, long first, long second) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = XInternAtom(display, message, False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = second;
        event.xclient.data.l[2] = 0;
        event.xclient.data.l[3] = 1;  // from an application
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    };
    // Window managers say "every desktop" in one of two ways; each takes the one it knows.
    ask("_NET_WM_STATE", sticky ? 1 : 0, static_cast<long>(XInternAtom(display, "_NET_WM_STATE_STICKY", False)));
    ask("_NET_WM_DESKTOP", sticky ? 0xFFFFFFFFL : currentDesktop(display, root), 0);
    XFlush(display);
}

unsigned long X11WindowSupport::startupTime(const QString& startupId) {
    static const QRegularExpression time(QStringLiteral("_TIME(\\d+)$"));
    const QRegularExpressionMatch match = time.match(startupId);
    bool ok = false;
    const unsigned long value = match.hasMatch() ? match.captured(1).toULong(&ok) : 0;
    return ok ? value : 0;
}

QByteArray X11WindowSupport::removeMessage(const QString& startupId) {
    // Values with a space, a quote or a backslash are quoted, those two escaped.
    QByteArray id = startupId.toUtf8();
    if (id.contains(' ') || id.contains('"') || id.contains('\\')) {
        id.replace("\\", "\\\\").replace("\"", "\\\"");
        id = '"' + id + '"';
    }
    return "remove: ID=" + id;
}

void X11WindowSupport::completeStartup(QWidget* window, const QString& startupId) {
    Display* display = x11Display();
    if (display == nullptr || window == nullptr || startupId.isEmpty()) {
        return;
    }
    const auto id = static_cast<Window>(window->winId());
    const QByteArray utf8 = startupId.toUtf8();
    XChangeProperty(display, id, XInternAtom(display, "_NET_STARTUP_ID", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.constData()), int(utf8.size()));
    if (const unsigned long time = startupTime(startupId); time != 0) {
        setUserTime(display, id, time);
    }
    // The message goes in pieces of 20 bytes, its closing nul included, to whoever listens
    // on the root window for property changes; the first piece says it begins.
    const QByteArray message = removeMessage(startupId) + '\0';
    const Window root = DefaultRootWindow(display);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    for (qsizetype sent = 0; sent < message.size(); sent += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = sent == 0 ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, message.constData() + sent, std::size_t(std::min<qsizetype>(20, message.size() - sent)));
        XSendEvent(display, root, False, PropertyChangeMask, &event);
    }
    XFlush(display);
}

void X11WindowSupport::activate(QWidget* window, unsigned long time) {
    Display* display = x11Display();
    if (display == nullptr || window == nullptr) {
        return;
    }
    const auto id = static_cast<Window>(window->winId());
    if (time != 0) {
        setUserTime(display, id, time);
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = 0;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

}  // namespace host
