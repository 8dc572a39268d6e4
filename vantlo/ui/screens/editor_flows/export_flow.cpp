/*
 * Takes an export from the settings dialog to the delivered file and keeps it in step with an
 * editor that may close on the way. exportProject lets one run through at a time and awaits
 * exportBody, which prepares the inputs, asks for settings and a path, runs the pipeline through
 * ExportController and reports the outcome. Both share State by pointer, so a suspended run keeps
 * its services after the flow is destroyed; it has to check gone() after a wait before using the
 * screen. Once the export begins, ExportCleanup undoes its traces however the body ends.
 */
#include "vantlo/ui/screens/editor_flows/export_flow.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/export/export_frame_schedule.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/gif_export_pipeline.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/state/motion_tuning_controller.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/platform_exception.h"
#include "toolkit/provider_container.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/diagnostics/app_error.h"
#include "vantlo/diagnostics/diagnostics_service.h"
#include "vantlo/diagnostics/persistent_crumb_store.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/export/file_save_panel.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/screens/playback_screen.h"
#include "vantlo/update/required_update_gate.h"

namespace vantlo {

using quorvane::ExportFormat;
using quorvane::ExportSettings;
using quorvane::Json;

namespace {

const quorvane::ZoneLogger& uiLog() { return quorvane::AppLogger::zone(quorvane::LogZone::ui); }

// What went wrong before the dialog (reading the movie, the dialog itself) goes to the log; the
// user gets a sentence.
void preparationFailed(const ExportFlowServices& sv, bool gone, std::exception_ptr error) {
    // Logged even when the editor has gone; only the alert depends on `gone`.
    uiLog().warning(QStringLiteral("ExportFlow: could not prepare the export"), describeError(error));
    if (!gone) sv.error(QStringLiteral("Couldn't prepare the export. The movie may no longer be readable; the log has the details."));
}


std::string formatName(ExportFormat format) { return quorvane::exportFormatNames.nameString(format); }

// Job and token come by value and the pipeline is owned by this coroutine's frame, so all of them
// last until the run has finished. GIF has a pipeline of its own; any other format takes the
// general one.
QCoro::Task<quorvane::ExportPerfSummary> runPipeline(quorvane::ExportJob job, ExportController::Progress progress,
                                                     quorvane::CancelToken token) {
    if (job.settings.format() == ExportFormat::gif) {
        auto pipeline = std::make_unique<quorvane::GifExportPipeline>(
            job.videoPath, job.outputPath, job.metadata, job.cursorRecording, job.project, job.settings,
            job.deviceFrameCatalog, job.motionTuning);
        co_return co_await pipeline->run(token, std::move(progress));
    }
    auto pipeline = std::make_unique<quorvane::ExportPipeline>(job.videoPath, job.outputPath, job.metadata,
                                                               job.cursorRecording, job.project, job.settings,
                                                               job.deviceFrameCatalog, job.motionTuning);
    co_return co_await pipeline->run(token, std::move(progress));
}

// Cancelling only asks the export to stop. The wait ends when ExportCleanup completes `done`, so a
// result of true means that the export has also been cleaned up. exportBody registers this as the
// export's pending operation.
QCoro::Task<bool> cancelAndAwait(quorvane::CancelToken token, std::shared_ptr<SharedCompletion> done) {
    token.cancel();
    co_await done->wait();
    co_return true;
}

// Not awaited: the store goes with the task, not with the flow that started it.
QCoro::Task<void> saveMultiplier(quorvane::ExportTelemetryStore store, double value) {
    co_await store.saveRealtimeMultiplier(value);
}

QCoro::Task<void> showRoute(RootNavigator* navigator, std::unique_ptr<Route> route) {
    co_await navigator->push(std::move(route));
}

struct Installed {
    std::shared_ptr<toolkit::ProviderContainer> container;
    toolkit::BinaryMessenger* messenger = nullptr;
};

// Created on first use, with no container and a null messenger until ExportFlow::install fills it.
Installed& installed() {
    static Installed program;
    return program;
}

std::optional<std::string> defaultSaveLocation(const std::shared_ptr<toolkit::ProviderContainer>& container) {
    // The provider is looked up before it is read, so a container without preferences gives no
    // folder, just like no container at all.
    if (!container || !container->has(globalPreferencesControllerProvider)) return std::nullopt;
    return container->read(globalPreferencesControllerProvider)->state().defaultSaveLocation();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Progress view

ExportProgressView::ExportProgressView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("exportProgress"));
    setFixedHeight(80);
    // The view has to be able to hold the keyboard focus, or its key handlers would not see
    // Escape.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 12);
    column->setSpacing(10);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("exportProgressText"));
    label_->setForegroundRole(QPalette::WindowText);
    QFont font = label_->font();
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    label_->setFont(font);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("exportProgressBar"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    column->addWidget(label_);
    column->addWidget(bar_);
    // Starts busy, until the pipeline reports its first value.
    setProgress(std::nullopt);
}

// No value makes the bar busy: Qt shows a range of 0 to 0 as an indeterminate bar. Later values
// bring back the range of 1000, so the two modes can follow each other in any order.
void ExportProgressView::setProgress(std::optional<double> progress) {
    if (!progress) {
        label_->setText(QStringLiteral("Exporting\u2026"));
        bar_->setRange(0, 0);
        return;
    }
    // Clamped so that text and bar stay within their ranges: 0.426 shows 43% with the bar at 426,
    // and 1.2 shows 100% with the bar at 1000.
    const double p = std::clamp(*progress, 0.0, 1.0);
    label_->setText(QStringLiteral("Exporting\u2026 %1%").arg(static_cast<int>(std::lround(p * 100))));
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::lround(p * 1000)));
}

QString ExportProgressView::text() const { return label_->text(); }

// The maximum alone tells the modes apart: it is 0 while busy and 1000 once a value has been set.
bool ExportProgressView::indeterminate() const { return bar_->maximum() == 0; }

// Accepting the ShortcutOverride tells Qt to deliver Escape as an ordinary key press instead of
// triggering a shortcut. That key press then arrives in keyPressEvent, which has to swallow it as
// well.
bool ExportProgressView::event(QEvent* event) {
    // The navigator's Escape would pop the dialog; it stays until the export ends.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ExportProgressView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Accepted without doing anything, so that the key does not travel on to the parent
        // widgets.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------
// Flow

struct ExportFlow::State {
    // Becomes null by itself when the screen is destroyed.
    QPointer<PlaybackScreen> screen;
    // Set by the flow's destructor. From then on the run counts as gone, whatever the screen
    // pointer still says.
    bool detached = false;
    ExportFlowServices services;
    bool exporting = false;
    // Set only after a successful export; the next dialog uses it to offer revealing that file.
    std::optional<QString> lastExportPath;
    // Holds a token only while an export runs, which is how the cleanup knows whether a
    // runningChanged(false) is due.
    std::optional<quorvane::CancelToken> running;
    QPointer<ExportProgressView> progress;
    // These three lead to the flow's signals. The destructor empties them, so they are tested
    // before each call.
    std::function<void()> onExporting;
    std::function<void(bool)> onRunning;
    std::function<void()> onLastPath;

    bool gone() const { return detached || !screen; }

    // Changes a count kept in the container, not in this flow. exportProject calls it with +1 and
    // later with -1; the calls must stay paired, or the count would not return to its earlier
    // value.
    void raiseActiveExports(int by) const {
        if (!services.container) return;
        const auto count = services.container->read(activeUpdateExportsProvider);
        count->set(count->state() + by);
    }
    bool updatePending() const { return services.container && requiredUpdatePending(*services.container); }
    void capture(const QString& name, const Json& properties) const {
        if (services.container) captureAnalytics(*services.container, name, properties);
    }
    // Null without a container or a registered store; callers test the result.
    std::shared_ptr<PersistentCrumbStore> crumbs() const {
        if (!services.container || !services.container->has(crumbStoreProvider)) return nullptr;
        return services.container->read(crumbStoreProvider);
    }
    // Without a container the job gets the default tuning, so exports also work where no program
    // state was given.
    std::shared_ptr<const quorvane::MotionTuning> motionTuning() const {
        if (!services.container) return quorvane::MotionTuning::defaults();
        return quorvane::readMotionTuningController(*services.container)->statePtr();
    }
};

namespace {

using StatePtr = std::shared_ptr<ExportFlow::State>;

// Step 17 and the closing of the progress dialog, whatever ended the export.
struct ExportCleanup {
    StatePtr state;
    std::shared_ptr<SharedCompletion> done;
    PendingProjectSaves::Operation quitOperation;
    ~ExportCleanup() {
        // After a normal end exportBody has already closed the dialog and cleared this pointer, so
        // nothing is popped twice. This covers the other ways out, such as an editor that closed
        // during the export.
        if (state->progress) {
            // The dialog sits on the root navigator: it must go even when the editor has.
            popRouteOf(state->progress);
            state->progress.clear();
        }
        if (auto crumbs = state->crumbs()) crumbs->setActivity(std::nullopt);
        // The operation is null when the body ended before registering it, or when there is no
        // place to register it.
        if (state->services.pendingSaves && quitOperation) state->services.pendingSaves->remove(quitOperation);
        const bool wasRunning = state->running.has_value();
        // Dropped before the callback, so a listener that calls cancelRunningExport finds nothing
        // left to cancel.
        state->running.reset();
        if (wasRunning && !state->gone() && state->onRunning) state->onRunning(false);
        // Comes last because it releases cancelAndAwait: whoever waits there continues only after
        // the dialog, the operation and the token are gone.
        done->complete();
    }
};

// Takes the state by value, which keeps it alive in the coroutine frame across each suspension,
// even when the flow is destroyed meanwhile. A return before the cleanup object exists needs no
// undoing here, since exportProject resets the exporting flag and the count.
QCoro::Task<void> exportBody(StatePtr s) {
    // Refers into the shared state, so it stays valid for as long as `s` does.
    const ExportFlowServices& sv = s->services;
    s->capture(QStringLiteral("export_opened"), Json::object());

    // 2. Prepare.
    std::optional<quorvane::ExportSettingsStore> settingsStore;
    std::optional<quorvane::ExportTelemetryStore> telemetryStore;
    ExportSettings saved;
    std::optional<double> multiplier;
    std::optional<quorvane::RecordingMetadata> metadata;
    QSizeF canvas;
    std::optional<quorvane::FfmpegProbeResult> probe;
    quorvane::Duration edited{0};
    QString videoPath;
    quorvane::EditorProjectState project = quorvane::EditorProjectState::defaults();
    try {
        settingsStore = co_await sv.settingsStore();
        telemetryStore = co_await sv.telemetryStore();
        saved = co_await settingsStore->load();
        multiplier = co_await telemetryStore->loadRealtimeMultiplier();
        // The editor may have closed during the awaits above, so the screen is read only after
        // this check.
        if (s->gone()) co_return;
        videoPath = s->screen->videoPath();
        // A copy, used for the canvas, the length and the audio estimate. The user can go on to
        // change the project, so the runner fetches it again when the export starts.
        project = s->screen->project();
        metadata = co_await quorvane::RecordingMetadata::loadForVideo(videoPath);
        auto probing = sv.probe(videoPath, metadata->fps());
        probe = co_await std::move(probing);
        // The size the export makes: the movie's upright picture, as the export probes it.
        const QSizeF source = probe->width() > 0 && probe->height() > 0
                                  ? QSizeF(probe->width(), probe->height())
                                  : QSizeF(metadata->widthPx(), metadata->heightPx());
        canvas = quorvane::OutputCanvasResolver::resolve(project.outputAspect(), project.windowFrame().padding(), source)
                     .canvasSize();
        // The length the export makes: nothing past the picture's end.
        const quorvane::Duration pictureEnd =
            probe->duration() ? quorvane::fromSeconds(*probe->duration()) : quorvane::Duration(0);
        // Fitting the slices first keeps a clip that reaches beyond the picture from adding to the
        // length. The same length later decides whether a GIF is allowed.
        const auto clips = quorvane::fitSlicesToPicture(project, pictureEnd).timeline().clips();
        if (!clips.empty()) {
            edited = quorvane::totalEditedDuration(clips);
        } else if (probe->duration()) {
            // Without clips the movie's own length counts, rounded to whole milliseconds and
            // stored in microseconds: 12.3456 s becomes 12346 ms, stored as 12346000. With neither
            // clips nor a probed duration, the length stays zero.
            edited = quorvane::Duration(std::llround(*probe->duration() * 1000.0) * 1000);
        }
    } catch (...) {
        // An editor that closed meanwhile gets no alert, but the log still has the reason.
        preparationFailed(sv, s->gone(), std::current_exception());
        co_return;
    }
    // 3.
    if (s->gone()) co_return;

    // 4. The dialog.
    ExportDialogInputs inputs{saved, canvas, edited, ExportFlow::estimateAudioKbps(project, *probe),
                              quorvane::ExportEstimator(multiplier.value_or(quorvane::ExportEstimator::kDefaultMultiplier)),
                              {}};
    // The callback owns copies of the path and the services it calls. It looks for the file when
    // it is called, because the file may have been moved or deleted since the export.
    if (s->lastExportPath) {
        inputs.reveal = [path = *s->lastExportPath, reveal = sv.reveal, warning = sv.warning] {
            if (QFileInfo::exists(path)) {
                reveal(path);
            } else {
                warning(ExportFlow::kExportGone);
            }
        };
    }
    std::optional<ExportSettings> chosen;
    try {
        auto choosing = sv.dialog(s->screen, std::move(inputs));
        chosen = co_await std::move(choosing);
    } catch (...) {
        preparationFailed(sv, s->gone(), std::current_exception());
        co_return;
    }
    // No choice ends the flow without a message, before a path is asked for.
    if (!chosen || s->gone()) co_return;

    // 5. Exactly 60 s is allowed.
    if (chosen->format() == ExportFormat::gif && edited.count() > ExportFlow::kGifLimitUs) {
        // The edited length decides, not the movie's: 90 s of video trimmed to 50 s passes.
        sv.warning(ExportFlow::kGifTooLong);
        co_return;
    }

    // 6 to 8. Destination and output path.
    std::shared_ptr<quorvane::DestinationHandler> handler;
    std::optional<QString> outputPath;
    try {
        // Creating the handler can throw, as the default does for the clipboard without a
        // messenger, so it belongs inside the try like the path request.
        handler = sv.destinations(chosen->destination(), s->screen);
        auto resolving = handler->resolveOutputPath(
            ExportFlow::suggestedFileName(videoPath, chosen->format(), sv.nowMs()));
        outputPath = co_await std::move(resolving);
    } catch (...) {
        if (!s->gone()) {
            uiLog().warning(QStringLiteral("ExportFlow: the save panel failed"), describeError(std::current_exception()));
            sv.error(QStringLiteral("Couldn't open the save panel. Try again; the log has the details."));
        }
        co_return;
    }
    // No path is treated like no choice in the dialog: the flow ends quietly and no progress view
    // is shown.
    if (!outputPath || s->gone()) co_return;

    // 9. A missing or unreadable cursor sidecar exports without a cursor track.
    quorvane::CursorRecording cursor;
    try {
        auto loading = quorvane::CursorRecording::loadFromFile(quorvane::CursorRecording::sidecarPathFor(videoPath));
        cursor = co_await std::move(loading);
    } catch (...) {
        cursor = quorvane::CursorRecording();
    }
    std::shared_ptr<const quorvane::DeviceFrameCatalog> catalog;
    try {
        catalog = co_await sv.deviceFrames();
    } catch (...) {
    }
    // Reached with null when the loader threw or returned nothing. The job then carries an empty
    // catalog instead of a null pointer.
    if (!catalog) catalog = std::make_shared<const quorvane::DeviceFrameCatalog>();

    // 10. The progress dialog, not awaited.
    if (s->gone()) co_return;
    // Declared before the dialog opens and the token is published, so that a return or an
    // exception from here on undoes both. The shared completion is what the quit operation waits
    // for.
    ExportCleanup cleanup{s, SharedCompletion::pending(), nullptr};
    // Without a navigator the export runs with no dialog; s->progress stays null, and the code
    // below tests it before use.
    if (RootNavigator* navigator = navigatorOf(s->screen)) {
        auto* view = new ExportProgressView;
        auto* frame = new DesktopDialogFrame(view);
        // Focus given to the frame is passed on to the view, whose handlers must receive Escape to
        // keep the dialog open.
        frame->setFocusProxy(view);
        s->progress = view;
        startUnawaited(showRoute(navigator, Route::dialog(frame, QColor(0, 0, 0, 153), 360, 24, false)),
                       loggingErrorSink());
        view->setFocus();
    }

    // 11. The controller; the runner reads the project as it is when the export starts.
    quorvane::CancelToken token;
    // Set before the callback, so a listener that reacts to runningChanged(true) can already
    // cancel. The same token goes to the controller and to the quit operation.
    s->running = token;
    if (s->onRunning) s->onRunning(true);
    // Path, metadata and choice can be dereferenced here: the preparation succeeded, and an empty
    // path or choice has already returned.
    quorvane::ExportJob job{videoPath,
                            *outputPath,
                            *metadata,
                            cursor,
                            project,
                            *chosen,
                            catalog,
                            s->motionTuning()};
    ExportController controller(
        [s, job, pipelines = sv.pipelines](ExportController::Progress progress, quorvane::CancelToken t) mutable {
            // Replaces the earlier copy of the project, which is why the lambda is mutable. If the
            // editor has gone by now, the copy from the preparation is used.
            if (!s->gone()) job.project = s->screen->project();
            return pipelines(job, std::move(progress), std::move(t));
        },
        token);
    if (sv.pendingSaves) {
        // Kept in the cleanup because remove() has to get the same pointer that add() got.
        cleanup.quitOperation = std::make_shared<const std::function<QCoro::Task<bool>()>>(
            [token, done = cleanup.done] { return cancelAndAwait(token, done); });
        sv.pendingSaves->add(cleanup.quitOperation);
    }

    // 12, 13.
    const std::string format = formatName(chosen->format());
    const std::string resolution = quorvane::exportResolutionNames.nameString(chosen->resolution());
    s->capture(QStringLiteral("export_started"),
               Json{{"format", format},
                    {"resolution", resolution},
                    {"fps", chosen->frameRate()},
                    {"compression", quorvane::compressionTierNames.nameString(chosen->compression())},
                    {"destination", quorvane::exportDestinationNames.nameString(chosen->destination())}});
    if (auto crumbs = s->crumbs()) {
        // The activity stays set while the export runs and is cleared by ExportCleanup.
        crumbs->setActivity(Json{{"op", "export"}, {"format", format}, {"resolution", resolution}});
        crumbs->writeIfDirty();
    }

    // 14.
    // Tasks whose calls take temporaries are made in statements of their own: g++ 12 may
    // destroy a temporary argument of a call inside a co_await twice.
    const ExportController::Progress onProgress = [s](double value) {
        // The state's pointer to the view becomes null when the dialog goes, so a late progress
        // value is simply dropped.
        if (s->progress) s->progress->setProgress(value);
    };
    QCoro::Task<ExportOutcome> running = controller.run(handler, onProgress, *outputPath);
    const ExportOutcome outcome = co_await std::move(running);
    // With the editor gone nothing is reported, neither by alert nor by analytics; the cleanup
    // still closes the dialog.
    if (s->gone()) co_return;
    // 15.
    if (s->progress) {
        // Closed before the outcome is shown, and the pointer is cleared so that the cleanup does
        // not pop a second route.
        popRouteOf(s->progress);
        s->progress.clear();
    }

    // 16.
    if (const auto* success = std::get_if<ExportSuccess>(&outcome)) {
        const double wall = success->summary.exportWallTime;
        // Input length over time spent: 60 s of input exported in 20 s gives 3.0. A wall time of
        // zero gives 0 instead of a division by zero, and the check below then skips saving a
        // multiplier.
        const double realtime = wall > 0 ? success->summary.inputDuration / wall : 0.0;
        s->capture(QStringLiteral("export_completed"), Json{{"format", format},
                                                            {"resolution", resolution},
                                                            {"fps", chosen->frameRate()},
                                                            {"realtime_multiple", realtime}});
        // The file is in place: a settings store that cannot write must not hide that.
        try {
            // The title is cleared in the saved copy, so it does not carry over into the next
            // export's settings.
            auto saving = settingsStore->save(chosen->copyWith({.clearTitle = true}));
            co_await std::move(saving);
        } catch (...) {
            uiLog().warning(QStringLiteral("ExportFlow: could not save the export settings"),
                            describeError(std::current_exception()));
        }
        // The next export loads this value for its time estimate. Only mp4 runs with a measured
        // speed update it, and normalising may still yield nothing. An error while saving is
        // dropped, since it costs no more than an updated estimate.
        if (chosen->format() == ExportFormat::mp4 && realtime > 0) {
            const auto normalised = quorvane::normalizedRealtimeMultiplier(
                success->summary, chosen->frameRate(), quorvane::dimensionsFor(chosen->resolution(), canvas));
            if (normalised) {
                startUnawaited(saveMultiplier(*telemetryStore, *normalised), [](std::exception_ptr) {});
            }
        }
        // Saving the settings may have suspended, so the editor is checked once more before its
        // signal and the alerts.
        if (s->gone()) co_return;
        s->lastExportPath = *outputPath;
        if (s->onLastPath) s->onLastPath();
        // Copied into the action, because the user may click it after this coroutine has ended.
        // The path is the one the delivery returned.
        const QString revealPath = success->result.path;
        sv.success(success->result.message,
                   AppAlertAction{ExportFlow::kRevealLabel, [reveal = sv.reveal, revealPath] { reveal(revealPath); }});
        surfaceExportWarnings(success->summary, sv.warning);
    } else if (const auto* failure = std::get_if<ExportFailure>(&outcome)) {
        // A cancelled outcome matches neither branch and so ends without a message.
        const AppError error = AppError::fromException(failure->error);
        // Analytics get the format and the error's type only; the described error and its stack
        // trace go to diagnostics.
        s->capture(QStringLiteral("export_failed"),
                   Json{{"format", format}, {"error_type", error.typeName.toStdString()}});
        if (sv.container && sv.container->has(diagnosticsServiceProvider)) {
            sv.container->read(diagnosticsServiceProvider)
                ->captureException(error, failure->stackTrace, Json{{"phase", "export"}, {"format", format}}, true,
                                   error.typeName);
        }
        sv.error(QStringLiteral("Export failed: ") + describeError(failure->error));
    }
}

}  // namespace

// Completes the given services, so a caller can replace single members and leave the rest empty.
// The flow becomes a child of the screen and is destroyed with it.
ExportFlow::ExportFlow(PlaybackScreen& screen, ExportFlowServices services)
    : QObject(&screen), state_(std::make_shared<State>()) {
    // The installed pair is used only when both are missing. A caller that gives just one keeps
    // the other empty instead of mixing in the program's.
    if (!services.container && !services.messenger) {
        services.container = installed().container;
        services.messenger = installed().messenger;
    }
    // Built from the container and messenger settled above, so the filled-in members work on the
    // same ones as the given members.
    ExportFlowServices fallback = defaults(services.container, services.messenger);
    // Moves a default into place only where the member is empty.
    auto fill = [](auto& member, auto& from) {
        if (!member) member = std::move(from);
    };
    fill(services.settingsStore, fallback.settingsStore);
    fill(services.telemetryStore, fallback.telemetryStore);
    fill(services.probe, fallback.probe);
    fill(services.dialog, fallback.dialog);
    fill(services.destinations, fallback.destinations);
    fill(services.pipelines, fallback.pipelines);
    fill(services.deviceFrames, fallback.deviceFrames);
    fill(services.nowMs, fallback.nowMs);
    fill(services.reveal, fallback.reveal);
    fill(services.error, fallback.error);
    fill(services.warning, fallback.warning);
    fill(services.success, fallback.success);
    fill(services.pendingSaves, fallback.pendingSaves);
    state_->screen = &screen;
    state_->services = std::move(services);
    // Capturing `this` in state that may outlive the flow works because the destructor empties
    // these callbacks.
    state_->onExporting = [this] { Q_EMIT exportingChanged(state_->exporting); };
    state_->onLastPath = [this] { Q_EMIT lastExportPathChanged(); };
    state_->onRunning = [this](bool running) { Q_EMIT runningChanged(running); };
}

ExportFlow::~ExportFlow() {
    // Detaching and emptying the callbacks come before the cancellation: cancelling may let the
    // export's coroutine go on, and it must not emit signals from an object under destruction.
    state_->detached = true;
    state_->onExporting = nullptr;
    state_->onLastPath = nullptr;
    state_->onRunning = nullptr;
    // An export must not outlive its editor.
    cancelRunningExport();
}

bool ExportFlow::exporting() const { return state_->exporting; }

std::optional<QString> ExportFlow::lastExportPath() const { return state_->lastExportPath; }

ExportProgressView* ExportFlow::progressView() const { return state_->progress; }

// Does nothing when no export runs. The token is only asked to cancel here; the dialog and the
// running state end later, when the export has stopped.
void ExportFlow::cancelRunningExport() {
    if (state_->running) state_->running->cancel();
}

QCoro::Task<void> ExportFlow::exportProject() {
    // This copy keeps the state alive if the flow is destroyed while the export is suspended.
    // After the await only `s` may be used, not the members.
    const StatePtr s = state_;
    // A pending required update or an export already under way makes the call return without
    // effect.
    if (s->updatePending() || s->exporting) co_return;
    // Set before the first suspension, so a second call made meanwhile already sees it and
    // returns.
    s->exporting = true;
    s->raiseActiveExports(+1);
    if (s->onExporting) s->onExporting();
    std::exception_ptr escaped;
    try {
        co_await exportBody(s);
    } catch (...) {
        // Held back until the flag and the count are reset below, then thrown on to the caller.
        escaped = std::current_exception();
    }
    s->exporting = false;
    s->raiseActiveExports(-1);
    if (!s->gone() && s->onExporting) s->onExporting();
    if (escaped) std::rethrow_exception(escaped);
}

// For callers that do not wait: an escaping exception goes to the log sink.
void ExportFlow::start() { startUnawaited(exportProject(), loggingErrorSink()); }

QString ExportFlow::suggestedFileName(const QString& videoPath, ExportFormat format, qint64 nowMs) {
    const QString name = QFileInfo(videoPath).fileName();
    // The name is cut at the first dot, not the last: "talk.v2.mov" at 1700 as mp4 gives
    // "talk_export_1700.mp4". A name without a dot is kept whole.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    return stem + QStringLiteral("_export_") + QString::number(nowMs) +
           (format == ExportFormat::gif ? QStringLiteral(".gif") : QStringLiteral(".mp4"));
}

// The first clip's gains and mutes stand for the whole project. Gains are limited to 0 to 200
// percent, so 250 counts as 200; a project without clips gives the default mix.
quorvane::AudioMix ExportFlow::audioMixFor(const quorvane::EditorProjectState& project) {
    const auto& clips = project.timeline().clips();
    if (clips.empty()) return {};
    const quorvane::ClipSlice& first = clips.first();
    return quorvane::AudioMix{std::clamp(first.micGainPercent(), 0, 200), first.micMuted(),
                              std::clamp(first.systemGainPercent(), 0, 200), first.systemMuted()};
}

std::optional<int> ExportFlow::estimateAudioKbps(const quorvane::EditorProjectState& project,
                                                 const quorvane::FfmpegProbeResult& probe) {
    // Audible music settles the estimate at 192, whatever the movie's own streams are. Muted music
    // or a volume of 0 counts as none, and the streams with the first clip's mix decide; that
    // result may be empty.
    const auto& music = project.timeline().music();
    if (music && !music->muted() && music->volume() > 0) return 192;
    return quorvane::buildAudioMixArgs(probe.audioStreams(), audioMixFor(project)).audioKbps();
}

// Affects flows constructed afterwards; earlier ones took their own copies. The messenger is a
// plain pointer that is not owned here, so it has to outlive the flows that use it.
void ExportFlow::install(std::shared_ptr<toolkit::ProviderContainer> container, toolkit::BinaryMessenger* messenger) {
    installed() = Installed{std::move(container), messenger};
}

ExportFlowServices ExportFlow::defaults(std::shared_ptr<toolkit::ProviderContainer> container,
                                        toolkit::BinaryMessenger* messenger) {
    ExportFlowServices s;
    s.container = container;
    s.messenger = messenger;
    s.settingsStore = [] { return quorvane::ExportSettingsStore::resolveDefault(); };
    s.telemetryStore = [] { return quorvane::ExportTelemetryStore::resolveDefault(); };
    s.probe = [](QString path, std::optional<int> fps) { return quorvane::ffmpegProbe(std::move(path), fps); };
    s.dialog = [](QWidget* context, ExportDialogInputs inputs) { return showExportDialog(context, std::move(inputs)); };
    s.destinations = [container, messenger](quorvane::ExportDestination destination,
                                            QWidget* context) -> std::shared_ptr<quorvane::DestinationHandler> {
        if (destination == quorvane::ExportDestination::clipboard) {
            // Thrown only when the clipboard is really chosen, so file exports work without a
            // messenger. exportBody catches it and shows its alert.
            if (!messenger) throw std::runtime_error("the clipboard is not available");
            return std::make_shared<quorvane::ClipboardCopier>(quorvane::ClipboardCopier::channelCopyFile(*messenger),
                                                               [] { return quorvane::ClipboardCopier::privateExportFolder(); });
        }
        // A stored shareable-link choice exports to a file: nothing is uploaded anywhere.
        std::optional<QString> folder;
        // Read for each export, so a changed preference counts the next time. Without one the
        // panel gets no folder.
        if (const auto location = defaultSaveLocation(container)) folder = QString::fromStdString(*location);
        return std::make_shared<quorvane::FileSaver>(makeFileSavePanel(folder, context));
    };
    s.pipelines = [](quorvane::ExportJob job, ExportController::Progress progress, quorvane::CancelToken token) {
        return runPipeline(std::move(job), std::move(progress), std::move(token));
    };
    s.deviceFrames = [] { return quorvane::loadDeviceFrameCatalog(); };
    s.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    s.reveal = [](const QString& path) { revealInFileManager(path); };
    s.error = [](const QString& text) { AppAlerts::error(text); };
    s.warning = [](const QString& text) { AppAlerts::warning(text); };
    s.success = [](const QString& text, std::optional<AppAlertAction> action) {
        AppAlerts::success(text, std::move(action));
    };
    s.pendingSaves = &PendingProjectSaves::instance();
    return s;
}

}  // namespace vantlo
