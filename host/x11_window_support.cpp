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
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom stickyAtom = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    // A mapped window asks the window manager; without one there is nothing to ask.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = sticky ? 1 : 0;  // add / remove
    event.xclient.data.l[1] = static_cast<long>(stickyAtom);
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

}  // namespace host
