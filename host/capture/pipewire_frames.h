#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "host/capture/picture_pipe.h"

struct pw_thread_loop;

namespace host {

// One PipeWire video stream of the screen-cast portal, read on PipeWire's own thread into
// the newest picture of a PicturePipe, with the time the desktop took it, and written from
// there into a named pipe at a steady frame rate (see PicturePipe). Only shared-memory
// buffers are taken.
class PipeWireFrames {
public:
    struct Cursor {
        std::int64_t realtimeMicros = 0;  // when the picture it came with was taken
        int x = 0;  // in the stream's picture
        int y = 0;
        bool visible = true;
    };

    // remoteFd: from the portal's OpenPipeWireRemote (a copy is taken); crop: the part of the
    // stream's picture to write (empty: all of it).
    PipeWireFrames(int remoteFd, std::uint32_t node, int fps, QRect crop, QString fifoPath);
    ~PipeWireFrames();
    PipeWireFrames(const PipeWireFrames&) = delete;
    PipeWireFrames& operator=(const PipeWireFrames&) = delete;

    // Connects; false with a reason when PipeWire refuses.
    bool start(QString* failure);
    void stop();

    // Ends the present reader's input after every picture it was given (PicturePipe's).
    // Until acceptReader(), nobody is written to.
    void endReader();
    void acceptReader();

    // Called on PipeWire's thread whenever the cursor moves.
    void setCursorCallback(std::function<void(const Cursor&)> callback);
    // Called on PipeWire's thread, once, when the stream ends after it ran (the desktop
    // stopped sharing, PipeWire went away).
    void setEndedCallback(std::function<void()> callback);

    // Known once the first picture came.
    bool hasPicture() const { return pipe_.pictures() > 0; }
    std::int64_t pictures() const { return pipe_.pictures(); }
    std::int64_t written() const { return pipe_.written(); }
    QSize outputSize() const;  // even, the crop's size within the stream's picture
    QRect sourceRect() const;  // the part of the stream's picture written
    QString pixelFormat() const;  // ffmpeg's name for the pictures' pixel format
    QString fifoPath() const { return pipe_.fifoPath(); }
    bool cursorMetadata() const { return cursorSeen_.load(); }

    static std::int64_t realtimeMicros();

public:
    struct Impl;

private:
    friend struct Impl;
    void formatChanged(const QString& format, QSize streamSize);
    void picture(std::int64_t realtimeMicros, const std::uint8_t* data, int stride, std::uint32_t size);
    void cursorMoved(const Cursor& cursor);
    void stateChanged(bool streaming, bool gone);

    std::unique_ptr<Impl> impl_;
    int fd_ = -1;
    std::uint32_t node_;
    int fps_;
    QRect crop_;
    PicturePipe pipe_;
    std::function<void(const Cursor&)> cursorCallback_;
    std::function<void()> endedCallback_;
    std::atomic<bool> streaming_{false};
    std::atomic<bool> ended_{false};

    mutable std::mutex mutex_;
    QSize streamSize_;
    QRect source_;
    QSize output_;
    QString format_;
    std::atomic<bool> cursorSeen_{false};
    std::atomic<bool> stopping_{false};
    Cursor lastCursor_;
};

}  // namespace host
