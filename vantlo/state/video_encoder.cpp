/*
 * Tracks the platform's capture with active_, which turns true once a start has succeeded and
 * false when a stop succeeds or a forced reset begins. Both start paths wait for the last tracked
 * reset before they call the platform. stop passes a failure to its caller, while forceReset gives
 * the capture up whatever the platform answers.
 */
#include "vantlo/state/video_encoder.h"

#include <stdexcept>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/shared_completion.h"

namespace vantlo {

using quorvane::AppLogger;

VideoEncoder::VideoEncoder(VantloPlatform& platform) : platform_(platform) {}

VideoEncoder::~VideoEncoder() = default;

QCoro::Task<void> VideoEncoder::awaitReset() {
    // The local copy keeps this completion alive during the wait, even if reset_ is replaced
    // meanwhile.
    if (auto reset = reset_; reset && !reset->isDone()) {
        try {
            co_await reset->wait();
        } catch (...) {
            // forceReset swallows its failures; nothing reaches here.
        }
    }
}

QCoro::Task<void> VideoEncoder::start(QString outputPath, std::optional<RegionSelection> region,
                                      RecordingSettings request) {
    co_await awaitReset();
    // Set before the platform call, so after a failed start the path is that of the attempt, while
    // active_ is unchanged.
    outputPath_ = outputPath;
    width_ = 1920;
    height_ = 1080;
    fps_ = 60;
    std::string path = outputPath.toStdString();
    co_await platform_.startLiveRecording(std::move(request), std::move(path), std::move(region));
    active_ = true;
    AppLogger::videoEncoder().info(
        QStringLiteral("Live recording started: %1x%2 @ %3fps -> %4").arg(width_).arg(height_).arg(fps_).arg(outputPath));
}

QCoro::Task<void> VideoEncoder::startDevice(std::string deviceId, std::optional<MicrophoneConfig> microphone,
                                            QString outputPath) {
    co_await awaitReset();
    outputPath_ = outputPath;
    std::string path = outputPath.toStdString();
    co_await platform_.startDeviceRecording(std::move(deviceId), std::move(microphone), std::move(path));
    active_ = true;
    AppLogger::videoEncoder().info(QStringLiteral("Device recording started -> %1").arg(outputPath));
}

QCoro::Task<RecordingResult> VideoEncoder::stop() {
    if (!active_) {
        throw std::logic_error("VideoEncoder.stop called when not active");
    }
    RecordingResult result = co_await platform_.stopLiveRecording();
    active_ = false;
    AppLogger::videoEncoder().info(QStringLiteral("Live recording finished: %1").arg(outputPath_.value_or(QString())));
    co_return result;
}

QCoro::Task<void> VideoEncoder::forceReset() {
    if (!active_) {
        co_return;
    }
    // Cleared before the await, so a stop or second reset arriving while the platform is still
    // stopping finds nothing active and sends no second stop.
    active_ = false;
    try {
        co_await platform_.stopLiveRecording();
    } catch (const std::exception& e) {
        AppLogger::videoEncoder().warning(QStringLiteral("Forced reset of the capture failed"),
                                          QString::fromUtf8(e.what()));
    } catch (...) {
        AppLogger::videoEncoder().warning(QStringLiteral("Forced reset of the capture failed"));
    }
}

void VideoEncoder::startForceReset() {
    // A second call during a running reset returns here and leaves reset_ on the one in flight;
    // tracking a new task that ends at once would let a start go ahead too early.
    if (!active_) {
        return;
    }
    reset_ = SharedCompletion::track(forceReset());
}

}  // namespace vantlo
