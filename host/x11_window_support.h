#pragma once

class QWidget;

namespace host {

// The few X11 window properties Qt has no words for. Each does nothing when the program
// is not on X11.
struct X11WindowSupport {
    // Whether a compositing manager owns _NET_WM_CM_S<screen>: without one, translucent
    // windows show black where they are transparent.
    static bool compositorRunning();
    // Whether a window manager runs (it names its check window on the root, as EWMH asks):
    // without one nothing iconifies, moves or stacks windows on request.
    static bool windowManagerRunning();
    // On every virtual desktop, as a floating bar should be (_NET_WM_STATE_STICKY for the window
    // managers that use it, _NET_WM_DESKTOP 0xFFFFFFFF for the others, openbox among them).
    static void setSticky(QWidget* window, bool sticky);
};

}  // namespace host
