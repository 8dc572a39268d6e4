#include "host/x11_window_support.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // The root names the check window, which names itself: a property left by a window
    // manager that has gone names a window that no longer exists.
    const auto checkWindowOf = [&](Window window) -> Window {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window found = None;
        if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                Success &&
            type == XA_WINDOW && format == 32 && count == 1) {
            found = *reinterpret_cast<Window*>(data);
        }
        if (data != nullptr) XFree(data);
        return found;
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

}  // namespace host
