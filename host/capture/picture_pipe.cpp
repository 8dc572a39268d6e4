#include "host/capture/picture_pipe.h"

#include "host/capture/frame_slots.h"

#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace host {

namespace {

std::int64_t nowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Matroska's elements: an id, the payload's size as a variable-length integer, the payload.
void putSize(std::string& out, std::uint64_t size, int bytes) {
    out += static_cast<char>((1u << (8 - bytes)) | static_cast<unsigned>(size >> (8 * (bytes - 1))));
    for (int i = bytes - 2; i >= 0; --i) {
        out += static_cast<char>((size >> (8 * i)) & 0xff);
    }
}

void putSize(std::string& out, std::uint64_t size) {
    int bytes = 1;
    while (bytes < 8 && size >= (std::uint64_t(1) << (7 * bytes)) - 1) {
        ++bytes;
    }
    putSize(out, size, bytes);
}

void element(std::string& out, std::uint32_t id, const std::string& payload) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((id >> shift) != 0) {
            out += static_cast<char>((id >> shift) & 0xff);
        }
    }
    putSize(out, payload.size());
    out += payload;
}

std::string unsignedPayload(std::uint64_t value) {
    std::string bytes;
    do {
        bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
        value >>= 8;
    } while (value != 0);
    return bytes;
}

void unsignedElement(std::string& out, std::uint32_t id, std::uint64_t value) {
    element(out, id, unsignedPayload(value));
}

// The four-character code ffmpeg reads a packed 4-byte format by: its name in capitals, the
// padding byte ("0") as a zero.
std::string fourcc(const QString& pixelFormat) {
    static const char* const known[] = {"bgr0", "bgra", "rgb0", "rgba", "0rgb", "0bgr", "argb", "abgr"};
    const QByteArray name = pixelFormat.toLatin1();
    if (name == "yuv420p") {
        return "I420";
    }
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return name == k; })) {
        return {};
    }
    std::string code;
    for (const char c : name) {
        code += c == '0' ? '\0' : static_cast<char>(c - 'a' + 'A');
    }
    return code;
}

// Opens the pipe for writing when someone reads it (else -1), for blocking writes. A picture
// is megabytes: passed in pieces up to the largest an unprivileged pipe takes, the writer and
// the reader wake each other a few times a picture, not a hundred; less than a picture, so
// that no more than a picture waits in the pipe.
int openReader(const QByteArray& path, std::size_t pictureBytes) {
    const int out = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (out < 0) {
        return -1;
    }
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
    int capacity = 1 << 20;
    while (capacity > (64 << 10) && static_cast<std::size_t>(capacity) > pictureBytes) {
        capacity /= 2;
    }
    ::fcntl(out, F_SETPIPE_SZ, capacity);
    return out;
}

bool writeAll(int fd, iovec* parts, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        auto done = static_cast<std::size_t>(n);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return true;
}

// Takes the signal a write to a pipe whose reader went away left pending (blocked: the write
// failed with EPIPE instead).
void takePipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    timespec zero{};
    sigtimedwait(&pipeSignal, nullptr, &zero);
}

}  // namespace

std::size_t PicturePipe::pictureBytes(QSize size, const QString& pixelFormat) {
    const auto pixels = static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height());
    return pixelFormat == QLatin1String("yuv420p") ? pixels * 3 / 2 : pixels * 4;
}

std::string PicturePipe::streamHeader(QSize size, const QString& pixelFormat) {
    const std::string code = fourcc(pixelFormat);
    if (code.empty() || size.isEmpty()) {
        return {};
    }
    std::string ebml;
    unsignedElement(ebml, 0x4286, 1);  // EBMLVersion
    unsignedElement(ebml, 0x42F7, 1);  // EBMLReadVersion
    unsignedElement(ebml, 0x42F2, 4);  // EBMLMaxIDLength
    unsignedElement(ebml, 0x42F3, 8);  // EBMLMaxSizeLength
    element(ebml, 0x4282, "matroska");
    unsignedElement(ebml, 0x4287, 4);  // DocTypeVersion
    unsignedElement(ebml, 0x4285, 2);  // DocTypeReadVersion
    std::string out;
    element(out, 0x1A45DFA3, ebml);
    // The segment runs until the pipe ends: its size unknown.
    out += "\x18\x53\x80\x67";
    out += std::string("\x01\xff\xff\xff\xff\xff\xff\xff", 8);
    std::string info;
    unsignedElement(info, 0x2AD7B1, 1000);  // TimestampScale: times in microseconds
    element(info, 0x4D80, "quorvane");      // MuxingApp
    element(info, 0x5741, "quorvane");      // WritingApp
    element(out, 0x1549A966, info);
    std::string video;
    unsignedElement(video, 0xB0, static_cast<std::uint64_t>(size.width()));
    unsignedElement(video, 0xBA, static_cast<std::uint64_t>(size.height()));
    element(video, 0x2EB524, code);  // ColourSpace: the pixels' four-character code
    std::string track;
    unsignedElement(track, 0xD7, 1);    // TrackNumber
    unsignedElement(track, 0x73C5, 1);  // TrackUID
    unsignedElement(track, 0x83, 1);    // TrackType: video
    unsignedElement(track, 0x9C, 0);    // FlagLacing
    element(track, 0x86, "V_UNCOMPRESSED");
    element(track, 0xE0, video);
    std::string tracks;
    element(tracks, 0xAE, track);
    element(out, 0x1654AE6B, tracks);
    return out;
}

std::string PicturePipe::pictureHeader(std::int64_t realtimeMicros, std::size_t bytes) {
    // One cluster a picture: its time in the cluster's timestamp, the picture a key frame of
    // track 1 at offset 0.
    std::string time;
    unsignedElement(time, 0xE7, static_cast<std::uint64_t>(std::max<std::int64_t>(realtimeMicros, 0)));
    const std::uint64_t blockSize = 4 + bytes;
    std::string out = "\x1F\x43\xB6\x75";
    putSize(out, time.size() + 1 + 8 + blockSize, 8);
    out += time;
    out += '\xA3';
    putSize(out, blockSize, 8);
    out += std::string("\x81\x00\x00\x80", 4);
    return out;
}

QString PicturePipe::pathFor(const QString& name) {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    return QDir(directory).filePath(name);
}

PicturePipe::PicturePipe(QString fifoPath, int fps, Pacing pacing)
    : fifoPath_(std::move(fifoPath)), fps_(std::max(1, fps)), pacing_(pacing) {}

PicturePipe::~PicturePipe() { stop(); }

bool PicturePipe::start(QString* failure) {
    if (::mkfifo(fifoPath_.toLocal8Bit().constData(), 0600) != 0 && errno != EEXIST) {
        *failure = QStringLiteral("cannot make the picture pipe %1: %2").arg(fifoPath_, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    writer_ = std::thread([this] { writerLoop(); });
    return true;
}

void PicturePipe::stop() {
    stopping_ = true;
    {
        // Taken so that the writer, between its check and its wait, does not miss the wake.
        std::lock_guard lock(mutex_);
    }
    wake_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
        ::unlink(fifoPath_.toLocal8Bit().constData());
    }
}

void PicturePipe::setFormat(QSize size, const QString& pixelFormat) {
    std::lock_guard lock(mutex_);
    if (!size_.isEmpty()) {
        return;
    }
    size_ = size;
    format_ = pixelFormat;
    latest_.assign(pictureBytes(size, pixelFormat), 0);
}

void PicturePipe::update(std::int64_t realtimeMicros, const std::function<void(std::uint8_t*)>& fill) {
    {
        std::lock_guard lock(mutex_);
        if (latest_.empty()) {
            return;
        }
        fill(latest_.data());
        latestMicros_ = realtimeMicros;
        // Counted with the picture, so that a number read under the lock is its picture's.
        ++pictures_;
    }
    // Both pacings write a new picture as it comes (a steady one in its own frame slot).
    wake_.notify_all();
}

void PicturePipe::endReader() {
    {
        std::lock_guard lock(mutex_);
        readerEnded_ = true;
    }
    wake_.notify_all();
}

void PicturePipe::acceptReader() {
    std::lock_guard lock(mutex_);
    readerEnded_ = false;
}

std::size_t PicturePipe::pictureSize() const {
    std::lock_guard lock(mutex_);
    return latest_.size();
}

std::int64_t PicturePipe::takeNewest(std::vector<std::uint8_t>& frame, std::int64_t& copied) {
    const std::int64_t number = pictures_.load();
    if (number != copied) {
        // Taken rather than copied: the next picture is written whole into the other.
        if (frame.size() != latest_.size()) {
            frame.resize(latest_.size());
        }
        frame.swap(latest_);
        copied = number;
    }
    return number;
}

void PicturePipe::writerLoop() {
    // A reader that goes away makes writes fail with EPIPE instead of a signal to the program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    if (pacing_ == Pacing::steady) {
        writeInSlots();
        return;
    }
    const QByteArray path = fifoPath_.toLocal8Bit();
    std::vector<std::uint8_t> frame;
    std::string header;
    int out = -1;
    bool headed = false;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps_);
    auto next = std::chrono::steady_clock::now();
    // The time and number of the last picture written: times only go forward, and a number
    // skipped is a picture replaced while the reader was not taking any.
    std::int64_t lastMicros = 0;
    std::int64_t lastNumber = 0;
    // When the present reader came: what the screen showed then is shown from then on.
    std::int64_t openedMicros = 0;
    // The number of the picture `frame` holds: a still screen's picture is copied once, not
    // at every tick that writes it again.
    std::int64_t copied = 0;
    while (true) {
        // The reader's last picture: the newest, when it came before the end and was not written.
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            // Only while a reader is there: before one comes, each tick looks for it.
            const auto fresh = [&] { return out >= 0 && !readerEnded_.load() && pictures_.load() > lastNumber; };
            {
                // With a reader, only a picture wakes this; without one, each tick looks for one.
                const auto now = std::chrono::steady_clock::now();
                next = out >= 0 ? now + std::chrono::hours(1) : std::min(next, now + period);
            }
            wake_.wait_until(lock, next, [&] { return stopping_.load() || (readerEnded_.load() && out >= 0) || fresh(); });
            if (stopping_) {
                break;
            }
            if (readerEnded_) {
                if (out >= 0 && headed && pictures_.load() > lastNumber) {
                    last = true;
                } else {
                    if (out >= 0) {
                        ::close(out);
                        out = -1;
                    }
                    continue;
                }
            }
            if (!last) {
                // A reader only gets what the source gave: a repeat here would take the slot of
                // a picture that comes a little late.
                if (out >= 0 && !fresh()) {
                    continue;
                }
                next = std::chrono::steady_clock::now() + period;
            }
            if (pictures_.load() == 0) {
                continue;
            }
        }
        if (out < 0) {
            out = openReader(path, pictureSize());
            if (out < 0) {
                continue;  // nobody reads now
            }
            headed = false;
            openedMicros = nowMicros();
        }
        std::int64_t number = 0;
        std::int64_t taken = 0;
        {
            std::lock_guard lock(mutex_);
            number = takeNewest(frame, copied);
            taken = latestMicros_;
            if (!headed) {
                header = streamHeader(size_, format_);
            }
        }
        if (!headed && taken < openedMicros) {
            // The movie's frame slots count from its first picture: a picture taken before the
            // reader came would be stamped with its coming, off the source's own pace, and
            // every later picture would then sit anywhere within its slot, two of them falling
            // into one now and then and leaving a hole. The next one is taken within a frame.
            lastNumber = number;
            continue;
        }
        iovec parts[3];
        int count = 0;
        if (!headed) {
            parts[count++] = {header.data(), header.size()};
            // What came before this reader was nobody's to take.
            if (number > lastNumber) {
                lastNumber = number - 1;
            }
        }
        // A new picture carries the time it was taken; the same one again, the time it is
        // shown again. A reader's first picture, taken before it came (a still screen, a
        // pause), starts at its coming.
        const std::int64_t micros =
            std::max({number != lastNumber ? taken : nowMicros(), lastMicros + 1, openedMicros});
        std::string before = pictureHeader(micros, frame.size());
        parts[count++] = {before.data(), before.size()};
        parts[count++] = {frame.data(), frame.size()};
        if (!writeAll(out, parts, count)) {
            ::close(out);
            out = -1;
            takePipeSignal();
            continue;
        }
        headed = true;
        if (number > lastNumber + 1) {
            dropped_ += number - lastNumber - 1;
        }
        lastNumber = number;
        lastMicros = micros;
        ++written_;
        if (last) {
            ::close(out);
            out = -1;
        }
    }
    if (out >= 0) {
        ::close(out);
    }
}

void PicturePipe::writeInSlots() {
    const QByteArray path = fifoPath_.toLocal8Bit();
    FrameSlots grid(fps_);
    const auto period = std::chrono::microseconds(grid.period());
    // The picture written last and its number (a still screen's picture is copied once); the
    // newest number written or left behind (a number skipped is a picture replaced while the
    // reader was not taking any), and the newest one looked at.
    std::vector<std::uint8_t> frame;
    std::int64_t copied = 0;
    std::int64_t lastNumber = 0;
    std::int64_t looked = 0;
    std::int64_t lastMicros = 0;
    std::string header;
    int out = -1;
    bool headed = false;
    while (true) {
        FrameSlots::Step step;
        bool ending = false;
        {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                if (out >= 0 && readerEnded_) {
                    ending = true;
                }
                if (out < 0 || !headed) {
                    // A reader is looked for at each frame, once there is a picture, until
                    // its end is told.
                    if (out >= 0 || (pictures_.load() > 0 && !readerEnded_)) {
                        break;
                    }
                    wake_.wait_for(lock, period, [&] { return stopping_.load(); });
                    continue;
                }
                const std::int64_t number = pictures_.load();
                step = grid.next(nowMicros(), number > lastNumber ? std::optional(latestMicros_) : std::nullopt, ending);
                if (step.kind != FrameSlots::Step::Kind::wait || ending) {
                    break;
                }
                looked = number;
                wake_.wait_for(lock, std::chrono::microseconds(std::max<std::int64_t>(step.micros - nowMicros(), 0)), [&] {
                    return stopping_.load() || readerEnded_.load() || pictures_.load() > looked;
                });
            }
            if (stopping_) {
                break;
            }
        }
        if (ending && headed && step.kind == FrameSlots::Step::Kind::wait) {
            // Every picture the reader was given is out: it sees the end.
            ::close(out);
            out = -1;
            continue;
        }
        std::int64_t openedMicros = 0;
        if (out < 0) {
            out = openReader(path, pictureSize());
            if (out < 0) {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, period, [&] { return stopping_.load(); });
                continue;  // nobody reads now
            }
            headed = false;
            openedMicros = nowMicros();
        }
        if (!headed) {
            // The reader's first picture is the newest; taken before it came (a still screen,
            // a pause), it starts at its coming.
            step = {FrameSlots::Step::Kind::newest, 0};
        }
        std::int64_t number = lastNumber;
        {
            std::lock_guard lock(mutex_);
            if (step.kind == FrameSlots::Step::Kind::newest) {
                number = takeNewest(frame, copied);
                if (!headed) {
                    step.micros = std::max({latestMicros_, openedMicros, lastMicros + 1});
                    header = streamHeader(size_, format_);
                    // What came before this reader was nobody's to take.
                    lastNumber = std::max(lastNumber, number - 1);
                }
            }
        }
        iovec parts[3];
        int count = 0;
        if (!headed) {
            parts[count++] = {header.data(), header.size()};
        }
        std::string before = pictureHeader(step.micros, frame.size());
        parts[count++] = {before.data(), before.size()};
        parts[count++] = {frame.data(), frame.size()};
        const std::int64_t writing = nowMicros();
        if (!writeAll(out, parts, count)) {
            ::close(out);
            out = -1;
            takePipeSignal();
            continue;
        }
        if (!headed) {
            grid.begin(step.micros);
            headed = true;
        } else {
            grid.written(step);
        }
        if (nowMicros() - writing > grid.period()) {
            grid.lagged(nowMicros());
        }
        if (number > lastNumber + 1) {
            dropped_ += number - lastNumber - 1;
        }
        lastNumber = number;
        lastMicros = step.micros;
        ++written_;
    }
    if (out >= 0) {
        ::close(out);
    }
}

}  // namespace host
