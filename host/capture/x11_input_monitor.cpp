#include "host/capture/x11_input_monitor.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QMetaObject>

#include <optional>

#include "host/capture/cursor_names.h"
#include "host/capture/key_labels.h"
#include "host/capture/x11_connection.h"

namespace host {

namespace {

constexpr std::int64_t pollPeriodMicros = 1'000'000 / 120;

std::int64_t monotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::string atomName(Display* display, Atom atom) {
    if (atom == None) {
        return "arrow";
    }
    char* name = XGetAtomName(display, atom);
    if (name == nullptr) {
        return "arrow";
    }
    std::string state = cursorStateForXName(name);
    XFree(name);
    return state;
}

// Where the pointer is on the root window, and which buttons and modifiers are held.
struct PointerReading {
    int rootX = 0;
    int rootY = 0;
    unsigned int buttons = 0;
};

std::optional<PointerReading> readPointer(Display* display, Window root) {
    Window rootReturn = 0;
    Window childReturn = 0;
    int winX = 0;
    int winY = 0;
    PointerReading r;
    if (!XQueryPointer(display, root, &rootReturn, &childReturn, &r.rootX, &r.rootY, &winX, &winY, &r.buttons)) {
        return std::nullopt;
    }
    return r;
}

}  // namespace

std::int64_t X11InputMonitor::realtimeMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

X11InputMonitor::X11InputMonitor(QString displayName, QRect rect, unsigned long window, QObject* receiver,
                                 Callbacks callbacks)
    : displayName_(std::move(displayName)),
      rect_(rect),
      window_(window),
      receiver_(receiver),
      callbacks_(std::move(callbacks)) {}

X11InputMonitor::~X11InputMonitor() {
    stop_ = true;
    wake_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool X11InputMonitor::start() {
    connection_ = X11Connection::open(displayName_);
    if (!connection_) {
        return false;
    }
    if (!wake_.open()) {
        connection_.reset();
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void X11InputMonitor::run() {
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);

    int fixesEvent = 0;
    int fixesError = 0;
    const bool fixes = XFixesQueryExtension(display, &fixesEvent, &fixesError);
    std::string shape = "arrow";
    if (fixes) {
        XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
        if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
            shape = atomName(display, image->atom);
            XFree(image);
        }
    }

    int xiOpcode = 0;
    int xiEvent = 0;
    int xiError = 0;
    bool xi = XQueryExtension(display, "XInputExtension", &xiOpcode, &xiEvent, &xiError);
    if (xi) {
        // From 2.1 on, raw events reach every client that selected them, even while
        // another client (a menu, a drag) holds a grab.
        int major = 2;
        int minor = 2;
        xi = XIQueryVersion(display, &major, &minor) == Success;
    }
    if (xi) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        // Presses come as events: a quick click (a tap, a synthetic click) is over long
        // before the next poll would see the button held.
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
        XISelectEvents(display, root, &mask, 1);
    }
    XFlush(display);

    HeldModifiers held;
    Pointer last;
    bool haveLast = false;
    QRect rect = rect_;
    std::int64_t nextPoll = monotonicMicros();

    auto post = [this](auto f) {
        if (receiver_) {
            QMetaObject::invokeMethod(receiver_.data(), std::move(f), Qt::QueuedConnection);
        }
    };

    // Buttons 1 to 3 held, as the raw events tell; with them, a press and its release are
    // each reported as they come, however close together.
    unsigned heldButtons = 0;
    {
        // A button held as the monitor starts is held until its release.
        if (const std::optional<PointerReading> now = readPointer(display, root)) {
            const unsigned masks[] = {Button1Mask, Button2Mask, Button3Mask};
            for (unsigned b = 1; b <= 3; ++b) {
                if ((now->buttons & masks[b - 1]) != 0) {
                    heldButtons |= 1u << b;
                }
            }
        }
    }
    // Reads the pointer and reports it when something changed (or always, when forced).
    // `clicked` is the button state to report; the polled one when none is given.
    auto sample = [&](std::optional<bool> clicked, bool force) {
        if (window_ != 0) {
            if (auto r = connection_->windowRect(window_)) {
                rect = *r;
            }
        }
        // The position is the one of when the server read the question, which it does as
        // it comes; on a busy computer this thread may get its turn to read the answer tens
        // of milliseconds later. Dated by the asking, not by the reading.
        const std::int64_t askedAt = realtimeMicros();
        const std::optional<PointerReading> now = readPointer(display, root);
        if (!now || connection_->lost()) {
            return;
        }
        Pointer p{askedAt, now->rootX, now->rootY,
                  clicked.value_or((now->buttons & (Button1Mask | Button2Mask | Button3Mask)) != 0), shape, rect};
        const bool changed = !haveLast || p.rootX != last.rootX || p.rootY != last.rootY ||
                             p.clicked != last.clicked || p.state != last.state || p.rect != last.rect;
        if (changed || force) {
            last = p;
            haveLast = true;
            post([cb = callbacks_.pointer, p] {
                if (cb) {
                    cb(p);
                }
            });
        }
    };

    while (!stop_) {
        if (connection_->lost()) {
            post([cb = callbacks_.displayLost] {
                if (cb) {
                    cb();
                }
            });
            return;
        }
        while (!connection_->lost() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (fixes && event.type == fixesEvent + XFixesCursorNotify) {
                shape = atomName(display, reinterpret_cast<XFixesCursorNotifyEvent*>(&event)->cursor_name);
                continue;
            }
            XGenericEventCookie* cookie = &event.xcookie;
            if (xi && cookie->type == GenericEvent && cookie->extension == xiOpcode && XGetEventData(display, cookie)) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
                    // Wheel steps (4 and up) are no presses.
                    const int button = raw->detail;
                    const bool down = cookie->evtype == XI_RawButtonPress;
                    XFreeEventData(display, cookie);
                    if (button < 1 || button > 3) {
                        continue;
                    }
                    const unsigned before = heldButtons;
                    heldButtons = down ? (heldButtons | (1u << button)) : (heldButtons & ~(1u << button));
                    if ((before == 0) != (heldButtons == 0)) {
                        sample(heldButtons != 0, false);
                    }
                    continue;
                }
                const bool press = cookie->evtype == XI_RawKeyPress;
                const bool repeat = (raw->flags & XIKeyRepeat) != 0;
                const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0);
                XFreeEventData(display, cookie);
                const std::int64_t t = realtimeMicros();
                switch (modifierKeyOf(sym)) {
                    case ModifierKey::control: held.control = press; continue;
                    case ModifierKey::alt: held.alt = press; continue;
                    case ModifierKey::shift: held.shift = press; continue;
                    case ModifierKey::super: held.super = press; continue;
                    case ModifierKey::altGr: continue;
                    case ModifierKey::none: break;
                }
                if (!press || repeat) {
                    continue;
                }
                if (auto label = keyLabel(sym, held)) {
                    post([cb = callbacks_.key, key = Key{t, std::move(*label)}] {
                        if (cb) {
                            cb(key);
                        }
                    });
                }
            }
        }
        if (connection_->lost()) {
            continue;
        }

        const std::int64_t now = monotonicMicros();
        if (now >= nextPoll) {
            nextPoll += pollPeriodMicros;
            if (nextPoll < now) {
                nextPoll = now + pollPeriodMicros;
            }
            // With raw button events, the press state is theirs: a poll that sees a button
            // the events have not told of yet must not make a second press of it.
            sample(xi ? std::optional<bool>(heldButtons != 0) : std::nullopt, force_.exchange(false));
            continue;
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_.readEnd(), POLLIN, 0}};
        const int timeoutMs = static_cast<int>((nextPoll - now + 999) / 1000);
        ::poll(fds, 2, timeoutMs);
    }
}

}  // namespace host
