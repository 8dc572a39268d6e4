#pragma once

#include <QRect>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using Display = struct _XDisplay;

namespace host {

// A monitor of the X screen, by its RandR output name.
struct X11Output {
    std::string name;
    QRect rect;
};

// One Xlib connection of ours. When the server goes away only this connection is
// marked lost; the process goes on (Xlib's default would exit).
class X11Connection {
public:
    // None when the display cannot be opened. A connection the server drops during its
    // setup is tried again for up to about 1.5 s.
    static std::unique_ptr<X11Connection> open(const QString& displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    bool lost() const { return lost_.load(); }

    QRect rootRect() const;
    // Connected RandR outputs with a mode; empty when RandR is missing.
    std::vector<X11Output> outputs() const;
    // A top-level window's rectangle in root coordinates; none when it is gone.
    std::optional<QRect> windowRect(unsigned long window) const;

    // The protocol errors of this connection since the last call (after XSync they are all in).
    struct Error {
        int errorCode = 0;
        int requestCode = 0;
    };
    std::vector<Error> takeErrors();
    void noteError(int errorCode, int requestCode);

private:
    explicit X11Connection(Display* display);
    static void onIoErrorExit(Display* display, void* self);

    Display* display_;
    std::atomic<bool> lost_{false};
    std::mutex errorsMutex_;
    std::vector<Error> errors_;
};

}  // namespace host
