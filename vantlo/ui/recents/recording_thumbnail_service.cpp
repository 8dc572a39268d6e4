/*
 * Turns a recording into a small PNG beside its video and remembers the answer under the video's
 * path. A request tries that memory first, then settles the duration from the metadata or the
 * probe, then joins a generation under way for the same file or, when the file is stale, starts
 * its own behind a gate of three slots. The cache, the flights and the slot count sit in one Impl
 * without locks, so requests have to run on one thread. Each request holds that Impl itself and
 * does not need the service object once started.
 */
#include "vantlo/ui/recents/recording_thumbnail_service.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <map>

#include <qcoro/qcoroprocess.h>

#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace vantlo {

using quorvane::RecordingHistoryEntry;
using quorvane::RecordingMetadata;

namespace {

// Resumes a suspended request on the next turn of the event loop, never inside the
// coroutine that let it go.
void resumeLater(std::coroutine_handle<> handle) {
    // A direct resume would run the waiter in the middle of the caller's clean-up. With the
    // application object as context, the call runs on that object's thread.
    QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
}

// Suspends until the handle is resumed by whoever it was queued with.
struct Enqueue {
    // Only a reference, so the queue must outlive the suspension; the callers hold its owner, the
    // Impl or the flight, by shared_ptr in their own frames.
    std::deque<std::coroutine_handle<>>& queue;
    // Suspends even if the awaited event is already over, so callers test their condition first.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { queue.push_back(h); }
    void await_resume() const noexcept {}
};

}  // namespace

// One file being generated; later requests for the same file wait for it.
struct ThumbnailFlight {
    bool done = false;
    std::exception_ptr error;
    std::deque<std::coroutine_handle<>> waiters;
};

struct RecordingThumbnailService::Impl {
    DurationProbe probe;
    Generator generator;
    std::map<QString, RecordingThumbnail> cache;
    std::map<QString, std::shared_ptr<ThumbnailFlight>> flights;
    int running = 0;
    std::deque<std::coroutine_handle<>> waiters;
};

// Works in microseconds. 150,000 lies within the 200,000 end margin and gives its middle, 75,000;
// 300,000 gives min(100,000, 150,000) = 100,000; 1,000,000 gives 500,000. At 1,200,000 the margin
// leaves exactly the one-second floor, so longer recordings can use it: 5,000,000 gives 1,000,000.
Duration thumbTimestamp(Duration duration) {
    const std::int64_t d = duration.count();
    const std::int64_t a = d - 200'000;
    if (d <= 0) return Duration(0);
    if (a <= 0) return Duration(d / 2);
    if (d <= 1'200'000) return Duration(std::min(a, d / 2));
    // Cut to whole milliseconds, the precision passed to ffmpeg: 62,345,678 gives 6,234,000.
    std::int64_t b = (d / 10) / 1000 * 1000;
    b = std::max<std::int64_t>(b, 1'000'000);
    return Duration(std::min(a, b));
}

// Placed before -i, -ss seeks in the input instead of decoding everything up to t; 6,234,000
// becomes "6.234". The final "-" sends the pixels to standard output.
QStringList thumbnailDecodeArguments(const QString& videoPath, Duration t, QSize size) {
    return {QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-ss"),
            QString::number(double(t.count()) / 1e6, 'f', 3),
            QStringLiteral("-i"),
            videoPath,
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=%1:%2").arg(size.width()).arg(size.height()),
            QStringLiteral("-f"),
            QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("bgra"),
            QStringLiteral("-")};
}

// 1920x1080 gives 640x360. Only the width is capped, so 1080x1920 gives 640x1138. A width of 0
// takes the first branch and never reaches the division.
QSize thumbnailSizeFor(QSize canvas) {
    const double scale = canvas.width() <= 640 ? 1.0 : 640.0 / canvas.width();
    return {qRound(canvas.width() * scale), qRound(canvas.height() * scale)};
}

QByteArray encodeDownscaledPng(const QImage& canvas) {
    const QSize target = thumbnailSizeFor(canvas.size());
    QImage scaled(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds arbitrary pixels, which would show through wherever the canvas is
    // transparent.
    scaled.fill(Qt::transparent);
    {
        QPainter p(&scaled);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(target)), canvas);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "PNG") || png.isEmpty()) {
        throw std::logic_error("PNG encode returned null for thumbnail");
    }
    return png;
}

RecordingThumbnailService::RecordingThumbnailService()
    : RecordingThumbnailService(&RecordingThumbnailService::defaultProbeDuration,
                                &RecordingThumbnailService::defaultGenerate) {}

RecordingThumbnailService::RecordingThumbnailService(DurationProbe probe, Generator generator)
    : impl_(std::make_shared<Impl>()) {
    impl_->probe = std::move(probe);
    impl_->generator = std::move(generator);
}

RecordingThumbnailService::~RecordingThumbnailService() = default;

// Requests under way are untouched and store their answers again when they finish.
void RecordingThumbnailService::clearMemoryCache() { impl_->cache.clear(); }
int RecordingThumbnailService::running() const { return impl_->running; }
int RecordingThumbnailService::waiting() const { return int(impl_->waiters.size()); }

// Equal times count as fresh. Only the project file is compared; a changed video does not make the
// thumbnail stale.
bool RecordingThumbnailService::isStale(const QString& videoPath) {
    const QFileInfo thumb(thumbnailPath(videoPath));
    if (!thumb.exists()) return true;
    const QFileInfo project(videoPath + QStringLiteral(".editor.json"));
    if (!project.exists()) return false;
    return project.lastModified() > thumb.lastModified();
}

namespace {

// The generation under the gate; a slot is handed to the oldest waiter when it ends.
QCoro::Task<void> runGuarded(std::shared_ptr<RecordingThumbnailService::Impl> impl, RecordingHistoryEntry entry,
                             Duration t, QString target) {
    // A loop, since a released slot stays free until the resumed waiter runs on a later turn, and
    // a new request may take it first.
    while (impl->running >= RecordingThumbnailService::concurrencyLimit) {
        co_await Enqueue{impl->waiters};
    }
    // Nothing suspends between the test and this line, so the limit holds.
    ++impl->running;
    std::exception_ptr error;
    try {
        co_await impl->generator(entry, t, target);
    } catch (...) {
        // Held back so that a failed generation also gives up its slot and wakes a waiter.
        error = std::current_exception();
    }
    --impl->running;
    if (!impl->waiters.empty()) {
        auto next = impl->waiters.front();
        impl->waiters.pop_front();
        resumeLater(next);
    }
    if (error) std::rethrow_exception(error);
}

QCoro::Task<RecordingThumbnail> request(std::shared_ptr<RecordingThumbnailService::Impl> impl,
                                        RecordingHistoryEntry entry) {
    const QString video = QString::fromStdString(entry.videoPath());
    // A hit is answered without a look at the disk, so a later project edit shows only after
    // clearMemoryCache().
    if (auto hit = impl->cache.find(video); hit != impl->cache.end()) {
        co_return hit->second;
    }
    if (!QFileInfo(video).isFile()) {
        throw RecordingMissingException(video);
    }
    const RecordingMetadata metadata = co_await RecordingMetadata::loadForVideo(video);
    std::optional<Duration> duration = metadata.duration();
    if (!duration) {
        duration = co_await impl->probe(video);
        if (duration) {
            // Writes the probed duration back so that the next load finds it; sizes and frame rate
            // missing from the metadata come from the entry.
            const RecordingMetadata updated(metadata.isPureSource(), metadata.recordedAt(),
                                            metadata.widthPx() ? metadata.widthPx() : entry.widthPx(),
                                            metadata.heightPx() ? metadata.heightPx() : entry.heightPx(),
                                            metadata.fps() ? metadata.fps() : entry.fps(), duration,
                                            metadata.isDeviceCapture());
            co_await updated.saveForVideo(video);
        }
    }
    const QString file = RecordingThumbnailService::thumbnailPath(video);
    // Looked up after the awaits above, and nothing suspends from here to the new flight's
    // insertion, so two requests cannot both start on one file.
    if (auto flying = impl->flights.find(file); flying != impl->flights.end()) {
        // One writer per file: wait for the generation under way and share its outcome.
        std::shared_ptr<ThumbnailFlight> flight = flying->second;
        if (!flight->done) co_await Enqueue{flight->waiters};
        if (flight->error) std::rethrow_exception(flight->error);
    } else if (RecordingThumbnailService::isStale(video)) {
        auto flight = std::make_shared<ThumbnailFlight>();
        impl->flights[file] = flight;
        try {
            co_await runGuarded(impl, entry, thumbTimestamp(duration.value_or(Duration(0))), file);
        } catch (...) {
            flight->error = std::current_exception();
        }
        // Reached on failure too, so a later request can try again. Marking, erasing and waking
        // happen without a suspension, so no request can join a flight whose waiters were already
        // woken.
        flight->done = true;
        impl->flights.erase(file);
        for (auto h : flight->waiters) resumeLater(h);
        flight->waiters.clear();
        if (flight->error) std::rethrow_exception(flight->error);
    }
    RecordingThumbnail thumb(file, duration);
    impl->cache.insert_or_assign(video, thumb);
    co_return thumb;
}

}  // namespace

QCoro::Task<RecordingThumbnail> RecordingThumbnailService::thumbFor(RecordingHistoryEntry entry) {
    return request(impl_, std::move(entry));
}

QCoro::Task<std::optional<Duration>> RecordingThumbnailService::defaultProbeDuration(QString videoPath) {
    try {
        const quorvane::FfmpegProbeResult probe = co_await quorvane::ffmpegProbe(videoPath);
        if (probe.duration()) co_return quorvane::roundMicros(*probe.duration() * 1e6);
    } catch (const std::exception&) {
        // The card then shows no duration.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::pair<QByteArray, QSize>>> RecordingThumbnailService::decodeFrameBgra(
    QString videoPath, Duration t, QSize entrySize) {
    // The file's own size when the probe can tell it: the entry's may be 0 or stale.
    QSize size;
    try {
        const quorvane::FfmpegProbeResult probe = co_await quorvane::ffmpegProbe(videoPath);
        size = QSize(probe.width(), probe.height());
    } catch (const std::exception&) {
    }
    // A failed probe leaves the default QSize of -1 by -1, which lands here as well.
    if (size.width() < 1 || size.height() < 1) size = entrySize;
    if (size.width() < 1 || size.height() < 1) {
        throw std::runtime_error(("no frame size known for " + videoPath).toStdString());
    }
    const QString program = quorvane::Ffmpeg::resolve();
    QProcess process;
    auto p = qCoro(process);
    if (!co_await p.start(program, thumbnailDecodeArguments(videoPath, t, size))) {
        throw std::runtime_error(("cannot start ffmpeg: " + process.errorString()).toStdString());
    }
    const bool finished = co_await p.waitForFinished(std::chrono::milliseconds(decodeTimeoutMs));
    if (!finished) {
        process.kill();
        // Gives the killed process up to two seconds to end before the QProcess goes out of scope.
        co_await p.waitForFinished(std::chrono::milliseconds(2000));
        throw std::runtime_error("ffmpeg took too long to decode the thumbnail frame");
    }
    const QByteArray out = process.readAllStandardOutput();
    // Four bytes a pixel: 1920x1080 needs 8,294,400. The cast comes first so that the product is
    // not computed in int. This count, not the exit code, decides success.
    const qsizetype need = qsizetype(size.width()) * size.height() * 4;
    if (out.size() < need) {
        const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        if (!err.isEmpty()) {
            quorvane::AppLogger::ffmpeg().warning(QStringLiteral("Thumbnail frame decode failed"), err);
        }
        co_return std::nullopt;
    }
    co_return std::make_pair(out.left(need), size);
}

QCoro::Task<void> RecordingThumbnailService::defaultGenerate(RecordingHistoryEntry entry, Duration t, QString target) {
    const QString video = QString::fromStdString(entry.videoPath());
    const QSize entrySize(entry.widthPx(), entry.heightPx());
    auto frame = co_await decodeFrameBgra(video, t, entrySize);
    if (!frame) {
        throw std::logic_error(("thumbnail decode failed for " + video).toStdString());
    }
    // Loaded afresh, since the request may just have stored a probed duration.
    const RecordingMetadata metadata = co_await RecordingMetadata::loadForVideo(video);
    const quorvane::EditorProjectStore store(video);
    const quorvane::EditorProjectState project = co_await store.load(metadata.duration().value_or(Duration(0)));
    quorvane::CursorRecording cursor;
    try {
        cursor = co_await quorvane::CursorRecording::loadFromFile(video + QStringLiteral(".cursor.json"));
    } catch (const std::exception&) {
        // Drawn without the cursor.
    }
    const QSize decoded = frame->second;
    // The entry's size stands for the source when both sides are known; the pixels keep the size
    // they were decoded at, passed in the options.
    const QSize source = entrySize.width() > 0 && entrySize.height() > 0 ? entrySize : decoded;
    quorvane::FrameCompositor::Options options;
    options.decodedVideoSize = decoded;
    quorvane::FrameCompositor compositor(std::move(cursor), std::max(1, entry.fps()), metadata, project, source,
                                         options);
    const QImage canvas = co_await compositor.compose(t, frame->first);
    compositor.dispose();
    // The target is written only here, so a failure in an earlier step leaves the previous
    // thumbnail in place.
    quorvane::atomicWriteFile(target, encodeDownscaledPng(canvas));
}

}  // namespace vantlo
