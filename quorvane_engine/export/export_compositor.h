#pragma once

#include <QByteArray>
#include <QSize>

#include <memory>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The face of the frame compositor that the export pipelines see.
class ExportCompositor {
public:
    virtual ~ExportCompositor() = default;
    // The composed frame as the encoder's bgra bytes of the render size.
    virtual QCoro::Task<QByteArray> compose(QByteArray frameBytes, Duration time) = 0;
    // Moves the motion state on to `time`; nothing is painted.
    virtual QCoro::Task<void> advanceAndWait(Duration time) = 0;
    virtual QSize renderSize() const = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

// The one implementation: a compositor of this process, which it owns.
class InProcessExportCompositor : public ExportCompositor {
public:
    explicit InProcessExportCompositor(std::unique_ptr<FrameCompositor> compositor)
        : compositor_(std::move(compositor)) {}

    QCoro::Task<QByteArray> compose(QByteArray frameBytes, Duration time) override;
    QCoro::Task<void> advanceAndWait(Duration time) override;
    QSize renderSize() const override { return compositor_->renderSize(); }
    QCoro::Task<void> dispose() override;

    FrameCompositor& compositor() { return *compositor_; }

private:
    std::unique_ptr<FrameCompositor> compositor_;
};

// For every frame a pipeline does not compose.
QCoro::Task<void> advanceExportCompositor(ExportCompositor& compositor, Duration time);

}  // namespace quorvane
