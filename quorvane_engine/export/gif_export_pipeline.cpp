/*
 * Runs a GIF export as two ffmpeg passes over one stream of composed frames. Decoded frames go
 * through a compose stage into pass 1, which writes a lossless cache in parts and one palette;
 * pass 2 maps the parts onto that palette side by side, and several results are joined into one
 * file. The processes, pipes and queues live in a shared GifRun, so a cancel can stop them while
 * the coroutine is suspended on them. Once the cache folder exists, success, failure and cancel
 * alike lead through the same cleanup: stop the processes, wait for them, then delete the folder.
 */
#include "quorvane_engine/export/gif_export_pipeline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/export/camera_frame_source.h"
#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/export_compositor.h"
#include "quorvane_engine/export/export_frame_schedule.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/export_stages.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/export/pipe_chunk_reader.h"
#include "quorvane_engine/export/pipe_chunk_writer.h"
#include "quorvane_engine/export/safe_export_output.h"
#include "quorvane_engine/export/slice_filter_graph.h"
#include "quorvane_engine/export/unique_fd.h"
#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

namespace {

// Shared by every pass 1 process, the cache-only one included, so the role in an exception tells
// which pass failed but not which process.
const QString kPass1Role = QStringLiteral("GIF pass 1 (palettegen)");
const QString kPass2Role = QStringLiteral("GIF pass 2 (paletteuse)");

// What one run owns that the cancel hook may still reach after the run ended.
struct GifRun {
    // Null until pass 1's processes have started; stopAll and the cleanup therefore test pointers
    // before they use them.
    std::unique_ptr<FfmpegDecoder> decoder;
    ExportCamera camera;
    std::unique_ptr<InProcessExportCompositor> compositor;
    std::unique_ptr<ChildProcess> process;  // the pass running now
    std::unique_ptr<PipeChunkWriter> input;  // pass 1's standard input
    std::unique_ptr<ChildProcess> paletteProcess;  // pass 1's palette half, when split
    std::unique_ptr<PipeChunkWriter> paletteInput;
    std::vector<std::unique_ptr<ChildProcess>> parts;  // pass 2's processes, one per part
    // Filled by the decode stage and emptied by the compose stage; writeStage closes it too when
    // pass 1 stops taking frames.
    ExportFrameQueue decoded;
    ExportFrameQueue composed;
    bool visualsDisposed = false;

    // Runs from the cancel hook and again from the cleanup, so it must work at any point of the
    // run and more than once. It kills and closes but frees nothing and waits for nothing: the
    // suspended coroutine may still be using these objects, and runPasses waits for the processes
    // itself.
    void stopAll() {
        if (decoder) decoder->kill();
        if (camera.decoder) camera.decoder->kill();
        if (process) process->kill();
        if (paletteProcess) paletteProcess->kill();
        for (const std::unique_ptr<ChildProcess>& part : parts) {
            if (part) part->kill();
        }
        if (input) input->abort();
        if (paletteInput) paletteInput->abort();
        decoded.close();
        composed.close();
    }

    // Resetting by hand fixes the order, whatever order the members are declared in.
    ~GifRun() {
        // The compositor points at the camera source, which reads the camera decoder.
        compositor.reset();
        camera.source.reset();
        camera.decoder.reset();
    }
};

// Pass 1's feeder: every composed frame into its standard input, the cache kept within its
// limit. A pipe that pass 1 closed ends the stage quietly: its exit code tells why.
QCoro::Task<void> writeStage(std::shared_ptr<GifRun> r, ExportRunCounters& counters, const ExportProgress& progress,
                             ExportFrameSchedule schedule, QString cacheFolder, std::int64_t limit,
                             std::int64_t headroom, CancelToken token) {
    for (;;) {
        std::optional<ExportFrameRecord> record = co_await r->composed.take();
        if (!record) {
            break;
        }
        // ffmpeg writes the cache on its own, so its size can only be watched from here: once
        // before a frame goes in and once after it was taken.
        gif_cache::enforceCacheHeadroom(cacheFolder, limit, headroom);
        bool taken = co_await r->input->write(record->bytes);
        // Set in the split layout alone. Both processes then get the same bytes, and the second
        // write is skipped when the first pipe has already closed.
        if (taken && r->paletteInput) {
            taken = co_await r->paletteInput->write(record->bytes);
        }
        if (!taken) {
            // runPasses awaits the decode and compose stages before this one, so they must be made
            // to end here; otherwise they could wait on a queue that nobody empties any more.
            r->decoder->kill();
            r->decoded.close();
            r->composed.close();
            break;
        }
        // Counted once per composed frame, after every pipe took it, also when two processes are
        // fed. The summary falls back on this count for the duration.
        ++counters.framesWritten;
        throwIfCancelled(token);
        gif_cache::enforceCacheLimit(cacheFolder, limit);
        progress.reportAt(schedule.sourceTime(record->sourceIndex));
    }
}

// Pass 2's progress lines of one part.
QCoro::Task<void> readPartProgress(std::unique_ptr<PipeChunkReader> reader, int part,
                                   std::shared_ptr<GifProgress> progress, std::int64_t totalUs) {
    // A chunk may end in the middle of a line, so the rest waits here for the next one:
    // "out_time_us=10" followed by "0000" and a newline is read as one line with 100000. A last
    // piece without a newline is dropped.
    QByteArray pending;
    while (std::optional<QByteArray> chunk = co_await reader->next()) {
        pending += *chunk;
        qsizetype newline;
        // One chunk can also hold several lines, so it is searched until no newline is left.
        while ((newline = pending.indexOf('\n')) >= 0) {
            progress->pass2PartLine(part, QString::fromUtf8(pending.left(newline)).trimmed(), totalUs);
            pending.remove(0, newline + 1);
        }
    }
}

}  // namespace

GifExportPipeline::GifExportPipeline(QString videoPath, QString outputPath, RecordingMetadata metadata,
                                     std::optional<CursorRecording> cursorRecording, EditorProjectState project,
                                     ExportSettings settings,
                                     std::shared_ptr<const DeviceFrameCatalog> deviceFrameCatalog,
                                     std::shared_ptr<const MotionTuning> motionTuning)
    : job_{.videoPath = std::move(videoPath),
           .outputPath = std::move(outputPath),
           .metadata = std::move(metadata),
           .cursorRecording = std::move(cursorRecording),
           .project = std::move(project),
           .settings = std::move(settings),
           .deviceFrameCatalog = std::move(deviceFrameCatalog),
           .motionTuning = std::move(motionTuning)},
      tempRoot_(QDir::tempPath()) {
    // Checks job_.settings, since the parameter has been moved from by now. Settings for another
    // format are rejected at construction, before any run starts.
    checkExportSettings(job_.settings, ExportFormat::gif, QStringLiteral("GifExportPipeline requires ExportFormat.gif"));
}

GifExportPipeline::~GifExportPipeline() = default;

QCoro::Task<ExportPerfSummary> GifExportPipeline::run(CancelToken cancelToken,
                                                      std::function<void(double)> onProgress) {
    // One instance serves both passes and every part's reader, which is what keeps the reported
    // value from going back between them.
    auto progress = std::make_shared<GifProgress>(std::move(onProgress));
    // runPasses writes to the path it is handed, not to job_.outputPath. The lambda holds this, so
    // the pipeline must outlive the returned task.
    QCoro::Task<ExportPerfSummary> exported = exportThroughTemporaryFile(
        job_, cancelToken, QStringLiteral("GIF"),
        [this, cancelToken, progress](QString temporaryPath) { return runPasses(cancelToken, progress, temporaryPath); });
    co_return co_await std::move(exported);
}

QCoro::Task<ExportPerfSummary> GifExportPipeline::runPasses(CancelToken token, std::shared_ptr<GifProgress> progress,
                                                            QString temporaryPath) {
    throwIfCancelled(token);
    // Old folders are swept before this run makes its own, and under the same root that
    // GifCacheDirectory::create gets below.
    gif_cache::SweepEnvironment sweep = gif_cache::SweepEnvironment::current();
    sweep.tempRoot = tempRoot_;
    gif_cache::cleanupStaleCacheDirectories(sweep);
    throwIfCancelled(token);

    QElapsedTimer total;
    total.start();
    const QString ffmpeg = Ffmpeg::resolve();
    auto r = std::make_shared<GifRun>();
    // The hook holds a weak pointer, so a token that outlives the run does not keep it alive.
    // Locking it keeps the run in existence until stopAll returns.
    token.onCancelled([weak = std::weak_ptr<GifRun>(r)] {
        if (const std::shared_ptr<GifRun> alive = weak.lock()) {
            alive->stopAll();
        }
    });

    const int fps = job_.settings.frameRate();
    const FfmpegProbeResult probe = co_await ffmpegProbe(job_.videoPath, job_.metadata.fps());
    throwIfCancelled(token);

    // Sizes and the edit, as the MP4 export takes them.
    const ExportPlan plan = planExport(job_, probe);
    const QSize output = plan.output;
    const QSize decodeSize = plan.decodeSize;
    const Duration sourceDuration = plan.sourceDuration;
    const SourceOrderedClipList& clips = plan.clips;
    const ExportFrameSchedule& schedule = plan.schedule;
    const GifPaletteSettings palette = GifPaletteSettings::forTier(job_.settings.compression());
    // Decoding starts at schedule.decodeStart, which need not be the start of the video, so the
    // graph and the decode stage are both given the same firstFrameIndex to count from.
    const NSliceFilterGraph edit = buildExportFilterGraph({}, plan.sliced, {.frames = {fps, schedule.firstFrameIndex}});
    ExportRunCounters counters;

    // Camera: any failure to set it up costs the overlay, not the export.
    const std::optional<CameraSidecarMeta> cameraMeta = co_await CameraSidecarMeta::loadForVideo(job_.videoPath);
    throwIfCancelled(token);

    // From here on the cache folder exists; it goes with the run however the run ends.
    std::unique_ptr<GifCacheDirectory> cache = GifCacheDirectory::create(tempRoot_);
    const QString cacheFolder = cache->path();
    std::exception_ptr failure;
    ExportPerfSummary summary;
    try {
        // The byte limit is settled before any process starts; it decides the codec below and is
        // what writeStage holds the cache to.
        const std::int64_t limit = cache->startChecks(output.width(), output.height(), maxCacheBytes_);
        const std::int64_t headroom = gif_cache::headroomFor(output.width(), output.height());
        // A source duration of zero counts as unknown: the progress then gets no fallback total
        // rather than a total of zero.
        const std::optional<Duration> fallbackTotal =
            sourceDuration > Duration(0) ? std::optional(sourceDuration) : std::nullopt;

        // The camera comes first because the compositor keeps pointers into it; both sit in GifRun
        // so that they live equally long.
        r->camera = setUpExportCamera(cameraMeta, job_.videoPath, job_.project, output, schedule, counters);
        r->compositor = makeExportCompositor(job_, plan, r->camera);
        // The size of the frames piped into pass 1. It may differ from the output size, which the
        // fitted graph brings them to.
        const QSize renderSize = r->compositor->renderSize();

        // The cache in parts, so that pass 2 runs over them side by side.
        const std::int64_t editedFrames = editedFrameCount(clips, fps);
        const int cores = cores_ > 0 ? cores_ : std::max(1, QThread::idealThreadCount());
        // For example, 200 frames on 8 cores give 8 parts, 100 frames give 5 because a part needs
        // at least 20 frames, and 30 frames give 1.
        const int partCount = gifPartCount(editedFrames, cores);
        // A raw bgr24 frame of 640 × 360 takes 691,200 bytes, so 100 frames and the spare one need
        // about 69.8 million bytes within the limit; beyond that utvideo is chosen. A preset codec
        // skips this choice.
        const GifCacheCodec codec =
            cacheCodec_.value_or(gifCacheCodecFor(editedFrames, output.width(), output.height(), limit));
        // For example, 200 frames are all counted, 250 use step 2 and count 125, and 1000 stop at
        // step 3 and count 334.
        const int paletteStep = paletteStep_ > 0 ? paletteStep_ : gifPaletteStep(editedFrames);
        // A default QSize is invalid, and that stands for counting at full size; the chained
        // layout tests isValid() for this below.
        const QSize statisticsSize = halfSizePalette_ ? gifPaletteStatisticsSize(output) : QSize();
        passTimes_.codec = codec;
        passTimes_.paletteStep = paletteStep;
        const QStringList cacheOutput =
            gifCacheOutputArguments(codec, cache->cacheSegmentPattern(), gifPartStarts(editedFrames, partCount));
        const QString fitted = buildGifFittedGraph(edit.graph(), output.width(), output.height(), fps, editedFrames);

        // Pass 1: the cache and the palette from the one stream of composed frames.
        struct Pass1Process {
            QStringList args;
            // Points at the GifRun member, so the cancel hook can reach the process as soon as it
            // is made.
            std::unique_ptr<ChildProcess>* process;
            std::unique_ptr<PipeChunkWriter>* input;  // none: fed by the other process
        };
        std::vector<Pass1Process> pass1;
        switch (pass1Layout_) {
            case GifPass1Layout::chained:
                // The cache process must come first: starting it makes the pipe that the palette
                // process takes as its input on the next turn of the loop.
                pass1.push_back({gifPass1ChainedCacheArguments(
                                     renderSize, fps,
                                     buildGifPass1FilterComplex(fitted, GifPass1Outputs::cacheAndFrames, palette, paletteStep, statisticsSize),
                                     cacheOutput),
                                 &r->process, &r->input});
                // The input size must match what the first process hands on, as raw frames carry
                // no size of their own: for a 640 × 360 GIF that is 320 × 180 with halving, else
                // the full output size.
                pass1.push_back({gifChainedPaletteArguments(statisticsSize.isValid() ? statisticsSize : output, fps, palette, cache->palettePath()),
                                 &r->paletteProcess, nullptr});
                break;
            case GifPass1Layout::split:
                // Both processes read the compositor's frames at render size and apply the edit
                // themselves, so each needs its own writer.
                pass1.push_back(
                    {gifPass1CacheArguments(renderSize, fps,
                                            buildGifPass1FilterComplex(fitted, GifPass1Outputs::cache, palette, paletteStep, statisticsSize),
                                            cacheOutput),
                     &r->process, &r->input});
                pass1.push_back(
                    {gifPass1PaletteArguments(renderSize, fps,
                                              buildGifPass1FilterComplex(fitted, GifPass1Outputs::palette, palette, paletteStep, statisticsSize),
                                              cache->palettePath()),
                     &r->paletteProcess, &r->paletteInput});
                break;
            case GifPass1Layout::single:
                // paletteProcess and paletteInput stay null here, so writeStage writes each frame
                // once.
                pass1.push_back(
                    {gifPass1Arguments(renderSize, fps,
                                       buildGifPass1FilterComplex(fitted, GifPass1Outputs::cacheAndPalette, palette, paletteStep, statisticsSize),
                                       cacheOutput, cache->palettePath()),
                     &r->process, &r->input});
                break;
        }
        UniqueFd chainedFrames;  // the palette process's end of the chained processes' pipe
        for (Pass1Process& one : pass1) {
            throwIfCancelled(token);
            *one.process = std::make_unique<ChildProcess>(kPass1Role, ffmpeg, one.args);
            (*one.process)->setLogLine(QStringLiteral("gif pass1: ") + ChildProcess::commandLine(ffmpeg, one.args));
            MediaPipe pipe;
            if (one.input) {
                pipe = MediaPipe::create();
                (*one.process)->setStandardInput(std::move(pipe.readEnd));
            } else {
                (*one.process)->setStandardInput(std::move(chainedFrames));
            }
            if (pass1Layout_ == GifPass1Layout::chained && one.input) {
                MediaPipe between = MediaPipe::create();
                (*one.process)->setStandardOutput(std::move(between.writeEnd));
                // Held until the next turn, where the process without a writer takes it as its
                // standard input.
                chainedFrames = std::move(between.readEnd);
            }
            co_await (*one.process)->start();
            if (one.input) {
                // Two frames may wait per process, so that both are fed while either is busy.
                *one.input = std::make_unique<PipeChunkWriter>(std::move(pipe.writeEnd),
                                                               PipeChunkWriter::Options{.queueDepth = 2});
            }
        }
        // stopAll reaches what exists when the hook runs. A cancel during the awaits above must be
        // caught here, before a decoder is made that the hook would have missed.
        throwIfCancelled(token);

        r->decoder = std::make_unique<FfmpegDecoder>(job_.videoPath, probe.width(), probe.height(), fps,
                                                     decodeSize.width(), decodeSize.height(), schedule.decodeStart,
                                                     schedule.decodeEnd);
        // Starts after the processes are up, so pass 1's time leaves out their launch; the restart
        // after pass 1 makes the same clock time pass 2.
        QElapsedTimer passClock;
        passClock.start();
        const ExportProgress pass1Progress([progress](double p) { progress->pass1(p); }, clips, fallbackTotal);
        ExportComposeStage compose(*r->compositor, clips, schedule, counters, pass1Progress);
        std::unique_ptr<FrameStream> frames = r->decoder->frames();
        // Keeps the first exception of the three stages, to be rethrown once all of them have
        // ended.
        auto stageFailure = std::make_shared<StageFailure>();
        // A QCoro task starts running when it is called, so the three stages work at the same time
        // and the awaits below merely collect them. They use locals such as counters and
        // pass1Progress by reference, so all three must end before this block is left.
        QCoro::Task<void> decodeTask =
            guardStage(runDecodeStage(*frames, r->decoded, schedule.firstFrameIndex), r, stageFailure);
        QCoro::Task<void> composeTask = guardStage(compose.run(r->decoded, r->composed), r, stageFailure);
        QCoro::Task<void> writeTask = guardStage(
            writeStage(r, counters, pass1Progress, schedule, cacheFolder, limit, headroom, token), r, stageFailure);
        co_await std::move(decodeTask);
        co_await std::move(composeTask);
        co_await std::move(writeTask);
        frames.reset();
        r->decoder->kill();
        // Pass 2 works from the cache files alone, so the compositor's resources can go before it
        // starts.
        co_await disposeVisuals(*r);
        // Thrown before the inputs are closed and the exits awaited: the cleanup then kills the
        // processes instead of letting them finish a cache that is of no use.
        if (stageFailure->first) {
            std::rethrow_exception(stageFailure->first);
        }
        // Every input is closed, also after another broke, so that each process ends.
        for (const Pass1Process& one : pass1) {
            // Closing is the end of input at which ffmpeg finishes its files; without it the wait
            // below would not return. The chained palette process has no writer here and sees its
            // end when the cache process exits.
            if (one.input && !(*one.input)->closed()) {
                co_await (*one.input)->close();
            }
        }
        // Asked after the last frame, since the camera can fail at any point of the run. It costs
        // a warning, not the export.
        if (r->camera.source && r->camera.source->failed()) {
            counters.addWarning(kCameraDecodeWarning);
        }
        std::optional<ChildProcessException> pass1Failure;
        for (const Pass1Process& one : pass1) {
            const ChildExit exit = co_await (*one.process)->waitForExit();
            // The first failure in start order is kept while the loop goes on, so the other
            // process is still waited for. The error text is copied before the process is freed.
            if (!exit.success() && !pass1Failure) {
                pass1Failure.emplace(kPass1Role, exit.code, (*one.process)->errorText());
            }
            one.process->reset();
            if (one.input) {
                one.input->reset();
            }
        }
        // Goes before the failure check: processes killed by a cancel also exit with an error, and
        // the caller should see the cancel.
        throwIfCancelled(token);
        if (pass1Failure) {
            throw *pass1Failure;
        }
        passTimes_.pass1Ms = passClock.restart();
        // The cache can still grow after writeStage's last check, while ffmpeg works off the
        // queued frames and closes its files.
        gif_cache::enforceCacheLimit(cacheFolder, limit);
        throwIfCancelled(token);

        // Pass 2: the parts mapped onto the one palette side by side, then joined. A part
        // the edit did not reach (a source shorter than its edit) is not there.
        QStringList partCaches;
        for (int i = 0; i < partCount; ++i) {
            // Part 0 is taken without a look at the disk, so the list is never empty and a missing
            // first part shows up as an error of pass 2.
            if (i == 0 || QFileInfo::exists(cache->cacheSegmentPath(i))) {
                partCaches << cache->cacheSegmentPath(i);
            }
        }
        // With a single part, pass 2 writes straight to the temporary path and nothing is joined.
        const bool joined = partCaches.size() > 1;
        const Duration editedTotal = totalEditedDuration(clips);
        const std::int64_t totalUs = editedTotal.count();
        if (totalUs > 0) {
            // For example, 2,000,000 µs at 15 fps are 30 expected frames, so the progress starts
            // pass 2 at 0.5 + 0.5 / 30, about 0.517.
            progress->pass2Started(std::llround(double(fps) * double(totalUs) / 1e6));
        }
        std::vector<QCoro::Task<void>> readers;
        for (qsizetype i = 0; i < partCaches.size(); ++i) {
            const QString partOutput = joined ? cache->segmentGifPath(int(i)) : temporaryPath;
            const QStringList args = gifPass2Arguments(partCaches[i], cache->palettePath(), palette.dither, partOutput);
            MediaPipe out = MediaPipe::create(64 * 1024);
            auto process = std::make_unique<ChildProcess>(kPass2Role, ffmpeg, args);
            process->setLogLine(QStringLiteral("gif pass2: ") + ChildProcess::commandLine(ffmpeg, args));
            process->setStandardOutput(std::move(out.writeEnd));
            // Stored before it is started, so a cancel during the start can kill it.
            r->parts.push_back(std::move(process));
            co_await r->parts.back()->start();
            throwIfCancelled(token);
            auto reader = std::make_unique<PipeChunkReader>(std::move(out.readEnd), 256);
            // Progress text has no fixed length, so its end rarely fills a chunk of 256 bytes; the
            // short rest is kept because it can hold the last lines.
            reader->setKeepPartialTail(true);
            reader->start();
            // The reader begins at once and owns its end of the pipe, so this part's output is
            // drained while the later parts are still being started.
            readers.push_back(readPartProgress(std::move(reader), int(i), progress, totalUs));
        }
        for (QCoro::Task<void>& reading : readers) {
            co_await std::move(reading);
        }
        std::optional<ChildProcessException> pass2Failure;
        // Every part is waited for before anything is thrown, and the first failure in frame order
        // is the one reported.
        for (std::unique_ptr<ChildProcess>& part : r->parts) {
            const ChildExit exit = co_await part->waitForExit();
            if (!exit.success() && !pass2Failure) {
                pass2Failure.emplace(kPass2Role, exit.code, part->errorText());
            }
        }
        r->parts.clear();
        if (pass2Failure) {
            throwIfCancelled(token);
            throw *pass2Failure;
        }
        throwIfCancelled(token);
        if (joined) {
            QStringList partGifs;
            for (qsizetype i = 0; i < partCaches.size(); ++i) {
                partGifs << cache->segmentGifPath(int(i));
            }
            // Joining reads and writes whole files, so it runs on a pool thread and leaves this
            // one free. The lambda holds copies and shares nothing with the coroutine.
            QFuture<void> joining = QtConcurrent::run([partGifs, temporaryPath, fps] {
                joinGifParts(partGifs, temporaryPath, fps);
            });
            co_await joining;
            // stopAll cannot reach the joining thread, so a cancel during the join takes effect
            // here, after it is done.
            throwIfCancelled(token);
        }
        passTimes_.pass2Ms = passClock.elapsed();
        progress->finished();

        const std::int64_t written = counters.framesWritten;
        // Without an edited duration, the frames written give it: 45 frames at 15 fps are 3.0
        // seconds.
        summary.inputDuration = totalUs > 0 ? double(totalUs) / 1e6 : (written > 0 ? double(written) / fps : 0.0);
        summary.exportWallTime = double(total.elapsed()) / 1000.0;
        // Decoding and encoding run inside ffmpeg processes and are not timed per frame here, so
        // both values are reported as 0.
        summary.decodeMsPerFrame = 0;
        summary.compositeMsPerFrame = counters.composeMsPerFrame();
        summary.encodeMsPerFrame = 0;
        summary.outputBytes = ExportPipeline::fileLength(temporaryPath);
        summary.outputCodec = QStringLiteral("gif");
        summary.hwEncoder = false;
        summary.warnings = counters.warnings;
        summary.skippedFrames = counters.framesSkipped;
        AppLogger::ffmpeg().info(summary.format());
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is kept here and
        // rethrown after the cleanup, which has to await.
        failure = std::current_exception();
    }

    // Cleanup, however the run ended: no process, no cache folder left behind.
    r->stopAll();
    // Both are null after a finished pass 1; they are set when the run broke off before or during
    // the wait for their exits.
    for (std::unique_ptr<ChildProcess>* process : {&r->process, &r->paletteProcess}) {
        if (*process) {
            try {
                // An error while waiting is swallowed, so that it neither hides the first failure
                // nor skips the rest of the cleanup.
                co_await (*process)->waitForExit();
            } catch (...) {
            }
            process->reset();
        }
    }
    for (std::unique_ptr<ChildProcess>& part : r->parts) {
        try {
            co_await part->waitForExit();
        } catch (...) {
        }
    }
    r->parts.clear();
    r->input.reset();
    r->paletteInput.reset();
    // A successful run has done this already, at the end of pass 1.
    if (failure) {
        co_await disposeVisuals(*r);
    }
    // Deleted after the waits above, so no ffmpeg process is still writing into the folder.
    cache.reset();
    if (failure) {
        removeQuietly(temporaryPath);
        // A cancel goes before the stored exception, which may be a mere result of it, such as the
        // exit code of a killed process.
        throwIfCancelled(token);
        std::rethrow_exception(failure);
    }
    co_return summary;
}

}  // namespace quorvane
