#pragma once

class QWidget;

namespace host {

// The few X11 window properties Qt has no words for. Each does nothing when the program
// is not on X11.
struct X11WindowSupport {
    // Whether a compositing manager owns _NET_WM_CM_S<screen>: without one, translucent
    // windows show black where they are transparent.
    static bool compositorRunning();
    // On every virtual desktop, as a floating bar should be.
    static void setSticky(QWidget* window, bool sticky);
};

}  // namespace host
