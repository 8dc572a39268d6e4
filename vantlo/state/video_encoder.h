#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

class SharedCompletion;

// Starts and stops the native capture and remembers its size and frame rate.
class VideoEncoder {
public:
    explicit VideoEncoder(VantloPlatform& platform);
    ~VideoEncoder();

    const std::optional<QString>& outputPath() const { return outputPath_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int fps() const { return fps_; }
    bool active() const { return active_; }

    // Waits first for a forced reset still in flight, so that the plug-in's stop of the
    // old capture cannot land on the new one.
    QCoro::Task<void> start(QString outputPath, std::optional<RegionSelection> region, RecordingSettings request);
    QCoro::Task<void> startDevice(std::string deviceId, std::optional<MicrophoneConfig> microphone,
                                  QString outputPath);
    // Throws std::logic_error when not active; a failed stop leaves it active.
    QCoro::Task<RecordingResult> stop();
    // Only when active; failures are logged and swallowed.
    QCoro::Task<void> forceReset();
    // Starts forceReset without a waiter; a later start waits for it.
    void startForceReset();

private:
    QCoro::Task<void> awaitReset();

    VantloPlatform& platform_;
    std::optional<QString> outputPath_;
    int width_ = 0;
    int height_ = 0;
    int fps_ = 30;
    bool active_ = false;
    std::shared_ptr<SharedCompletion> reset_;
};

}  // namespace vantlo
