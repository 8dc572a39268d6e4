#pragma once

#include <QByteArray>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvane {

// A forward-only stream of raw frames with one listener. Destroying it, or cancel(), is the
// listener going away: whatever produces the frames stops.
class FrameStream {
public:
    virtual ~FrameStream() = default;
    // The next frame; none at the end. Throws the producer's failure.
    virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
    virtual void cancel() = 0;
};

}  // namespace quorvane
