#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/frame_stream.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// Camera frames by source time of the screen recording: reads the camera decoder's stream
// forward as the export advances, shifted by the camera's start offset. Camera frame k belongs
// to source frame k + offset frames. Keeps only the last frame read.
class CameraFrameSource {
public:
    CameraFrameSource(int firstCameraIndex, int fps, std::unique_ptr<FrameStream> frames, std::int64_t offsetMicros,
                      std::function<void()> stopAction);
    ~CameraFrameSource();
    CameraFrameSource(const CameraFrameSource&) = delete;
    CameraFrameSource& operator=(const CameraFrameSource&) = delete;

    // The camera frame for a source time, or none: before the camera started, after it ended,
    // or once reading failed.
    QCoro::Task<std::optional<QByteArray>> frameAt(Duration time);
    QCoro::Task<void> advanceTo(Duration time);
    // Once only: stops the decoder and lets go of the stream.
    QCoro::Task<void> dispose();

    bool failed() const { return failed_; }
    bool ended() const { return ended_; }
    int offsetFrames() const { return offsetFrames_; }

private:
    int fps_;
    int offsetFrames_;
    std::unique_ptr<FrameStream> frames_;
    std::function<void()> stopAction_;
    std::int64_t lastIndex_;
    std::optional<QByteArray> lastFrame_;
    bool ended_ = false;
    bool failed_ = false;
    bool disposed_ = false;
};

}  // namespace quorvane
