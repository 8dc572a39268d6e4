#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/capture/wake_pipe.h"

namespace host {

class X11Connection;

// Follows the pointer and the keyboard on a thread of its own, over its own X
// connection, and hands what it sees to the receiver's thread. The pointer is polled at
// 120 Hz and reported at the start and whenever its position, buttons or shape change;
// keys come from XInput2 raw events. Times are CLOCK_REALTIME microseconds.
class X11InputMonitor {
public:
    struct Pointer {
        std::int64_t realtimeMicros = 0;
        int rootX = 0;
        int rootY = 0;
        bool clicked = false;
        std::string state;  // cursor-shape wire name
        QRect rect;         // the captured rectangle at that moment
    };
    struct Key {
        std::int64_t realtimeMicros = 0;
        std::string label;  // empty for typing
    };
    struct Callbacks {
        std::function<void(const Pointer&)> pointer;
        std::function<void(const Key&)> key;
        std::function<void()> displayLost;
    };

    // window != 0 follows that window's rectangle, read at every poll.
    X11InputMonitor(QString displayName, QRect rect, unsigned long window, QObject* receiver, Callbacks callbacks);
    ~X11InputMonitor();
    X11InputMonitor(const X11InputMonitor&) = delete;
    X11InputMonitor& operator=(const X11InputMonitor&) = delete;

    // False when the display cannot be opened.
    bool start();
    // The next poll reports the pointer even when nothing changed.
    void forceSample() { force_ = true; }

    static std::int64_t realtimeMicros();

private:
    void run();

    QString displayName_;
    QRect rect_;
    unsigned long window_;
    QPointer<QObject> receiver_;
    Callbacks callbacks_;
    std::unique_ptr<X11Connection> connection_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> force_{true};
    WakePipe wake_;
};

}  // namespace host
