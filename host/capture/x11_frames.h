#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/capture/picture_pipe.h"

namespace host {

class X11Connection;

// The X screen's pictures, taken by a thread of our own over its own connection at the
// frame rate (on absolute deadlines) into the newest picture of a PicturePipe, each with the
// wall-clock time it was taken. The server copies the screen when it reads the request, so a
// picture is stamped with the clock read just before asking; when the answer comes back much
// later than that, the thread may have been descheduled between the clock and the request
// and the picture's moment is unknown: it is taken again at once (a few times at most; then
// the last one is kept and counted as unsure). Shared memory (MIT-SHM) where the server
// offers it, else plain GetImage; 32-bit RGB pixels are converted into yuv420p on the way.
class X11Frames {
public:
    struct Source {
        QString display;
        // The part of the root window to take; with a window, only its size counts (the
        // window's own pixels from its corner, as far as they reach).
        QRect rect;
        unsigned long window = 0;
        int fps = 60;
        QString fifoPath;
    };
    // Why the pictures stopped, told once on the grab thread.
    enum class Loss { display, window };
    // The wall clock in microseconds, read before each request and after its answer.
    using Clock = std::function<std::int64_t()>;

    // A picture whose answer came more than this after the clock read before its request
    // has an unknown moment. Asked at 30 fps on two cores (Xvfb elsewhere), a 1080p screen's
    // answer took 0.7 ms at the median and about 5 ms at the 99th percentile, with or without
    // two to six busy loops beside it; one in about 600 took 30-55 ms.
    static constexpr std::int64_t sureWithinMicros = 8'000;
    // How often such a picture is taken again before the last one is kept.
    static constexpr int retakes = 2;

    explicit X11Frames(Source source, Clock clock = {});
    ~X11Frames();
    X11Frames(const X11Frames&) = delete;
    X11Frames& operator=(const X11Frames&) = delete;

    // Connects, takes the first picture and starts the thread; false with a reason when
    // the screen cannot be read this way (its pixels have a format the pipe has no name for).
    bool start(QString* failure);
    void stop();

    void setLossCallback(std::function<void(Loss)> callback);

    // Ends the present reader's input after every picture it was given (PicturePipe's);
    // no pictures are taken until acceptReader().
    void endReader();
    void acceptReader();

    QString fifoPath() const { return pipe_.fifoPath(); }
    // ffmpeg's name for the pictures' format in the pipe.
    QString pixelFormat() const { return format_; }
    QSize size() const { return source_.rect.size(); }
    bool sharedMemory() const { return shm_ != nullptr; }
    std::int64_t pictures() const { return pipe_.pictures(); }
    std::int64_t written() const { return pipe_.written(); }
    // Pictures taken again because their answer came late, and pictures kept though it did.
    std::int64_t retaken() const { return retaken_.load(); }
    std::int64_t unsure() const { return unsure_.load(); }

    // ffmpeg's name for 32-bit pixels of those channel masks in that byte order; empty when
    // it has none the pipe carries.
    static QString pixelFormatOf(int bitsPerPixel, unsigned long red, unsigned long green, unsigned long blue,
                                 bool msbFirst);

private:
    struct Shm;
    enum class Taken { picture, missed, lost };
    void run();
    Taken take();
    bool grab();
    // The picture last read into the newest of the pipe, taken at that time.
    void give(std::int64_t realtimeMicros);
    void lose(Loss loss);

    Source source_;
    Clock clock_;
    PicturePipe pipe_;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<Shm> shm_;
    struct _XImage* image_ = nullptr;  // the shared picture, or the last plain one
    unsigned long drawable_ = 0;
    int depth_ = 0;
    QString format_;
    // Packed pixels into yuv420p, when the screen's are converted here.
    void (*convert_)(const std::uint8_t* pixels, std::size_t stride, int width, int height, std::uint8_t* out) = nullptr;
    std::function<void(Loss)> lossCallback_;
    std::atomic<std::int64_t> retaken_{0};
    std::atomic<std::int64_t> unsure_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool reading_ = true;  // a reader takes the pictures
    bool lost_ = false;
    std::thread thread_;
};

}  // namespace host
