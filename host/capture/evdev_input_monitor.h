#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <linux/input.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/wake_pipe.h"
#include "host/capture/key_labels.h"

namespace host {

// What one kernel input event means for a recording: the three main buttons as one
// "clicked" state, and key presses as the overlay's labels (typing stays empty, as on X).
// Modifiers are followed across every device fed to it.
class EvdevInputDecoder {
public:
    // The first-level keysym of an evdev key code; none is 0.
    using KeysymOf = std::function<unsigned long(unsigned code)>;

    struct Output {
        std::int64_t realtimeMicros = 0;
        std::optional<bool> clicked;       // set when the clicked state changed
        std::optional<std::string> label;  // set for a key press worth showing
    };

    explicit EvdevInputDecoder(KeysymOf keysymOf);
    std::optional<Output> feed(const input_event& event);

    // The keysym of an evdev key code on a US keyboard, for desktops that do not tell us
    // their layout.
    static unsigned long usKeysym(unsigned code);
    // The keyboard layout of the X display (XWayland follows the desktop's layout) when
    // one opens, else the US one.
    static KeysymOf layoutOf(const QString& display);

private:
    KeysymOf keysymOf_;
    HeldModifiers held_;
    unsigned buttons_ = 0;
};

// Reads clicks and keys from the kernel's input nodes (/dev/input/event*) on a thread of
// its own, where the user may read them (on most desktops: members of the "input" group),
// and hands what it sees to the receiver's thread. Event times are CLOCK_REALTIME, as the
// X form's are. Nothing of what is typed is kept beyond the labels.
class EvdevInputMonitor {
public:
    struct Callbacks {
        std::function<void(std::int64_t realtimeMicros, bool clicked)> clicked;
        std::function<void(std::int64_t realtimeMicros, const std::string& label)> key;
    };

    // The event nodes in the folder that open for reading and are keyboards or pointers
    // (a node that cannot be asked what it is counts as one). Open descriptors, owned by
    // the caller.
    static std::vector<int> openReadableNodes(const QString& folder);
    // Whether clicks and keys can be followed: some node opens for reading.
    static bool available(const QString& folder);

    EvdevInputMonitor(QString folder, EvdevInputDecoder::KeysymOf keysymOf, QObject* receiver, Callbacks callbacks);
    ~EvdevInputMonitor();
    EvdevInputMonitor(const EvdevInputMonitor&) = delete;
    EvdevInputMonitor& operator=(const EvdevInputMonitor&) = delete;

    // False when no node can be read.
    bool start();

private:
    void run(std::vector<int> fds);

    QString folder_;
    EvdevInputDecoder decoder_;
    QPointer<QObject> receiver_;
    Callbacks callbacks_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    WakePipe wake_;
};

}  // namespace host
