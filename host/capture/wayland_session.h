#pragma once

#include <QProcessEnvironment>

namespace host {

// Which form of capture the desktop needs: X11 (x11grab and X input) or Wayland (the
// screen-cast portal and PipeWire).
enum class SessionKind { x11, wayland };

// QUORVANE_SESSION=x11|wayland forces either (for testing); otherwise XDG_SESSION_TYPE decides,
// and without it a Wayland socket (WAYLAND_DISPLAY) means Wayland.
SessionKind detectSession(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

}  // namespace host
