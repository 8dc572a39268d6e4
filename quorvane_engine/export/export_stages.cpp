#include "quorvane_engine/export/export_stages.h"

#include <QElapsedTimer>

#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

void ExportProgress::reportAt(Duration sourceTime) const {
    if (!onProgress_) {
        return;
    }
    if (const std::optional<double> p = editedProgressAtSource(clips_, sourceTime, fallbackTotal_)) {
        onProgress_(*p);
    }
}

QCoro::Task<void> runDecodeStage(FrameStream& frames, ExportFrameQueue& decoded, std::int64_t firstIndex) {
    std::int64_t index = firstIndex;
    try {
        for (;;) {
            if (decoded.isClosed()) {
                break;
            }
            std::optional<QByteArray> frame = co_await frames.next();
            if (!frame || decoded.isClosed()) {
                break;
            }
            // A named record: g++ 12 destroys braced temporaries inside co_await twice.
            ExportFrameRecord record{std::move(*frame), index};
            try {
                co_await decoded.add(std::move(record));
            } catch (const BoundedAsyncQueueClosedError&) {
                break;
            }
            ++index;
        }
    } catch (...) {
        frames.cancel();
        decoded.close();
        throw;
    }
    frames.cancel();
    decoded.close();
}

ExportComposeStage::ExportComposeStage(ExportCompositor& compositor, SourceOrderedClipList clips,
                                       ExportFrameSchedule schedule, ExportRunCounters& counters,
                                       const ExportProgress& progress)
    : compositor_(compositor),
      clips_(std::move(clips)),
      schedule_(schedule),
      counters_(counters),
      progress_(progress) {}

const QByteArray& ExportComposeStage::blankFrame() {
    if (blank_.isNull()) {
        const QSize size = compositor_.renderSize();
        blank_ = QByteArray(qsizetype(size.width()) * size.height() * 4, '\0');
    }
    return blank_;
}

QCoro::Task<void> ExportComposeStage::warmUp() {
    if (schedule_.firstFrameIndex <= 0) {
        co_return;
    }
    const Duration t = schedule_.warmUpTime();
    co_await advanceExportCompositor(compositor_, t);
    counters_.framesSkipped += schedule_.firstFrameIndex;
    progress_.reportAt(t);
}

QCoro::Task<bool> ExportComposeStage::enqueueSourceFrame(std::int64_t sourceIndex, std::optional<QByteArray> raw,
                                                         ExportFrameQueue& composed) {
    const Duration t = schedule_.sourceTime(sourceIndex);
    QByteArray out;
    if (!raw || !sourceFrameContributes(clips_, t, schedule_.frameStep)) {
        co_await advanceExportCompositor(compositor_, t);
        ++counters_.framesSkipped;
        out = blankFrame();
    } else {
        QElapsedTimer stopwatch;
        stopwatch.start();
        try {
            out = co_await compositor_.compose(std::move(*raw), t);
        } catch (...) {
            counters_.composeNanos += stopwatch.nsecsElapsed();
            throw;
        }
        counters_.composeNanos += stopwatch.nsecsElapsed();
        ++counters_.framesComposed;
    }
    ExportFrameRecord record{std::move(out), sourceIndex};
    try {
        co_await composed.add(std::move(record));
    } catch (const BoundedAsyncQueueClosedError&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> ExportComposeStage::run(ExportFrameQueue& decoded, ExportFrameQueue& composed) {
    try {
        co_await warmUp();
        for (;;) {
            std::optional<ExportFrameRecord> record = co_await decoded.take();
            if (!record || composed.isClosed()) {
                break;
            }
            if (!co_await enqueueSourceFrame(record->sourceIndex, std::move(record->bytes), composed)) {
                break;
            }
        }
    } catch (...) {
        composed.close();
        throw;
    }
    composed.close();
}

}  // namespace quorvane
