// Marks for the sync benchmark (run by the script bench/capture_sync) on an X server: each
// mark moves the pointer to a place of the mark's own and turns the screen white in one flush
// to the X server, then turns it black with the pointer back in the corner (see
// capture_sync_marks.h for when marks are made and what is printed).
//
//   bench_capture_sync_marks DISPLAY SOURCE DRIVER_LOG DRIVER_START PAUSE_AT_MS STOP_AT_MS [PERIOD_MS ON_MS]
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>

#include "capture_sync_marks.h"

namespace {

void paint(Display* display, unsigned long rgb, int x, int y) {
    const Window root = DefaultRootWindow(display);
    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    XSetWindowBackground(display, root, rgb);
    XClearWindow(display, root);
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s DISPLAY SOURCE DRIVER_LOG DRIVER_START PAUSE_AT_MS STOP_AT_MS [PERIOD_MS ON_MS]\n",
                     argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    capture_sync::Screen screen{
        [&](int n, std::pair<int, int>* place) {
            // Each mark's own place, along a diagonal away from the corner the pointer rests in.
            *place = {40 + (n * 37) % std::max(1, width - 80), 40 + (n * 23) % std::max(1, height - 80)};
            paint(display, 0xffffff, place->first, place->second);
            return true;
        },
        [&] {
            paint(display, 0x000000, 2, 2);
            return true;
        }};
    const int status = capture_sync::runMarks(argc, argv, screen);
    XCloseDisplay(display);
    return status;
}
