/*
 * Runs the source of a Wayland recording. start() opens the portal session, hands its PipeWire
 * descriptor and the first stream's node to PipeWireFrames, then waits without blocking the event
 * loop until a picture has arrived. Size, pixel format and pipe path are read from that object
 * afterwards. Its cursor and end events are queued over to this object's thread before the
 * callbacks run.
 */
#include "host/capture/wayland_capture.h"

#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

#include <qcoro/qcorotimer.h>

#include <unistd.h>

#include <chrono>

#include "host/capture/pipewire_frames.h"
#include "host/capture/portal_screencast.h"

namespace host {

namespace {
// The portal's permission for the last source, so that the next recording does not ask.
const char* restoreTokenKey = "capture/waylandRestoreToken";
constexpr int firstPictureTimeoutMs = 10'000;
}  // namespace

WaylandCapture::WaylandCapture(QObject* parent) : QObject(parent), portal_(std::make_unique<PortalScreenCast>()) {}

WaylandCapture::~WaylandCapture() {
    *alive_ = false;
    // The stream reader goes before the session that feeds it is closed.
    frames_.reset();
    portal_->close();
}

bool WaylandCapture::available() { return PortalScreenCast().offer().has_value(); }

QCoro::Task<QString> WaylandCapture::start(Request request) {
    QString failure;
    QSettings settings;
    const QString token = settings.value(QLatin1String(restoreTokenKey)).toString();
    auto opened = co_await portal_->open(request.window ? PortalScreenCast::window : PortalScreenCast::monitor, token,
                                         &failure);
    if (!opened) {
        co_return failure;
    }
    // A portal that returns no token leaves the stored one as it was.
    if (!opened->restoreToken.isEmpty()) {
        settings.setValue(QLatin1String(restoreTokenKey), opened->restoreToken);
    }
    metadata_ = opened->cursorMode == PortalScreenCast::metadata;
    connect(portal_.get(), &PortalScreenCast::closed, this, [this] {
        if (endedCallback_) {
            const auto ended = endedCallback_;
            ended();
        }
    });
    const PortalScreenCast::Stream& stream = opened->streams.front();
    // In the session's runtime folder: gone with the session even when we are killed.
    QString directory = request.pipeDirectory;
    if (directory.isEmpty()) {
        directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    // Process id and stream node keep the pipes of several recorders in one folder apart: process
    // 4321 with node 57 gets .quorvane-screen-4321-57.pipe.
    const QString pipe =
        QDir(directory).filePath(QStringLiteral(".quorvane-screen-%1-%2.pipe").arg(::getpid()).arg(stream.node));
    frames_ = std::make_unique<PipeWireFrames>(opened->remote.fileDescriptor(), stream.node, request.fps, request.area, pipe);
    // Lives in the coroutine's frame, not in the object, so it can still be asked after the object
    // is gone.
    QPointer<WaylandCapture> self(this);
    std::weak_ptr<bool> alive = alive_;
    frames_->setCursorCallback([self, alive](const PipeWireFrames::Cursor& c) {
        // From PipeWire's thread to ours.
        QMetaObject::invokeMethod(
            self.data(),
            [self, alive, c] {
                // Runs later from the event queue, so the callback is tested here and not when the
                // event is posted: it may have been replaced or emptied in between.
                if (!alive.expired() && self && self->cursorCallback_) {
                    self->cursorCallback_(c.realtimeMicros, c.x, c.y);
                }
            },
            Qt::QueuedConnection);
    });
    frames_->setEndedCallback([self, alive] {
        QMetaObject::invokeMethod(
            self.data(),
            [self, alive] {
                if (!alive.expired() && self && self->endedCallback_) {
                    // A copy: the callee may replace the callback while it runs.
                    const auto ended = self->endedCallback_;
                    ended();
                }
            },
            Qt::QueuedConnection);
    });
    if (!frames_->start(&failure)) {
        co_return failure;
    }
    // Counts sleeps rather than reading a clock: 500 waits of 20 ms bring waited to 10,000 and end
    // the loop, so the real wait is ten seconds or somewhat more.
    for (int waited = 0; !frames_->hasPicture(); waited += 20) {
        if (waited >= firstPictureTimeoutMs) {
            co_return QStringLiteral("the desktop sent no picture");
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // Other code runs during the sleep and may delete this object; the loop condition reads
        // frames_, so this test must come first.
        if (!self) {
            co_return QStringLiteral("cancelled");
        }
    }
    // A picture has come, but an empty format name or a side under 2 pixels still counts as
    // failure; 2 by 2 is the smallest size let through.
    if (frames_->pixelFormat().isEmpty() || frames_->outputSize().width() < 2 || frames_->outputSize().height() < 2) {
        co_return QStringLiteral("the desktop's pictures have a format this program does not read");
    }
    co_return QString();
}

void WaylandCapture::setCursorCallback(std::function<void(std::int64_t, int, int)> callback) {
    cursorCallback_ = std::move(callback);
}

void WaylandCapture::setEndedCallback(std::function<void()> callback) { endedCallback_ = std::move(callback); }

void WaylandCapture::endPictures() {
    if (frames_) {
        frames_->endReader();
    }
}

void WaylandCapture::acceptPictures() {
    if (frames_) {
        frames_->acceptReader();
    }
}

// Before start() has made frames_, these getters give null or empty values.
QSize WaylandCapture::size() const { return frames_ ? frames_->outputSize() : QSize(); }
QRect WaylandCapture::sourceRect() const { return frames_ ? frames_->sourceRect() : QRect(); }
QString WaylandCapture::pixelFormat() const { return frames_ ? frames_->pixelFormat() : QString(); }
QString WaylandCapture::pipePath() const { return frames_ ? frames_->fifoPath() : QString(); }
bool WaylandCapture::cursorFromMetadata() const { return metadata_; }
std::int64_t WaylandCapture::picturesReceived() const { return frames_ ? frames_->pictures() : 0; }

}  // namespace host
