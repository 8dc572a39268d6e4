/*
 * Adapts a FrameCompositor to the interface of the export pipelines: compose() awaits the frame
 * and hands on only its bytes, moved out, advancing forwards just the time, and dispose()
 * completes without suspending.
 */
#include "quorvane_engine/export/export_compositor.h"

namespace quorvane {

QCoro::Task<QByteArray> InProcessExportCompositor::compose(QByteArray frameBytes, Duration time) {
    ComposedFrame frame = co_await compositor_->composeFrame(time, std::move(frameBytes));
    co_return std::move(frame.bytes);
}

QCoro::Task<void> InProcessExportCompositor::advanceAndWait(Duration time) {
    co_await compositor_->advanceWithoutCompose(time);
}

QCoro::Task<void> InProcessExportCompositor::dispose() {
    compositor_->dispose();
    co_return;
}

QCoro::Task<void> advanceExportCompositor(ExportCompositor& compositor, Duration time) {
    co_await compositor.advanceAndWait(time);
}

}  // namespace quorvane
