/*
 * Prepares and runs the middle of an export: plans sizes, slices and frame schedule, sets up an
 * optional camera and the compositor, then moves frames through two bounded queues. The decode
 * stage numbers frames by source index, and the compose stage paints each or puts a blank in its
 * place under the same index. A closed queue is the stop signal both ways: a producer that finds
 * its output closed ends quietly, and a consumer ends when no record is left. The outermost step
 * publishes the result only after the written temporary file has been probed.
 */
#include "quorvane_engine/export/export_stages.h"

#include <QElapsedTimer>

#include <QFile>
#include <QFileInfo>

#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/export/safe_export_output.h"
#include "quorvane_engine/models/camera_shape.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

void ExportProgress::reportAt(Duration sourceTime) const {
    // Calling an empty std::function throws, so an export nobody listens to returns here.
    if (!onProgress_) {
        return;
    }
    // Where no edited position exists the callback is not called, and the listener keeps the last
    // value it got.
    if (const std::optional<double> p = editedProgressAtSource(clips_, sourceTime, fallbackTotal_)) {
        onProgress_(*p);
    }
}

QStringList exportInputPaths(const ExportJob& job) {
    // The camera path is derived from the video path and listed without checking that the file
    // exists, so an entry here need not be a file on disk.
    QStringList inputs{job.videoPath, CameraSidecarMeta::moviePathForVideo(job.videoPath)};
    if (const std::optional<MusicTrack>& music = job.project.timeline().music()) {
        inputs << QString::fromStdString(music->path());
    }
    return inputs;
}

ExportPlan planExport(const ExportJob& job, const FfmpegProbeResult& probe) {
    const EditorProjectState& project = job.project;
    const QSizeF sourceSize(probe.width(), probe.height());
    const WindowFrame& windowFrame = project.windowFrame();
    // The canvas follows from aspect, padding and source size; the chosen resolution then turns it
    // into the real output size.
    const QSizeF canvas =
        OutputCanvasResolver::resolve(project.outputAspect(), windowFrame.padding(), sourceSize).canvasSize();
    const QSize output = dimensionsFor(job.settings.resolution(), canvas);
    // Starting at 1.0 keeps the factor from falling below plain size: zooms of 1.5 and 2.0 give
    // 2.0, and no zooms give 1.0.
    double largestZoom = 1.0;
    for (const ZoomRegion& zoom : project.timeline().activeZoomRegions()) {
        largestZoom = std::max(largestZoom, zoom.zoomLevel());
    }
    // A missing id and an empty one both count as no device frame; the order of the test guards
    // the dereference.
    const bool noDeviceFrame = !windowFrame.deviceFrameId() || windowFrame.deviceFrameId()->empty();
    const QSize decodeSize = recommendedVideoDecodeSize(noDeviceFrame, canvas, output, sourceSize, largestZoom);

    // A probe without a duration becomes zero here, and the slicing and the schedule receive that
    // zero.
    const Duration sourceDuration = probe.duration() ? fromSeconds(*probe.duration()) : Duration(0);
    // Slices are first fitted to the picture's length and then completed, on a new state that
    // leaves the job's project as it was. Clips and schedule are taken from this state, so all
    // three describe the same edit.
    EditorProjectState sliced = ensureSlices(fitSlicesToPicture(project, sourceDuration), sourceDuration);
    SourceOrderedClipList clips = sliced.timeline().clips();
    ExportFrameSchedule schedule = ExportFrameSchedule::plan(clips, job.settings.frameRate(), sourceDuration);
    return ExportPlan{.sourceSize = sourceSize,
                      .rotation = probe.rotation(),
                      .canvas = canvas,
                      .output = output,
                      .decodeSize = decodeSize,
                      .sourceDuration = sourceDuration,
                      .sliced = std::move(sliced),
                      .clips = std::move(clips),
                      .schedule = std::move(schedule)};
}

std::unique_ptr<InProcessExportCompositor> makeExportCompositor(const ExportJob& job, const ExportPlan& plan,
                                                                const ExportCamera& camera) {
    FrameCompositor::Options options;
    // A borrowed pointer, null when there is no camera; ExportCamera keeps the ownership.
    options.cameraFrameSource = camera.source.get();
    options.cameraOriginalAspect = camera.aspect;
    options.cameraSrcWidth = camera.decodeSize.width();
    options.cameraSrcHeight = camera.decodeSize.height();
    options.decodedVideoSize = plan.decodeSize;
    options.deviceFrameCatalog = job.deviceFrameCatalog;
    options.motionTuning = job.motionTuning;
    options.outputSize = plan.output;
    options.keystrokeSidecar = KeystrokeRecording::sidecarPathFor(job.videoPath);
    // A job without a cursor recording gets a default-constructed one. toSize() rounds the source
    // size to whole pixels.
    return std::make_unique<InProcessExportCompositor>(
        std::make_unique<FrameCompositor>(job.cursorRecording.value_or(CursorRecording()), job.settings.frameRate(),
                                          job.metadata, job.project, plan.sourceSize.toSize(), options));
}

ExportCamera setUpExportCamera(const std::optional<CameraSidecarMeta>& meta, const QString& videoPath,
                               const EditorProjectState& project, QSize outputSize,
                               const ExportFrameSchedule& schedule, ExportRunCounters& counters) {
    ExportCamera camera;
    const QString movie = CameraSidecarMeta::moviePathForVideo(videoPath);
    const std::vector<CameraRegion>& regions = project.timeline().activeCameraRegions();
    // The test of `meta` must come first, as the code below dereferences it. The file system is
    // asked last, only when everything else speaks for a camera. The returned value then has null
    // pointers, aspect 1.0 and size 0 × 0.
    if (!meta || !project.cameraSettings().enabled() || regions.empty() || !QFileInfo(movie).isFile()) {
        return camera;
    }
    const int fps = schedule.fps;
    try {
        // A height of zero would make the division meaningless, so the aspect falls back to
        // square; 1280 × 720 gives about 1.78.
        camera.aspect = meta->height() != 0 ? double(meta->width()) / meta->height() : 1.0;
        // The camera is decoded at one size for the whole export, so the largest region decides
        // it.
        double largestRegion = 0.0;
        for (const CameraRegion& region : regions) {
            largestRegion = std::max(largestRegion, region.size());
        }
        camera.decodeSize =
            recommendedCameraDecodeSize(outputSize, QSizeF(meta->width(), meta->height()), largestRegion,
                                        pixelAspect(project.cameraSettings().shape(), camera.aspect));
        // The camera's offset in whole export frames: 250,000 µs at 60 fps is 15 frames.
        const int offsetFrames = int(roundHalfAwayFromZero(double(fps) * double(meta->offsetMicros()) / 1e6));
        // With those 15 frames, a schedule starting at frame 100 decodes the camera from frame 85;
        // one starting at 10 would give -5 and is held at 0, as there is no earlier picture.
        const std::int64_t first = std::max<std::int64_t>(0, schedule.firstFrameIndex - offsetFrames);
        camera.decoder = std::make_unique<FfmpegDecoder>(movie, meta->width(), meta->height(), fps,
                                                         camera.decodeSize.width(), camera.decodeSize.height(),
                                                         schedule.sourceTime(first));
        FfmpegDecoder* decoder = camera.decoder.get();
        // The source gets the same first index the decoder was started at, so both count from the
        // same frame. Its stop callback holds the raw decoder pointer, which stays valid when the
        // ExportCamera is moved, because only the unique_ptr moves.
        camera.source = std::make_unique<CameraFrameSource>(int(first), fps, decoder->frames(), meta->offsetMicros(),
                                                            [decoder] { decoder->kill(); });
    } catch (const std::exception& error) {
        AppLogger::ffmpeg().warning(
            QStringLiteral("Camera export decode setup failed: ") + QString::fromUtf8(error.what()),
            QString::fromUtf8(error.what()));
        // The source stops its decoder when it goes: it goes first.
        camera.source.reset();
        camera.decoder.reset();
        // Back to the defaults, so the caller sees the same value as for a recording without a
        // camera; only the warning tells the two apart.
        camera.aspect = 1.0;
        camera.decodeSize = QSize(0, 0);
        counters.addWarning(kCameraDecodeWarning);
    }
    return camera;
}

QCoro::Task<void> runDecodeStage(FrameStream& frames, ExportFrameQueue& decoded, std::int64_t firstIndex) {
    std::int64_t index = firstIndex;
    try {
        for (;;) {
            // Checked before asking for a frame, so a stopped run does not wait for the decoder,
            // and again after the wait, since the queue can close while this coroutine is
            // suspended.
            if (decoded.isClosed()) {
                break;
            }
            std::optional<QByteArray> frame = co_await frames.next();
            if (!frame || decoded.isClosed()) {
                break;
            }
            // A named record: g++ 12 destroys braced temporaries inside co_await twice.
            ExportFrameRecord record{std::move(*frame), index};
            // The queue can also close during the add itself. That arrives as an exception but
            // means a stop, not a failure.
            try {
                co_await decoded.add(std::move(record));
            } catch (const BoundedAsyncQueueClosedError&) {
                break;
            }
            // Counted only after the queue took the frame, so indices have no gaps: from 90, the
            // third frame is 92.
            ++index;
        }
    } catch (...) {
        frames.cancel();
        decoded.close();
        throw;
    }
    // Needed after a break too: the stream may still have a running producer when the queue was
    // closed early.
    frames.cancel();
    decoded.close();
}

// Compositor, counters and progress are kept by reference and must outlive the stage; clips and
// schedule are its own copies.
ExportComposeStage::ExportComposeStage(ExportCompositor& compositor, SourceOrderedClipList clips,
                                       ExportFrameSchedule schedule, ExportRunCounters& counters,
                                       const ExportProgress& progress)
    : compositor_(compositor),
      clips_(std::move(clips)),
      schedule_(schedule),
      counters_(counters),
      progress_(progress) {}

const QByteArray& ExportComposeStage::blankFrame() {
    // Made on first use. QByteArray shares its data between copies, so a long cut costs one
    // buffer, 8,294,400 bytes at 1920 × 1080. Widening the width first keeps the product out of
    // int arithmetic.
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
    // The frames before the first index are counted in one step, 90 for a start at frame 90; no
    // blank records are queued for them.
    counters_.framesSkipped += schedule_.firstFrameIndex;
    progress_.reportAt(t);
}

QCoro::Task<bool> ExportComposeStage::enqueueSourceFrame(std::int64_t sourceIndex, std::optional<QByteArray> raw,
                                                         ExportFrameQueue& composed) {
    const Duration t = schedule_.sourceTime(sourceIndex);
    QByteArray out;
    // Such a frame still moves the compositor's time forward and still leaves as a record, so
    // composed frames keep the numbering of the decoded ones.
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
            // The time of a failed compose is counted, but the frame is not.
            counters_.composeNanos += stopwatch.nsecsElapsed();
            throw;
        }
        counters_.composeNanos += stopwatch.nsecsElapsed();
        ++counters_.framesComposed;
    }
    ExportFrameRecord record{std::move(out), sourceIndex};
    QElapsedTimer waited;
    waited.start();
    try {
        co_await composed.add(std::move(record));
        // Only a successful add counts as waiting; a closed queue ends the stage instead.
        counters_.waitComposedNanos += waited.nsecsElapsed();
    } catch (const BoundedAsyncQueueClosedError&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> ExportComposeStage::run(ExportFrameQueue& decoded, ExportFrameQueue& composed) {
    try {
        co_await warmUp();
        for (;;) {
            QElapsedTimer waited;
            waited.start();
            std::optional<ExportFrameRecord> record = co_await decoded.take();
            counters_.waitDecodedNanos += waited.nsecsElapsed();
            // A closed output is tested before composing, so no frame is painted that could not be
            // delivered.
            if (!record || composed.isClosed()) {
                break;
            }
            if (!co_await enqueueSourceFrame(record->sourceIndex, std::move(record->bytes), composed)) {
                break;
            }
        }
    } catch (...) {
        // Closing before passing the error on wakes a consumer that would otherwise wait for
        // frames that never come.
        composed.close();
        throw;
    }
    composed.close();
}

void removeQuietly(const QString& path) {
    if (QFileInfo::exists(path)) {
        // The result of the removal is ignored on purpose of cleaning up: no caller learns of a
        // failure.
        QFile::remove(path);
    }
}

QCoro::Task<ExportPerfSummary> exportThroughTemporaryFile(
    const ExportJob& job, CancelToken token, QString what,
    std::function<QCoro::Task<ExportPerfSummary>(QString temporaryPath)> produce) {
    // A run cancelled this early has created no temporary output yet.
    throwIfCancelled(token);
    const SafeExportOutput output = co_await SafeExportOutput::create(job.outputPath, exportInputPaths(job));

    ExportPerfSummary summary;
    // The error is kept and thrown again at the end, because C++ allows no co_await inside a catch
    // block and the cleanup has to be awaited.
    std::exception_ptr failure;
    try {
        QCoro::Task<ExportPerfSummary> produced = produce(output.temporaryPath());
        summary = co_await std::move(produced);
        throwIfCancelled(token);
        // A movie without a readable picture fails the probe itself: the same verdict.
        std::optional<FfmpegProbeResult> written;
        try {
            written = co_await ffmpegProbe(output.temporaryPath(), job.metadata.fps());
        } catch (const std::exception& error) {
            AppLogger::ffmpeg().warning(what + QStringLiteral(" validation probe failed"),
                                        QString::fromUtf8(error.what()));
        }
        // An empty `written` stands for a probe that threw; it ends in the same error as a picture
        // without width or height.
        if (!written || written->width() < 1 || written->height() < 1) {
            throw std::logic_error(ExportPipeline::kValidationFailed.toStdString());
        }
        // The last look at the token: a cancel that comes later does not stop the publishing.
        throwIfCancelled(token);
        co_await output.publish();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // Runs after success and failure alike. Its own error is only logged, so it neither hides
        // the stored failure nor turns a published export into a failed one.
        co_await output.dispose();
    } catch (const std::exception& error) {
        AppLogger::ffmpeg().warning(QStringLiteral("Export folder not removed: ") + QString::fromUtf8(error.what()));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return summary;
}

}  // namespace quorvane
