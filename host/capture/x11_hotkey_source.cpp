/*
 * Grabs key combinations for the whole display and turns their presses into the activated signal.
 * grab() opens a connection, asks for each shortcut, keeps the fully granted ones in keys_ and
 * ties the connection's socket to the Qt event loop, which must run for readEvents() to be called.
 * ungrab() undoes this, and grab() starts with it, so grabbing again begins afresh.
 */
#include "host/capture/x11_hotkey_source.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <QSocketNotifier>
#include <QTimer>

#include "host/capture/x11_connection.h"

namespace host {

namespace {

// Which modifier bit Num Lock sits on; it differs between keyboard maps.
unsigned numLockMaskOf(Display* display) {
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr || numLock == 0) {
        if (map != nullptr) {
            XFreeModifiermap(map);
        }
        return Mod2Mask;
    }
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // The map is a flat table of eight rows: with max_keypermod 4, entries 16 to 19 are
            // row 4, and a match there gives 1 << 4, which is Mod2Mask.
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) {
                mask = 1u << modifier;
            }
        }
    }
    XFreeModifiermap(map);
    return mask != 0 ? mask : Mod2Mask;
}

constexpr unsigned shortcutModifiers = ControlMask | ShiftMask;

}  // namespace

X11HotkeySource::X11HotkeySource(QString displayName, QObject* parent)
    : QObject(parent), displayName_(std::move(displayName)) {}

X11HotkeySource::~X11HotkeySource() { ungrab(); }

std::vector<unsigned> X11HotkeySource::lockCombinations() const {
    // A key grab matches the modifier state exactly, so each lock state needs a grab of its own.
    // numLockMask_ must be set before, and stay the same until ungrab() has released these
    // variants.
    return {0u, static_cast<unsigned>(LockMask), numLockMask_, static_cast<unsigned>(LockMask) | numLockMask_};
}

bool X11HotkeySource::grab(std::vector<int>* conflicts) {
    ungrab();
    connection_ = X11Connection::open(displayName_);
    if (!connection_) {
        return false;
    }
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    numLockMask_ = numLockMaskOf(display);
    // Held keys repeat as presses alone, so a held Ctrl+Shift+P toggles once.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    XSync(display, False);
    connection_->takeErrors();
    const std::pair<int, KeySym> shortcuts[] = {{1, XK_1}, {2, XK_2}, {3, XK_p}};
    for (const auto& [id, keysym] : shortcuts) {
        const KeyCode keycode = XKeysymToKeycode(display, keysym);
        // No key gives this symbol. Zero is also AnyKey, so passing it on would grab the whole
        // keyboard under these modifiers.
        if (keycode == 0) {
            continue;
        }
        for (unsigned locks : lockCombinations()) {
            XGrabKey(display, keycode, shortcutModifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
        }
        // XGrabKey() has no reply; a refusal arrives as a BadAccess error, and the sync brings in
        // those of all four variants.
        XSync(display, False);
        bool refused = false;
        for (const auto& error : connection_->takeErrors()) {
            refused = refused || error.errorCode == BadAccess;
        }
        if (refused) {
            // Another program has this shortcut: give back the variants we did get.
            for (unsigned locks : lockCombinations()) {
                XUngrabKey(display, keycode, shortcutModifiers | locks, root);
            }
            XSync(display, False);
            connection_->takeErrors();
            if (conflicts != nullptr) {
                conflicts->push_back(id);
            }
            continue;
        }
        keys_.push_back({id, keycode, false});
    }
    notifier_ = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11HotkeySource::readEvents);
    // Events Xlib already read into its queue would not wake the notifier.
    QTimer::singleShot(0, this, &X11HotkeySource::readEvents);
    return true;
}

void X11HotkeySource::ungrab() {
    if (notifier_ != nullptr) {
        // Disabled at once, since deleteLater() leaves the object alive until the event loop gets
        // to it and the socket is about to close.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (connection_ && !connection_->lost()) {
        Display* display = connection_->display();
        const Window root = DefaultRootWindow(display);
        for (const Key& key : keys_) {
            for (unsigned locks : lockCombinations()) {
                XUngrabKey(display, key.keycode, shortcutModifiers | locks, root);
            }
        }
        XSync(display, False);
    }
    keys_.clear();
    connection_.reset();
}

void X11HotkeySource::readEvents() {
    if (!connection_ || connection_->lost()) {
        if (notifier_ != nullptr) {
            // A dead socket keeps reporting itself readable, which would wake the event loop over
            // and over.
            notifier_->setEnabled(false);
        }
        return;
    }
    Display* display = connection_->display();
    // Xlib may read several events from the socket in one go, so the queue is emptied here; the
    // notifier would not fire for those left in it.
    while (!connection_->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) {
            continue;
        }
        for (Key& key : keys_) {
            if (key.keycode != event.xkey.keycode) {
                continue;
            }
            // Press, press, press, release emits once: the first press sets held, the repeats find
            // it set, and the release clears it for the next.
            if (event.type == KeyRelease) {
                key.held = false;
            } else if (!key.held) {
                key.held = true;
                Q_EMIT activated(key.id);
            }
        }
    }
}

}  // namespace host
