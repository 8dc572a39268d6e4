#include "host/capture/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace host {

namespace {

constexpr int openAttempts = 30;  // about 5 s in all: a loaded machine resets slowly

std::mutex registryMutex;
std::map<Display*, X11Connection*>& ours() {
    static std::map<Display*, X11Connection*> displays;
    return displays;
}
XIOErrorHandler previousIoHandler = nullptr;
XErrorHandler previousErrorHandler = nullptr;

// Xlib's handlers are process-wide: ours answer for our connections and pass every
// other display on to whoever was installed before.
int ioErrorHandler(Display* display) {
    {
        std::lock_guard lock(registryMutex);
        if (ours().contains(display)) {
            return 0;
        }
    }
    return previousIoHandler != nullptr ? previousIoHandler(display) : 0;
}

int errorHandler(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(registryMutex);
        if (const auto it = ours().find(display); it != ours().end()) {
            // A window that vanished meanwhile, or a key another client holds: the caller
            // sees the failed status or reads the error.
            it->second->noteError(event->error_code, event->request_code);
            return 0;
        }
    }
    return previousErrorHandler != nullptr ? previousErrorHandler(display, event) : 0;
}

// The server hung up on the connection's setup rather than refusing it outright.
bool droppedByServer(int error) { return error == EAGAIN || error == ECONNRESET || error == EPIPE || error == EINTR; }

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        previousIoHandler = XSetIOErrorHandler(ioErrorHandler);
        previousErrorHandler = XSetErrorHandler(errorHandler);
    });
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const QString& displayName) {
    installHandlers();
    if (displayName.isEmpty()) {
        return nullptr;
    }
    // The X server can drop a connection made just as another client's closes (it answers
    // the setup with a hang-up): such a drop is tried again for a moment, while a display
    // with no server behind it fails at once.
    const QByteArray name = displayName.toLocal8Bit();
    Display* display = nullptr;
    for (int attempt = 0, delayMs = 5;; ++attempt) {
        errno = 0;
        display = XOpenDisplay(name.constData());
        if (display != nullptr || !droppedByServer(errno) || attempt == openAttempts - 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        delayMs = std::min(delayMs * 2, 200);
    }
    if (display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display) {
    {
        std::lock_guard lock(registryMutex);
        ours().emplace(display_, this);
    }
    XSetIOErrorExitHandler(display_, &X11Connection::onIoErrorExit, this);
}

void X11Connection::onIoErrorExit(Display*, void* self) { static_cast<X11Connection*>(self)->lost_ = true; }

X11Connection::~X11Connection() {
    // A lost connection cannot be closed cleanly; its memory is left behind.
    if (!lost_) {
        XCloseDisplay(display_);
    }
    std::lock_guard lock(registryMutex);
    ours().erase(display_);
}

void X11Connection::noteError(int errorCode, int requestCode) {
    std::lock_guard lock(errorsMutex_);
    if (errors_.size() < 256) {
        errors_.push_back({errorCode, requestCode});
    }
}

std::vector<X11Connection::Error> X11Connection::takeErrors() {
    std::lock_guard lock(errorsMutex_);
    return std::exchange(errors_, {});
}

QRect X11Connection::rootRect() const {
    const int screen = DefaultScreen(display_);
    return QRect(0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen));
}

std::vector<X11Output> X11Connection::outputs() const {
    std::vector<X11Output> result;
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display_, &eventBase, &errorBase)) {
        return result;
    }
    const Window root = DefaultRootWindow(display_);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
    if (resources == nullptr) {
        return result;
    }
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
        if (info == nullptr) {
            continue;
        }
        if (info->connection == RR_Connected && info->crtc != 0) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, info->crtc)) {
                if (crtc->width > 0 && crtc->height > 0) {
                    result.push_back({std::string(info->name, info->nameLen),
                                      QRect(crtc->x, crtc->y, static_cast<int>(crtc->width),
                                            static_cast<int>(crtc->height))});
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return result;
}

std::optional<QRect> X11Connection::windowRect(unsigned long window) const {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth)) {
        return std::nullopt;
    }
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    if (!XTranslateCoordinates(display_, window, root, 0, 0, &rootX, &rootY, &child)) {
        return std::nullopt;
    }
    return QRect(rootX, rootY, static_cast<int>(width), static_cast<int>(height));
}

}  // namespace host
