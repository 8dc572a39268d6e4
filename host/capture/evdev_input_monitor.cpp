/*
 * Turns the kernel's input events into click changes and key labels for a recording. The monitor
 * opens the readable nodes of a folder, and its thread polls them, puts the bytes together into
 * whole events and feeds these to one decoder. The decoder keeps the held modifiers and buttons
 * across all nodes, so Control on one keyboard counts for a key on another. Its results are queued
 * to the receiver's thread, where the callbacks run. The destructor sets the stop flag, wakes the
 * poll and joins the thread.
 */
#include "host/capture/evdev_input_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "host/capture/x11_connection.h"

// Last: Xlib's macros (Status, Bool) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace host {

namespace {

// The bit set is an array of longs, lowest bit first. With 64-bit words BTN_LEFT (0x110, 272) is
// bit 16 of word 4.
bool testBit(const unsigned long* bits, unsigned bit) {
    constexpr unsigned perWord = sizeof(unsigned long) * 8;
    return (bits[bit / perWord] >> (bit % perWord)) & 1u;
}

// A keyboard has letter keys, a pointer a left button. Nodes that are neither (power
// buttons, lid switches, sensors) are left alone. A node that does not answer the
// question (not a device) is read as it comes.
bool keyboardOrPointer(int fd) {
    constexpr unsigned perWord = sizeof(unsigned long) * 8;
    // Rounded up so that KEY_MAX itself has a bit: (767 + 64) / 64 gives 12 words, bits 0 to 767.
    unsigned long keys[(KEY_MAX + perWord) / perWord] = {};
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0) {
        return errno == ENOTTY || errno == EINVAL;
    }
    return testBit(keys, KEY_A) || testBit(keys, BTN_LEFT);
}

}  // namespace

// An empty function is replaced by the US table, so feed() can call keysymOf_ without a check.
EvdevInputDecoder::EvdevInputDecoder(KeysymOf keysymOf)
    : keysymOf_(keysymOf ? std::move(keysymOf) : KeysymOf(&EvdevInputDecoder::usKeysym)) {}

// Returns an output only when there is something to report, and then sets either clicked or label.
// Every event must be fed in order, since releases and modifiers change the state even when
// nothing is returned.
std::optional<EvdevInputDecoder::Output> EvdevInputDecoder::feed(const input_event& event) {
    // Widened before the multiplication, so the microseconds cannot overflow a narrower seconds
    // field: 5 s and 250 µs give 5,000,250.
    const std::int64_t at =
        static_cast<std::int64_t>(event.input_event_sec) * 1'000'000 + static_cast<std::int64_t>(event.input_event_usec);
    if (event.type == EV_SYN && event.code == SYN_DROPPED) {
        // Events were lost, releases perhaps among them: a modifier believed held would
        // turn typing into shortcut labels, so nothing is believed held any more.
        held_ = HeldModifiers{};
        // A click in progress is ended here, since its release may be among the lost events and
        // the receiver would go on seeing it held.
        const bool wasClicked = buttons_ != 0;
        buttons_ = 0;
        return wasClicked ? std::optional<Output>(Output{at, false, std::nullopt}) : std::nullopt;
    }
    if (event.type != EV_KEY) {
        return std::nullopt;
    }
    // The value is 0 for a release, 1 for a press and 2 for a repeat.
    const bool down = event.value != 0;
    if (event.code == BTN_LEFT || event.code == BTN_RIGHT || event.code == BTN_MIDDLE) {
        if (event.value == 2) {
            return std::nullopt;
        }
        // The three codes are consecutive, so left, right and middle become 1, 2 and 4.
        const unsigned bit = 1u << (event.code - BTN_LEFT);
        const unsigned before = buttons_;
        buttons_ = down ? (buttons_ | bit) : (buttons_ & ~bit);
        // Only the step between no button and some button is reported. Left down (0 to 1) gives
        // true, right down (1 to 3) and left up (3 to 2) give nothing, right up (2 to 0) gives
        // false.
        if ((before == 0) == (buttons_ == 0)) {
            return std::nullopt;
        }
        return Output{at, buttons_ != 0, std::nullopt};
    }
    // Must follow the mouse button case, whose codes lie inside this range.
    if (event.code >= BTN_MISC && event.code < KEY_OK) {
        return std::nullopt;  // other buttons: joysticks, pens, touch
    }
    const unsigned long sym = keysymOf_(event.code);
    if (sym == 0) {
        return std::nullopt;
    }
    // A repeat holds what the press set; only the press itself is shown.
    switch (modifierKeyOf(sym)) {
        case ModifierKey::control: held_.control = down; return std::nullopt;
        case ModifierKey::alt: held_.alt = down; return std::nullopt;
        case ModifierKey::shift: held_.shift = down; return std::nullopt;
        case ModifierKey::super: held_.super = down; return std::nullopt;
        case ModifierKey::altGr: return std::nullopt;
        case ModifierKey::none: break;
    }
    // Tested only after the modifiers, whose releases have to reach held_.
    if (event.value != 1) {
        return std::nullopt;
    }
    auto label = keyLabel(sym, held_);
    if (!label) {
        return std::nullopt;
    }
    return Output{at, std::nullopt, std::move(*label)};
}

unsigned long EvdevInputDecoder::usKeysym(unsigned code) {
    // Built once, on the first call; later calls only read it.
    static const std::map<unsigned, unsigned long> table = [] {
        std::map<unsigned, unsigned long> t{
            {KEY_ESC, XK_Escape},        {KEY_MINUS, XK_minus},         {KEY_EQUAL, XK_equal},
            {KEY_BACKSPACE, XK_BackSpace}, {KEY_TAB, XK_Tab},           {KEY_LEFTBRACE, XK_bracketleft},
            {KEY_RIGHTBRACE, XK_bracketright}, {KEY_ENTER, XK_Return},  {KEY_LEFTCTRL, XK_Control_L},
            {KEY_SEMICOLON, XK_semicolon}, {KEY_APOSTROPHE, XK_apostrophe}, {KEY_GRAVE, XK_grave},
            {KEY_LEFTSHIFT, XK_Shift_L}, {KEY_BACKSLASH, XK_backslash}, {KEY_COMMA, XK_comma},
            {KEY_DOT, XK_period},        {KEY_SLASH, XK_slash},         {KEY_RIGHTSHIFT, XK_Shift_R},
            {KEY_KPASTERISK, XK_KP_Multiply}, {KEY_LEFTALT, XK_Alt_L},  {KEY_SPACE, XK_space},
            {KEY_CAPSLOCK, XK_Caps_Lock}, {KEY_F11, XK_F11},            {KEY_F12, XK_F12},
            {KEY_KPENTER, XK_KP_Enter},  {KEY_RIGHTCTRL, XK_Control_R}, {KEY_KPSLASH, XK_KP_Divide},
            {KEY_RIGHTALT, XK_Alt_R},    {KEY_HOME, XK_Home},           {KEY_UP, XK_Up},
            {KEY_PAGEUP, XK_Prior},      {KEY_LEFT, XK_Left},           {KEY_RIGHT, XK_Right},
            {KEY_END, XK_End},           {KEY_DOWN, XK_Down},           {KEY_PAGEDOWN, XK_Next},
            {KEY_INSERT, XK_Insert},     {KEY_DELETE, XK_Delete},       {KEY_LEFTMETA, XK_Super_L},
            {KEY_RIGHTMETA, XK_Super_R}, {KEY_102ND, XK_less},
        };
        // Key codes run on along a keyboard row, and a Latin letter's keysym is its character
        // code: KEY_Q + 2 is KEY_E and gets 'e'.
        const std::pair<unsigned, const char*> rows[] = {
            {KEY_Q, "qwertyuiop"}, {KEY_A, "asdfghjkl"}, {KEY_Z, "zxcvbnm"}};
        for (const auto& [first, letters] : rows) {
            for (unsigned i = 0; letters[i] != '\0'; ++i) {
                t[first + i] = static_cast<unsigned long>(letters[i]);
            }
        }
        for (unsigned i = 0; i < 9; ++i) {
            t[KEY_1 + i] = XK_1 + i;
        }
        // Set apart because the 0 key follows 9 in the kernel's codes, while XK_0 comes before
        // XK_1.
        t[KEY_0] = XK_0;
        for (unsigned i = 0; i < 10; ++i) {
            t[KEY_F1 + i] = XK_F1 + i;
        }
        return t;
    }();
    const auto it = table.find(code);
    return it != table.end() ? it->second : 0;
}

EvdevInputDecoder::KeysymOf EvdevInputDecoder::layoutOf(const QString& display) {
    // Shared, because the returned function owns the connection and a std::function must be
    // copyable.
    std::shared_ptr<X11Connection> x = X11Connection::open(display);
    if (!x) {
        return &EvdevInputDecoder::usKeysym;
    }
    // X key codes are the kernel's plus 8.
    return [x](unsigned code) -> unsigned long {
        // X key codes end at 255, so 247 is the last that fits after adding 8; 248 would wrap to 0
        // in a KeyCode.
        if (x->lost() || code > 247) {
            return usKeysym(code);
        }
        return XkbKeycodeToKeysym(x->display(), static_cast<KeyCode>(code + 8), 0, 0);
    };
}

std::vector<int> EvdevInputMonitor::openReadableNodes(const QString& folder) {
    std::vector<int> fds;
    // QDir::System is needed to list device nodes, which are not regular files.
    const QStringList names = QDir(folder).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files,
                                                      QDir::Name);
    for (const QString& name : names) {
        const QByteArray path = QDir(folder).filePath(name).toLocal8Bit();
        // Without O_NONBLOCK, opening a pipe that has no writer would hang, and so could a later
        // read.
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;  // not ours to read
        }
        if (!keyboardOrPointer(fd)) {
            ::close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    return fds;
}

// Closes what it opened; start() opens the nodes anew and can still fail.
bool EvdevInputMonitor::available(const QString& folder) {
    const std::vector<int> fds = openReadableNodes(folder);
    for (int fd : fds) {
        ::close(fd);
    }
    return !fds.empty();
}

EvdevInputMonitor::EvdevInputMonitor(QString folder, EvdevInputDecoder::KeysymOf keysymOf, QObject* receiver,
                                     Callbacks callbacks)
    : folder_(std::move(folder)), decoder_(std::move(keysymOf)), receiver_(receiver), callbacks_(std::move(callbacks)) {}

EvdevInputMonitor::~EvdevInputMonitor() {
    // Set before the wake, so that the thread finds it true when poll returns. The poll has no
    // timeout, and without the wake the join could wait for the next input.
    stop_ = true;
    wake_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Not to be called again after a success: assigning to a thread that is still joinable ends the
// program.
bool EvdevInputMonitor::start() {
    std::vector<int> fds = openReadableNodes(folder_);
    if (fds.empty() || !wake_.open()) {
        for (int fd : fds) {
            ::close(fd);
        }
        return false;
    }
    for (int fd : fds) {
        // The X form's samples are on the wall clock; so are these events.
        int clock = CLOCK_REALTIME;
        ::ioctl(fd, EVIOCSCLOCKID, &clock);
    }
    // The descriptors pass to the thread here, and run() closes them.
    thread_ = std::thread([this, fds = std::move(fds)]() mutable { run(std::move(fds)); });
    return true;
}

// Once the thread runs, it alone uses decoder_, which therefore needs no lock.
void EvdevInputMonitor::run(std::vector<int> fds) {
    // A read may end inside an event (a pipe): the rest comes with the next read.
    std::vector<std::vector<char>> partial(fds.size());
    auto post = [this](auto f) {
        if (receiver_) {
            QMetaObject::invokeMethod(receiver_.data(), std::move(f), Qt::QueuedConnection);
        }
    };
    while (!stop_) {
        std::vector<pollfd> polled;
        for (int fd : fds) {
            // A closed node stays in the list as -1, which poll skips, so index i means the same
            // node in fds, polled and partial.
            polled.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
        }
        // Added last, so it does not shift the nodes' indexes.
        polled.push_back({wake_.readEnd(), POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (stop_) {
            break;
        }
        bool anyOpen = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] < 0 || polled[i].revents == 0) {
                anyOpen = anyOpen || fds[i] >= 0;
                continue;
            }
            char buffer[64 * sizeof(input_event)];
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                anyOpen = true;
                continue;
            }
            if (n <= 0) {
                // Unplugged, or the end of what was there.
                ::close(fds[i]);
                fds[i] = -1;
                partial[i].clear();
                continue;
            }
            anyOpen = true;
            std::vector<char>& bytes = partial[i];
            bytes.insert(bytes.end(), buffer, buffer + n);
            std::size_t used = 0;
            // Takes whole events only. At 24 bytes an event, 60 bytes give two events and leave 12
            // for the next read.
            for (; used + sizeof(input_event) <= bytes.size(); used += sizeof(input_event)) {
                input_event event{};
                // Copied out because the bytes need not be aligned for an input_event.
                std::memcpy(&event, bytes.data() + used, sizeof event);
                const auto out = decoder_.feed(event);
                if (!out) {
                    continue;
                }
                if (out->clicked) {
                    // The callback is copied into the queued call, which may run after the monitor
                    // is gone.
                    post([cb = callbacks_.clicked, at = out->realtimeMicros, clicked = *out->clicked] {
                        if (cb) cb(at, clicked);
                    });
                } else if (out->label) {
                    post([cb = callbacks_.key, at = out->realtimeMicros, label = *out->label] {
                        if (cb) cb(at, label);
                    });
                }
            }
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
        }
        // With every node closed the thread ends by itself; the destructor still joins it.
        if (!anyOpen) {
            break;
        }
    }
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

}  // namespace host
