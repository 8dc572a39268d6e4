// The pointer as the monitor reports it under a private X server, driven with xdotool.
#include <gtest/gtest.h>

#include <QObject>
#include <QStandardPaths>

#include <vector>

#include "capture_environment.h"
#include "host/capture/x11_input_monitor.h"

using namespace capture_testing;

namespace {

// Presses among the reported samples: clicked where the one before was not.
int presses(const std::vector<host::X11InputMonitor::Pointer>& samples) {
    int n = 0;
    bool down = false;
    for (const auto& p : samples) {
        if (p.clicked && !down) {
            ++n;
        }
        down = p.clicked;
    }
    return n;
}

bool seenAt(const std::vector<host::X11InputMonitor::Pointer>& samples, int x, int y) {
    for (const auto& p : samples) {
        if (p.rootX == x && p.rootY == y) {
            return true;
        }
    }
    return false;
}

}  // namespace

// xdotool's clicks press and release at once, as a tap on a touchpad does: far quicker
// than the pointer is polled. Each must still be a press, and nothing else one.
TEST(X11InputMonitorTest, EveryPressIsReportedHoweverShortAndWheelStepsAreNone) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "needs xdotool";
    }
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    QObject receiver;
    std::vector<host::X11InputMonitor::Pointer> samples;
    host::X11InputMonitor monitor(xvfb.display(), QRect(0, 0, 640, 360), 0, &receiver,
                                  {[&](const host::X11InputMonitor::Pointer& p) { samples.push_back(p); }, {}, {}});
    ASSERT_TRUE(monitor.start());

    struct Case {
        const char* what;
        QStringList xdotool;
        int presses;
    };
    const std::vector<Case> cases = {
        {"three quick left clicks in three places",
         {"mousemove", "100", "100", "click", "1", "mousemove", "120", "100", "click", "1", "mousemove", "140", "100",
          "click", "1"},
         3},
        {"a double click in one command", {"click", "--repeat", "2", "--delay", "1", "1"}, 2},
        {"a right and a middle click", {"click", "3", "click", "2"}, 2},
        {"a press held over a move", {"mousedown", "1", "mousemove", "200", "200", "mouseup", "1"}, 1},
        {"wheel steps", {"click", "4", "click", "5", "click", "4"}, 0},
    };
    int marker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        samples.clear();
        ASSERT_TRUE(xvfb.x(QStringLiteral("xdotool"), c.xdotool));
        // Two moves after it to places of their own: once the second is reported, every
        // event before the first has been read and reported too.
        for (int step = 0; step < 2; ++step) {
            ++marker;
            ASSERT_TRUE(xvfb.x(QStringLiteral("xdotool"), {"mousemove", QString::number(300 + marker), "300"}));
        }
        ASSERT_TRUE(waitUntil([&] { return seenAt(samples, 300 + marker, 300); }));
        EXPECT_EQ(presses(samples), c.presses);
        EXPECT_FALSE(samples.back().clicked) << "every press was released";
    }
}
