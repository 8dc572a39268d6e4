/*
 * Chooses the capture form from environment variables, the forced setting first. Values are
 * trimmed and lower-cased, so " Wayland " counts as wayland, and an unrecognised one is passed
 * over like an unset one.
 */
#include "host/capture/wayland_session.h"

namespace host {

SessionKind detectSession(const QProcessEnvironment& environment) {
    const QString forced = environment.value(QStringLiteral("QUORVANE_SESSION")).trimmed().toLower();
    if (forced == QLatin1String("wayland")) {
        return SessionKind::wayland;
    }
    if (forced == QLatin1String("x11")) {
        return SessionKind::x11;
    }
    const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
    if (type == QLatin1String("wayland")) {
        return SessionKind::wayland;
    }
    if (type == QLatin1String("x11")) {
        return SessionKind::x11;
    }
    // A session type such as tty also ends up here.
    return environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ? SessionKind::x11 : SessionKind::wayland;
}

}  // namespace host
