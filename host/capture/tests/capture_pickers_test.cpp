/*
 * Tests of how a recording source is picked and how a microphone is listened to. The region, menu
 * and peak tests call CapturePickers and compare its answers. The microphone tests hand it a sink
 * that gathers levels in a Heard, where -1.0 marks the loss of the device, and wait for its
 * QProcess children to go before judging that nothing more arrived. A FakeRecorder must exist
 * before the monitor starts, because it works by changing PATH for the whole process. The last
 * test uses a PulseAudio server instead of the script.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include "capture_environment.h"
#include "host/capture/capture_pickers.h"
#include "host/capture/pulse_sources.h"
#include "test_support/test_support.h"

using capture_testing::PulseServer;
using capture_testing::waitUntil;
using host::CapturePickers;
using host::RegionOverlay;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

// The map must hold the key, because the lookup's result is dereferenced directly. The cast drops
// any fraction, so 200.0 reads as 200.
std::int64_t number(const EncodableValue& map, const char* key) {
    return static_cast<std::int64_t>(map.map()->find(EncodableValue(key))->numberValue());
}

// parec as the microphone monitor starts it, first on PATH while this lives; the device
// named picks what it does. Without the program, no parec is found at all.
class FakeRecorder {
public:
    // Keeps the old PATH before anything changes it, so that the destructor can put it back.
    explicit FakeRecorder(bool program = true) : path_(qgetenv("PATH")) {
        if (program) {
            QFile script(dir_.filePath("parec"));
            script.open(QIODevice::WriteOnly);
            // The device "moved" writes sound without end, and its notice of the move reaches
            // stderr only after 200000 bytes, in the middle of the flow. The device "ends" writes
            // a few bytes and exits with 1. Other names give endless sound until the process is
            // killed.
            script.write(R"(#!/bin/sh
for a in "$@"; do case "$a" in --device=*) device=${a#--device=};; esac; done
case "$device" in
  moved)
    echo "Connected to device moved (index: 1, suspended: no)." >&2
    (yes | head -c 200000; echo "Stream moved to device fallback (2, not suspended)." >&2) &
    exec yes;;
  ends)
    printf 'a little sound'
    exit 1;;
  *)
    exec yes;;
esac
)");
            // The script needs the execute bit, or the search along PATH would pass over it.
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // With the program, the old PATH stays behind the directory because the script itself
        // needs yes and head. Without it, PATH is the empty directory alone, so a parec installed
        // on the computer cannot be found either.
        qputenv("PATH", (dir_.path() + (program ? ":" + QString::fromLocal8Bit(path_) : QString())).toLocal8Bit());
    }
    // The body runs before the members are destroyed, so PATH no longer names the directory when
    // QTemporaryDir removes it.
    ~FakeRecorder() { qputenv("PATH", path_); }

private:
    QTemporaryDir dir_;
    QByteArray path_;
};

// What a monitor reported, and whether its processes are all gone (nothing more can come).
struct Heard {
    std::vector<double> levels;
    // The function holds a pointer to this Heard, which therefore has to stay in place for as long
    // as a monitor may still report.
    std::function<void(double)> sink() {
        return [this](double level) { levels.push_back(level); };
    }
    // An exact comparison works here because -1.0 is a marker passed on as it is, not a measured
    // level.
    long losses() const { return std::count(levels.begin(), levels.end(), -1.0); }
};

// Counts the QProcess objects below the pickers. A test that expects one monitor to be still at
// work passes 1 as the number running.
bool settled(const CapturePickers& pickers, qsizetype running = 0) {
    return pickers.findChildren<QProcess*>().size() == running;
}

}  // namespace

TEST(CapturePickersTest, RegionIsOnTheMonitorUnderThePressClippedAndInXPixels) {
    const std::vector<std::pair<QString, QRect>> monitors = {{"DP-1", QRect(0, 0, 800, 600)},
                                                             {"HDMI-1", QRect(800, 0, 640, 480)}};
    // On the second monitor, from its corner, doubled for a ratio of 2.
    const EncodableValue a = RegionOverlay::regionFor(QRect(900, 50, 100, 40), QPoint(900, 50), 2.0, monitors);
    ASSERT_NE(a.map(), nullptr);
    EXPECT_EQ(*a.map()->find(EncodableValue("displayId"))->string(), "HDMI-1");
    // The monitor's corner is taken off before the ratio is applied: (900 - 800) * 2 = 200, while
    // y is 50 * 2 = 100.
    EXPECT_EQ(number(a, "x"), 200);
    EXPECT_EQ(number(a, "y"), 100);
    EXPECT_EQ(number(a, "width"), 200);
    EXPECT_EQ(number(a, "height"), 80);
    // A drag across the edge is clipped to the monitor the press was on.
    const EncodableValue b = RegionOverlay::regionFor(QRect(700, 10, 300, 100), QPoint(700, 10), 1.0, monitors);
    ASSERT_NE(b.map(), nullptr);
    EXPECT_EQ(*b.map()->find(EncodableValue("displayId"))->string(), "DP-1");
    // The drag runs from x 700 to 1000 and DP-1 ends at 800, which leaves 100 of the 300.
    EXPECT_EQ(number(b, "width"), 100);
    // Smaller than 16 x 16: nothing.
    EXPECT_TRUE(RegionOverlay::regionFor(QRect(10, 10, 15, 200), QPoint(10, 10), 1.0, monitors).isNull());
    EXPECT_TRUE(RegionOverlay::regionFor(QRect(10, 10, 200, 15), QPoint(10, 10), 1.0, monitors).isNull());
}

// On Wayland the desktop's own picker asks as the recording starts: the window menu says so
// and offers no X11 windows (XWayland's alone, which the portal could not record).
TEST(CapturePickersTest, OnWaylandTheDesktopPicksTheWindow) {
    host::PulseSources pulse;
    CapturePickers pickers(QString(), pulse, nullptr, true);
    const EncodableValue window = EncodableMap{{"kind", "window"}};
    for (const bool choose : {true, false}) {
        // The answer stays pending while the menu is open. The test therefore works the menu first
        // and collects the answer with runTask afterwards.
        auto answer = pickers.pickSource(window);
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The cast gives null both when no popup is open and when the popup is not a menu, so
            // the wait goes on in either case.
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        }, 10'000));
        const QList<QAction*> actions = menu->actions();
        // Stops the test here on a different count, since both entries are read by index below.
        ASSERT_EQ(actions.size(), 2);
        EXPECT_EQ(actions[0]->text(), QString::fromUtf8(CapturePickers::kDesktopPicksWindow));
        EXPECT_FALSE(actions[0]->isEnabled());
        EXPECT_EQ(actions[1]->text(), QString::fromUtf8(CapturePickers::kChooseWindow));
        if (choose) {
            actions[1]->trigger();
        }
        // In the second round nothing was triggered, so hiding the menu is what dismisses it, and
        // the answer must then be null.
        menu->hide();
        const EncodableValue picked = quorvane::testing::runTask(std::move(answer));
        if (choose) {
            ASSERT_NE(picked.map(), nullptr);
            EXPECT_EQ(*picked.map()->find(EncodableValue("kind"))->string(), "window");
        } else {
            EXPECT_TRUE(picked.isNull());
        }
    }
    // A screen is asked for by the desktop too: no menu of our own.
    const EncodableValue screen = quorvane::testing::runTask(pickers.pickSource(EncodableMap{{"kind", "screen"}}));
    ASSERT_NE(screen.map(), nullptr);
    EXPECT_EQ(*screen.map()->find(EncodableValue("kind"))->string(), "screen");
}

TEST(CapturePickersTest, PeakOfSixteenBitChunks) {
    // Writes the low byte first, as little-endian 16-bit samples: -16384 is 0xC000 and becomes the
    // bytes 00 C0.
    const auto chunk = [](std::initializer_list<std::int16_t> samples) {
        QByteArray bytes;
        for (std::int16_t s : samples) {
            bytes.append(static_cast<char>(s & 0xFF));
            bytes.append(static_cast<char>((s >> 8) & 0xFF));
        }
        return bytes;
    };
    EXPECT_DOUBLE_EQ(CapturePickers::peakOf(chunk({0, 0, 0})), 0.0);
    // The peak goes by magnitude, so the negative sample wins: 16384 / 32768 = 0.5.
    EXPECT_NEAR(CapturePickers::peakOf(chunk({100, -16384, 200})), 0.5, 1e-3);
    // The magnitude 32768 does not fit a signed 16-bit value, so this guards against overflow at
    // the loudest sample.
    EXPECT_DOUBLE_EQ(CapturePickers::peakOf(chunk({-32768})), 1.0);
    EXPECT_DOUBLE_EQ(CapturePickers::peakOf(QByteArray()), 0.0);
}

TEST(MicMonitorTest, TheMicrophoneGoingIsReportedOnceAndIsTheLastWord) {
    struct Case {
        const char* name;
        const char* device;
        bool program;
    };
    const Case cases[] = {
        // The other device's sound fills the pipe until the recorder is gone.
        {"moved to another device", "moved", true},
        {"the recorder ending by itself", "ends", true},
        {"no recorder to start", "desk_mic", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRecorder recorder(c.program);
        host::PulseSources pulse;
        CapturePickers pickers(QString(), pulse);
        Heard heard;
        pickers.startMicMonitor(QString::fromLatin1(c.device), heard.sink());
        // Waits for at least one loss rather than exactly one, so that a repeated report shows up
        // in the check below and not as a timeout.
        ASSERT_TRUE(waitUntil([&] { return heard.losses() > 0 && settled(pickers); }));
        EXPECT_EQ(heard.losses(), 1);
        EXPECT_EQ(heard.levels.back(), -1.0) << "nothing is heard after the loss";
    }
}

TEST(MicMonitorTest, AStopIsNoLossAndANewStartReplacesTheRunningOne) {
    FakeRecorder recorder;
    host::PulseSources pulse;
    CapturePickers pickers(QString(), pulse);
    Heard first;
    pickers.startMicMonitor(QStringLiteral("desk_mic"), first.sink());
    ASSERT_TRUE(waitUntil([&] { return !first.levels.empty(); }));

    Heard second;
    pickers.startMicMonitor(QStringLiteral("spare_mic"), second.sink());
    // Taken right after the second start, before events are processed again; a level of the first
    // monitor delivered later would make the count grow.
    const std::size_t heardBefore = first.levels.size();
    // One process may remain, the new recorder; the replaced one must be gone before the first
    // monitor's count is compared.
    ASSERT_TRUE(waitUntil([&] { return !second.levels.empty() && settled(pickers, 1); }));
    EXPECT_EQ(first.levels.size(), heardBefore) << "the replaced monitor is not heard any more";
    EXPECT_EQ(first.losses(), 0);

    pickers.stopMicMonitor();
    const std::size_t heardAtStop = second.levels.size();
    ASSERT_TRUE(waitUntil([&] { return settled(pickers); }));
    EXPECT_EQ(second.levels.size(), heardAtStop) << "a stopped monitor is not heard any more";
    EXPECT_EQ(second.losses(), 0);
}

TEST(MicMonitorTest, ASourceOfTheAudioServerIsHeardUntilItIsUnloaded) {
    PulseServer server;
    if (!server.ok()) {
        GTEST_SKIP() << "no PulseAudio server could be started";
    }
    // On success pactl prints the index of the loaded module, which is kept so that this very
    // source can be unloaded later.
    const auto sine = capture_testing::run(QStringLiteral("pactl"),
                                           {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                            QStringLiteral("source_name=desk_mic")});
    ASSERT_TRUE(sine);
    // Where the server moves the monitor's stream when the microphone goes.
    ASSERT_TRUE(capture_testing::run(QStringLiteral("pactl"), {QStringLiteral("load-module"),
                                                               QStringLiteral("module-null-source"),
                                                               QStringLiteral("source_name=spare_mic")}));
    host::PulseSources pulse;
    CapturePickers pickers(QString(), pulse);
    Heard heard;
    pickers.startMicMonitor(QStringLiteral("desk_mic"), heard.sink());
    // The level has to pass 0.1, which silence cannot do, so this shows that the sine itself is
    // heard.
    ASSERT_TRUE(waitUntil([&] { return std::any_of(heard.levels.begin(), heard.levels.end(), [](double l) { return l > 0.1; }); }));
    EXPECT_EQ(heard.losses(), 0);

    // The output ends in a line break, which must be trimmed off before it can serve as the
    // module's index.
    ASSERT_TRUE(capture_testing::run(QStringLiteral("pactl"),
                                     {QStringLiteral("unload-module"), QString::fromLatin1(sine->trimmed())}));
    ASSERT_TRUE(waitUntil([&] { return heard.losses() > 0 && settled(pickers); }));
    EXPECT_EQ(heard.losses(), 1);
    EXPECT_EQ(heard.levels.back(), -1.0) << "the spare microphone's silence is not heard as this one";
}
