#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "capture_harness.h"
#include "host/capture/x11_frames.h"
#include "host/capture/x11_input_monitor.h"

using namespace capture_testing;
using host::X11Frames;
using vantlo::RecordingSource;

namespace {

// The reading end of a picture pipe, opened before its writer starts, so that the first
// picture written is the first one taken.
class PipeReader {
public:
    explicit PipeReader(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        ::mkfifo(name.constData(), 0600);
        fd_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        }
    }
    ~PipeReader() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Blocks for the bytes; empty when the pipe ended first. A pipe with no writer yet
    // reads as ended, so that is waited for.
    QByteArray read(qsizetype bytes) {
        QByteArray out;
        while (fd_ >= 0 && out.size() < bytes) {
            char buffer[65536];
            const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(std::min<qsizetype>(bytes - out.size(), sizeof buffer)));
            if (n > 0) {
                out.append(buffer, n);
                started_ = true;
            } else if (n == 0 && started_) {
                return {};
            } else if (n == 0) {
                pollfd fd{fd_, POLLIN, 0};
                ::poll(&fd, 1, 20);
            } else if (errno != EINTR) {
                return {};
            }
        }
        return out;
    }

    // The stream's header, then one picture: its time and its pixels.
    struct Picture {
        std::int64_t micros = -1;
        QByteArray pixels;
    };
    std::optional<Picture> first(QSize size, const QString& format) {
        const std::string header = host::PicturePipe::streamHeader(size, format);
        if (read(static_cast<qsizetype>(header.size())) != QByteArray::fromStdString(header)) {
            return std::nullopt;
        }
        // A cluster: its id, an 8-byte size, its time (id 0xE7, a one-byte size, big-endian
        // bytes), the block's id, its 8-byte size and the block's 4-byte header.
        const QByteArray head = read(4 + 8 + 2);
        if (head.size() != 14 || head.at(12) != '\xE7') {
            return std::nullopt;
        }
        const int timeBytes = static_cast<unsigned char>(head.at(13)) & 0x7f;
        Picture p{0, {}};
        for (const char c : read(timeBytes)) {
            p.micros = p.micros * 256 + static_cast<unsigned char>(c);
        }
        if (read(1 + 8 + 4).size() != 13) {
            return std::nullopt;
        }
        p.pixels = read(static_cast<qsizetype>(host::PicturePipe::pictureBytes(size, format)));
        return p;
    }

private:
    int fd_ = -1;
    bool started_ = false;
};

// A yuv420p picture's Y, U and V at (x, y), as 0xYYUUVV.
unsigned long yuvAt(const QByteArray& pixels, QSize size, int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.constData());
    const qsizetype w = size.width();
    const qsizetype h = size.height();
    const qsizetype chroma = (y / 2) * (w / 2) + x / 2;
    return (static_cast<unsigned long>(p[y * w + x]) << 16) | (static_cast<unsigned long>(p[w * h + chroma]) << 8) |
           p[w * h + (w / 2) * (h / 2) + chroma];
}

// BT.601 in limited range, as ffmpeg converts these colours.
constexpr unsigned long black = 0x108080;
constexpr unsigned long red = 0x525af0;

QString pipeIn(const QTemporaryDir& dir, const char* name) { return dir.filePath(QString::fromLatin1(name)); }

}  // namespace

TEST(X11FramesTest, NamesThePixelFormatsThePipeCarries) {
    struct Case {
        int bits;
        unsigned long red, green, blue;
        bool msbFirst;
        const char* name;
    };
    const Case cases[] = {
        {32, 0xff0000, 0xff00, 0xff, false, "bgr0"}, {32, 0xff0000, 0xff00, 0xff, true, "0rgb"},
        {32, 0xff, 0xff00, 0xff0000, false, "rgb0"}, {32, 0xff, 0xff00, 0xff0000, true, "0bgr"},
        {16, 0xf800, 0x7e0, 0x1f, false, ""},        {32, 0x3ff00000, 0xffc00, 0x3ff, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X11Frames::pixelFormatOf(c.bits, c.red, c.green, c.blue, c.msbFirst), QString::fromLatin1(c.name))
            << c.bits << " bits, red " << std::hex << c.red;
    }
}

// The screen, an area of it at its offset, and a window's own pixels, each as the first
// picture written into the pipe, in the colours ffmpeg would have converted them into.
TEST(X11FramesTest, TakesTheScreenAnAreaAtItsOffsetAndAWindow) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    XScene scene(xvfb.display());
    ASSERT_TRUE(scene.ok());
    scene.background(0x000000);
    const unsigned long window = scene.square(40, 60, 120, 0xff0000);
    struct Case {
        const char* name;
        QRect rect;
        unsigned long window;
        std::vector<std::tuple<int, int, unsigned long>> pixels;  // in the picture
    };
    const std::vector<Case> cases = {
        {"screen", QRect(0, 0, 640, 360), 0, {{39, 59, black}, {40, 60, red}, {159, 179, red}, {160, 180, black}}},
        {"area", QRect(30, 50, 40, 40), 0, {{9, 9, black}, {10, 10, red}, {39, 39, red}, {10, 9, black}}},
        {"window", QRect(0, 0, 64, 32), window, {{0, 0, red}, {63, 31, red}}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = pipeIn(dir, c.name);
        // Closed first: a writer whose reader stays but reads no more waits for it.
        X11Frames frames(X11Frames::Source{xvfb.display(), c.rect, c.window, 30, path});
        PipeReader reader(path);
        QString failure;
        ASSERT_TRUE(frames.start(&failure)) << failure.toStdString();
        EXPECT_TRUE(frames.sharedMemory());
        // Xvfb's pixels are bgr0, converted on the way.
        EXPECT_EQ(frames.pixelFormat(), QStringLiteral("yuv420p"));
        const auto picture = reader.first(c.rect.size(), frames.pixelFormat());
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->pixels.size(), c.rect.width() * c.rect.height() * 3 / 2);
        for (const auto& [x, y, yuv] : c.pixels) {
            EXPECT_EQ(yuvAt(picture->pixels, c.rect.size(), x, y), yuv) << x << "," << y << std::hex << " 0x" << yuv;
        }
    }
}

// A picture whose answer came long after the clock read before its request may show the
// screen of a later moment than that stamp: it is taken again, a bounded number of times,
// and the picture kept carries the stamp of its own request. The clock (the seam) says
// the answers came late; after the first picture it stands still until the test has read it.
TEST(X11FramesTest, APictureWhoseAnswerCameLateIsTakenAgain) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    struct Case {
        int lateAnswers;
        std::int64_t retaken;
        std::int64_t unsure;
        int keptAttempt;  // whose stamp the picture carries
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 1, 0, 1}, {2, 2, 0, 2}, {3, 2, 1, 2}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lateAnswers);
        struct FakeClock {
            std::mutex mutex;
            std::condition_variable released;
            bool release = false;
            std::vector<std::int64_t> reads;
            // Well after the real clock, so that the pipe's own times (when its reader came)
            // are not the later ones.
            std::int64_t now = host::X11InputMonitor::realtimeMicros() + 1'000'000'000;
        };
        auto clock = std::make_shared<FakeClock>();
        const int firstPictureReads = 2 * (std::min(c.lateAnswers, X11Frames::retakes) + 1);
        const int late = c.lateAnswers;
        auto read = [clock, firstPictureReads, late]() {
            std::unique_lock lock(clock->mutex);
            const int index = static_cast<int>(clock->reads.size());
            if (index >= firstPictureReads) {
                clock->released.wait(lock, [&] { return clock->release; });
            }
            // Odd reads come after an answer: the first `late` of them much later.
            clock->now += index % 2 == 1 && index / 2 < late ? X11Frames::sureWithinMicros + 40'000 : 1'000;
            clock->reads.push_back(clock->now);
            return clock->now;
        };
        const QString path = pipeIn(dir, "late");
        X11Frames frames(X11Frames::Source{xvfb.display(), QRect(0, 0, 64, 64), 0, 60, path}, read);
        auto reader = std::make_unique<PipeReader>(path);
        QString failure;
        ASSERT_TRUE(frames.start(&failure)) << failure.toStdString();
        const auto picture = reader->first(QSize(64, 64), frames.pixelFormat());
        reader.reset();
        EXPECT_EQ(frames.retaken(), c.retaken);
        EXPECT_EQ(frames.unsure(), c.unsure);
        std::vector<std::int64_t> reads;
        {
            // Released before anything can fail: the thread waits in the clock.
            std::lock_guard lock(clock->mutex);
            reads = clock->reads;
            clock->release = true;
        }
        clock->released.notify_all();
        ASSERT_EQ(reads.size(), static_cast<std::size_t>(firstPictureReads));
        const std::int64_t stamp = reads[static_cast<std::size_t>(2 * c.keptAttempt)];
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->micros, stamp);
        frames.stop();
    }
}

// The window taken goes away, or the whole display does: told once, as what was lost.
TEST(X11FramesTest, AWindowOrDisplayThatGoesAwayIsTold) {
    for (const bool wholeDisplay : {false, true}) {
        SCOPED_TRACE(wholeDisplay ? "display" : "window");
        auto xvfb = std::make_unique<Xvfb>();
        ASSERT_TRUE(xvfb->ok());
        auto scene = std::make_unique<XScene>(xvfb->display());
        ASSERT_TRUE(scene->ok());
        const unsigned long window = scene->square(10, 10, 64, 0x00ff00);
        QTemporaryDir dir;
        X11Frames frames(X11Frames::Source{xvfb->display(), QRect(0, 0, 64, 64), window, 60, pipeIn(dir, "gone")});
        std::atomic<int> losses{0};
        std::atomic<int> windowLosses{0};
        frames.setLossCallback([&](X11Frames::Loss loss) {
            ++losses;
            windowLosses += loss == X11Frames::Loss::window ? 1 : 0;
        });
        QString failure;
        ASSERT_TRUE(frames.start(&failure)) << failure.toStdString();
        if (wholeDisplay) {
            scene.reset();
            xvfb->kill();
        } else {
            scene->destroy(window);
        }
        ASSERT_TRUE(waitUntil([&] { return losses.load() > 0; }));
        frames.stop();
        EXPECT_EQ(losses.load(), 1);
        EXPECT_EQ(windowLosses.load(), wholeDisplay ? 0 : 1);
    }
}

// Through the whole recording: a colour painted on the screen is never in a frame before
// the moment it was painted, nor the colour before it after that moment (give or take half a
// frame slot, and the bound within which a picture's stamp is sure). That is what a picture
// requested late under an earlier stamp broke: it showed the later screen at the earlier time.
TEST(X11FramesTest, EveryColourIsFilmedWithinItsOwnTime) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    XScene scene(xvfb.display());
    ASSERT_TRUE(scene.ok());
    scene.background(0x000000);
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("colours.mp4"));
    Harness h(xvfb.display());
    const int fps = 30;
    h.start(settings(RecordingSource::area, fps), movie, vantlo::RegionSelection("", 100, 80, 64, 64));
    QFile startFile(movie + QStringLiteral(".start-time"));
    ASSERT_TRUE(startFile.open(QIODevice::ReadOnly));
    const auto start = static_cast<std::int64_t>(std::llround(startFile.readAll().trimmed().toDouble() * 1e6));
    const unsigned long colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0xff00ff};
    struct Painted {
        double from;   // seconds of the movie: the paint was asked for
        double until;  // the server had done it
    };
    std::vector<Painted> painted;
    for (const unsigned long colour : colours) {
        const std::int64_t asked = host::X11InputMonitor::realtimeMicros();
        scene.background(colour);
        const std::int64_t done = host::X11InputMonitor::realtimeMicros();
        painted.push_back({static_cast<double>(asked - start) / 1e6, static_cast<double>(done - start) / 1e6});
        // Each colour a few frames long, whatever the machine's speed.
        ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() > done - start + 200'000; }));
    }
    h.stop();
    const Frames frames = decodeFrames(movie, 4, 4);
    ASSERT_FALSE(frames.times.empty());
    ASSERT_EQ(frames.times.size(), frames.images.size());
    frameAt(movie, frames.times.back()).save(quorvane::testing::outputDir() + QStringLiteral("/x11_frames_area_last.png"));
    const double zero = frames.times.front();
    const double slack = 0.5 / fps + static_cast<double>(X11Frames::sureWithinMicros) / 1e6 + 0.001;
    auto colourOf = [&](std::size_t frame) -> int {
        const QColor c = frames.images[frame].pixelColor(2, 2);
        for (int i = 0; i < static_cast<int>(std::size(colours)); ++i) {
            if (near(c, static_cast<int>(colours[i] >> 16), static_cast<int>((colours[i] >> 8) & 0xff),
                     static_cast<int>(colours[i] & 0xff))) {
                return i;
            }
        }
        return near(c, 0, 0, 0) ? -1 : -2;
    };
    for (int i = 0; i < static_cast<int>(std::size(colours)); ++i) {
        SCOPED_TRACE(i);
        std::optional<double> first;
        for (std::size_t f = 0; f < frames.times.size(); ++f) {
            const double t = frames.times[f] - zero;
            const int colour = colourOf(f);
            ASSERT_NE(colour, -2) << "a frame of no painted colour at " << t;
            if (colour == i && !first) {
                first = t;
            }
            if (colour == i) {
                EXPECT_GE(t, painted[i].from - slack) << "shown before it was painted";
            }
            if (colour == i - 1 || (i == 0 && colour == -1)) {
                EXPECT_LE(t, painted[i].until + 0.5 / fps + 0.001) << "the colour before shown after it was replaced";
            }
        }
        EXPECT_TRUE(first.has_value()) << "never filmed";
    }
}
