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
