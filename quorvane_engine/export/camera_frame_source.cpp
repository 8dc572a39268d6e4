/*
 * Turns times of the screen recording into camera frame numbers and reads the decoder's stream
 * forward until the wanted frame is the one held. frameAt() does the work, and advanceTo() awaits
 * it only to move the stream on. lastIndex_ is the number of the newest frame read, so requested
 * times should not go back. After a failed read or dispose(), frameAt() gives nothing.
 */
#include "quorvane_engine/export/camera_frame_source.h"

#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

CameraFrameSource::CameraFrameSource(int firstCameraIndex, int fps, std::unique_ptr<FrameStream> frames,
                                     std::int64_t offsetMicros, std::function<void()> stopAction)
    : fps_(fps),
      offsetFrames_(static_cast<int>(roundHalfAwayFromZero(double(fps) * double(offsetMicros) / 1e6))),
      frames_(std::move(frames)),
      stopAction_(std::move(stopAction)),
      lastIndex_(std::int64_t(firstCameraIndex) - 1) {}

CameraFrameSource::~CameraFrameSource() {
    if (!disposed_) {
        disposed_ = true;
        if (stopAction_) {
            stopAction_();
        }
    }
}

QCoro::Task<std::optional<QByteArray>> CameraFrameSource::frameAt(Duration time) {
    if (failed_ || disposed_) {
        co_return std::nullopt;
    }
    // At 30 fps an offset of 500000 microseconds makes offsetFrames_ 15, so time 1 s gives 30 - 15
    // = 15.
    const std::int64_t target =
        roundHalfAwayFromZero(double(time.count()) * double(fps_) / 1e6) - std::int64_t(offsetFrames_);
    if (target < 0) {
        co_return std::nullopt;
    }
    while (lastIndex_ < target && !ended_) {
        std::optional<QByteArray> frame;
        try {
            frame = co_await frames_->next();
        } catch (const std::exception& error) {
            AppLogger::ffmpeg().warning(QStringLiteral("Camera frame read failed"), QString::fromUtf8(error.what()));
            failed_ = true;
            lastFrame_.reset();
            co_return std::nullopt;
        }
        // dispose() may have run while next() was awaited; keeping this frame would refill the
        // lastFrame_ it cleared.
        if (disposed_) {
            co_return std::nullopt;
        }
        if (!frame) {
            ended_ = true;
            break;
        }
        lastFrame_ = std::move(frame);
        ++lastIndex_;
    }
    // The stream ended before the target; its last frame is not repeated for later times.
    if (lastIndex_ < target) {
        co_return std::nullopt;
    }
    std::optional<QByteArray> frame = lastFrame_;  // shared, not copied; the source keeps its own
    co_return frame;
}

QCoro::Task<void> CameraFrameSource::advanceTo(Duration time) { co_await frameAt(time); }

QCoro::Task<void> CameraFrameSource::dispose() {
    if (disposed_) {
        co_return;
    }
    disposed_ = true;
    if (stopAction_) {
        stopAction_();
    }
    frames_->cancel();
    lastFrame_.reset();
    co_return;
}

}  // namespace quorvane
