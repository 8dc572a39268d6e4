/*
 * Runs host::detectSession over a table of environments, each built from empty so the machine's
 * own session variables cannot sway the result.
 */
#include <gtest/gtest.h>

#include "host/capture/wayland_session.h"

namespace {

TEST(WaylandSession, EnvironmentChoosesTheForm) {
    using host::SessionKind;
    struct Case {
        const char* forced;
        const char* type;
        const char* socket;
        SessionKind expected;
    };
    // Rows pin the precedence: a recognised forced value wins whatever its case, "bogus" falls
    // through to the type, and the socket decides when both are absent.
    const Case cases[] = {
        {"", "", "", SessionKind::x11},
        {"", "wayland", "", SessionKind::wayland},
        {"", "x11", "wayland-0", SessionKind::x11},  // XWayland-only tools on an X11 session
        {"", "", "wayland-0", SessionKind::wayland},
        {"", "tty", "", SessionKind::x11},
        {"x11", "wayland", "wayland-0", SessionKind::x11},
        {"Wayland", "x11", "", SessionKind::wayland},
        {"bogus", "wayland", "", SessionKind::wayland},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        // An empty table string leaves its variable unset, rather than set to nothing.
        if (*c.forced) env.insert("QUORVANE_SESSION", c.forced);
        if (*c.type) env.insert("XDG_SESSION_TYPE", c.type);
        if (*c.socket) env.insert("WAYLAND_DISPLAY", c.socket);
        EXPECT_EQ(host::detectSession(env), c.expected) << c.forced << "/" << c.type << "/" << c.socket;
    }
}

}  // namespace
