/*
 * Takes pictures of the root window or of one window from the X server at a steady rate and hands
 * them to a PicturePipe. start() settles the pixel format and the way pixels come over, takes one
 * picture itself, then launches run(), which calls take() at each deadline; take() has grab() fill
 * image_ and give() convert or copy it into the pipe. The mutex covers stopping_, reading_, lost_
 * and the callback, while image_ belongs to the grab thread from its launch until stop() has
 * joined it.
 */
#include "host/capture/x11_frames.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/capture/x11_connection.h"
#include "host/capture/x11_input_monitor.h"

namespace host {

struct X11Frames::Shm {
    XShmSegmentInfo info{};
    bool attached = false;
};

QString X11Frames::pixelFormatOf(int bitsPerPixel, unsigned long red, unsigned long green, unsigned long blue,
                                 bool msbFirst) {
    if (bitsPerPixel != 32 || green != 0xff00) {
        return {};
    }
    // Named by the bytes' order in memory.
    if (red == 0xff0000 && blue == 0xff) {
        // Red in 0xff0000 makes a pixel 0x00RRGGBB: with the low byte first, memory holds B, G, R,
        // 0; with the high byte first, 0, R, G, B.
        return msbFirst ? QStringLiteral("0rgb") : QStringLiteral("bgr0");
    }
    if (red == 0xff && blue == 0xff0000) {
        return msbFirst ? QStringLiteral("0bgr") : QStringLiteral("rgb0");
    }
    return {};
}

namespace {

// BT.601 in limited range, as ffmpeg converts packed RGB into yuv420p by default; each
// chroma sample from its 2x2 pixels. R, G and B: the bytes' places in a 4-byte pixel.
// Vectorised as -O3 does (1.7 ms a 1080p picture against 3.3 ms at -O2, on one core).
template <int R, int G, int B>
[[gnu::optimize("O3")]] void packedToYuv420(const std::uint8_t* pixels, std::size_t stride, int width, int height, std::uint8_t* out) {
    std::uint8_t* const yPlane = out;
    // The planes lie back to back: at 1920x1080 Y takes 2,073,600 bytes, U and V 518,400 each.
    // Both sizes must be even, since rows are read in pairs and an odd height would read past the
    // last one.
    std::uint8_t* const uPlane = yPlane + static_cast<std::size_t>(width) * height;
    std::uint8_t* const vPlane = uPlane + static_cast<std::size_t>(width / 2) * (height / 2);
    const auto luma = [](const std::uint8_t* p) {
        // The weights add up to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235;
        // black gives 16.
        return static_cast<std::uint8_t>(((66 * p[R] + 129 * p[G] + 25 * p[B] + 128) >> 8) + 16);
    };
    for (int y = 0; y < height; y += 2) {
        const std::uint8_t* const top = pixels + stride * y;
        const std::uint8_t* const bottom = top + stride;
        std::uint8_t* const yTop = yPlane + static_cast<std::size_t>(width) * y;
        std::uint8_t* const yBottom = yTop + width;
        for (int x = 0; x < width; ++x) {
            yTop[x] = luma(top + 4 * x);
            yBottom[x] = luma(bottom + 4 * x);
        }
        std::uint8_t* const u = uPlane + static_cast<std::size_t>(width / 2) * (y / 2);
        std::uint8_t* const v = vPlane + static_cast<std::size_t>(width / 2) * (y / 2);
        for (int x = 0; x < width / 2; ++x) {
            const std::uint8_t* const a = top + 8 * x;
            const std::uint8_t* const b = bottom + 8 * x;
            const int r = a[R] + a[4 + R] + b[R] + b[4 + R];
            const int g = a[G] + a[4 + G] + b[G] + b[4 + G];
            const int bl = a[B] + a[4 + B] + b[B] + b[4 + B];
            // r, g and bl are sums of four pixels, hence a shift of 10 where luma has 8. The
            // weights cancel out for grey, leaving 128; full blue gives (112 * 1020 + 512) >> 10 =
            // 112, so 240.
            u[x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * bl + 512) >> 10) + 128);
            v[x] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * bl + 512) >> 10) + 128);
        }
    }
}

}  // namespace

X11Frames::X11Frames(Source source, Clock clock)
    : source_(std::move(source)),
      clock_(clock ? std::move(clock) : Clock(&X11InputMonitor::realtimeMicros)),
      pipe_(source_.fifoPath, source_.fps, PicturePipe::Pacing::onArrival) {}

X11Frames::~X11Frames() { stop(); }

bool X11Frames::start(QString* failure) {
    connection_ = X11Connection::open(source_.display);
    if (!connection_) {
        *failure = QStringLiteral("cannot connect to the display %1").arg(source_.display);
        return false;
    }
    Display* display = connection_->display();
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    depth_ = DefaultDepth(display, screen);
    drawable_ = RootWindow(display, screen);
    if (source_.window != 0) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, source_.window, &attributes)) {
            *failure = QStringLiteral("the window is gone");
            return false;
        }
        visual = attributes.visual;
        depth_ = attributes.depth;
        drawable_ = source_.window;
        source_.rect.moveTo(0, 0);
    }
    int bitsPerPixel = 0;
    int count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i) {
            // The visual does not tell how many bits a pixel is stored in; depth 24 commonly takes
            // 32. Without a match bitsPerPixel stays 0, which pixelFormatOf() refuses.
            if (formats[i].depth == depth_) {
                bitsPerPixel = formats[i].bits_per_pixel;
            }
        }
        XFree(formats);
    }
    format_ = pixelFormatOf(bitsPerPixel, visual->red_mask, visual->green_mask, visual->blue_mask,
                            ImageByteOrder(display) == MSBFirst);
    if (format_.isEmpty()) {
        *failure = QStringLiteral("the screen's pixels (depth %1, %2 bits) are not read by this capture")
                       .arg(depth_)
                       .arg(bitsPerPixel);
        return false;
    }
    const int width = source_.rect.width();
    const int height = source_.rect.height();
    // The server copies straight into memory we share with it; where it cannot (a remote
    // display, a server without the extension) each picture comes through the socket.
    if (XShmQueryExtension(display)) {
        auto shm = std::make_unique<Shm>();
        image_ = XShmCreateImage(display, visual, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm->info,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image_ != nullptr) {
            shm->info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
            shm->info.shmaddr = shm->info.shmid >= 0 ? static_cast<char*>(shmat(shm->info.shmid, nullptr, 0))
                                                     : reinterpret_cast<char*>(-1);
            if (shm->info.shmaddr != reinterpret_cast<char*>(-1)) {
                image_->data = shm->info.shmaddr;
                shm->info.readOnly = False;
                // XShmAttach() only queues a request, and a refusal comes back later as an X
                // error. Older errors are cleared first and XSync() waits for the server, so an
                // error found then counts as the attach's.
                connection_->takeErrors();
                shm->attached = XShmAttach(display, &shm->info) && (XSync(display, False), connection_->takeErrors().empty());
            }
            if (shm->info.shmid >= 0) {
                // Gone with the last detach, even when we are killed.
                shmctl(shm->info.shmid, IPC_RMID, nullptr);
            }
            if (shm->attached) {
                shm_ = std::move(shm);
            } else {
                // With shm_ and image_ both null after this, grab() goes through XGetImage().
                if (shm->info.shmaddr != reinterpret_cast<char*>(-1)) {
                    shmdt(shm->info.shmaddr);
                }
                image_->data = nullptr;
                XDestroyImage(image_);
                image_ = nullptr;
            }
        }
    }
    // Converted here, as the pixels are read from the shared picture: the pipe then carries
    // 1.5 bytes a pixel instead of 4, and the grabber has nothing left to convert.
    const bool even = width % 2 == 0 && height % 2 == 0;
    // Odd sizes, and orders with the unused byte first, keep four bytes a pixel and are copied as
    // they are.
    if (even && format_ == QLatin1String("bgr0")) {
        convert_ = &packedToYuv420<2, 1, 0>;
    } else if (even && format_ == QLatin1String("rgb0")) {
        convert_ = &packedToYuv420<0, 1, 2>;
    }
    if (convert_ != nullptr) {
        format_ = QStringLiteral("yuv420p");
    }
    pipe_.setFormat(source_.rect.size(), format_);
    if (!pipe_.start(failure)) {
        return false;
    }
    // Taken on the caller's thread before run() exists, so nothing else touches image_. A miss is
    // a failure here, while run() carries on after one.
    if (take() != Taken::picture) {
        *failure = source_.window != 0 ? QStringLiteral("the window cannot be read") : QStringLiteral("the screen cannot be read");
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void X11Frames::stop() {
    {
        // Set under the mutex, so run() cannot test the flag, miss the change and then sleep
        // through the notify.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // Only after the join can the image and the connection be freed. A thread cannot join
        // itself, so a loss callback running on the grab thread must not call stop().
        thread_.join();
    }
    pipe_.stop();
    if (connection_ && !connection_->lost() && shm_ && shm_->attached) {
        XShmDetach(connection_->display(), &shm_->info);
        XSync(connection_->display(), False);
    }
    if (shm_) {
        shmdt(shm_->info.shmaddr);
        image_->data = nullptr;
        shm_.reset();
    }
    if (image_ != nullptr) {
        XDestroyImage(image_);
        image_ = nullptr;
    }
    connection_.reset();
}

void X11Frames::setLossCallback(std::function<void(Loss)> callback) {
    std::lock_guard lock(mutex_);
    lossCallback_ = std::move(callback);
}

void X11Frames::endReader() {
    {
        std::lock_guard lock(mutex_);
        reading_ = false;
    }
    // Pictures are switched off before the pipe ends its reader; acceptReader() goes the other way
    // round. A take() already under way is not waited for.
    pipe_.endReader();
    wake_.notify_all();
}

void X11Frames::acceptReader() {
    pipe_.acceptReader();
    {
        std::lock_guard lock(mutex_);
        reading_ = true;
    }
    wake_.notify_all();
}

void X11Frames::run() {
    using Clock = std::chrono::steady_clock;
    // At 60 fps this is 16,666,666 ns; a rate of zero or less counts as 1. start() has just taken
    // a picture, so the first deadline is a full period away.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max(1, source_.fps));
    auto next = Clock::now() + period;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!reading_) {
            // Nobody takes pictures during a pause; the next reader's first is taken at once.
            wake_.wait(lock, [this] { return stopping_ || reading_; });
            next = Clock::now();
            continue;
        }
        if (wake_.wait_until(lock, next, [this] { return stopping_ || !reading_; })) {
            continue;
        }
        // take() may wait long on the server, and lose() locks mutex_ itself, so keeping it locked
        // here would deadlock.
        lock.unlock();
        const Taken taken = take();
        lock.lock();
        if (taken == Taken::lost) {
            break;
        }
        // The deadlines keep their phase: after a stall the next one on the grid is next.
        next += period;
        // With a 20 ms period, a deadline at 100 and the clock at 145, (45 / 20 + 1) * 20 = 60 is
        // added: the next picture is due at 160, and 100, 120 and 140 are skipped.
        if (const auto now = Clock::now(); next <= now) {
            next += ((now - next) / period + 1) * period;
        }
    }
}

bool X11Frames::grab() {
    Display* display = connection_->display();
    const QRect& r = source_.rect;
    // The shared picture is overwritten in place; the plain path gets a new image each time and
    // frees the old one only once the new one has arrived.
    if (shm_) {
        return XShmGetImage(display, drawable_, image_, r.x(), r.y(), AllPlanes) && !connection_->lost();
    }
    XImage* image = XGetImage(display, drawable_, r.x(), r.y(), static_cast<unsigned>(r.width()),
                              static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    if (image == nullptr || connection_->lost()) {
        if (image != nullptr) {
            XDestroyImage(image);
        }
        return false;
    }
    if (image_ != nullptr) {
        XDestroyImage(image_);
    }
    image_ = image;
    return true;
}

X11Frames::Taken X11Frames::take() {
    // With two retakes there are at most three tries: answers after 12, 9 and 30 ms add 2 to
    // retaken_ and 1 to unsure_, and the third picture is kept.
    for (int attempt = 0;; ++attempt) {
        const std::int64_t before = clock_();
        if (!grab()) {
            if (connection_->lost()) {
                lose(Loss::display);
                return Taken::lost;
            }
            connection_->takeErrors();
            // Asking for the window's rectangle tells a window that is gone, which ends the
            // capture, from one that merely cannot be read now.
            if (source_.window != 0 && !connection_->windowRect(source_.window)) {
                lose(connection_->lost() ? Loss::display : Loss::window);
                return Taken::lost;
            }
            // A window that is not viewable now (minimised, partly off the screen): its last
            // picture again (the failed request left it as it was), so the movie runs on.
            if (pipe_.pictures() > 0) {
                // Before a first picture there is nothing to repeat: on the plain path image_ is
                // still null then, and give() would dereference it.
                give(before);
            }
            return Taken::missed;
        }
        const std::int64_t after = clock_();
        const bool sure = after - before <= sureWithinMicros;
        if (!sure && attempt < retakes) {
            ++retaken_;
            continue;
        }
        if (!sure) {
            ++unsure_;
        }
        give(before);
        return Taken::picture;
    }
}

void X11Frames::give(std::int64_t realtimeMicros) {
    const int width = source_.rect.width();
    const int height = source_.rect.height();
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    const auto* data = reinterpret_cast<const std::uint8_t*>(image_->data);
    const auto stride = static_cast<std::size_t>(image_->bytes_per_line);
    // The lambda refers to locals of this call, so it must not be used once give() has returned.
    // It writes 1.5 bytes a pixel when converting, four otherwise.
    pipe_.update(realtimeMicros, [&](std::uint8_t* pixels) {
        if (convert_ != nullptr) {
            convert_(data, stride, width, height, pixels);
            return;
        }
        if (stride == rowBytes) {
            std::memcpy(pixels, data, rowBytes * height);
            return;
        }
        for (int y = 0; y < height; ++y) {
            std::memcpy(pixels + rowBytes * y, data + stride * y, rowBytes);
        }
    });
}

void X11Frames::lose(Loss loss) {
    std::function<void(Loss)> callback;
    {
        std::lock_guard lock(mutex_);
        if (lost_) {
            return;
        }
        // The first loss wins, and it counts as told even when no callback is set. The callback is
        // copied here and called unlocked, so it may use methods that lock mutex_, such as
        // setLossCallback().
        lost_ = true;
        callback = lossCallback_;
    }
    if (callback) {
        callback(loss);
    }
}

}  // namespace host
