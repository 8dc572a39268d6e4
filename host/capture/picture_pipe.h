#pragma once

#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

// The screen's newest picture, written into a named pipe at a steady frame rate by a thread
// of its own, each picture with the wall-clock time it was taken (a Matroska stream of
// uncompressed pictures, which ffmpeg reads with those times): the last picture again when no
// new one came (a still screen sends nothing). A picture waiting
// for the reader keeps its own time, so the reader's queues can stay a few pictures deep:
// while the reader cannot take a picture, newer ones replace the newest (dropped at capture,
// the movie showing the one before meanwhile) instead of piling up behind an encoder that
// lags. Memory stays two pictures whatever the rates.
//
// Whoever opens the pipe for reading gets the stream from then on; when it closes it, writing
// waits for the next reader (a pause's next segment).
class PicturePipe {
public:
    // When pictures are written: into the encoder's frame slots, each new one as it comes and
    // a slot that got none given the one before at the slot's time (a source that sends
    // pictures only when the screen changes; see FrameSlots), or each as it comes (a source paced at the frame rate
    // itself: written at a tick of their own, a picture could wait behind a repeat of the one
    // before, or be replaced by the next one). Such a source gives a picture at every tick of
    // its own, repeating one itself when it has no new one; a reader's first picture is one
    // taken after it came.
    enum class Pacing { steady, onArrival };

    PicturePipe(QString fifoPath, int fps, Pacing pacing = Pacing::steady);
    ~PicturePipe();
    PicturePipe(const PicturePipe&) = delete;
    PicturePipe& operator=(const PicturePipe&) = delete;

    // Makes the pipe and starts writing; false with a reason when the pipe cannot be made.
    bool start(QString* failure);
    void stop();

    // The pictures' size and ffmpeg's name for their pixel format (a packed 4-byte one, or
    // yuv420p of an even size); only the first call counts (the reader was told them).
    void setFormat(QSize size, const QString& pixelFormat);
    // A new picture taken at `realtimeMicros`: `fill` writes all of the newest picture
    // (pictureBytes(): 4-byte rows of width * 4 bytes, or the three planes of yuv420p one
    // after the other; what it held before is not the last picture). Ignored before setFormat().
    void update(std::int64_t realtimeMicros, const std::function<void(std::uint8_t* pixels)>& fill);

    // Ends the present reader's input: the picture being written is finished, and the newest
    // one is written too when it was not (it came before the end), then the pipe is closed
    // and no more are written, so the reader sees the end after every picture it was given.
    // Until acceptReader(), nobody is written to.
    void endReader();
    void acceptReader();

    QString fifoPath() const { return fifoPath_; }
    std::int64_t pictures() const { return pictures_.load(); }
    // Pictures written whole, and new pictures replaced before they could be written
    // (the reader was not taking them).
    std::int64_t written() const { return written_.load(); }
    std::int64_t dropped() const { return dropped_.load(); }

    // Where a pipe of that name goes: the session's runtime folder (gone with the session
    // even when we are killed), else the temporary folder.
    static QString pathFor(const QString& name);

    // The stream's start for pictures of that size and format (ffmpeg's name; empty when it
    // has no Matroska name), and what goes before one picture's bytes.
    static std::string streamHeader(QSize size, const QString& pixelFormat);
    static std::size_t pictureBytes(QSize size, const QString& pixelFormat);
    static std::string pictureHeader(std::int64_t realtimeMicros, std::size_t bytes);

private:
    void writerLoop();
    // The steady pacing's writer: each picture in its own frame slot, the encoder's (see
    // FrameSlots), a slot that got none filled with the picture before.
    void writeInSlots();
    // Under the lock: the newest picture into `frame` unless it holds it already (`copied`,
    // its number); its number.
    std::size_t pictureSize() const;
    std::int64_t takeNewest(std::vector<std::uint8_t>& frame, std::int64_t& copied);

    QString fifoPath_;
    int fps_;
    Pacing pacing_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::uint8_t> latest_;
    std::int64_t latestMicros_ = 0;
    QSize size_;
    QString format_;
    std::atomic<std::int64_t> pictures_{0};
    std::atomic<std::int64_t> written_{0};
    std::atomic<std::int64_t> dropped_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> readerEnded_{false};
    std::thread writer_;
};

}  // namespace host
