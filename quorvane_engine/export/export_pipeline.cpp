/*
 * Exports an edit to MP4 with three concurrent stages joined by two frame queues: decoding,
 * composing, and writing to ffmpeg, whose filter graph applies the cuts, the scaling and the
 * music. run hands runInto a temporary path, and runInto probes the source, builds the resources
 * and the graph, starts the encoder and only then the stages. RunResources is shared by the stages
 * and the cancel hook. After a stage error or a cancel, the encoder is finished before the
 * temporary file is removed and the exception thrown.
 */
#include "quorvane_engine/export/export_pipeline.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "quorvane_engine/audio/music_filter_graph.h"
#include "quorvane_engine/export/camera_frame_source.h"
#include "quorvane_engine/export/export_compositor.h"
#include "quorvane_engine/export/export_frame_schedule.h"
#include "quorvane_engine/export/export_stages.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/safe_export_output.h"
#include "quorvane_engine/export/slice_filter_graph.h"
#include "quorvane_engine/export/yuv420p_conversion.h"
#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

namespace {

// Frames the reading thread holds ahead of the decode stage, and frames queued, converted
// or being written on the encoder's side: enough that neither pipe waits while the UI thread
// composes, few enough that memory stays a handful of frames at 4K.
constexpr int kDecoderReadAhead = 2;
constexpr int kEncoderQueuedFrames = 3;

// Everything one run owns that the cancel hook may still act on after the run ended.
struct RunResources {
    std::unique_ptr<FfmpegDecoder> decoder;
    ExportCamera camera;
    std::unique_ptr<InProcessExportCompositor> compositor;
    std::unique_ptr<FfmpegEncoder> encoder;
    // Frames go from the decode stage to the compose stage here, and through the next queue to the
    // encode stage.
    ExportFrameQueue decoded;
    ExportFrameQueue composed;
    bool visualsDisposed = false;

    // Both halves are needed: killing ends the pipe traffic, closing wakes the stages that wait on
    // a queue. The cancel hook and the failure path may both call this in one run. The camera
    // decoder is null when there is no overlay.
    void stopAll() {
        if (decoder) decoder->kill();
        if (encoder) encoder->kill();
        if (camera.decoder) camera.decoder->kill();
        decoded.close();
        composed.close();
    }

    ~RunResources() {
        // The compositor points at the camera source, which reads the camera decoder.
        compositor.reset();
        camera.source.reset();
        camera.decoder.reset();
    }
};

// Passes composed frames to the encoder until the queue yields none. The resources and the
// schedule are held by value, but counters and progress are references, so the caller must keep
// them alive until this task has ended.
QCoro::Task<void> encodeStage(std::shared_ptr<RunResources> r, ExportRunCounters& counters,
                              const ExportProgress& progress, ExportFrameSchedule schedule) {
    for (;;) {
        std::optional<ExportFrameRecord> record = co_await r->composed.take();
        if (!record) {
            break;
        }
        if (!co_await r->encoder->writeFrame(std::move(record->bytes))) {
            // ffmpeg stopped reading: its trims have everything they ask for (or it failed,
            // which its exit code tells).
            r->decoder->kill();
            // Closing both queues lets the other two stages end as well. This early end is not
            // raised as an error here.
            r->decoded.close();
            r->composed.close();
            break;
        }
        // Counted only after a successful write, since the averages in the summary divide by it.
        ++counters.framesWritten;
        // Progress follows the position in the source, not the number of frames written: source
        // frame 90 at 30 fps reports 3 s.
        progress.reportAt(schedule.sourceTime(record->sourceIndex));
    }
}

}  // namespace

// Refuses unusable settings before any work starts. The frame rate is a divisor later on, so 0
// must not get through.
void checkExportSettings(const ExportSettings& settings, ExportFormat format, const QString& wrongFormat) {
    if (settings.format() != format) {
        throw ExportArgumentError(QStringLiteral("settings.format"), wrongFormat);
    }
    if (settings.frameRate() < 1) {
        throw ExportArgumentError(QStringLiteral("settings.frameRate"),
                                  QStringLiteral("Export frame rate must be at least 1."));
    }
}

ExportPipeline::ExportPipeline(QString videoPath, QString outputPath, RecordingMetadata metadata,
                               std::optional<CursorRecording> cursorRecording, EditorProjectState project,
                               ExportSettings settings, std::shared_ptr<const DeviceFrameCatalog> deviceFrameCatalog,
                               std::shared_ptr<const MotionTuning> motionTuning)
    : job_{.videoPath = std::move(videoPath),
           .outputPath = std::move(outputPath),
           .metadata = std::move(metadata),
           .cursorRecording = std::move(cursorRecording),
           .project = std::move(project),
           .settings = std::move(settings),
           .deviceFrameCatalog = std::move(deviceFrameCatalog),
           .motionTuning = std::move(motionTuning)} {
    // Reads the settings from job_, because the parameter has been moved from by now.
    checkExportSettings(
        job_.settings, ExportFormat::mp4,
        QStringLiteral("ExportPipeline handles MP4 only — pass GIF settings to GifExportPipeline."));
}

ExportPipeline::~ExportPipeline() = default;

// Appends the final picture steps to a graph whose picture output is labelled [outv], and leaves
// the result at [outv_scaled], the label the encoder is given. For a 1920×1080 output, a 1440×1080
// picture keeps its size and gets black bars of (1920 − 1440) / 2 = 240 pixels on either side. A
// frame count below 1 is raised to 1.
QString ExportPipeline::composeWithScalePad(const QString& graph, int width, int height, int fps,
                                            std::int64_t frames) {
    // The resampling passes the last frame on at the end, which can be one past the edit: the
    // edit's frame count ends it. A picture that ran out early holds its last frame up to that
    // count, as the sound is padded with silence.
    return graph + QStringLiteral(";[outv]fps=%3:eof_action=pass,tpad=stop_mode=clone:stop=%4,trim=end_frame=%4,"
                                  "scale=%1:%2:force_original_aspect_ratio=decrease,"
                                  "pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1[outv_scaled]")
                       .arg(width)
                       .arg(height)
                       .arg(fps)
                       .arg(std::max<std::int64_t>(1, frames));
}

// Gives 0 for a missing path or a folder, so the summary can be filled without an error case.
qint64 ExportPipeline::fileLength(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile() ? info.size() : 0;
}

// The callback captures this, so the pipeline must outlive the returned task.
QCoro::Task<ExportPerfSummary> ExportPipeline::run(CancelToken cancelToken, std::function<void(double)> onProgress) {
    QCoro::Task<ExportPerfSummary> exported = exportThroughTemporaryFile(
        job_, cancelToken, QStringLiteral("Export"),
        [this, cancelToken, onProgress](QString temporaryPath) { return runInto(cancelToken, onProgress, temporaryPath); });
    co_return co_await std::move(exported);
}

QCoro::Task<ExportPerfSummary> ExportPipeline::runInto(CancelToken token, std::function<void(double)> onProgress,
                                                       QString temporaryPath) {
    // The token is checked again after each await of the setup, as a cancel can arrive while the
    // coroutine is suspended.
    throwIfCancelled(token);
    const int fps = job_.settings.frameRate();
    // The probe result is kept in the object, so a later run does not probe the video again.
    if (!probeResult_) {
        probeResult_ = co_await ffmpegProbe(job_.videoPath, job_.metadata.fps());
    }
    throwIfCancelled(token);
    const FfmpegProbeResult probe = *probeResult_;
    // Only logs. A difference of up to one frame, 33 ms at 30 fps, is ignored.
    if (probe.duration() && probe.containerDuration() && *probe.containerDuration() > *probe.duration() + 1.0 / fps) {
        AppLogger::ffmpeg().info(QStringLiteral("Export: the picture ends at %1 s, %2 s before the sound; the export "
                                                "ends with the picture")
                                     .arg(*probe.duration(), 0, 'f', 3)
                                     .arg(*probe.containerDuration() - *probe.duration(), 0, 'f', 3));
    }

    // Sizes and the edit.
    const ExportPlan plan = planExport(job_, probe);
    const QSize output = plan.output;
    const QSize decodeSize = plan.decodeSize;
    const Duration sourceDuration = plan.sourceDuration;
    // This and the next two are references into plan, which lives as long as this coroutine.
    const EditorProjectState& sliced = plan.sliced;
    const SourceOrderedClipList& clips = plan.clips;
    const ExportFrameSchedule& schedule = plan.schedule;
    const int bitrate = effectiveBitrateKbps(job_.settings.resolution(), job_.settings.compression(), fps);
    // The length after trims and speeds; the music graph and the summary are both based on it.
    const double outputSeconds = slicedOutputSeconds(clips);

    const std::optional<MusicTrack>& musicTrack = job_.project.timeline().music();
    // A muted, silent or empty track counts as no music, so its missing file stops the export only
    // when it would be heard.
    const bool musicActive = musicTrack && !musicTrack->muted() && musicTrack->volume() > 0 &&
                             musicTrack->segmentDuration() > 0 && musicTrack->length(outputSeconds) > 0;
    const QString musicPath = musicTrack ? QString::fromStdString(musicTrack->path()) : QString();
    if (musicActive && !QFileInfo(musicPath).isFile()) {
        throw std::logic_error(kMusicMissing.toStdString());
    }

    ExportRunCounters counters;
    auto r = std::make_shared<RunResources>();

    // Camera: any failure to set it up costs the overlay, not the export.
    const std::optional<CameraSidecarMeta> cameraMeta = co_await CameraSidecarMeta::loadForVideo(job_.videoPath);
    throwIfCancelled(token);
    r->camera = setUpExportCamera(cameraMeta, job_.videoPath, job_.project, output, schedule, counters);

    r->compositor = makeExportCompositor(job_, plan, r->camera);
    // The size of the frames written to the encoder's pipe. It need not equal the output size,
    // which the graph produces by scaling and padding.
    const QSize renderSize = r->compositor->renderSize();

    // Source decoder.
    r->decoder = std::make_unique<FfmpegDecoder>(job_.videoPath, probe.width(), probe.height(), fps, decodeSize.width(),
                                                 decodeSize.height(), schedule.decodeStart, schedule.decodeEnd);
    r->decoder->setReadAheadFrames(kDecoderReadAhead);
    r->decoder->setRotation(plan.rotation);

    // Filter graph: the edit, scale and pad, then the music bed.
    const NSliceFilterGraph edit =
        buildExportFilterGraph(probe.audioStreams(), sliced, {.frames = {fps, schedule.firstFrameIndex}});
    QString graph =
        composeWithScalePad(edit.graph(), output.width(), output.height(), fps, editedFrameCount(clips, fps));
    std::optional<QString> audioLabel = edit.audioLabel();
    // With sound and music the two are mixed: normalize=0 keeps their levels as they are, and
    // duration=longest runs the mix until the longer one ends. With only one of them its own label
    // is used, and with neither the label stays empty.
    if (musicActive) {
        graph += QLatin1Char(';') + buildMusicGraph(clips, probe.audioStreams(), *musicTrack, outputSeconds);
        if (!audioLabel) {
            audioLabel = QStringLiteral("[music]");
        } else {
            graph += QLatin1Char(';') + *audioLabel +
                     QStringLiteral("[music]amix=inputs=2:duration=longest:normalize=0[mixed_music]");
            audioLabel = QStringLiteral("[mixed_music]");
        }
    }

    // Encoder.
    FfmpegEncoder::Options encoderOptions;
    encoderOptions.outputPath = temporaryPath;
    encoderOptions.outputWidth = output.width();
    encoderOptions.outputHeight = output.height();
    encoderOptions.outputFps = fps;
    encoderOptions.videoBitrateKbps = bitrate;
    encoderOptions.inputWidth = renderSize.width();
    encoderOptions.inputHeight = renderSize.height();
    encoderOptions.inputFps = fps;
    encoderOptions.pixelFormat = pipeFormat_;
    if (audioLabel) {
        encoderOptions.audioInput = job_.videoPath;
    }
    if (musicActive) {
        encoderOptions.musicInput = musicPath;
    }
    encoderOptions.filterGraph = graph;
    encoderOptions.videoLabel = QStringLiteral("[outv_scaled]");
    encoderOptions.audioLabel = audioLabel;
    encoderOptions.queuedFrames = kEncoderQueuedFrames;
    // Sends 1.5 bytes per pixel through the pipe instead of the 4 of BGRA: 3,110,400 instead of
    // 8,294,400 for a 1920×1080 frame.
    if (pipeFormat_ == FfmpegPixelFormat::yuv420p) {
        const int w = renderSize.width();
        const int h = renderSize.height();
        encoderOptions.frameConverter = [w, h](const QByteArray& bgra) { return convertBgraToYuv420p(bgra, w, h); };
    }
    r->encoder = std::make_unique<FfmpegEncoder>(std::move(encoderOptions));

    // Cancellation kills the processes and wakes every waiting stage, whenever it comes.
    token.onCancelled([weak = std::weak_ptr<RunResources>(r)] {
        // The hook holds only a weak pointer, so a token that outlives the run does not keep its
        // frames and decoders in memory.
        if (const std::shared_ptr<RunResources> alive = weak.lock()) {
            alive->stopAll();
        }
    });
    // Catches a cancel that came during the setup. The encoder has not been started yet, so there
    // is nothing to finish.
    if (token.isCancelled()) {
        r->decoded.close();
        r->composed.close();
        co_await disposeVisuals(*r);
        throw ExportCancelledException();
    }

    std::exception_ptr startFailure;
    try {
        co_await r->encoder->start();
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept and the cleanup
        // happens after it.
        startFailure = std::current_exception();
    }
    if (startFailure) {
        co_await disposeVisuals(*r);
        // A cancel kills the encoder, which can surface as a start failure; checking the token
        // first reports it as a cancel.
        throwIfCancelled(token);
        std::rethrow_exception(startFailure);
    }
    // Handles a cancel that arrived while the encoder was starting. finish is awaited before the
    // file is removed, and its error no longer matters.
    if (token.isCancelled()) {
        r->encoder->kill();
        try {
            co_await r->encoder->finish();
        } catch (...) {
        }
        co_await disposeVisuals(*r);
        removeQuietly(temporaryPath);
        throw ExportCancelledException();
    }

    QElapsedTimer total;
    // The clock starts here, so probing, setup and the encoder's start are not part of the wall
    // time.
    total.start();
    const ExportProgress progress(onProgress, clips,
                                  probe.duration() && *probe.duration() > 0 ? std::optional(sourceDuration)
                                                                            : std::nullopt);
    ExportComposeStage compose(*r->compositor, clips, schedule, counters, progress);
    std::unique_ptr<FrameStream> frames = r->decoder->frames();
    auto failure = std::make_shared<StageFailure>();

    // QCoro tasks start running when they are called, so all three stages are under way before the
    // first await below. Awaiting them in turn only waits for their ends, and the locals they
    // refer to stay valid until then.
    QCoro::Task<void> decodeTask =
        guardStage(runDecodeStage(*frames, r->decoded, schedule.firstFrameIndex), r, failure);
    QCoro::Task<void> composeTask = guardStage(compose.run(r->decoded, r->composed), r, failure);
    QCoro::Task<void> encodeTask = guardStage(encodeStage(r, counters, progress, schedule), r, failure);
    co_await std::move(decodeTask);
    co_await std::move(composeTask);
    co_await std::move(encodeTask);
    // Lets go of the stream while the decoder it came from still exists.
    frames.reset();

    if (failure->first) {
        // One failed stage leaves the others' processes and queues open, so everything is stopped
        // before the encoder is finished.
        r->stopAll();
        co_await disposeVisuals(*r);
        try {
            co_await r->encoder->finish();
        } catch (...) {
        }
        removeQuietly(temporaryPath);
        throwIfCancelled(token);
        std::rethrow_exception(failure->first);
    }

    // No frames are left to compose, so the visuals are released before the wait for the encoder.
    co_await disposeVisuals(*r);
    // Queues closed by a cancel can end the stages without an error; without this check a cut-off
    // file would go on as a finished export.
    if (token.isCancelled()) {
        try {
            co_await r->encoder->finish();
        } catch (...) {
        }
        removeQuietly(temporaryPath);
        throw ExportCancelledException();
    }
    std::exception_ptr finishFailure;
    try {
        // Frames accepted by the pipe are not yet a complete file: ffmpeg may still fail here, and
        // that fails the export.
        co_await r->encoder->finish();
    } catch (...) {
        finishFailure = std::current_exception();
    }
    if (finishFailure) {
        removeQuietly(temporaryPath);
        throwIfCancelled(token);
        std::rethrow_exception(finishFailure);
    }

    const qint64 wallMs = total.elapsed();
    // Reported only once the encoder has finished without an error.
    progress.report(1.0);

    ExportPerfSummary summary;
    const std::int64_t written = counters.framesWritten;
    // Falls back to the frames written when the slices give no length: 90 frames at 30 fps count
    // as 3 s.
    summary.inputDuration = outputSeconds > 0 ? outputSeconds : (written > 0 ? double(written) / fps : 0.0);
    summary.exportWallTime = double(wallMs) / 1000.0;
    // Averaged over written frames, not decoded ones: 1,500 ms for 300 written frames is 5.0. With
    // none written it stays 0.
    summary.decodeMsPerFrame = written > 0 ? double(r->decoder->decodeTimeMs()) / double(written) : 0.0;
    summary.compositeMsPerFrame = counters.composeMsPerFrame();
    summary.encodeMsPerFrame = written > 0 ? double(r->encoder->encodeTimeMs()) / double(written) : 0.0;
    // Measured at the temporary path, where the encoder wrote the file.
    summary.outputBytes = fileLength(temporaryPath);
    summary.outputCodec = r->encoder->codec();
    summary.hwEncoder = r->encoder->hwEncoder();
    // A camera that failed during the run adds a warning and not an error. This must come before
    // the warnings are copied into the summary.
    if (r->camera.source && r->camera.source->failed()) {
        counters.addWarning(kCameraDecodeWarning);
    }
    summary.warnings = counters.warnings;
    summary.skippedFrames = counters.framesSkipped;
    // Reached only on success, so a failed or cancelled run leaves the earlier stage times in
    // place. The nanosecond counters are cut to whole milliseconds.
    stageTimes_ = StageTimes{.decodeMs = r->decoder->decodeTimeMs(),
                             .composeMs = counters.composeNanos / 1'000'000,
                             .convertMs = r->encoder->convertTimeMs(),
                             .encodeMs = r->encoder->encodeTimeMs(),
                             .composeWaitDecodedMs = counters.waitDecodedNanos / 1'000'000,
                             .composeWaitComposedMs = counters.waitComposedNanos / 1'000'000,
                             .framesWritten = written};
    AppLogger::ffmpeg().info(summary.format());
    co_return summary;
}

}  // namespace quorvane
