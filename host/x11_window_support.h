#pragma once

#include <QString>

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

    // A launcher's start-up notification, answered by `window` (already shown): names the
    // launch on the window (_NET_STARTUP_ID, which the window manager reads for the launch's
    // time) and tells the launcher it is over ("remove: ID=…" on the root), so that its busy
    // cursor stops.
    static void completeStartup(QWidget* window, const QString& startupId);
    // The X server time a start-up id carries ("…_TIME<time>"), 0 when it has none.
    static unsigned long startupTime(const QString& startupId);
    // Asks the window manager to activate `window` as the answer to a user's action at `time`
    // (an X server time; 0 when unknown), and records that time as the window's last use
    // (_NET_WM_USER_TIME), which focus-stealing prevention compares with other windows'.
    static void activate(QWidget* window, unsigned long time);
    // The start-up message that ends `startupId`'s notification, quoted as the protocol asks.
    static QByteArray removeMessage(const QString& startupId);
};

}  // namespace host
