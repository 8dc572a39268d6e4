/*
 * Draws on an X display through an Xlib connection of its own, so that a capture has known colours
 * and pointer positions to find. The drawing methods end in XSync: when one returns, the server
 * has handled its requests. If the display did not open, display_ stays null and they do nothing.
 */
#include "capture_harness.h"

#include <X11/Xlib.h>

namespace capture_testing {

XScene::XScene(const QString& display) : display_(XOpenDisplay(display.toLocal8Bit().constData())) {}

XScene::~XScene() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

unsigned long XScene::square(int x, int y, int size, unsigned long rgb) {
    if (display_ == nullptr) {
        return 0;
    }
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving or decorating the square, which would shift it off x, y.
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    const Window w = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(size),
                                   static_cast<unsigned>(size), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
}

void XScene::background(unsigned long rgb) {
    if (display_ == nullptr) {
        return;
    }
    XSetWindowBackground(display_, DefaultRootWindow(display_), rgb);
    // Setting the background attribute repaints nothing by itself; the clear makes the new colour
    // show.
    XClearWindow(display_, DefaultRootWindow(display_));
    XSync(display_, False);
}

void XScene::warpAndPaint(int x, int y, unsigned long rgb) {
    if (display_ == nullptr) {
        return;
    }
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSetWindowBackground(display_, DefaultRootWindow(display_), rgb);
    XClearWindow(display_, DefaultRootWindow(display_));
    XSync(display_, False);
}

void XScene::destroy(unsigned long window) {
    if (display_ == nullptr) {
        return;
    }
    XDestroyWindow(display_, window);
    XSync(display_, False);
}

}  // namespace capture_testing
