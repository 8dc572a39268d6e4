// Clicks and keys from the kernel's input nodes, fed with made-up events: a file of
// input_event records and a pipe in a made-up /dev/input folder, never a real device.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <vector>

#include "capture_environment.h"
#include "host/capture/evdev_input_monitor.h"

using host::EvdevInputDecoder;
using host::EvdevInputMonitor;

namespace {

input_event key(unsigned code, int value, std::int64_t micros = 0) {
    input_event e{};
    e.input_event_sec = micros / 1'000'000;
    e.input_event_usec = micros % 1'000'000;
    e.type = EV_KEY;
    e.code = static_cast<__u16>(code);
    e.value = value;
    return e;
}

input_event sync(std::int64_t micros) {
    input_event e = key(0, 0, micros);
    e.type = EV_SYN;
    return e;
}

input_event dropped() {
    input_event e = sync(0);
    e.code = SYN_DROPPED;
    return e;
}

QByteArray bytesOf(const std::vector<input_event>& events) {
    return QByteArray(reinterpret_cast<const char*>(events.data()),
                      static_cast<qsizetype>(events.size() * sizeof(input_event)));
}

TEST(EvdevInput, DecodesKeysAndButtonsAsTheOverlayShowsThem) {
    struct Step {
        input_event event;
        std::optional<std::string> label;  // a key shown
        std::optional<bool> clicked;       // a change of the clicked state
    };
    const std::vector<Step> steps = {
        {key(KEY_A, 1), std::string(), {}},                   // typing: an empty label
        {key(KEY_A, 0), {}, {}},
        {key(KEY_LEFTCTRL, 1), {}, {}},                       // a modifier alone is not shown
        {key(KEY_C, 1), std::string("\u2303C"), {}},
        {key(KEY_C, 2), {}, {}},                              // held down: no repeats
        {key(KEY_C, 0), {}, {}},
        {key(KEY_LEFTSHIFT, 1), {}, {}},
        {key(KEY_1, 1), {}, {}},                              // our own shortcut Ctrl+Shift+1
        {key(KEY_P, 1), {}, {}},                              // and Ctrl+Shift+P
        {key(KEY_LEFTCTRL, 0), {}, {}},
        {key(KEY_LEFTSHIFT, 0), {}, {}},
        {key(KEY_F5, 1), std::string("F5"), {}},
        {key(KEY_ENTER, 1), std::string("\u21A9"), {}},
        {key(KEY_LEFTMETA, 1), {}, {}},
        {key(KEY_TAB, 1), std::string("\u2318\u21E5"), {}},
        {key(KEY_LEFTMETA, 0), {}, {}},
        {key(KEY_TAB, 1), std::string("\u21E5"), {}},
        {key(BTN_LEFT, 1, 5'000'123), {}, true},
        {key(BTN_RIGHT, 1), {}, {}},                          // still clicked
        {key(BTN_LEFT, 0), {}, {}},
        {key(BTN_RIGHT, 0), {}, false},
        {key(BTN_MIDDLE, 1), {}, true},
        {key(BTN_MIDDLE, 0), {}, false},
        {key(BTN_SIDE, 1), {}, {}},                           // other buttons are not clicks
        {key(BTN_TOUCH, 1), {}, {}},
        {key(KEY_UNKNOWN, 1), {}, {}},
        {sync(0), {}, {}},
        // Lost events: what was held is let go, so typing stays typing.
        {key(KEY_LEFTCTRL, 1), {}, {}},
        {key(BTN_LEFT, 1), {}, true},
        {dropped(), {}, false},
        {key(KEY_X, 1), std::string(), {}},
        {dropped(), {}, {}},
    };
    EvdevInputDecoder decoder(&EvdevInputDecoder::usKeysym);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto out = decoder.feed(steps[i].event);
        SCOPED_TRACE(i);
        ASSERT_EQ(out.has_value(), steps[i].label.has_value() || steps[i].clicked.has_value());
        if (out) {
            EXPECT_EQ(out->label, steps[i].label);
            EXPECT_EQ(out->clicked, steps[i].clicked);
        }
    }
    const auto at = EvdevInputDecoder(&EvdevInputDecoder::usKeysym).feed(key(BTN_LEFT, 1, 5'000'123));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->realtimeMicros, 5'000'123);
}

// The desktop's layout decides what a key is: the decoder asks, it does not assume US.
TEST(EvdevInput, LabelsFollowTheGivenLayout) {
    // A German keyboard swaps Y and Z.
    EvdevInputDecoder decoder([](unsigned code) -> unsigned long {
        if (code == KEY_Y) return XK_z;
        if (code == KEY_Z) return XK_y;
        return EvdevInputDecoder::usKeysym(code);
    });
    decoder.feed(key(KEY_LEFTCTRL, 1));
    const auto out = decoder.feed(key(KEY_Y, 1));
    ASSERT_TRUE(out && out->label);
    EXPECT_EQ(*out->label, "\u2303Z");
}

TEST(EvdevInput, ReadsOnlyEventNodesThatOpen) {
    QTemporaryDir dir;
    EXPECT_FALSE(EvdevInputMonitor::available(dir.path()));
    EXPECT_FALSE(EvdevInputMonitor::available(dir.filePath("missing")));
    for (const char* name : {"event0", "mouse0", "event1"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QDir(dir.path()).mkdir("by-id");
    ::chmod(dir.filePath("event1").toLocal8Bit().constData(), 0);
    const auto fds = EvdevInputMonitor::openReadableNodes(dir.path());
    // Root reads what it likes; anyone else only event0.
    EXPECT_EQ(fds.size(), ::geteuid() == 0 ? 2u : 1u);
    for (int fd : fds) ::close(fd);
    EXPECT_TRUE(EvdevInputMonitor::available(dir.path()));
}

// Events come through a pipe, cut inside a record, and reach the receiver's thread with
// their own times; the monitor ends with its sources and when it is dropped.
TEST(EvdevInput, MonitorHandsEventsToTheReceiver) {
    QTemporaryDir dir;
    const QByteArray fifo = dir.filePath("event3").toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    {
        QFile file(dir.filePath("event0"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytesOf({key(KEY_LEFTALT, 1, 1'000'000), key(KEY_F4, 1, 1'000'100), key(KEY_LEFTALT, 0, 1'000'200)}));
    }
    QObject receiver;
    std::vector<std::pair<std::int64_t, std::string>> keys;
    std::vector<std::pair<std::int64_t, bool>> clicks;
    auto monitor = std::make_unique<EvdevInputMonitor>(
        dir.path(), &EvdevInputDecoder::usKeysym, &receiver,
        EvdevInputMonitor::Callbacks{[&](std::int64_t at, bool clicked) { clicks.emplace_back(at, clicked); },
                                     [&](std::int64_t at, const std::string& label) { keys.emplace_back(at, label); }});
    ASSERT_TRUE(monitor->start());
    const int writer = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QByteArray bytes = bytesOf({key(BTN_LEFT, 1, 2'000'000), sync(2'000'000), key(BTN_LEFT, 0, 2'100'000),
                                      key(KEY_LEFTCTRL, 1, 2'200'000), key(KEY_S, 1, 2'300'000)});
    const qsizetype cut = sizeof(input_event) + 5;
    ASSERT_EQ(::write(writer, bytes.constData(), cut), cut);
    ASSERT_TRUE(capture_testing::waitUntil([&] { return !clicks.empty() && keys.size() == 1; }));
    ASSERT_EQ(::write(writer, bytes.constData() + cut, bytes.size() - cut), bytes.size() - cut);
    ASSERT_TRUE(capture_testing::waitUntil([&] { return clicks.size() == 2 && keys.size() == 2; }));
    ::close(writer);
    monitor.reset();
    EXPECT_EQ(keys[0], std::make_pair(std::int64_t{1'000'100}, std::string("\u2325F4")));
    EXPECT_EQ(keys[1], std::make_pair(std::int64_t{2'300'000}, std::string("\u2303S")));
    EXPECT_EQ(clicks[0], std::make_pair(std::int64_t{2'000'000}, true));
    EXPECT_EQ(clicks[1], std::make_pair(std::int64_t{2'100'000}, false));
}

}  // namespace
